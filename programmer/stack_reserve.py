"""Sizes the flasher's stack reserve from the build itself: the frames and calls GCC wrote with
-fcallgraph-info=su (a .ci file beside each object) give the deepest call chain from main, which
plus a margin becomes __stack_reserve in a linker script fragment that flasher.ld includes.
Usage: stack_reserve.py OUTPUT.ld MARGIN [--frameless NAME]... CI_FILE...
A call the graph cannot bound (an indirect call, recursion, a frame of dynamic size or a function
with no frame figure) fails the build rather than guess."""
import argparse
import re
import sys

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
NAME = re.compile(r"([\w:{}~]+)\(")  # "void {anonymous}::unlock()" -> "{anonymous}::unlock"
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")
ROOT = "main"  # the start-up code only sets SP and runs into main, with no frame of its own


class GraphError(Exception):
    pass


def read_graph(paths):
    """Frames {function: bytes}, calls {function: set of callees} and names {function: as a person
    reads it}, over every file."""
    frames, calls, names = {}, {}, {}
    for path in paths:
        with open(path) as f:
            for line in f:
                node, edge = NODE.match(line), EDGE.match(line)
                if node:
                    frame = FRAME.search(node.group(2))
                    if frame is None:
                        continue  # a function defined elsewhere: its own file gives its frame
                    if frame.group(2) not in ("static", "dynamic,bounded"):
                        raise GraphError("%s: a stack frame of %s size in %s" % (node.group(1), frame.group(2), path))
                    frames[node.group(1)] = int(frame.group(1))
                    name = NAME.search(node.group(2).split("\\n")[0])
                    names[node.group(1)] = name.group(1) if name else node.group(1)
                elif edge:
                    calls.setdefault(edge.group(1), set()).add(edge.group(2))
    return frames, calls, names


def deepest_chain(frames, calls, function, on_path=()):
    """(bytes, [functions]) of the deepest chain from function."""
    if function in on_path:
        raise GraphError("recursion: " + " -> ".join(on_path + (function,)))
    if function == "__indirect_call":
        raise GraphError("an indirect call in " + on_path[-1])
    if function not in frames:
        raise GraphError("no stack frame known for %s, called from %s" % (function, on_path[-1] if on_path else "?"))
    best = (0, [])
    for callee in sorted(calls.get(function, ())):
        best = max(best, deepest_chain(frames, calls, callee, on_path + (function,)), key=lambda chain: chain[0])
    return frames[function] + best[0], [function] + best[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("margin", type=int)
    parser.add_argument("--frameless", action="append", default=[],
                        help="an assembly function that touches no stack")
    parser.add_argument("graphs", nargs="+")
    args = parser.parse_args()
    try:
        frames, calls, names = read_graph(args.graphs)
        for name in args.frameless:
            frames.setdefault(name, 0)
        depth, chain = deepest_chain(frames, calls, ROOT)
    except (GraphError, OSError) as error:
        print("flasher: the stack reserve cannot be sized: %s" % error, file=sys.stderr)
        return 1
    # Eight-byte steps keep the stack top and limit as aligned as the ARM procedure call standard asks.
    reserve = (depth + args.margin + 7) // 8 * 8
    with open(args.output, "w") as f:
        f.write("/* Written by stack_reserve.py from this build's call graph. The deepest call chain takes %d bytes:\n"
                "     %s\n   With a margin of %d bytes, rounded up to 8, the reserve is %d. */\n__stack_reserve = %d;\n"
                % (depth, " -> ".join(names.get(f, f) for f in chain), args.margin, reserve, reserve))
    return 0


if __name__ == "__main__":
    sys.exit(main())
