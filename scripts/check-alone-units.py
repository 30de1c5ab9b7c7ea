#!/usr/bin/env python3
"""Writes the units scripts/check-alone.sh reads, from a build's compile commands.

  check-alone-units.py <compile_commands.json> <source root> <build folder> <out folder> clang++|g++

Each unit is a small script, <out>/<n>.sh: the command the build runs for a file, less its object
and dependency list, read as `reading` below says, warnings as errors. The precompiled headers the
units take are scripts of their own (<out>/pch-<n>.sh, base-<n>.sh, hub-<n>.sh), and <out>/plan
says what each script costs, about, and which it waits for, for check-alone.sh's queue.

clang reads every .cpp and header of Sources/ and Benchmarks/ on its own after the precompiled
header its target has (one without Qt, made here, for the libraries the build gives none). Most of
what a file costs is the project headers it includes. A file that includes one of a few large headers of Sources/ (chosen
here by what they would save) takes that header's own precompiled header, made on top of the
target's: those headers are among what the file includes anyway, so it sees nothing it would not
see on its own, as long as nothing but includes comes before its last include. Its first header
then counts as read on its own only when it includes that large header itself. Making that header
is itself that header read on its own.

g++ reads every batch of Sources/ as its build makes it, at -Og, with the precompiled header its
target has; targets whose flags (include paths among them) agree share one, as clang's builds
share theirs.

CHECK_ALONE_HUB_FLOOR: how many bytes of parsing a large header's own precompiled header must
save beyond its own, to be made (200000; the check's own test lowers it, its tree being small).
"""
import json
import os
import re
import shlex
import sys

entries = json.load(open(sys.argv[1]))
root, built, out, compiler = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
# How a unit is read. clang parses it, and names a function or variable a header defines without
# `inline` (no earlier declaration): the batched build links it once, the file-by-file one once
# for every file that includes it. g++ compiles it to nothing: its dangling-pointer,
# use-after-free, mismatched-delete and uninitialised-use warnings come from code generation,
# which -fsyntax-only never reaches. At -Og where the build has -O1: the same warnings in four
# fifths of the time (-O0 takes as long as -O1), but for a use of an uninitialised variable that
# only inlining shows, which -Og leaves to -Wmaybe-uninitialized, off for GCC 12.
reading = {"clang++": ["-fsyntax-only", "-Wmissing-prototypes", "-Wmissing-variable-declarations"],
           "g++": ["-S", "-o", "/dev/null"]}[compiler] + ["-Werror"]
# What is read: the code that ships, and with clang the benchmarks, which no pass of `make test`
# builds. The tests and fuzzers would take half as long again, more than a cold 2-core run has
# to spare.
folders = ("Sources/", "Benchmarks/") if compiler == "clang++" else ("Sources/",)
# The plan of the units (<out>/plan, a line each: cost, name, what it waits for): what each
# costs, about, so that the costliest start first, and the precompiled headers it takes, which
# must be made first. The cost: bytes read, weighed by how the compiler reads them.
planned = []
weight = {"g++": 4, "clang++": 1}


def ours(file):
    return os.path.relpath(file, root).startswith(folders)


def command(e, file):
    words, kept, skip = shlex.split(e["command"]), [], False
    # Without the compiler launcher (ccache): nothing is cached from a read.
    at = 0
    for i, w in enumerate(words):
        if w.startswith("-"):
            break
        if re.search(r"(clang\+\+|g\+\+)(-[\d.]+)?$", w):
            at = i
    words = words[at:]
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MT", "-MF"):
            skip = True
        elif w not in ("-c", "-MD") and w != e["file"]:
            kept.append(w)
    return kept + reading + [file]


def script(name, folder, words):
    with open(f"{out}/{name}.sh", "w") as f:
        f.write(f"cd {shlex.quote(folder)} && {' '.join(map(shlex.quote, words))}\n")


def wrapper(name, header):
    # A header read through a file that includes it, so that it is not the main file.
    path = f"{out}/{name}"
    with open(path, "w") as f:
        f.write(f'#include "{header}"\n')
    return path


# The project headers a file includes, as the include paths find them: the including file's own
# folder, then Sources/, Tests/ and the root.
quoted = re.compile(r'\s*#\s*include\s*"([^"]+)"')
direct, closures = {}, {}


def found(name, by):
    for base in (os.path.dirname(by), f"{root}/Sources", f"{root}/Tests", root):
        path = os.path.normpath(f"{base}/{name}")
        if os.path.isfile(path):
            return path
    return None


def includes(file):
    if file not in direct:
        direct[file] = [h for h in (found(m.group(1), file) for m in map(quoted.match, open(file)) if m) if h]
    return direct[file]


def closure(file):
    if file not in closures:
        closures[file] = set()
        seen = set()
        for h in includes(file):
            seen.add(h)
            seen |= closure(h)
        closures[file] = seen
    return closures[file]


def read(file):
    # What reading a file costs, about: its bytes and those of the project headers it includes.
    return os.path.getsize(file) + sum(os.path.getsize(h) for h in closure(file))


