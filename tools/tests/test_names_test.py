#!/usr/bin/env python3
"""The tests as ctest lists them: each name at most 50 characters, so that ctest's result lines,
padded to the longest name, fit in 100 columns; each labelled with its part, for `ctest -L`.

Usage: test_names_test.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

LONGEST = 50
PART_LABELS = {"build", "converter", "flasher", "boardsim", "gdb"}


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = json.loads(subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                                        check=True, capture_output=True, text=True).stdout)
    faults = []
    for test in listing["tests"]:
        name = test["name"]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = properties.get("LABELS", [])
        if len(name) > LONGEST:
            faults.append(f"{name}: {len(name)} characters, more than {LONGEST}")
        if not PART_LABELS.intersection(labels):
            faults.append(f"{name}: labels {labels}, none of {sorted(PART_LABELS)}")
    for fault in faults:
        print("FAIL", fault)
    if faults:
        return 1
    print(f"{len(listing['tests'])} tests: names at most {LONGEST} characters, each with its part's label")
    return 0


if __name__ == "__main__":
    sys.exit(main())
