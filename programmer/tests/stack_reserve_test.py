"""stack_reserve.py on call graphs written here in GCC's -fcallgraph-info=su form: the deepest
chain and the reserve it gives, and the graphs it must refuse rather than guess at."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stack_reserve.py")


def node(name, frame=None, kind="static"):
    label = "void %s()\\nfile.cpp:1:1" % name + ("\\n%d bytes (%s)" % (frame, kind) if frame is not None else "")
    return 'node: { title: "%s" label: "%s" }\n' % (name, label)


def edge(source, target):
    return 'edge: { sourcename: "%s" targetname: "%s" label: "file.cpp:2:3" }\n' % (source, target)


def run(graphs, *options):
    """(exit status, standard error, the fragment written or None) for graph files' texts."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for n, text in enumerate(graphs):
            paths.append(os.path.join(tmp, "%d.ci" % n))
            with open(paths[-1], "w") as f:
                f.write('graph: { title: "file.cpp"\n' + text + "}\n")
        output = os.path.join(tmp, "stack_reserve.ld")
        done = subprocess.run([sys.executable, SCRIPT, output, "16", *options, *paths], capture_output=True, text=True)
        fragment = open(output).read() if os.path.exists(output) else None
        return done.returncode, done.stderr, fragment


class StackReserve(unittest.TestCase):
    def test_the_deepest_chain_across_files_plus_the_margin_rounded_to_8(self):
        # main -> a -> b takes 8 + 16 + 25 = 49 bytes, one more than main -> c (8 + 40 = 48), main -> a -> d
        # 8 + 16 + 4 = 28; b is defined in the second file, delay_unit in neither (frameless assembly).
        first = (node("main", 8) + node("a", 16) + node("c", 40) + node("d", 4, "dynamic,bounded") + node("b") +
                 node("delay_unit") + edge("main", "a") + edge("main", "c") + edge("a", "b") + edge("a", "d") +
                 edge("c", "delay_unit"))
        status, error, fragment = run([first, node("b", 25)], "--frameless", "delay_unit")
        self.assertEqual((status, error), (0, ""))
        self.assertIn("main -> a -> b", fragment)
        self.assertTrue(fragment.endswith("__stack_reserve = %d;\n" % ((8 + 16 + 25 + 16 + 7) // 8 * 8)), fragment)

    def test_graphs_it_cannot_bound_fail(self):
        for name, graph, message in (
                ("recursion", node("main", 8) + node("a", 8) + edge("main", "a") + edge("a", "main"),
                 "recursion: main -> a -> main"),
                ("indirect call", node("main", 8) + edge("main", "__indirect_call"), "an indirect call in main"),
                ("unknown frame", node("main", 8) + node("helper") + edge("main", "helper"),
                 "no stack frame known for helper, called from main"),
                ("dynamic frame", node("main", 8, "dynamic"), "main: a stack frame of dynamic size")):
            with self.subTest(name):
                status, error, fragment = run([graph])
                self.assertEqual(status, 1)
                self.assertIn("flasher: the stack reserve cannot be sized: " + message, error)
                self.assertIsNone(fragment)


if __name__ == "__main__":
    unittest.main()
