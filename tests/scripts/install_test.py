"""Installing for your user as the README says, in a fresh copy of the checkout (no
frontend/node_modules, no build folder) with a private HOME. The install lines are read from the
README itself. With the npm registry out of reach the build stops with one sentence, twice, and
leaves nothing that passes as built; with it, the lines install the link, the versioned program, the
menu entry, the MIME description and the icon, and the program started through the link paints its
dashboard on the virtual screen. Runs inside run-gui-test. Usage: install_test.py <version>"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from guitest import Program, find_window, wait_for

root = Path(__file__).resolve().parents[2]
version = sys.argv[1]
# The onboarding page alone, text and shadows, draws well over a thousand colours; a blank or
# half-loaded view draws a handful.
painted_colours = 100


def install_lines():
    """The commands of the README's section "Installing for your user", without their comments."""
    text = (root / "README.md").read_text()
    section = text.split("\n## Installing for your user\n", 1)[1].split("\n## ", 1)[0]
    lines = [
        line.split("#", 1)[0].strip() for line in section.splitlines() if line.startswith("    ")
    ]
    if len(lines) != 3 or not all(line.startswith("cmake ") for line in lines):
        raise AssertionError(
            f"the README's install section no longer holds three cmake lines: {lines}"
        )
    return lines


def fresh_copy(target: Path):
    """The checkout's files as a clone has them: tracked and new files, nothing git ignores."""
    listed = subprocess.run(
        ["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True,
        check=True,
    ).stdout.split(b"\0")
    for name in filter(None, (entry.decode() for entry in listed)):
        source = root / name
        if source.is_symlink() or source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name, follow_symlinks=False)
    for left_out in ("frontend/node_modules", "build-install"):
        if (target / left_out).exists():
            raise AssertionError(f"the fresh copy holds {left_out}")


def run_line(line, clone, environment):
    return subprocess.run(
        line, shell=True, cwd=clone, env=environment, capture_output=True, text=True
    )


def output_tail(result, lines=40):
    return "\n".join((result.stdout + result.stderr).splitlines()[-lines:])


def refused_without_registry(lines, clone, environment):
    """Configure, then build twice with the registry refusing connections: both builds stop with the
    one sentence, and no step after the packages counts as done."""
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        registry = f"http://127.0.0.1:{closed.getsockname()[1]}/"
        offline = dict(environment, npm_config_registry=registry, npm_config_fetch_retries="0")
        offline["npm_config_cache"] = str(clone.parent / "empty-npm-cache")
        configured = run_line(lines[0], clone, offline)
        if configured.returncode != 0:
            raise AssertionError(f"{lines[0]} failed:\n{output_tail(configured)}")
        sentence = (
            "frontend-packages: the pages' npm packages could not be installed from "
            f"{registry}: npm ci failed with ECONNREFUSED"
        )
        for attempt in ("first", "second"):
            built = run_line(lines[1], clone, offline)
            # Ninja passes on what a failed step printed with its own output.
            output = (built.stdout + built.stderr).splitlines()
            said = [line for line in output if "could not be installed" in line]
            if built.returncode == 0 or len(said) != 1 or not said[0].startswith(sentence):
                raise AssertionError(
                    f"the {attempt} build without a registry did not stop with the one sentence "
                    f"({built.returncode}):\n{output_tail(built)}"
                )
    build = clone / "build-install"
    for left in (
        clone / "frontend/node_modules/.lock-stamp",
        build / "frontend/frontend-build.stamp",
        build / "frontend/dist/index.html",
        build / "src/pelmoranth",
    ):
        if left.exists():
            raise AssertionError(f"a failed build left {left.relative_to(clone)} behind")


def installed_faults(home: Path, clone: Path):
    prefix = home / ".local"
    link = prefix / "bin/pelmoranth"
    faults = []
    if not link.is_symlink() or os.readlink(link) != f"../lib/pelmoranth/{version}/pelmoranth":
        faults.append(f"{link} is not the link to version {version}")
    program = prefix / f"lib/pelmoranth/{version}/pelmoranth"
    if not program.is_file() or not os.access(program, os.X_OK):
        faults.append(f"{program} is not an executable file")
    entry = prefix / "share/applications/com.pelmoranth.desktop.desktop"
    if not entry.is_file() or f'Exec="{link}" %f' not in entry.read_text().splitlines():
        faults.append(f"the menu entry {entry} does not start {link}")
    for installed, source in (
        ("share/mime/packages/com.pelmoranth.desktop.xml", "packaging/com.pelmoranth.desktop.xml"),
        (
            "share/icons/hicolor/64x64/apps/com.pelmoranth.desktop.png",
            "frontend/assets/brand/64x64.png",
        ),
    ):
        path = prefix / installed
        if not path.is_file() or path.read_bytes() != (clone / source).read_bytes():
            faults.append(f"{installed} is not {source}")
    return faults


def window_colours(window):
    result = subprocess.run(
        ["import", "-window", str(window), "-format", "%k", "info:"], capture_output=True, text=True
    )
    return int(result.stdout.strip() or 0)


def dashboard_painted(link: Path, environment):
    program = Program(str(link), environment=environment)
    try:
        window = wait_for(
            lambda: find_window("Pelmoranth", visible_only=True), "the dashboard window", 60
        )
        wait_for(lambda: window_colours(window) > painted_colours, "the dashboard to paint", 60)
    except AssertionError as error:
        program.process.kill()
        program.process.wait(timeout=10)
        raise AssertionError(f"{error}; the program said:\n{program.error_output()}") from None
    finally:
        program.stop()


def main() -> int:
    lines = install_lines()
    with tempfile.TemporaryDirectory() as folder:
        clone, home = Path(folder) / "clone", Path(folder) / "home"
        clone.mkdir()
        home.mkdir()
        fresh_copy(clone)
        # The user's npm cache spares the registry a second download of the same pinned packages.
        cache = subprocess.run(
            ["npm", "config", "get", "cache"], capture_output=True, text=True, check=True
        ).stdout.strip()
        environment = dict(os.environ, HOME=str(home), npm_config_cache=cache)

        started = time.monotonic()
        refused_without_registry(lines, clone, environment)
        print(f"without a registry: refused twice in {time.monotonic() - started:.0f} s")
        started = time.monotonic()
        for line in lines:
            result = run_line(line, clone, environment)
            if result.returncode != 0:
                raise AssertionError(f"{line} failed:\n{output_tail(result)}")
        print(f"the README's install lines: {time.monotonic() - started:.0f} s")
        faults = installed_faults(home, clone)
        if faults:
            raise AssertionError("\n".join(faults))
        dashboard_painted(home / ".local/bin/pelmoranth", environment)
    return 0


if __name__ == "__main__":
    sys.exit(main())
