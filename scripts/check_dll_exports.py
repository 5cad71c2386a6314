#!/usr/bin/env python3
"""Checks every module DLL of a Windows build: it exports exactly the entry
points of its form with plain undecorated names, and imports Windows system
DLLs only.

    check_dll_exports.py [--objdump TOOL] DLL...

Exit status 0 when every DLL passes, 1 when one fails, 2 for bad usage.
"""
import argparse
import re
import subprocess
import sys

CURRENT_FORM = {"getModuleProperties", "makeModule"}
OLDER_FORM = {"main"}

# DLLs every Windows installation has; anything else (the compiler's runtime
# DLLs above all) would have to ship beside the module.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def read_table(objdump, path):
    """The exported names and imported DLLs in `objdump -p` output."""
    result = subprocess.run([objdump, "-p", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.strip() or "objdump failed")
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", result.stdout, re.MULTILINE)
    exports = []
    in_names = False
    for line in result.stdout.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            match = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not match:
                in_names = False
                continue
            exports.append(match.group(1))
    return exports, imports


def problems_of(exports, imports):
    found = []
    names = set(exports)
    expected = OLDER_FORM if "main" in names else CURRENT_FORM
    for name in sorted(names - expected):
        found.append(f"extra or decorated export {name!r}")
    for name in sorted(expected - names):
        found.append(f"missing export {name!r}")
    for dll in imports:
        if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-"):
            found.append(f"imports {dll}, which is not a Windows system DLL")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("dlls", nargs="+")
    args = parser.parse_args()

    failed = 0
    for path in args.dlls:
        try:
            exports, imports = read_table(args.objdump, path)
        except (OSError, RuntimeError) as error:
            print(f"check_dll_exports: {path}: cannot read its tables: {error}", file=sys.stderr)
            return 2
        problems = problems_of(exports, imports)
        status = "FAIL" if problems else "PASS"
        detail = "; ".join(problems) if problems else (
            f"exports {', '.join(sorted(exports))}; imports {', '.join(imports)}")
        print(f"{status}  {path}  {detail}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
