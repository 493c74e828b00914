#!/usr/bin/env python3
"""Checks on the sample image as the board build made it: the committed boot image against the
word table it was made from, the generated image source against the committed one, and the
compiled object's symbols, sections, relocations, data, code and debug line information.

usage: sample_image_checks.py CHECK --boot-bin F --committed-source F --generated-source F
                              --object F --readelf P --objcopy P --objdump P
"""
import argparse
import re
import subprocess
import sys
import tempfile

# The sample boot image, word by word, written out here so that a change to image/boot.bin shows
# (58 words, low byte first).
SAMPLE_WORDS = [
    0x0018, 0x0100, 0x0004, 0x0100, 0x0008, 0x0100, 0x000c, 0x0100,
    0x0010, 0x0100, 0x0014, 0x0100, 0xda01, 0xe3a0, 0xa01c, 0xe59f,
    0x0a2f, 0xe1b0, 0xa60a, 0x01a0, 0xa62a, 0x01a0, 0xc010, 0xe59f,
    0x0bff, 0xe8ba, 0x03ff, 0xe8ab, 0xf00c, 0xe1a0, 0xf00c, 0xe1a0,
    0x0048, 0x0100, 0x003c, 0x0100, 0x203d, 0x0100, 0x3121, 0x0200,
    0x0000, 0x2000, 0x0000, 0x3000, 0x0000, 0x4000, 0x0000, 0x5000,
    0x0000, 0x6000, 0x0000, 0x7000, 0x0001, 0x0000, 0x0006, 0x0000,
    0x0000, 0xffe0,
]


def tool(args, *command):
    result = subprocess.run(list(command), capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {result.stderr}")
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sections(args):
    """Section headers by index: name, type, flags, size, alignment, info (target of a REL)."""
    table = {}
    for line in tool(args, args.readelf, "-S", "--wide", args.object).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+\S+\s+\S+\s+(\S+)\s+\S+\s+([A-Za-z]*)"
                     r"\s+(\d+)\s+(\d+)\s+(\d+)\s*$", line)
        if m:
            index, name, kind, size, flags, _, info, align = m.groups()
            table[int(index)] = dict(name=name, type=kind, size=int(size, 16), flags=flags,
                                     info=int(info), align=int(align))
    return table


def symbols(args):
    rows = []
    for line in tool(args, args.readelf, "-s", "--wide", args.object).splitlines():
        m = re.match(r"\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*(\S*)$",
                     line)
        if m:
            value, size, kind, bind, _, ndx, name = m.groups()
            rows.append(dict(value=int(value, 16), size=int(size), type=kind, bind=bind,
                             ndx=ndx, name=name))
    return rows


def check_boot_bin(args):
    expected = b"".join(word.to_bytes(2, "little") for word in SAMPLE_WORDS)
    data = read(args.boot_bin)
    assert len(data) == 116, f"boot.bin has {len(data)} bytes"
    assert data == expected, "boot.bin differs from the sample word table"
    assert data[0:2] == b"\x18\x00" and data[-2:] == b"\xe0\xff"


def check_source(args):
    committed = read(args.committed_source)
    generated = read(args.generated_source)
    assert generated == committed, (
        f"the build's image source ({len(generated)} bytes) differs from the committed one "
        f"({len(committed)} bytes)")
    lines = committed.split(b"\n")
    assert lines[-1] == b"" and len(lines) - 1 == 62, f"{len(lines) - 1} lines, expected 62"
    assert len(committed) == 694, f"{len(committed)} bytes, expected 694"
    assert lines[1].startswith(b"unsigned short prog_array[")
    assert lines[61].startswith(b"long prog_array_size()")


def check_symbols(args):
    table = sections(args)
    rows = symbols(args)
    globals_ = {row["name"]: row for row in rows if row["bind"] != "LOCAL"}
    assert set(globals_) == {"prog_array", "prog_array_size"}, f"global symbols: {globals_}"
    array, function = globals_["prog_array"], globals_["prog_array_size"]
    assert array["type"] == "OBJECT" and array["bind"] == "GLOBAL" and array["size"] == 116
    assert table[int(array["ndx"])]["name"] == ".data", f"prog_array in {array['ndx']}"
    assert function["type"] == "FUNC" and function["bind"] == "GLOBAL" and function["size"] > 0
    assert table[int(function["ndx"])]["name"] == ".text", f"prog_array_size in {function['ndx']}"
    undefined = [row for row in rows[1:] if row["ndx"] == "UND"]  # row 0 is ELF's null symbol
    assert not undefined, f"undefined symbols: {undefined}"
    common = [row for row in rows if row["ndx"] == "COM"]
    assert not common, f"common symbols: {common}"


