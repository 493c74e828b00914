"""The delivered flasher with one instruction patched, in one table: each row's outcome must be
the same without and with --loop-hooks (the delay loop counted from its counter, or hooked at
every iteration), and each run ends well within its wall-time limit. A row of a runaway program
runs a third time with --trace /dev/null, which slows it, and must give the same outcome again:
the verdict depends on the program and its options alone, never on the machine's speed."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import patched_elf
import simrun

with open(os.path.join(os.environ["FLASHERS"], "manifest.json")) as manifest:
    FLASHER_ELF = json.load(manifest)["sample"]  # the flasher of the 58-word sample image
OBJDUMP = os.environ["ARM_OBJDUMP"]
INSTANT = ("--program-time", 0, "--erase-time", 0)

B_SELF = 0xEAFFFFFE  # b .


class Row:
    """One patched flasher: where the patch goes (function, the instruction's disassembly as a
    regular expression, the new word given its address), the options, and what must come out:
    the outcome, a regular expression the diagnosis matches in full (None: no diagnosis), the
    pattern, and more checks on the summary."""

    def __init__(self, name, function, pattern, word, options=(), outcome="success", diagnosis=None,
                 blink=None, runaway=False, limit=10, check=None):
        self.name, self.function, self.pattern, self.word = name, function, pattern, word
        self.options, self.outcome, self.diagnosis = tuple(options), outcome, diagnosis
        self.blink = blink if blink is not None else (outcome if outcome in ("success", "failure") else None)
        self.runaway, self.limit, self.check = runaway, limit, check


def word_of(word):
    return word if callable(word) else (lambda at: word)


def short_count(count, text):
    def check(test, summary, stdout):
        image = summary["image"]
        test.assertEqual((image["words"], image["array_words"], image["matching"]), (count, 58, count))
        test.assertEqual(image["short_count"], text)
        test.assertIn("\nflash: %d/%d words match\nimage: inconsistent: %s\n" % (count, count, text), stdout)
    return check


ROWS = (
    # The image count short of the image: the LEDs show success, so the outcome stays theirs, and
    # the report says beside it that the image object is inconsistent.
    Row("a count one short", "prog_array_size", r"^mov\s+r0, #58\b", 0xE3A00039, INSTANT,
        check=short_count(57, "prog_array_size returns 57, but prog_array holds 58 words: word 57 of the image "
                              "is never flashed")),
    Row("a count of none", "prog_array_size", r"^mov\s+r0, #58\b", 0xE3A00000, INSTANT,
        check=short_count(0, "prog_array_size returns 0, but prog_array holds 58 words: words 0 to 57 of the "
                             "image are never flashed")),
)


def run(elf, options, limit):
    """boardsim's summary, standard output and status, the run failing past limit seconds."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("WORK")) as tmp:
        json_path = os.path.join(tmp, "summary.json")
        started = time.monotonic()
        done = subprocess.run([simrun.BOARDSIM, *map(str, options), "--json", json_path, elf], capture_output=True,
                              text=True, timeout=limit)
        seconds = time.monotonic() - started
        summary = None
        if os.path.exists(json_path):
            with open(json_path) as f:
                summary = json.load(f)
        return done, summary, seconds


class PatchedFlashers(simrun.ScratchCase):
    def test_each_row_without_and_with_loop_hooks(self):
        only = os.environ.get("ROWS")  # a name's part, to run some rows alone
        for row in ROWS:
            if only and only not in row.name:
                continue
            with self.subTest(row.name):
                elf = os.path.join(self.tmp, "patched.elf")
                patched_elf.patch(OBJDUMP, FLASHER_ELF, elf, row.function, row.pattern, word_of(row.word))
                modes = [("plain", ()), ("--loop-hooks", ("--loop-hooks",))]
                if row.runaway:
                    modes.append(("--trace /dev/null", ("--trace", "/dev/null")))
                seen = {}
                for mode, extra in modes:
                    done, summary, seconds = run(elf, row.options + extra, row.limit)
                    self.assertIsNotNone(summary, "%s: no report: %s" % (mode, done.stderr))
                    self.assertEqual(done.stderr, "", mode)
                    self.assertEqual(summary["outcome"], row.outcome, "%s: %s" % (mode, summary["diagnosis"]))
                    self.assertEqual(done.returncode, summary["exit_status"], mode)
                    if row.diagnosis is None:
                        self.assertIsNone(summary["diagnosis"], mode)
                    else:
                        self.assertRegex(summary["diagnosis"], "^(%s)$" % row.diagnosis, mode)
                    self.assertEqual(summary["pattern"], row.blink, mode)
                    if row.check:
                        row.check(self, summary, done.stdout)
                    seen[mode] = (done.returncode, summary["outcome"], summary["diagnosis"], summary["pattern"],
                                  summary["image"])
                for mode in seen:
                    self.assertEqual(seen[mode], seen["plain"], "%s against the plain run" % mode)


if __name__ == "__main__":
    unittest.main()
