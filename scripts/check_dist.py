"""Checks what the sdist and the wheel hold before anything is installed.

Usage: python scripts/check_dist.py SDIST WHEEL

The wheel must carry the module, the stub beside it, the stub package with its
marker, the license and the project's metadata; the sdist must carry every
file the build reads. Prints the wheel's contents; exits 1 on the first
problem found.
"""

import sys
import tarfile
import tomllib
import zipfile
from email.parser import Parser
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def fail(message: str) -> None:
    print(f"check_dist: {message}", file=sys.stderr)
    sys.exit(1)


def check_wheel(path: Path, project: dict[str, str]) -> None:
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        print(f"{path.name}:")
        for info in wheel.infolist():
            print(f"  {info.file_size:>9}  {info.filename}")
        dist_info = f"prelk_cpp-{project['version']}.dist-info"
        stub = (ROOT / "_prelk_cpp.pyi").read_bytes()
        for member in ("_prelk_cpp.pyi", "_prelk_cpp-stubs/__init__.pyi"):
            if member not in names:
                fail(f"{member} is missing from the wheel")
            if wheel.read(member) != stub:
                fail(f"{member} in the wheel is not the committed _prelk_cpp.pyi")
        for member in ("_prelk_cpp-stubs/py.typed", f"{dist_info}/licenses/LICENSE"):
            if member not in names:
                fail(f"{member} is missing from the wheel")
        modules = [name for name in names
                   if name.startswith("_prelk_cpp.cpython-312-") and name.endswith(".so")]
        if len(modules) != 1:
            fail(f"expected one top-level _prelk_cpp extension module, found {modules}")
        package = ROOT / "python" / "prelk_interop"
        for source in sorted(package.iterdir()):
            member = f"prelk_interop/{source.name}"
            if source.is_file() and member not in names:
                fail(f"{member} is missing from the wheel")
        natives = [name for name in names
                   if name.startswith("prelk_interop/_native.cpython-312-") and name.endswith(".so")]
        if len(natives) != 1:
            fail(f"expected one prelk_interop._native extension module, found {natives}")
        metadata = Parser().parsestr(wheel.read(f"{dist_info}/METADATA").decode())
    expected = {
        "Name": project["name"],
        "Version": project["version"],
        "Summary": project["description"],
        "License-Expression": project["license"],
        "Requires-Python": ">=3.12,<3.13",
    }
    for field, value in expected.items():
        # The metadata writer may reorder the two bounds of Requires-Python.
        got = metadata.get(field, "")
        if sorted(got.split(",")) != sorted(value.split(",")):
            fail(f"wheel metadata {field} is {got!r}, expected {value!r}")


def check_sdist(path: Path, project: dict[str, str]) -> None:
    top = f"prelk_cpp-{project['version']}"
    with tarfile.open(path) as sdist:
        names = set(sdist.getnames())
    needed = ["pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md",
              "_prelk_cpp.pyi", "py.typed"]
    needed += [str(source.relative_to(ROOT)) for source in sorted((ROOT / "python").rglob("*"))
               if source.is_file() and not any(part.startswith((".", "__pycache__"))
                                                for part in source.relative_to(ROOT).parts)]
    needed += [str(source.relative_to(ROOT)) for source in sorted((ROOT / "src").rglob("*"))
               if source.is_file()]
    missing = [name for name in needed if f"{top}/{name}" not in names]
    if missing:
        fail(f"the sdist lacks {', '.join(missing)}")
    print(f"{path.name}: {len(names)} entries, every build input present")


def main() -> None:
    if len(sys.argv) != 3:
        fail("usage: check_dist.py SDIST WHEEL")
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    check_sdist(Path(sys.argv[1]), project)
    check_wheel(Path(sys.argv[2]), project)


if __name__ == "__main__":
    main()