def check_sections(args):
    table = sections(args)
    data = [s for s in table.values() if s["name"] == ".data"]
    assert len(data) == 1 and data[0]["size"] == 116 and data[0]["align"] == 2, f".data: {data}"
    zero_filled = [s for s in table.values()
                   if s["type"] == "NOBITS" and "A" in s["flags"] and s["size"] > 0]
    assert not zero_filled, f"zero-initialised data: {zero_filled}"
    # Relocations of the loaded sections (code and data); those of the debug sections only
    # place the debug information and never reach the board.
    loaded = {index for index, s in table.items() if "A" in s["flags"]}
    targets = {s["name"]: table[s["info"]]["name"] for s in table.values()
               if s["type"] in ("REL", "RELA") and s["info"] in loaded}
    relocations = tool(args, args.readelf, "-r", "--wide", args.object)
    for section, target in targets.items():
        block = relocations.split(f"Relocation section '{section}'")[1].split("Relocation section")[0]
        for line in block.splitlines()[2:]:
            fields = line.split()
            if not fields:
                continue
            # R_ARM_V4BX marks a `bx` for a linker that may be told (--fix-v4bx) to rewrite it
            # for ARMv4 cores without bx. It names no symbol and moves nothing: without that
            # option the linker leaves the instruction as it is, and the ARM7TDMI (ARMv4T) has
            # bx. Any other relocation of code or data would be a real one.
            assert fields[2] == "R_ARM_V4BX" and len(fields) == 3, (
                f"relocation of {target}: {line.strip()}")


def check_data(args):
    with tempfile.NamedTemporaryFile() as out:
        tool(args, args.objcopy, "-O", "binary", "-j", ".data", args.object, out.name)
        data = read(out.name)
    assert data == read(args.boot_bin), f".data ({len(data)} bytes) differs from boot.bin"


def check_code(args):
    listing = tool(args, args.objdump, "-d", "--no-show-raw-insn", args.object)
    body = listing.split("<prog_array_size>:")[1].strip().splitlines()
    instructions = [re.sub(r"\s+", " ", line.split(":", 1)[1].split("@")[0]).strip()
                    for line in body if ":" in line]
    # The function only hands back the constant 58: one move into the result register, return.
    assert instructions == ["mov r0, #58", "bx lr"], f"prog_array_size is {instructions}"


def check_debug_lines(args):
    info = tool(args, args.readelf, "--debug-dump=info", args.object)
    declared = {}
    for entry in re.split(r"\n\s*<\d+><[0-9a-f]+>: ", info)[1:]:
        tag = re.search(r"\((DW_TAG_\w+)\)", entry)
        name = re.search(r"DW_AT_name\s*:.*?(\w+)\s*$", entry, re.M)
        line = re.search(r"DW_AT_decl_line\s*:\s*(\d+)", entry)
        if tag and name and line:
            declared[name.group(1)] = (tag.group(1), int(line.group(1)))
    assert declared.get("prog_array") == ("DW_TAG_variable", 2), f"declared: {declared}"
    assert declared.get("prog_array_size") == ("DW_TAG_subprogram", 62), f"declared: {declared}"
    # Every row of the line table: the function's body sits on line 62 as well.
    table = tool(args, args.readelf, "--debug-dump=decodedline", args.object)
    rows = [line.split() for line in table.splitlines() if line.startswith("prog_array.c ")]
    numbered = [row[1] for row in rows if row[1] != "-"]
    assert numbered and set(numbered) == {"62"}, f"line table rows: {rows}"


CHECKS = {"boot_bin": check_boot_bin, "source": check_source, "symbols": check_symbols,
          "sections": check_sections, "data": check_data, "code": check_code,
          "debug_lines": check_debug_lines}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=CHECKS)
    for option in ("boot-bin", "committed-source", "generated-source", "object", "readelf",
                   "objcopy", "objdump"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    try:
        CHECKS[args.check](args)
    except AssertionError as failure:
        print(f"FAIL {args.check}: {failure}")
        return 1
    print(f"ok   {args.check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
