"""The dynamic loader's lookups at the program's start end early in its search order: the libraries
that answer the most lookups (counted by the loader itself, LD_DEBUG=bindings) are among the first
it searches (LD_DEBUG=scopes). Usage: loader_order_test.py <executable>"""

import collections
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# The busiest libraries must sit within this many places of the search's start (the executable is
# place 0); linked in the usual order the busiest sat at place 66 and the C library at 25.
busiest_count = 8
nearest_places = 12


def loader_record(executable: str, folder: str) -> str:
    """What the loader writes of the executable's start. No display is offered: the program stops
    as soon as GTK finds none, long after every load-time lookup has been made."""
    environment = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    environment.update(
        LD_DEBUG="bindings,scopes",
        LD_DEBUG_OUTPUT=os.path.join(folder, "loader"),
        WAYLAND_DISPLAY="",
        HOME=folder,
    )
    subprocess.run(
        [executable], env=environment, capture_output=True, timeout=60, cwd=folder, check=False
    )
    records = sorted(pathlib.Path(folder).glob("loader.*"), key=lambda path: path.stat().st_size)
    if not records:
        raise AssertionError("the loader wrote no record")
    # The executable's own process writes the longest record (helpers it may spawn write less).
    return records[-1].read_text(errors="replace")


def search_order(record: str, executable: str) -> list:
    name = re.escape(os.path.basename(executable))
    found = re.search(rf"object=\S*{name} \[0\]\n\s*\d+:\s+scope 0:(.*)\n", record)
    if found is None:
        raise AssertionError("the loader recorded no search order for the executable")
    return [os.path.basename(path) for path in found.group(1).split()]


def lookups_by_library(record: str) -> collections.Counter:
    return collections.Counter(
        os.path.basename(target)
        for target in re.findall(
            r"binding file \S+ \[\d+\] to (\S+) \[\d+\]: normal symbol", record
        )
    )


def main() -> int:
    executable = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        record = loader_record(executable, folder)
    order = search_order(record, executable)
    place = {library: index for index, library in enumerate(order)}
    failures = []
    for library, lookups in lookups_by_library(record).most_common(busiest_count):
        if place.get(library, len(order)) > nearest_places:
            failures.append(
                f"{library} answers {lookups} lookups but is searched at place "
                f"{place.get(library)} of {len(order)}"
            )
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
