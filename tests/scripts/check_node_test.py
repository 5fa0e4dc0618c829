"""scripts/check-node against fake node and npm programs: the versions the frontend's tools accept
pass silently, and every other case fails with one sentence that names the version found and what
to install; scripts/setup stops with that sentence before it looks at any Debian package."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

scripts = Path(__file__).resolve().parents[2] / "scripts"

# (node's answer to --version or None for no node, npm present, accepted)
cases = [
    ("v18.19.0", True, False),
    ("v20.18.3", True, False),
    ("v20.19.0", True, True),
    ("v21.7.3", True, False),
    ("v22.12.0", True, False),
    ("v22.13.0", True, True),
    ("v24.1.0", True, True),
    (None, False, False),
    ("v22.13.0", False, False),
]


def fake_program(folder: Path, name: str, output: str) -> None:
    program = folder / name
    program.write_text(f"#!/bin/sh\necho {output}\n")
    program.chmod(0o755)


def run(script: str, version, npm):
    with tempfile.TemporaryDirectory() as folder:
        bin_dir = Path(folder)
        if version is not None:
            fake_program(bin_dir, "node", version)
        if npm:
            fake_program(bin_dir, "npm", "10.9.2")
        # Only the fakes and what the scripts start with are on PATH: a real node on this machine
        # cannot answer instead, and no package manager can be reached.
        for tool in ("bash", "dirname"):
            (bin_dir / tool).symlink_to(f"/usr/bin/{tool}")
        env = {"PATH": str(bin_dir), "LC_ALL": "C"}
        return subprocess.run(
            ["/bin/bash", str(scripts / script)], env=env, capture_output=True, text=True
        )


def refusal_faults(name: str, version, result) -> list:
    lines = result.stderr.splitlines()
    if result.returncode == 0:
        return [f"{name}: accepted"]
    if len(lines) != 1 or not lines[0].startswith("setup: ") or not lines[0].endswith("."):
        return [f"{name}: not one sentence: {result.stderr!r}"]
    if "install Node.js 22 LTS" not in lines[0] or (version and version not in lines[0]):
        return [f"{name}: does not say what was found and what to install: {lines[0]}"]
    return []


def main() -> int:
    failures = []
    for version, npm, accepted in cases:
        result = run("check-node", version, npm)
        name = f"node {version}, npm {'present' if npm else 'missing'}"
        if not accepted:
            failures += refusal_faults(name, version, result)
        elif result.returncode != 0 or result.stderr or result.stdout:
            failures.append(f"{name}: refused ({result.returncode}): {result.stderr}")
    failures += refusal_faults(
        "setup with node v18.19.0", "v18.19.0", run("setup", "v18.19.0", True)
    )
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
