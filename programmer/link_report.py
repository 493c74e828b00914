"""Runs the flasher's link and, when the image does not fit below the stack reserve, says so in
one line a person reads at once before ld's own lines: the image, its size and the largest size
this build takes. Any other failure passes ld's output through unchanged.
With --optional (flasher-remapped.elf, whose flash addresses cost a few literal words more), an
image that does not fit is no failure of the build: one line says that this flasher is not built
and what it takes, and no stale file of it is left.
Usage (as the link's launcher): link_report.py [--optional] IMAGE_NAME_FILE LINK_COMMAND..."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flasher_room

OVERFLOW = re.compile(r"region `ram_below_stack_reserve' overflowed by (\d+) bytes")


def too_large_line(image, overflow):
    size = os.stat(image).st_size
    words = size // 2
    # ld measured the array and its count's cost against the region: the room is what it had.
    room = 2 * words + flasher_room.count_cost(words) - overflow
    largest = flasher_room.largest_words(room)
    return ("flasher: the image %s is too large for this build: %s bytes (%s words); it takes at most "
            "%s bytes (%s words)" % (image, "{:,}".format(size), "{:,}".format(words), "{:,}".format(2 * largest),
                                     "{:,}".format(largest)))


def not_built_line(output, image, overflow):
    size = os.stat(image).st_size
    words = size // 2
    largest = flasher_room.largest_words(2 * words + flasher_room.count_cost(words) - overflow)
    return ("flasher: %s is not built: the image %s (%s bytes) does not fit it; it takes at most %s bytes (%s words)"
            % (os.path.basename(output), image, "{:,}".format(size), "{:,}".format(2 * largest),
               "{:,}".format(largest)))


def output_of(command):
    return command[command.index("-o") + 1] if "-o" in command[:-1] else None


def main():
    arguments = sys.argv[1:]
    optional = arguments[:1] == ["--optional"]
    if optional:
        arguments = arguments[1:]
    with open(arguments[0]) as f:
        image = f.read()
    command = arguments[1:]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    overflow = OVERFLOW.search(done.stdout.decode(errors="replace"))
    if done.returncode != 0 and overflow and optional and output_of(command):
        output = output_of(command)
        if os.path.exists(output):
            os.remove(output)
        print(not_built_line(output, image, int(overflow.group(1))), file=sys.stderr, flush=True)
        return 0
    if done.returncode != 0 and overflow:
        print(too_large_line(image, int(overflow.group(1))), file=sys.stderr, flush=True)
    sys.stderr.buffer.write(done.stdout)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
