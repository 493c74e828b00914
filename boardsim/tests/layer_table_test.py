"""The layer table of boardsim/README.md against the build: every folder of src/ has a row, and
each layer's library depends on exactly the layers its row names."""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def table_rows():
    text = (ROOT / "README.md").read_text()
    section = text.split("## Layers", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not re.fullmatch(r"`\w+/`", cells[0]):
            continue
        rows[cells[0].strip("`/")] = set(re.findall(r"`(\w+)/`", cells[2])), cells[2]
    return rows


def library_depends():
    text = (ROOT / "CMakeLists.txt").read_text()
    layers = {}
    for call in re.finditer(r"^boardsim_layer\((\w+)(.*?)\)$", text, re.S | re.M):
        depends = call.group(2).split("DEPENDS", 1)[1] if "DEPENDS" in call.group(2) else ""
        layers[call.group(1)] = set(re.findall(r"\bboardsim_(\w+)", depends))
    return layers


class LayerTable(unittest.TestCase):
    def test_every_folder_has_a_row(self):
        folders = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
        self.assertEqual(folders, set(table_rows()))

    def test_libraries_depend_as_the_table_says(self):
        rows, libraries = table_rows(), library_depends()
        self.assertEqual(set(libraries), set(rows) - {"cli"}, "a library for every layer but the program's")
        for layer, depends in libraries.items():
            with self.subTest(layer=layer):
                self.assertEqual(depends, rows[layer][0])

    def test_no_layer_uses_the_composition_root(self):
        for layer, (depends, _) in table_rows().items():
            self.assertNotIn("cli", depends, layer)


if __name__ == "__main__":
    sys.exit(unittest.main())
