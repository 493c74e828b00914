"""Marks a function of compiler assembly output as the outermost frame: its return address (LR)
undefined from its first instruction to its last. The start-up runs into main without a call, so
LR holds power-on garbage there; a debugger's unwinder must stop at main, not follow that value.

usage: outermost_frame.py FUNCTION IN.s OUT.s

The code is left as the compiler wrote it: only the function's call-frame directives about LR
change. Its own rules for LR (where its prologue saves it) go, since what it saves is no return
address. Anything but one such function, opened by .cfi_startproc and closed by .cfi_endproc, is
an error: a silent pass would leave the debugger with the garbage LR again."""
import re
import sys

LR = r"(?:lr|r14|14)"
# Every directive that gives LR a rule. With them gone, the undefined rule put first holds in every
# state, a remembered and restored one included.
LR_RULE = re.compile(r"^\s*\.cfi_(?:offset|rel_offset|register|restore|same_value|undefined|val_offset)\s+"
                     + LR + r"\s*(?:,|$)")
UNDEFINED_LR = "\t.cfi_undefined lr\n"


def mark(lines, function):
    """lines with function's LR undefined throughout; ValueError when that cannot be done."""
    label = re.compile(r"^%s:\s*$" % re.escape(function))
    starts = [i for i, line in enumerate(lines) if label.match(line)]
    if len(starts) != 1:
        raise ValueError("%d labels %s:, not one" % (len(starts), function))
    out = lines[:starts[0] + 1]
    inside = False
    for at in range(starts[0] + 1, len(lines)):
        line = lines[at]
        directive = line.strip()
        if not inside:
            if directive.startswith(".cfi_startproc"):
                inside = True
                out += [line, UNDEFINED_LR]
                continue
            if directive and not directive.startswith((".", "@")):
                raise ValueError("code before its .cfi_startproc: %s" % directive)
        elif directive.startswith(".cfi_endproc"):
            return out + lines[at:]
        elif LR_RULE.match(line):
            continue
        out.append(line)
    raise ValueError("no .cfi_startproc and .cfi_endproc around its code")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: outermost_frame.py FUNCTION IN.s OUT.s\n")
        return 2
    function, source, target = argv[1:]
    with open(source) as file:
        lines = file.readlines()
    try:
        marked = mark(lines, function)
    except ValueError as error:
        sys.stderr.write("flasher: %s cannot be marked as the outermost frame in %s: %s\n" % (function, source, error))
        return 1
    with open(target, "w") as file:
        file.writelines(marked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
