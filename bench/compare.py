#!/usr/bin/env python3
"""Runs tally and its peers side by side on the inputs of bench/run.sh.

Each shape pits tally against the peers that do the same work or less: `wc -l` and
`dd bs=128k` (which only reads) for files, `find -maxdepth 1 -iname` for a walk through
one folder, `find -exec wc {} +`, `xargs -P wc -l` and the parallel searchers' `rg -c ''`
and `ugrep -r -c ''` (each where it is installed) for a tree of small files. tally runs
in every shape on one processor (taskset) and on all that the benchmark may use, and
for the file in one line on every count of processors between. Within a shape every
command runs once per round, the rounds one after another, so that a slow moment of the
shared machine hits all of them alike; the table gives the median wall time of each and
the ratio of tally's median to each peer's (below 1: tally is faster), with the target
of that ratio. All commands run with LC_ALL=C, inputs in the page cache (read once
before the first round), output to /dev/null, but for the tree, where every command
writes to a file: ripgrep takes /dev/null for a sign that nobody reads and stops early.
The peak resident memory of tally's runs on one and on all processors is measured
apart, under GNU time, and for a tree of a million names only that. The markdown it
prints and writes is the table of doc/PERFORMANCE.md.
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ENVIRONMENT = dict(os.environ, LC_ALL="C")
GNU_TIME = "/usr/bin/time"


OUTPUT_FILE = None  # where the runs of a shape that writes to a file write, set by main


def run_once(argv, folder, to_file=False):
    """Wall seconds of one run, and its exit code; its output goes to /dev/null, or
    with `to_file` to OUTPUT_FILE, emptied first."""
    with open(OUTPUT_FILE if to_file else os.devnull, "wb") as stdout:
        start = time.perf_counter()
        code = subprocess.call(argv, cwd=folder, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, code


def peak_memory(argv, folder):
    """Peak resident KiB of one run under GNU time, or None without it. (wait4 from
    here would report Python's own high-water mark, which the child inherits.)"""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    report = os.path.join(folder, ".peak-memory")
    subprocess.call([GNU_TIME, "-f", "%M", "-o", report] + argv, cwd=folder, env=ENVIRONMENT,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(report) as stream:
            return int(stream.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return None
    finally:
        if os.path.exists(report):
            os.remove(report)


def read_through(paths):
    """Brings files into the page cache."""
    for path in paths:
        with open(path, "rb") as stream:
            while stream.read(1 << 20):
                pass


def first_line(argv):
    try:
        output = subprocess.run(argv, capture_output=True, text=True, env=ENVIRONMENT)
        text = (output.stdout or output.stderr).strip().splitlines()
        return text[0] if text else "?"
    except OSError:
        return "?"


def machine():
    """The processor as lscpu names it, its cores, the memory and the kernel."""
    fields = {}
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True, env=ENVIRONMENT).stdout.splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    except OSError:
        pass
    model = fields.get("Model name", platform.processor() or "?")
    cpus = fields.get("CPU(s)", str(os.cpu_count()))
    threads = fields.get("Thread(s) per core", "?")
    hypervisor = fields.get("Hypervisor vendor")
    memory = "?"
    with open("/proc/meminfo") as stream:
        for line in stream:
            if line.startswith("MemTotal"):
                memory = "%.0f GiB" % (int(line.split()[1]) / (1 << 20))
    system = platform.system()
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as stream:
            for line in stream:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    guest = ", a %s guest" % hypervisor if hypervisor else ""
    return "%s (lscpu), %s CPUs at %s thread(s) per core%s, %s memory; %s, Linux %s" % (
        model, cpus, threads, guest, memory, system, platform.release())


def build_of(build):
    """The compiler and build type of the build folder, and the commit it was built from."""
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt")) as stream:
        for line in stream:
            key, _, value = line.strip().partition("=")
            cache[key.split(":")[0]] = value
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    tree = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            cwd=tree).stdout.strip() or "?"
    changed = subprocess.run(["git", "diff", "--quiet", "HEAD", "--", "src", "bench", "CMakeLists.txt"],
                             cwd=tree).returncode != 0
    commit += " with uncommitted changes" if changed else ""
    return "%s build by %s, commit %s" % (cache.get("CMAKE_BUILD_TYPE", "?"),
                                          first_line([compiler, "--version"]), commit)


def listed_names(tally, folder, pattern):
    """The names that tally lists for `pattern` in `folder` (names without blanks)."""
    output = subprocess.run([tally, pattern], cwd=folder, capture_output=True, env=ENVIRONMENT).stdout
    names = set()
    for line in output.decode("latin-1").splitlines()[2:]:
        if line.startswith(" "):
            continue  # the footer: its names stand right-aligned
        words = line.split()
        if len(words) == 4 and all(w.replace(".", "").isdigit() for w in words[1:]):
            names.add(words[0])
    return names


def found_names(folder, pattern):
    output = subprocess.run(["find", ".", "-maxdepth", "1", "-iname", pattern], cwd=folder,
                            capture_output=True, env=ENVIRONMENT).stdout
    return {line[2:] for line in output.decode("latin-1").splitlines() if line.startswith("./")}


PROCESSORS = sorted(os.sched_getaffinity(0))
ONE = "1 thread"
ALL = "%d processors" % len(PROCESSORS)


def on_processors(count):
    """How tally's run on the first `count` processors of the affinity is named."""
    return ONE if count == 1 else ALL if count == len(PROCESSORS) else "%d processors" % count


class Shape:
    """One input: tally's arguments, its peers and the target ratios to each, on one
    processor and on all of them, or on every count of processors."""

    def __init__(self, title, folder, warm, tally, arguments, peers, names=0,
                 every_count=False, to_file=False, memory_only=False):
        self.title, self.folder, self.warm = title, folder, warm
        self.tally = tally  # how tally is shown: "tally `#?`"
        counts = range(1, len(PROCESSORS) + 1) if every_count else sorted({1, len(PROCESSORS)})
        self.runs = {}
        for count in counts:
            cpus = ",".join(str(cpu) for cpu in PROCESSORS[:count])
            pin = [] if count == len(PROCESSORS) else ["taskset", "-c", cpus]
            self.runs[on_processors(count)] = pin + [TALLY] + arguments
        # (name, argv, {ONE: target ratio or None, ALL: ...}); a single target is one
        # thread's, and holds on all processors as well; other counts have none.
        self.peers = [(name, argv, targets if isinstance(targets, dict) else
                       {ONE: targets, ALL: targets}) for name, argv, targets in peers]
        self.names = names  # bytes of the name list that the run holds, 0 for a file
        self.to_file = to_file  # every command writes to OUTPUT_FILE, not /dev/null
        self.memory_only = memory_only  # only the peak memory is measured


def thread_cap():
    """MaximumThreads of the host layer: the most threads that count."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "host", "host.h")
    with open(header) as stream:
        for line in stream:
            if line.startswith("constexpr int32_t MaximumThreads = "):
                return int(line.split("=")[1].strip().rstrip(";"))
    return len(PROCESSORS)


def name_list_bytes(names):
    """What the tool's list of `names` takes: each name, its NUL and its pointer."""
    return sum(len(name.encode("latin-1", "replace")) + 1 + 8 for name in names)


TALLY = "tally"


def shapes(tally, data):
    global TALLY
    TALLY = tally

    def file_shape(title, name, targets, every_count=False):
        path = os.path.join(data, name)
        peers = [("wc -l", ["wc", "-l", name], targets.get("wc -l")),
                 ("dd bs=128k", ["dd", "if=" + name, "of=/dev/null", "bs=128k"], targets.get("dd"))]
        if every_count:  # dd alone, which only reads
            peers = peers[1:]
        return Shape(title, data, [path], "tally", [name], peers, every_count=every_count)

    small = os.path.join(data, "small")
    names = [entry for entry in os.listdir(small) if not entry.startswith(".")]  # directory order
    entries = os.path.join(data, "entries")
    sources = [entry for entry in os.listdir(entries) if entry.lower().endswith((".c", ".h"))]
    long_names = os.path.join(data, "longnames")
    tree = os.path.join(data, "tree")
    tree_files = [os.path.join(folder, name) for folder in sorted(os.listdir(tree))
                  for name in os.listdir(os.path.join(tree, folder))]

    # The same files by two patterns: the extensions in a group, and the everyday form
    # with the group around two whole alternatives.
    def sources_shape(pattern):
        return Shape("100,000 entries, the .c and .h files by `%s`" % pattern, entries, [],
                     "tally `%s`" % pattern, [pattern],
                     [("`wc -l` on the same files, in the same order", ["wc", "-l"] + sources, None),
                      ("`find . -maxdepth 1 ( -iname '*.c' -o -iname '*.h' ) -exec wc -l {} +`",
                       ["find", ".", "-maxdepth", "1", "(", "-iname", "*.c", "-o", "-iname", "*.h",
                        ")", "-exec", "wc", "-l", "{}", "+"], None)], name_list_bytes(sources))

    tree_peers = [("`find . -type f -exec wc {} +`", ["find", ".", "-type", "f", "-exec", "wc", "{}", "+"],
                   {ONE: 0.45, ALL: 0.25}),
                  ("`find . -type f -print0 | xargs -0 -P %d -n 1000 wc -l`" % len(PROCESSORS),
                   ["sh", "-c", "find . -type f -print0 | xargs -0 -P %d -n 1000 wc -l" % len(PROCESSORS)],
                   None)]
    if shutil.which("rg"):
        tree_peers.append(("`rg -c ''` (%s)" % first_line(["rg", "--version"]), ["rg", "-c", ""],
                           {ONE: None, ALL: 1.0}))
    if shutil.which("ugrep"):
        tree_peers.append(("`ugrep -r -c ''` (%s)" % " ".join(first_line(["ugrep", "--version"]).split()[:2]),
                           ["ugrep", "-r", "-c", "", "."], None))
    empty_tree = os.path.join(data, "emptytree")
    empty_tree_names = ["%s/%s" % (folder, name) for folder in os.listdir(empty_tree)
                        for name in os.listdir(os.path.join(empty_tree, folder))]

    return [
        file_shape("1 GiB of prose", "text-1g.txt", {"wc -l": 1.0, "dd": {ONE: 1.5, ALL: 0.5}}),
        file_shape("256 MiB, one line (a cut every 249 bytes)", "longline-256m.txt", {"dd": 2.0}),
        file_shape("1 GiB, one line", "longline-1g.txt", {"dd": {ONE: None, ALL: 0.5}},
                   every_count=True),
        file_shape("256 MiB of 2-byte lines", "shortlines-256m.txt", {"dd": 2.0}),
        file_shape("256 MiB of prose, a NUL inside a chunk every 4 KiB", "nuls-256m.txt", {"dd": 2.0}),
        file_shape("10 MiB of prose", "text-10m.txt", {}),
        Shape("20,000 files of 0 to 4 KiB", small, [os.path.join(small, n) for n in names],
              "tally `#?`", ["#?"],
              [("`wc -l` on the same files, in the same order", ["wc", "-l"] + names, 0.8),
               ("`sh -c 'wc -l *'` (the shell sorts)", ["sh", "-c", "exec wc -l *"], None)],
              name_list_bytes(names)),
        Shape("100,000 small files of 0 to 4 KiB in 100 folders", tree,
              [os.path.join(tree, f) for f in tree_files], "tally `#?/#?`", ["#?/#?"], tree_peers,
              name_list_bytes(tree_files), to_file=True),
        Shape("1,000,000 empty files in 1,000 folders (17-byte names)", empty_tree, [],
              "tally `#?/#?`", ["#?/#?"], [], name_list_bytes(empty_tree_names), memory_only=True),
        Shape("100,000 entries, a pattern that matches none", entries, [],
              "tally `#?.xyz`", ["#?.xyz"],
              [("`find . -maxdepth 1 -iname '*.xyz'`",
                ["find", ".", "-maxdepth", "1", "-iname", "*.xyz"], 1.2)]),
        sources_shape("#?.(c|h)"),
        sources_shape("(#?.c|#?.h)"),
        Shape("100,000 entries, a repeated repetition that matches none", entries, [],
              "tally `#(#a)b`", ["#(#a)b"],
              [("`find . -maxdepth 1 -iregex '\\./\\(a*\\)*b'`",
                ["find", ".", "-maxdepth", "1", "-iregex", r"\./\(a*\)*b"], 1.0)]),
        Shape("1,100 entries with 255-byte names", long_names, [],
              "tally `#?x#?y#?z`", ["#?x#?y#?z"],
              [("`find . -maxdepth 1 -iname '*x*y*z'`",
                ["find", ".", "-maxdepth", "1", "-iname", "*x*y*z"], 3.0)]),
    ]


def measure(shape, runs):
    """Median seconds of tally and of each peer, and any exit codes other than 0."""
    read_through(shape.warm)
    commands = list(shape.runs.items()) + [(name, argv) for name, argv, _ in shape.peers]
    for _, argv in commands:  # also brings folders and programs into the cache
        run_once(argv, shape.folder, shape.to_file)
    # A command that takes more than two seconds gets three runs, so that the rounds
    # stay short; shapes whose commands all end within 50 ms get four times the rounds,
    # since the noise of the machine weighs most on them.
    first = [run_once(argv, shape.folder, shape.to_file)[0] for _, argv in commands]
    rounds = 3 if max(first) > 2.0 else 4 * runs if max(first) < 0.05 else runs
    times = {name: [] for name, _ in commands}
    failures = {}
    for _ in range(rounds):
        for name, argv in commands:
            elapsed, code = run_once(argv, shape.folder, shape.to_file)
            times[name].append(elapsed)
            if code != 0:
                failures[name] = code
    return {name: statistics.median(values) for name, values in times.items()}, failures, rounds


def micro_tables(paths):
    """Markdown tables of the Google Benchmark results in `paths` (JSON): the counting
    core's as bytes per second by scanner, the matcher's as names per second."""
    tables = []
    for path in paths:
        if not os.path.exists(path):
            continue
        with open(path) as stream:
            results = [b for b in json.load(stream)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
        reads = [b for b in results if b["name"].startswith("BM_ReadAtPageOffset")]
        results = [b for b in results if b not in reads]
        if any("bytes_per_second" in b for b in results):
            columns, rows = [], {}
            for b in results:
                family, label = b["name"].split("/")[0], b.get("label", "")
                if label not in columns:
                    columns.append(label)
                rows.setdefault(family, {})[label] = "%.1f GB/s" % (b["bytes_per_second"] / 1e9)
            lines = ["| counting core | " + " | ".join(columns) + " |",
                     "|---|" + "---:|" * len(columns)]
            for family, cells in rows.items():
                lines.append("| %s | %s |" % (family.replace("BM_", "", 1),
                                              " | ".join(cells.get(c, "") for c in columns)))
        else:
            lines = ["| matcher | names per second |", "|---|---:|"]
            for b in results:
                rate = b.get("items_per_second", 0)
                shown = ("%.2f M" % (rate / 1e6) if rate >= 1e6 else
                         "%.1f k" % (rate / 1e3) if rate >= 1e3 else "%.1f" % rate)
                lines.append("| %s | %s |" % (b["name"].replace("BM_", "", 1), shown))
        tables.append("\n".join(lines))
        if reads:
            aligned = reads[0]["bytes_per_second"]
            lines = ["| a read of 128 KiB into a buffer at | GB/s | time against page + 0 |",
                     "|---|---:|---:|"]
            for b in reads:
                lines.append("| %s | %.1f | %.2f |" % (b.get("label", b["name"]), b["bytes_per_second"] / 1e9,
                                                      aligned / b["bytes_per_second"]))
            tables.append("\n".join(lines))
    return tables


def replace_marked(path, text):
    """Puts `text` between the lines <!-- bench:begin --> and <!-- bench:end --> of `path`."""
    with open(path) as stream:
        content = stream.read()
    begin, end = "<!-- bench:begin -->\n", "<!-- bench:end -->"
    first, last = content.index(begin) + len(begin), content.index(end)
    with open(path, "w") as stream:
        stream.write(content[:first] + text + content[last:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with the release tally")
    parser.add_argument("--data", required=True, help="folder with the generated inputs")
    parser.add_argument("--runs", type=int, default=11, help="rounds of every shape")
    parser.add_argument("--markdown", help="also write the results to this file")
    parser.add_argument("--micro", nargs="*", default=[], help="Google Benchmark JSON results to add")
    parser.add_argument("--page", "--readme", dest="page",
                        help="replace the marked part of this file with the results")
    options = parser.parse_args()

    tally = os.path.abspath(os.path.join(options.build, "tally"))
    data = os.path.abspath(options.data)
    global OUTPUT_FILE
    OUTPUT_FILE = os.path.join(os.path.abspath(options.build), "bench-output.txt")
    versions = [["wc", "--version"], ["dd", "--version"], ["find", "--version"], ["xargs", "--version"]]
    versions += [[peer, "--version"] for peer in ("rg", "ugrep") if shutil.which(peer)]
    header = [
        "- Machine: " + machine(),
        # ugrep's first line goes on to the features it was built with
        "- Peers: " + "; ".join(" ".join(first_line(argv).split()[:2]) if argv[0] == "ugrep"
                                else first_line(argv) for argv in versions),
        "- tally on 1 thread: `taskset -c %d`; on %s: the processors of the benchmark's affinity"
        " (%d threads count at most, the tool's cap)" % (PROCESSORS[0], ALL,
                                                         min(len(PROCESSORS), thread_cap())),
        "- tally: " + build_of(options.build),
        "- Medians of %d rounds (%d where every command ends within 50 ms, 3 where one takes"
        " over 2 s), A and B alternating, LC_ALL=C, output to /dev/null (for the 100,000 small"
        " files every command writes to a file), inputs in the page cache."
        % (options.runs, 4 * options.runs),
    ]
    print("\n".join(header), flush=True)

    rows = ["| shape | tally on | tally s | peer | peer s | ratio | target | |",
            "|---|---|---:|---|---:|---:|---:|---|"]
    memory = ["| shape | tally on | peak resident MiB | of it the name list | 8 MiB and the names | |",
              "|---|---|---:|---:|---:|---|"]
    notes = []
    missed = 0
    for shape in shapes(tally, data):
        print("measuring: " + shape.title, file=sys.stderr, flush=True)
        medians, failures, rounds = ({}, {}, options.runs) if shape.memory_only else \
            measure(shape, options.runs)
        for run in shape.runs:
            for name, _, targets in shape.peers:
                target = targets.get(run)
                ratio = medians[run] / medians[name]
                verdict = ""
                if target is not None:
                    met = ratio <= target
                    missed += 0 if met else 1
                    verdict = "met" if met else "**not met**"
                rows.append("| %s | %s | %.3f | %s | %.3f | %.2f | %s | %s |" % (
                    shape.title, run, medians[run], name, medians[name], ratio,
                    "≤ %.2g" % target if target is not None else "", verdict))
            peak = peak_memory(shape.runs[run], shape.folder) if run in (ONE, ALL) else None
            if peak is not None:
                limit = 8 * 1024 + shape.names / 1024
                met = peak <= limit
                missed += 0 if met else 1
                memory.append("| %s | %s | %.2f | %.2f | %.2f | %s |" % (
                    shape.title, run, peak / 1024, shape.names / (1 << 20), limit / 1024,
                    "met" if met else "**not met**"))
        for name, code in failures.items():
            notes.append("- %s: %s exited with %d" % (shape.title, name, code))
        if rounds < options.runs:
            notes.append("- %s: %d rounds only (a command took over 2 s)" % (shape.title, rounds))
    for peer, package in (("rg", "ripgrep"), ("ugrep", "ugrep")):
        if not shutil.which(peer):
            notes.append("- %s (Debian's %s) is not installed: its rows are left out" % (peer, package))

    # Every name that find lists for the long names must be listed by tally too.
    long_names = os.path.join(data, "longnames")
    wanted, listed = found_names(long_names, "*x*y*z"), listed_names(tally, long_names, "#?x#?y#?z")
    lost = wanted - listed
    notes.append("- 1,100 entries with 255-byte names: find lists %d names, tally %d; %s" % (
        len(wanted), len(listed), "every name find lists is listed" if not lost
        else "**%d of find's names are not listed**" % len(lost)))
    missed += 1 if lost else 0

    notes.append("- %s" % ("every target met" if missed == 0 else "%d target(s) not met" % missed))
    micro = micro_tables(options.micro)
    report = "\n\n".join(["\n".join(header), "\n".join(rows), "\n".join(memory), "\n".join(notes)]
                         + micro) + "\n"
    print("\n" + report)
    if options.markdown:
        with open(options.markdown, "w") as stream:
            stream.write(report)
    if options.page:
        replace_marked(options.page, report)


if __name__ == "__main__":
    main()
