"""Builds, once per test run, the flashers the end-to-end tests need: images made here and
converted by romcast, each linked by the board build (tools/board-build.sh) into a directory of
its own. Leaves manifest.json: name -> image file, flasher ELF, word count."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import simrun

ROMCAST = os.environ["ROMCAST"]
BOARD_BUILD = os.environ["BOARD_BUILD"]
SAMPLE_ELF = os.environ["FLASHER_ELF"]
NM = os.environ["ARM_NM"]
OUT = os.environ["FLASHERS"]


def words_bytes(words):
    return b"".join(w.to_bytes(2, "little") for w in words)


def largest_pattern(count):
    # Every value class in one image: 0x0000, 0xFFFF, both bytes differing, the top bit set.
    fixed = [0x0000, 0xFFFF, 0xDA01, 0x8000, 0x0001]
    return [fixed[i] if i < len(fixed) else (i * 0x9E37 + 0x1234) & 0xFFFF for i in range(count)]


def start_build(name, data):
    directory = os.path.join(OUT, name)
    os.makedirs(directory, exist_ok=True)
    image = os.path.join(directory, "image.bin")
    with open(image, "wb") as f:
        f.write(data)
    log = open(os.path.join(directory, "build.log"), "w")
    process = subprocess.Popen([BOARD_BUILD, ROMCAST, image, os.path.join(directory, "board")],
                               stdout=log, stderr=subprocess.STDOUT)
    return {"name": name, "image": image, "elf": os.path.join(directory, "board", "programmer", "flasher.elf"),
            "words": len(data) // 2, "process": process, "log": log}


def finish(build):
    status = build.pop("process").wait()
    build.pop("log").close()
    return status == 0


def main():
    os.makedirs(OUT, exist_ok=True)
    stack_limit = simrun.symbol_address(NM, SAMPLE_ELF, "__stack_limit")
    image_start = simrun.symbol_address(NM, SAMPLE_ELF, "prog_array")
    largest = (stack_limit - image_start) // 2
    builds = [
        start_build("empty", b""),
        start_build("one_word", words_bytes([0xDA01])),
        start_build("odd_length", words_bytes([0x1234]) + b"\x56"),
        start_build("all_zeros_and_ones", words_bytes([0x0000, 0xFFFF, 0xFFFF, 0x0000])),
        start_build("largest", words_bytes(largest_pattern(largest))),
    ]
    failed = [b["name"] for b in builds if not finish(b)]
    # The count in prog_array_size may cost a literal word for large N: back off one at a time.
    for attempt in range(4):
        if "largest" not in failed:
            break
        failed.remove("largest")
        largest -= 1
        builds[-1] = start_build("largest", words_bytes(largest_pattern(largest)))
        if not finish(builds[-1]):
            failed.append("largest")
    if failed:
        print("flasher builds failed: " + ", ".join(failed) + " (logs under " + OUT + ")")
        return 1
    manifest = {b["name"]: b for b in builds}
    with open(os.path.join(OUT, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    print("built flashers: " + ", ".join("%s (%d words)" % (b["name"], b["words"]) for b in builds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
