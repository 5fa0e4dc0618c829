# pelmoranth_embed_file(<target> FILE <path> FUNCTION <qualified name>): compiles the file's bytes
# into <target> as `std::span<const std::uint8_t> <qualified name>()`.
# Run as a script (cmake -P) it writes that source: -DINPUT=... -DOUTPUT=... -DFUNCTION=...
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${INPUT} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
  file(
    WRITE ${OUTPUT}
    "#include <cstdint>\n#include <span>\n" "namespace ${CMAKE_MATCH_1} {\n"
    "namespace { constexpr std::uint8_t bytes[] = {${bytes}}; }\n"
    "std::span<const std::uint8_t> ${CMAKE_MATCH_2}() { return bytes; }\n" "}\n")
  return()
endif()

set(PELMORANTH_EMBED_FILE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(pelmoranth_embed_file target)
  cmake_parse_arguments(ARG "" "FILE;FUNCTION" "" ${ARGN})
  get_filename_component(name ${ARG_FILE} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_FILE} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION} -P
            ${PELMORANTH_EMBED_FILE_SCRIPT}
    DEPENDS ${ARG_FILE} ${PELMORANTH_EMBED_FILE_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
