#!/usr/bin/env python3
"""Checks the rules of the layout that ARCHITECTURE.md states and a command
can check, and names every file that breaks one:

- a test file is tests/<folder>/<file>[_<aspect>][_<tier>]_test.cpp: <file>
  is a file of the code folder that tests/<folder>/ tests (<file>.cpp or
  <file>.hpp), and <tier> is the label of the test program that builds it,
  left out for the unit tier alone;
- each library links the libraries of exactly the folders whose headers its
  sources include: none missing, none unused.
"""

import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIERS = {"fake", "softhsm", "program", "tpm", "pcsc"}

# The code that each test folder tests, where it is not core/<folder>/.
CODE_OF_TEST_FOLDER = {
    "cli": "cli",
    "error": "core",  # core/error.* at the root of core/
    "support": "tests/support",
    "fake_service": "tools/fake_service",
}

faults = []


def tracked(*patterns):
    out = subprocess.run(["git", "ls-files", *patterns], cwd=ROOT, check=True,
                         capture_output=True, text=True).stdout
    return [pathlib.PurePosixPath(line) for line in out.splitlines()]


def cmake_calls(text, command):
    """The argument words of every call of `command` in a CMakeLists text."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in re.finditer(r"\b" + command + r"\s*\(([^)]*)\)", text):
        yield match.group(1).split()


def keyword_values(words, keyword, keywords):
    """The words after `keyword` up to the next of `keywords`."""
    values, taking = [], False
    for word in words:
        if word in keywords:
            taking = word == keyword
        elif taking:
            values.append(word)
    return values


def test_programs():
    """Each test source named in a tests/**/CMakeLists.txt, with its tier."""
    tiers = {}
    for cmake in tracked("tests/*CMakeLists.txt"):
        text = (ROOT / cmake).read_text()
        folder = cmake.parent
        for words in cmake_calls(text, "tavrik_test"):
            label = keyword_values(words, "LABEL", {"LABEL", "SOURCES", "DEPS", "WHOLE"})
            for source in keyword_values(words, "SOURCES", {"LABEL", "SOURCES", "DEPS", "WHOLE"}):
                tiers[folder / source] = label[0] if label else None
    return tiers


def check_test_names():
    tiers = test_programs()
    for test in tracked("tests/*_test.cpp"):
        if test not in tiers:
            faults.append(f"{test}: no tavrik_test() program builds it")
            continue
        folder = test.parts[1]
        code = ROOT / CODE_OF_TEST_FOLDER.get(folder, f"core/{folder}")
        words = test.name[: -len("_test.cpp")].split("_")
        tier = tiers[test]
        if tier != "unit":
            if words[-1] != tier:
                faults.append(f"{test}: its program runs the {tier} tier, so the name ends "
                              f"in _{tier}_test.cpp")
                continue
            words = words[:-1]
        elif words[-1] in TIERS:
            faults.append(f"{test}: named for the {words[-1]} tier, built into a unit program")
            continue
        prefixes = ("_".join(words[:k]) for k in range(len(words), 0, -1))
        if not any((code / f"{p}.cpp").is_file() or (code / f"{p}.hpp").is_file()
                   for p in prefixes):
            faults.append(f"{test}: named for no file of {code.relative_to(ROOT)}/")


def library_of(folder):
    return folder if folder.startswith("tavrik_") else f"tavrik_{folder}"


def included_folders(sources):
    folders = set()
    for source in sources:
        for match in re.finditer(r'#include "(core/[a-z0-9_]+(?:/|\.hpp)|cli/)',
                                 (ROOT / source).read_text()):
            path = match.group(1)
            if path == "cli/":
                folders.add("cli")
            elif path == "core/error.hpp":
                folders.add("error")
            else:
                folders.add(path[len("core/"):-1])
    return folders


def linked_libraries(cmake, library):
    text = (ROOT / cmake).read_text()
    linked = set()
    for words in cmake_calls(text, "tavrik_core_library"):
        if words[0] == library:
            linked.update(keyword_values(words, "DEPS", {"SOURCES", "DEPS"}))
    for words in cmake_calls(text, "target_link_libraries"):
        if words[0] == library:
            linked.update(words[1:])
    return {name for name in linked if name.startswith("tavrik_") and name != "tavrik_settings"}


def check_library_dependencies():
    libraries = {"error": ("core/CMakeLists.txt", tracked("core/error.cpp", "core/error.hpp")),
                 "cli": ("cli/CMakeLists.txt", tracked("cli/*.cpp", "cli/*.hpp"))}
    for cmake in tracked("core/*/CMakeLists.txt"):
        folder = cmake.parent.name
        libraries[folder] = (str(cmake), tracked(f"core/{folder}/*.cpp", f"core/{folder}/*.hpp"))
    for folder, (cmake, sources) in sorted(libraries.items()):
        library = library_of(folder)
        used = {library_of(f) for f in included_folders(sources) if f != folder}
        linked = linked_libraries(cmake, library)
        for missing in sorted(used - linked):
            faults.append(f"{cmake}: {library} includes headers of {missing} without linking it")
        for unused in sorted(linked - used):
            faults.append(f"{cmake}: {library} links {unused} without including any of its "
                          "headers")


check_test_names()
check_library_dependencies()
for fault in faults:
    print(f"check-layout: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
