"""outermost_frame.py on assembly written here in GCC's form: main's LR rules replaced by one
undefined rule at its start, every other line as it was, and the inputs it must refuse rather
than pass through unmarked."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outermost_frame.py")


def function(name, body):
    return ("\t.global\t%s\n\t.type\t%s, %%function\n%s:\n.LFB_%s:\n\t.loc 1 2 1 view -0\n\t.cfi_startproc\n"
            "\t@ args = 0, pretend = 0, frame = 0\n%s\t.cfi_endproc\n.LFE_%s:\n\t.size\t%s, .-%s\n"
            % (name, name, name, name, body, name, name, name))


SAVES_LR = "\tpush\t{r4, lr}\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset 4, -8\n\t.cfi_offset 14, -4\n"
# Every way a function's CFI can give LR a rule, beside the rules for other registers.
MAIN = (SAVES_LR + "\tbl\tf\n\t.cfi_remember_state\n\t.cfi_rel_offset lr, 4\n\t.cfi_register r14, r5\n"
        "\t.cfi_restore_state\n\t.cfi_restore 14\n\t.cfi_same_value lr\n\t.cfi_offset 140, -12\n\tb\t.\n")


def run(assembly):
    """(exit status, standard error, the output written or None)."""
    with tempfile.TemporaryDirectory() as tmp:
        source, target = os.path.join(tmp, "prog.s"), os.path.join(tmp, "marked.s")
        with open(source, "w") as file:
            file.write(assembly)
        done = subprocess.run([sys.executable, SCRIPT, "main", source, target], capture_output=True, text=True)
        if not os.path.exists(target):
            return done.returncode, done.stderr, None
        with open(target) as file:
            return done.returncode, done.stderr, file.read()


class OutermostFrame(unittest.TestCase):
    def test_main_gets_one_undefined_lr_and_loses_its_lr_rules_alone(self):
        before, after = function("f", SAVES_LR + "\tpop\t{r4, pc}\n"), function("g", SAVES_LR + "\tbx\tlr\n")
        status, error, written = run("\t.text\n" + before + function("main", MAIN) + after)
        self.assertEqual((status, error), (0, ""))
        kept = [line for line in MAIN.splitlines(True)
                if not any(rule in line for rule in ("14, -4", "lr, 4", "r14, r5", "restore 14", "same_value lr"))]
        main = function("main", "".join(kept)).replace("\t.cfi_startproc\n", "\t.cfi_startproc\n\t.cfi_undefined lr\n")
        self.assertEqual(written, "\t.text\n" + before + main + after)

    def test_assembly_it_cannot_mark_is_refused_and_nothing_written(self):
        for name, assembly, message in (
                ("no main", function("f", SAVES_LR), "0 labels main:, not one"),
                ("main twice", function("main", SAVES_LR) * 2, "2 labels main:, not one"),
                ("no call-frame information", "main:\n\tpush\t{r4, lr}\n\tb\t.\n",
                 "code before its .cfi_startproc: push\t{r4, lr}"),
                ("never closed", "main:\n\t.cfi_startproc\n" + SAVES_LR,
                 "no .cfi_startproc and .cfi_endproc around its code")):
            with self.subTest(name):
                status, error, written = run(assembly)
                self.assertEqual(status, 1)
                self.assertIn("flasher: main cannot be marked as the outermost frame in ", error)
                self.assertTrue(error.rstrip().endswith(message), error)
                self.assertIsNone(written)


if __name__ == "__main__":
    unittest.main()
