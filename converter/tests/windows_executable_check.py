#!/usr/bin/env python3
"""Checks what the Windows build of romcast is as a file: a PE32 program for Intel 80386 with the
console subsystem, that imports only from DLLs every Windows has (so no MinGW runtime DLL has to
travel with it).

usage: windows_executable_check.py ROMCAST_EXE OBJDUMP
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def main() -> int:
    exe, objdump = sys.argv[1:3]
    try:
        headers = subprocess.run([objdump, "-p", exe], capture_output=True, text=True)
    except FileNotFoundError:
        print(f"no {objdump}: make test installs it (tools/packages-windows.txt)")
        return 1
    if headers.returncode != 0:
        print(f"{objdump} -p {exe} failed: {headers.stderr.strip()}")
        return 1
    text = headers.stdout
    problems = []
    if "file format pei-i386" not in text:
        problems.append("not a PE image for Intel 80386 (objdump's format is not pei-i386)")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", text, re.M):
        problems.append("not PE32 (optional header magic 0x010b)")
    if not re.search(r"^Subsystem\s+00000003\s", text, re.M):
        problems.append("not a console program (subsystem 3, Windows CUI)")
    dlls = {name.lower() for name in re.findall(r"DLL Name:\s*(\S+)", text)}
    if not dlls:
        problems.append("no imported DLL found in objdump's listing")
    if dlls - SYSTEM_DLLS:
        problems.append(f"imports DLLs beyond the system's: {sorted(dlls - SYSTEM_DLLS)}")
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print(f"ok   {exe}: PE32, i386, console, imports {sorted(dlls)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
