# The house format of the CMake files: cmake-format with the C++'s 100 columns and 2-space indent.
# Comments are kept as they are written. Our own functions are declared so that their keyword
# arguments are laid out like those of CMake's commands.
with section("parse"):
    additional_commands = {
        "pelmoranth_library": {
            "pargs": 1,
            "kwargs": {"SOURCES": "*", "DEPENDS": "*", "PRIVATE_DEPENDS": "*"},
        },
        "pelmoranth_test": {
            "pargs": 1,
            "kwargs": {"SOURCES": "*", "DEPENDS": "*", "LABELS": "*"},
        },
        "pelmoranth_embed_file": {
            "pargs": 1,
            "kwargs": {"FILE": 1, "FUNCTION": 1},
        },
        "pelmoranth_embed_assets": {
            "pargs": 1,
            "kwargs": {"FOLDERS": "+", "DEPENDS": "*", "FUNCTION": 1},
        },
        "pelmoranth_fuzzer": {"pargs": 3},
        "pelmoranth_gui_test": {
            "pargs": 1,
            "kwargs": {"SCRIPT": 1, "PROGRAM": 1, "ARGS": "*", "ENVIRONMENT": "*"},
        },
        "pelmoranth_gui_bench": {
            "pargs": 1,
            "kwargs": {"SCRIPT": 1, "PROGRAM": 1},
        },
    }

with section("format"):
    line_width = 100
    tab_size = 2
    # A call of more than two groups (a name, SOURCES, DEPENDS) puts one keyword on each line.
    max_subgroups_hwrap = 2

with section("markup"):
    enable_markup = False
