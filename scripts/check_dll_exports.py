#!/usr/bin/env python3
"""Checks every module DLL of a Windows build: it is a 32-bit x86 PE DLL, it
exports exactly the entry points of its form with plain undecorated names,
and imports Windows system DLLs only.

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


def pe_type_of(text):
    """The file format, the optional header's magic and whether the
    characteristics mark a DLL, from `objdump -p` output."""
    file_format = re.search(r"file format (\S+)", text)
    magic = re.search(r"^Magic\s+\S+\s+\((\S+)\)", text, re.MULTILINE)
    characteristics = re.search(r"^Characteristics [^\n]*\n((?:\t[^\n]*\n)*)", text, re.MULTILINE)
    flags = characteristics.group(1).split("\n") if characteristics else []
    return {
        "format": file_format.group(1) if file_format else None,
        "magic": magic.group(1) if magic else None,
        "dll": any(flag.strip() == "DLL" for flag in flags),
    }


def pe_type_problems(pe_type, want_dll=True):
    """What makes the file other than a 32-bit x86 PE DLL (or executable)."""
    found = []
    if pe_type["format"] != "pei-i386" or pe_type["magic"] != "PE32":
        found.append(f"not a 32-bit x86 PE file (format {pe_type['format']}, magic {pe_type['magic']})")
    if pe_type["dll"] != want_dll:
        found.append("not a DLL" if want_dll else "a DLL, not an executable")
    return found


def read_table(objdump, path):
    """The exported names, the imported DLLs and the PE type (pe_type_of) in
    `objdump -p` output."""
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
    return exports, imports, pe_type_of(result.stdout)


def import_problems(imports):
    """The imported DLLs that are not Windows system DLLs."""
    return [f"imports {dll}, which is not a Windows system DLL" for dll in imports
            if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-")]


def problems_of(exports, imports):
    found = []
    names = set(exports)
    expected = OLDER_FORM if "main" in names else CURRENT_FORM
    for name in sorted(names - expected):
        found.append(f"extra or decorated export {name!r}")
    for name in sorted(expected - names):
        found.append(f"missing export {name!r}")
    found += import_problems(imports)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("dlls", nargs="+")
    args = parser.parse_args()

    failed = 0
    for path in args.dlls:
        try:
            exports, imports, pe_type = read_table(args.objdump, path)
        except (OSError, RuntimeError) as error:
            print(f"check_dll_exports: {path}: cannot read its tables: {error}", file=sys.stderr)
            return 2
        problems = pe_type_problems(pe_type) + problems_of(exports, imports)
        status = "FAIL" if problems else "PASS"
        detail = "; ".join(problems) if problems else (
            f"PE32 DLL; exports {', '.join(sorted(exports))}; imports {', '.join(imports)}")
        print(f"{status}  {path}  {detail}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
