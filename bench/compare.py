#!/usr/bin/env python3
"""Runs tally and its peers side by side on the inputs of bench/run.sh.

Every command of a scenario runs once per round, the rounds one after another, so
that a slow moment of the machine hits all of them alike. The table shows the median
wall time of each command, its ratio to tally's (above 1: the peer is slower), and its
peak resident memory. The inputs are read once before the first round, so every run
finds them in the page cache. All commands run with LC_ALL=C, output to /dev/null.

Peak memory comes from one more run under GNU time (/usr/bin/time), not from wait4
here: Linux keeps the high-water mark of the process image that a child replaces when
it starts its command, and a child of this script starts out as a copy of Python.
GNU time's own image is smaller than any command's, so its figure is the command's.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ENVIRONMENT = dict(os.environ, LC_ALL="C")


GNU_TIME = "/usr/bin/time"


def run_once(argv, folder):
    """Wall seconds and exit code of one run."""
    start = time.perf_counter()
    code = subprocess.call(argv, cwd=folder, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, code


def peak_memory(argv, folder):
    """Peak resident KiB of one run, or None without GNU time."""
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
    """Brings the inputs into the page cache."""
    for path in paths:
        with open(path, "rb") as stream:
            while stream.read(1 << 20):
                pass


def busybox_wc():
    busybox = shutil.which("busybox")
    if not busybox:
        return None
    listing = subprocess.run([busybox, "--list"], capture_output=True, text=True).stdout.split()
    return [busybox, "wc"] if "wc" in listing else None


def uutils_wc():
    for candidate in ("/usr/lib/cargo/bin/coreutils/wc", "/usr/lib/cargo/bin/wc"):
        if os.access(candidate, os.X_OK):
            return [candidate]
    for multicall in ("coreutils", "uutils-coreutils", "uu-coreutils"):
        path = shutil.which(multicall)
        if path:
            return [path, "wc"]
    return None


def first_line(argv):
    try:
        output = subprocess.run(argv, capture_output=True, text=True, env=ENVIRONMENT)
        text = (output.stdout or output.stderr).strip().splitlines()
        return text[0] if text else "?"
    except OSError:
        return "?"


def peer_versions():
    versions = [["wc", "--version"], ["find", "--version"]]
    if busybox_wc():
        versions.append(busybox_wc()[:1])
    if uutils_wc():
        versions.append(uutils_wc() + ["--version"])
    return versions


def expansion_available(tally, data):
    """Whether this build of tally expands patterns: it must list a.txt for #?.txt."""
    probe = os.path.join(data, "expansion-probe")
    os.makedirs(probe, exist_ok=True)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(probe, name), "w") as stream:
            stream.write("probe\n")
    output = subprocess.run([tally, "#?.txt"], cwd=probe, capture_output=True, env=ENVIRONMENT).stdout
    return any(line.startswith(b"a.txt ") and not line.endswith(b"???") for line in output.splitlines())


def machine():
    model = "?"
    with open("/proc/cpuinfo") as stream:
        for line in stream:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    speed = "?"
    with open("/proc/cpuinfo") as stream:
        for line in stream:
            if line.startswith("cpu MHz"):
                speed = "%.0f MHz" % float(line.split(":", 1)[1])
                break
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
    return "%s at %s, %d logical processors, %s memory; %s, Linux %s" % (
        model, speed, os.cpu_count(), memory, system, platform.release())


def scenarios(tally, data, have_expansion):
    """(title, folder, inputs to warm, commands); a command is (name, argv) or (name, reason)."""
    busybox, uutils = busybox_wc(), uutils_wc()
    missing_busybox = "not installed (package busybox)"
    missing_uutils = "not installed (package rust-coreutils)"

    def text(name):
        return [
            ("tally", [tally, name]),
            ("GNU wc", ["wc", name]),
            ("GNU wc -l", ["wc", "-l", name]),
            ("dd bs=128k (read only)", ["dd", "if=" + name, "of=/dev/null", "bs=128k"]),
            ("busybox wc", busybox + [name] if busybox else missing_busybox),
            ("uutils wc", uutils + [name] if uutils else missing_uutils),
        ]

    small = os.path.join(data, "small")
    names = sorted(os.listdir(small))
    entries = os.path.join(data, "entries")
    no_expansion = "not available: this build of tally does not expand patterns"
    return [
        ("1 GiB text, cached", data, [os.path.join(data, "text-1g.txt")], text("text-1g.txt")),
        ("10 MiB text, cached", data, [os.path.join(data, "text-10m.txt")], text("text-10m.txt")),
        ("20,000 files of 0 to 4 KiB", small, [os.path.join(small, n) for n in names], [
            ("tally", [tally] + names),
            ("GNU wc", ["wc"] + names),
            ("cat (read only)", ["cat"] + names),
            ("busybox wc", busybox + names if busybox else missing_busybox),
            ("uutils wc", uutils + names if uutils else missing_uutils),
        ]),
        ("100,000 entries, pattern matching none", entries, [], [
            ("tally #?.xyz", [tally, "#?.xyz"] if have_expansion else no_expansion),
            ("find -maxdepth 1 -iname '*.xyz'", ["find", ".", "-maxdepth", "1", "-iname", "*.xyz"]),
        ]),
    ]