def write_plan():
    with open(f"{out}/plan", "w") as f:
        for cost, name, waits in planned:
            f.write(f"{int(cost)} {name} {' '.join(waits)}\n".rstrip() + "\n")


# ---- g++ -------------------------------------------------------------------------------------
if compiler == "g++":
    # GCC collects its garbage from the first few hundred megabytes on, a third of a batch's
    # time; a larger floor costs little memory more than a batch holds anyway.
    memory = ["--param=ggc-min-heapsize=1048576"]
    pchs, n = {}, 0
    for e in entries:
        file = e["file"]
        if file.startswith(f"{built}/") and "/Unity/" in file:
            # A batch, by the files it holds.
            held = re.findall(r'#include "([^"]+)"', open(file).read())
        elif ours(file):
            held = [file]
        else:
            continue
        words = command(e, file)
        # No debug information is written: none is read either. And -Og (above).
        words = ["-Og" if w == "-O1" else w for w in words if not re.fullmatch(r"-g\d?", w)]
        waits = []
        if "-include" in words and words[words.index("-include") + 1].endswith("cmake_pch.hxx"):
            at = words.index("-include")
            generated = words[at + 1]
            header = re.search(r'#include "([^"]+)"', open(generated).read()).group(1)
            # The macros of the target's own files (paths, folders) are not the header's.
            flags = [w for w in words[:-1] if w not in reading and
                     not (w.startswith("-D") and not re.match(r"-D(QT|GTEST)_", w))]
            cut = flags.index("-include")
            flags = flags[:cut] + flags[cut + 2:]
            key = (header, tuple(flags))
            if key not in pchs:
                made = wrapper(f"pch-{len(pchs)}.hxx", header)
                name = f"pch-{len(pchs)}"
                script(name, e["directory"],
                       flags + memory + ["-Werror", "-x", "c++-header", made, "-o", made + ".gch"])
                planned.append((weight["g++"] * read(header), name, []))
                pchs[key] = (made, name)
            words[at + 1] = pchs[key][0]
            waits = [pchs[key][1]]
            # A precompiled header it can't take is read as a header, unseen but for the time.
            words.insert(1, "-Winvalid-pch")
        script(f"{n:04}", e["directory"], words[:1] + memory + words[1:])
        bytes = sum(os.path.getsize(f) for f in held) + sum(
            os.path.getsize(h) for h in set().union(*(closure(f) for f in held)))
        planned.append((weight["g++"] * bytes, f"{n:04}", waits))
        n += 1
    write_plan()
    sys.exit(0)

# ---- clang -----------------------------------------------------------------------------------
# A file built into several targets is read once.
mine = {os.path.relpath(e["file"], root): e for e in entries if ours(e["file"])}
pchs = []  # (name, folder, words, header) of the precompiled headers to make before the units


def made_pch(stage, folder, words, header):
    name = f"{stage}-{len(pchs)}"
    path = f"{out}/{name}.pch"
    made = wrapper(name + ".hxx", header)
    pchs.append((name, folder, words + ["-x", "c++-header", made, "-o", path], header))
    return path


# The shared header without Qt, for the libraries the build gives none: made with the flags of
# such a file without Qt, for those compiled as it is (position-independent code).
common = f"{root}/cmake/pch/Common.hpp"
bare = [e for e in mine.values() if "-include-pch" not in e["command"] and "-fPIC" in e["command"]]
bareFiles = {e["file"] for e in bare}
model = next((e for e in bare if "qt6" not in e["command"]), None)
plain = []
if os.path.exists(common) and model:
    words = [w for w in command(model, common) if w not in reading][:-1]
    pch = made_pch("base", model["directory"], words, common)
    basename = pchs[-1][0]
    plain = ["-Winvalid-pch", "-Xclang", "-include-pch", "-Xclang", pch,
             "-Xclang", "-include", "-Xclang", common]


def alone(e, file):
    words = command(e, file)
    if e["file"] in bareFiles:
        words[1:1] = plain
    return words


def includes_come_first(file):
    # Only comments, blank lines, pragmas and includes before the last include: then the headers
    # it includes may as well be read before all of it.
    code, last, first_code, block = open(file).read().splitlines(), -1, None, False
    for i, line in enumerate(code):
        text = line.strip()
        if block:
            block = "*/" not in text
            continue
        if text.startswith("/*"):
            block = "*/" not in text
            continue
        if text.startswith("#include"):
            last = i
        elif text and not text.startswith(("//", "#pragma")) and first_code is None:
            first_code = i
    return first_code is None or first_code > last


def conditional(file):
    return any(re.match(r"\s*#\s*(if|ifdef|ifndef|elif)\b", line) for line in open(file))


# The units: every .cpp, then every header no unit reads on its own already.
units = []  # [file read, entry whose flags it takes, words]
for name, e in sorted(mine.items()):
    units.append([e["file"], e, alone(e, e["file"])])


def near(header):
    # The flags of its own .cpp, else of the .cpp nearest to it in the tree.
    own = header.rsplit(".", 1)[0] + ".cpp"
    if own in mine:
        return mine[own]
    parts = header.split("/")[:-1]

    def shared(name):
        other, k = name.split("/")[:-1], 0
        while k < min(len(parts), len(other)) and parts[k] == other[k]:
            k += 1
        return k

    return mine[max(sorted(mine), key=shared)]


