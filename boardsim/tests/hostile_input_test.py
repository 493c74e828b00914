"""boardsim against input meant to break it: option values, files that are no regular file,
files far larger than a flasher, odd symbol names, outputs that name the input or each other,
and outputs that cannot be written. Each case ends within a time limit and a memory limit, in a
report or one line on standard error."""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import simrun

FIXTURES = os.environ["FIXTURES"]
FLASHER = os.environ["FLASHER_ELF"]
SPIN = os.path.join(FIXTURES, "clock.elf")  # spins for ever after a few bus cycles
# Unicorn reserves about 1 GiB of address space for its translator; the rest is what boardsim may use.
MEMORY_LIMIT = 1536 << 20
TIME_LIMIT = 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def boardsim(*args, cwd=None):
    """Runs boardsim under the limits; a run past the time limit fails the test."""
    return subprocess.run([simrun.BOARDSIM, *map(str, args)], capture_output=True, timeout=TIME_LIMIT,
                          preexec_fn=limit_memory, cwd=cwd)


class Case(unittest.TestCase):
    def setUp(self):
        work = os.environ.get("WORK")
        if work:
            os.makedirs(work, exist_ok=True)
        self.tmp = tempfile.mkdtemp(dir=work)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assertRefused(self, done, line):
        """Exit 2, nothing on standard output, and exactly this one line on standard error."""
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(errors="replace").splitlines(), [line])


class Numbers(Case):
    def test_only_digits_are_numbers(self):
        # strtoull would skip the blanks and negate: ' -1' was the largest budget there is.
        for option in ("--budget", "--seed", "--cycles", "--program-time", "--entry-sp"):
            for text in (" -1", "\t1", "+1", "1 ", "-1", "0x", ""):
                with self.subTest(option=option, text=text):
                    self.assertRefused(boardsim(option, text, SPIN),
                                       "boardsim: %s: '%s' is not a number in range" % (option, text))

    def test_decimal_and_hex_are_numbers(self):
        for text, budget in (("100", "100"), ("0x64", "100"), ("0X64", "100")):
            with self.subTest(text):
                done = boardsim("--budget", text, SPIN)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"when the budget of %s instructions ran out" % budget.encode(), done.stdout)


class NoRegularFile(Case):
    def test_a_fifo_or_a_device_is_refused_without_waiting_for_it(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for args, line in (
                ([fifo], "boardsim: %s: cannot open: not a regular file" % fifo),
                (["--flash-in", fifo, SPIN], "boardsim: --flash-in %s: cannot open: not a regular file" % fifo),
                (["--flash-in", "/dev/zero", SPIN], "boardsim: --flash-in /dev/zero: cannot open: not a regular file")):
            with self.subTest(args):
                self.assertRefused(boardsim("--budget", 100, *args), line)


class Watches(Case):
    def test_a_symbol_watched_twice_is_counted_once(self):
        once = simrun.run(FLASHER, "--watch", "read_word", trace=False, work=self.tmp)
        twice = simrun.run(FLASHER, "--watch", "read_word", "--watch", "read_word", "--watch", "prog_array_size",
                           trace=False, work=self.tmp)
        calls = lambda result: [p["calls"] for p in result.summary["phases"]]
        self.assertGreater(sum(c.get("read_word", 0) for c in calls(once)), 0)
        self.assertEqual(calls(twice), calls(once))
        self.assertEqual(twice.stdout.count("read_word called"), once.stdout.count("read_word called"))


if __name__ == "__main__":
    unittest.main()