def measure(folder, warm, commands, runs):
    """Rows of (name, median seconds or None, peak KiB or None, note)."""
    read_through(warm)
    runnable = [(name, argv) for name, argv in commands if isinstance(argv, list)]
    times = {name: [] for name, _ in runnable}
    failures = {}
    # The memory run comes first: it also brings directories and binaries into the cache.
    peaks = {name: peak_memory(argv, folder) for name, argv in runnable}
    # Commands that take less than a second get three times the runs: their medians
    # carry the targets, and the machine's noise weighs most on short runs.
    wanted = {}
    for name, argv in runnable:
        elapsed, _ = run_once(argv, folder)
        wanted[name] = 3 * runs if elapsed < 1.0 else runs
    for round_number in range(3 * runs):
        for name, argv in runnable:
            if round_number >= wanted[name]:
                continue
            elapsed, code = run_once(argv, folder)
            times[name].append(elapsed)
            if code != 0:
                failures[name] = "exit code %d" % code
    rows = []
    for name, argv in commands:
        if isinstance(argv, list):
            rows.append((name, statistics.median(times[name]), peaks[name], failures.get(name, "")))
        else:
            rows.append((name, None, None, argv))
    return rows


def table(results):
    lines = ["| input | command | median s | ratio to tally | peak memory MiB | note |",
             "|---|---|---:|---:|---:|---|"]
    for title, rows in results:
        tally_time = next((t for name, t, _, _ in rows if name.startswith("tally")), None)
        for name, seconds, peak, note in rows:
            if seconds is None:
                lines.append("| %s | %s | | | | %s |" % (title, name, note))
                continue
            ratio = "%.2f" % (seconds / tally_time) if tally_time else ""
            memory = "%.2f" % (peak / 1024) if peak is not None else "n/a"
            lines.append("| %s | %s | %.3f | %s | %s | %s |" % (title, name, seconds, ratio, memory, note))
    return "\n".join(lines)


def verdicts(results):
    def row(title, name):
        for t, rows in results:
            if t == title:
                for n, seconds, peak, _ in rows:
                    if n == name and seconds is not None:
                        return seconds, peak
        return None

    lines = []

    def check(text, ok, detail):
        lines.append("- %s: %s (%s)" % (text, "reached" if ok else "NOT reached", detail))

    big, small = "1 GiB text, cached", "10 MiB text, cached"
    tally_big, wc_l, wc_big = row(big, "tally"), row(big, "GNU wc -l"), row(big, "GNU wc")
    if tally_big and wc_l:
        check("1 GiB: tally at most 1.25 times GNU wc -l", tally_big[0] <= 1.25 * wc_l[0],
              "%.2f times" % (tally_big[0] / wc_l[0]))
    if tally_big and wc_big:
        check("1 GiB: tally at least 15 times faster than GNU wc", wc_big[0] >= 15 * tally_big[0],
              "%.1f times faster" % (wc_big[0] / tally_big[0]))
    tally_small = row(small, "tally")
    if tally_big and tally_small and tally_big[1] is not None and tally_small[1] is not None:
        check("peak memory at most 4 MiB for 10 MiB and for 1 GiB",
              max(tally_big[1], tally_small[1]) <= 4096,
              "%.2f MiB and %.2f MiB" % (tally_small[1] / 1024, tally_big[1] / 1024))
    files = "20,000 files of 0 to 4 KiB"
    tally_files, wc_files = row(files, "tally"), row(files, "GNU wc")
    if tally_files and wc_files:
        check("20,000 small files: tally at most 1.2 times GNU wc", tally_files[0] <= 1.2 * wc_files[0],
              "%.2f times" % (tally_files[0] / wc_files[0]))
    entries = "100,000 entries, pattern matching none"
    tally_walk, find = row(entries, "tally #?.xyz"), row(entries, "find -maxdepth 1 -iname '*.xyz'")
    if tally_walk and find:
        check("100,000 entries: tally at most 2 times find", tally_walk[0] <= 2 * find[0],
              "%.2f times" % (tally_walk[0] / find[0]))
    else:
        lines.append("- 100,000 entries: not measured, this build of tally does not expand patterns")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with the release tally")
    parser.add_argument("--data", required=True, help="folder with the generated inputs")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of every command")
    parser.add_argument("--markdown", help="also write the results to this file")
    options = parser.parse_args()

    tally = os.path.abspath(os.path.join(options.build, "tally"))
    data = os.path.abspath(options.data)
    have_expansion = expansion_available(tally, data)
    header = [
        "Machine: " + machine(),
        "Peers: " + "; ".join(first_line(argv) for argv in peer_versions()),
        "Medians of %d runs each (%d for commands under a second), LC_ALL=C, output to /dev/null,"
        " inputs in the page cache." % (options.runs, 3 * options.runs),
    ]
    print("\n".join(header), flush=True)

    results = []
    for title, folder, warm, commands in scenarios(tally, data, have_expansion):
        print("measuring: " + title, file=sys.stderr, flush=True)
        results.append((title, measure(folder, warm, commands, options.runs)))

    report = "\n".join(header) + "\n\n" + table(results) + "\n\nTargets:\n" + verdicts(results) + "\n"
    print("\n" + table(results) + "\n\nTargets:\n" + verdicts(results))
    if options.markdown:
        with open(options.markdown, "w") as stream:
            stream.write(report)


if __name__ == "__main__":
    main()