headers = [os.path.relpath(f"{d}/{h}", root) for top in folders
           for d, _, files in sorted(os.walk(f"{root}/{top}")) for h in sorted(files)
           if h.endswith(".hpp") and ours(f"{d}/{h}")]

# ---- the large headers that get precompiled headers of their own ----
# The flags that decide what a header means: all but the macros and the file read.
def flavour(words):
    base = words[words.index("-include-pch") + 2] if "-include-pch" in words else None
    rest = tuple(sorted(w for w in words[:-1] if not w.startswith("-D")))
    return (base, rest)


size = {}


def cost(h):
    if h not in size:
        size[h] = os.path.getsize(h) + sum(os.path.getsize(x) for x in closure(h))
    return size[h]


candidates = [f"{root}/{h}" for h in headers if h.startswith("Sources/")]
candidates = [h for h in candidates if not conditional(h) and not any(map(conditional, closure(h)))]
floor = int(os.environ.get("CHECK_ALONE_HUB_FLOOR", 200_000))


def plan(units):
    # Greedy: the header whose precompiled header saves the most bytes parsed, less one parse
    # of it and the floor for every header made, until none saves more.
    hub = [None] * len(units)
    covered = [0] * len(units)
    users = {}
    for i, (file, e, words) in enumerate(units):
        if not includes_come_first(file):
            continue
        for h in closure(file):
            users.setdefault((h, flavour(words)), []).append(i)
    allowed = set(candidates)
    pairs = [(h, f) for (h, f) in users if h in allowed]
    chosen = set()
    while True:
        best, gain = None, 0
        for h, f in pairs:
            if (h, f) in chosen:
                continue
            g = sum(max(0, cost(h) - covered[i]) for i in users[(h, f)]) - 2 * cost(h) - floor
            if g > gain:
                best, gain = (h, f), g
        if not best:
            return hub
        chosen.add(best)
        for i in users[best]:
            if cost(best[0]) > covered[i]:
                covered[i], hub[i] = cost(best[0]), best[0]


# A .cpp file's first header is read on its own as that file's first line, unless the file takes
# a precompiled header of another header ahead of it.
first = {}
for name, e in sorted(mine.items()):
    line = next((l for l in open(e["file"]) if l.startswith("#")), "")
    m = quoted.match(line)
    if m and found(m.group(1), e["file"]):
        first[e["file"]] = found(m.group(1), e["file"])
for h in headers:
    path = f"{root}/{h}"
    units.append([path, near(h), alone(near(h), path)])
hubs = plan(units)
reads = {file: hub for (file, e, words), hub in zip(units, hubs)}
covered = {h for f, h in first.items() if reads[f] is None or reads[f] == h or reads[f] in closure(h)}
covered |= {h for h in hubs if h}
# The build's precompiled headers, when check-alone.sh makes them in the queue too.
built_headers = ["headers"] if os.path.exists(f"{out}/headers.sh") else []
made, n = {}, 0
for (file, e, words), hub in zip(units, hubs):
    waits = list(built_headers)
    if file.endswith(".hpp"):
        if file in covered:
            continue
        words = alone(e, wrapper(f"{n:04}.cxx", file))
    line = f"cd {shlex.quote(e['directory'])} && {' '.join(map(shlex.quote, words))}"
    if hub:
        key = (hub, flavour(words))
        if key not in made:
            same = [units[i][2] for i in range(len(units)) if hubs[i] == hub and flavour(units[i][2]) == key[1]]
            macros = set.intersection(*(set(w for w in u if w.startswith("-D")) for u in same))
            flags = [w for w in words[:-1] if w != "-fsyntax-only" and (not w.startswith("-D") or w in macros)]
            made[key] = made_pch("hub", e["directory"], flags, hub)
        waits.append(os.path.basename(made[key])[:-len(".pch")])
        taken = list(words)
        if "-include-pch" in taken:
            taken[taken.index("-include-pch") + 2] = made[key]
        else:
            taken[1:1] = ["-Xclang", "-include-pch", "-Xclang", made[key]]
        # Without it (it did not compile, and says why) the file is read as it is.
        line = (f"if [ -f {shlex.quote(made[key])} ]; then cd {shlex.quote(e['directory'])} && "
                f"{' '.join(map(shlex.quote, taken))}; else {line}; fi")
    with open(f"{out}/{n:04}.sh", "w") as f:
        f.write(line + "\n")
    if plain and plain[4] in words:
        waits.append(basename)
    planned.append((weight["clang++"] * read(file), f"{n:04}", waits))
    n += 1
for name, folder, words, header in pchs:
    script(name, folder, words)
    # A large header's own is made on top of the shared one without Qt, where its files take it.
    on_base = name.startswith("hub") and plain and plain[4] in words
    waits = built_headers + ([basename] if on_base else [])
    planned.append((weight["clang++"] * read(header), name, waits))
write_plan()
