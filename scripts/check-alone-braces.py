#!/usr/bin/env python3
"""Names every expectation that is the body of an `if` without braces, in the tests, fuzzers and
benchmarks.

  check-alone-braces.py <source root>

An expectation or assertion of GoogleTest (`EXPECT_TRUE`, `ASSERT_EQ`, `EXPECT_THAT`, ...) is an
`if` with an `else` of its own inside a `switch`, which keeps clang quiet but not g++: as the body
of an `if` that has no `else`, it is "ambiguous 'else'" (-Wdangling-else), an error in the GCC
build. So is one under a `for` or `while` without braces in such an `if`. The check reads the
sources as text, which costs nothing, where parsing the tests' batches with g++ would take a cold
2-core run three minutes more. Prints a line per place, `<file>:<line>:<column>: error: ...`,
then how many files hold one, and exits 1 when any does.
"""
import os
import re
import sys

root = sys.argv[1]
folders = ("Tests", "Fuzz", "Benchmarks")
# The small trees the checks' own tests plant faults in.
planted = os.path.join("Tests", "Checks") + os.sep
# gmock's EXPECT_CALL and gtest's failure-catching pair hold no `if` of their own.
expectation = re.compile(r"(EXPECT|ASSERT)_(?!CALL$|FATAL_FAILURE|NONFATAL_FAILURE)[A-Z0-9_]+$")
token = re.compile(r"[A-Za-z_]\w*|\S")
raw = re.compile(r'(?:u8|u|U|L)?R"([^(\s]*)\(')


def code(text):
    # The text with comments, strings, character literals and preprocessor lines blanked out
    # (newlines kept, so positions stay), the rest as it is.
    out, i, n, line_start = [], 0, len(text), True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif (m := raw.match(text, i)) and not (i > 0 and re.match(r"\w", text[i - 1])):
            end = text.find(")" + m.group(1) + '"', m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j += 1
        else:
            out.append(c)
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def closing(tokens, at):
    # The index after the parenthesis that closes the one at `at`.
    depth = 0
    for k in range(at, len(tokens)):
        depth += {"(": 1, ")": -1}.get(tokens[k][0], 0)
        if depth == 0:
            return k + 1
    return len(tokens)


def braceless(text):
    tokens = [(m.group(), m.start()) for m in token.finditer(code(text))]
    words = [t for t, _ in tokens]
    for i, word in enumerate(words):
        if word != "if":
            continue
        j = i + 1
        if j < len(words) and words[j] == "constexpr":
            j += 1
        if j >= len(words) or words[j] != "(":
            continue
        k = closing(tokens, j)
        while k + 1 < len(words) and words[k] in ("for", "while") and words[k + 1] == "(":
            k = closing(tokens, k + 1)
        if k >= len(words) or not expectation.match(words[k]):
            continue
        # The expectation's statement ends at the first `;` outside parentheses; an `else` after
        # it is the outer `if`'s own, and nothing is ambiguous.
        depth, end = 0, k
        while end < len(words) and not (words[end] == ";" and depth == 0):
            depth += {"(": 1, ")": -1}.get(words[end], 0)
            end += 1
        if end + 1 < len(words) and words[end + 1] == "else":
            continue
        yield tokens[j][1]


read, flagged = 0, 0
for folder in folders:
    for d, _, files in sorted(os.walk(os.path.join(root, folder))):
        for name in sorted(files):
            path = os.path.join(d, name)
            shown = os.path.relpath(path, root)
            if not name.endswith((".cpp", ".hpp")) or shown.startswith(planted):
                continue
            text = open(path, encoding="utf-8").read()
            read += 1
            places = list(braceless(text))
            flagged += 1 if places else 0
            for at in places:
                line = text.count("\n", 0, at) + 1
                column = at - text.rfind("\n", 0, at)
                print(f"{shown}:{line}:{column}: error: an expectation as the body of an `if` "
                      "without braces, which g++ reads as an ambiguous `else` [-Wdangling-else]")
if flagged:
    print(f"g++: {flagged} of {read} test, fuzzer and benchmark file(s) hold an expectation in an "
          "`if` without braces")
else:
    print(f"g++: none of {read} test, fuzzer and benchmark file(s) holds an expectation in an "
          "`if` without braces")
sys.exit(1 if flagged else 0)
