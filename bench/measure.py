#!/usr/bin/env python3
"""Times the module, the floor and the peer viewers on each package of the
bench set, side by side, and writes the tables to a markdown file.

Called by bench/run, which builds the programs and makes the set:

    measure.py --build DIR --out FILE [--runs N] [--profile] [--bound PACKAGE PROGRAM]... [--note TEXT] PACKAGE...

Every command runs once to warm the file cache and then N times, the
module, its trace, the floor, the two mutool commands and a reader made for
the package alone (--bound) taking their runs in turn, in a new order each
round (xpstopdf, the slowest, on its own); the table gives the median wall
time of a whole process and its peak resident memory. A command that is not
installed, or that fails, is marked so.
"""
import argparse
import datetime
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIMEOUT = 900  # seconds per run: a peer that hangs is given up on

GOALS = [
    # (ratio key, label, test, goal text)
    ("stext", "mutool stext / module", lambda r: r >= 10, ">= 10"),
    ("trace", "mutool trace / module", lambda r: r >= 20, ">= 20"),
    ("trace_conv", "mutool trace / xpsconv trace", lambda r: r >= 5, ">= 5"),
    ("floor", "module / floor", lambda r: r <= 2, "<= 2"),
]


class Timeout(Exception):
    pass


def on_alarm(signum, frame):
    raise Timeout()


# Peak memory is taken by GNU time: Linux keeps a process's peak across exec,
# so a child forked straight from this interpreter would report the
# interpreter's own peak. A child of time starts small.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(argv):
    """Wall seconds, peak RSS in KiB (0 if unknown) and failure text (None if it ran)."""
    with tempfile.NamedTemporaryFile("r") as report:
        if GNU_TIME:
            argv = [GNU_TIME, "-f", "%M", "-o", report.name] + argv
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            child = subprocess.Popen(argv, stdout=null, stderr=null, start_new_session=True)
        signal.signal(signal.SIGALRM, on_alarm)
        signal.alarm(TIMEOUT)
        try:
            _, status, _ = os.wait4(child.pid, 0)
        except Timeout:
            os.killpg(child.pid, signal.SIGKILL)
            os.wait4(child.pid, 0)
            return time.perf_counter() - start, 0, "timeout"
        finally:
            signal.alarm(0)
        seconds = time.perf_counter() - start
        lines = report.read().split()
        rss = int(lines[-1]) if GNU_TIME and lines and lines[-1].isdigit() else 0
    code = os.waitstatus_to_exitcode(status)
    return seconds, rss, None if code == 0 else f"exit {code}"


def measure_in_turn(argvs, runs):
    """For each command its median seconds, peak RSS (KiB), failure text
    (None if it ran) and least seconds. The commands take their runs in
    turn: a spell of load on the machine then falls on all of them alike,
    and their ratios hold better than their times. Each round takes them in
    a new order, the same from one bench run to the next: a command that
    always followed the same one would meet the machine as that one leaves
    it (its memory just freed and not yet taken back by the host) every
    time."""
    results = []
    for argv in argvs:
        first, rss, failure = run_once(argv)  # warms the cache; its time is dropped
        results.append([first, rss, failure, []])
    # Keep a group of slow peers within a minute and a half or so.
    total = sum(result[0] for result in results)
    runs = max(1, min(runs, int(90 / max(total, 1e-3))))
    order = list(range(len(argvs)))
    shuffle = random.Random(len(argvs))
    for _ in range(runs):
        shuffle.shuffle(order)
        for argv, result in ((argvs[i], results[i]) for i in order):
            if result[2]:
                continue
            seconds, rss, failure = run_once(argv)
            if failure:
                result[0], result[1], result[2] = seconds, rss, failure
                continue
            result[3].append(seconds)
            result[1] = max(result[1], rss)
    return [(r[0], r[1], r[2], r[0]) if r[2] else (statistics.median(r[3]), r[1], None, min(r[3])) for r in results]


def output_of(argv):
    """Exit code and output of one run (under GNU time, so self-reported peaks are the program's own)."""
    if GNU_TIME:
        argv = [GNU_TIME, "-f", "", "-o", os.devnull] + argv
    result = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT)
    return result.returncode, result.stdout + result.stderr


def inflated_sizes(path):
    """Inflated bytes of the sequence, document and page items, pieces included."""
    xml = 0
    with zipfile.ZipFile(path) as package:
        for info in package.infolist():
            name = info.filename.lower()
            if name.endswith(".piece") and "/" in name:
                name = name.rsplit("/", 1)[0]
            if name.endswith((".fdseq", ".fdoc", ".fpage")):
                xml += info.file_size
    return xml


def memory_policy():
    """Transparent huge pages, and whether freed memory goes back to a
    virtual machine's host (free page reporting): memory the host took back
    costs a fault on the host when it is used again, so a process that
    takes fresh memory runs slower after the machine has been idle."""
    def read(path):
        try:
            with open(path) as f:
                return f.read().strip()
        except OSError:
            return None
    thp = read("/sys/kernel/mm/transparent_hugepage/enabled") or "unknown"
    thp = thp.split("[", 1)[1].split("]", 1)[0] if "[" in thp else thp
    order = read("/sys/module/page_reporting/parameters/page_reporting_order")
    reporting = (f"free page reporting to the host on, blocks of {4 << int(order)} KiB and more"
                 if order is not None and order.isdigit() else "no free page reporting")
    return f"transparent huge pages: {thp}; {reporting}"


def machine(build):
    def first_line(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "unknown"

    cpu = "unknown"
    memory = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    os_name = platform.platform()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    os_name = line.split("=", 1)[1].strip().strip('"') + f" (kernel {platform.release()})"
    except OSError:
        pass
    peers = []
    for tool, argv in [("mutool", ["mutool", "-v"]), ("gs", ["gs", "--version"]),
                       ("xpstopdf", ["dpkg-query", "-W", "-f", "${Version}", "libgxps-utils"])]:
        if shutil.which(argv[0]):
            try:
                text = subprocess.run(argv, capture_output=True, text=True)
                peers.append(f"{tool} {(text.stdout + text.stderr).strip().splitlines()[0]}")
            except (OSError, IndexError):
                pass
    return [
        f"- CPU: {cpu}, {os.cpu_count()} logical processors (nproc)",
        f"- Memory: {memory}; {memory_policy()}",
        f"- OS: {os_name}",
        f"- Compiler: {first_line(['c++', '--version'])}",
        libzip_line(build, first_line),
        "- Peers: " + ("; ".join(peers) if peers else "none installed"),
    ]


def libzip_line(build, first_line):
    """The libzip that the build links: one of its own, or the system's."""
    prefix = ""
    cache = build / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text().splitlines():
            if line.startswith("XPS_LIBZIP_PREFIX:"):
                prefix = line.split("=", 1)[1]
    if prefix:
        version = first_line(["pkg-config", "--modversion", f"{prefix}/lib/pkgconfig/libzip.pc"])
        return f"- libzip: {version}, static, built from Debian's source with deflate alone (no libcrypto to load)"
    return f"- libzip: {first_line(['pkg-config', '--modversion', 'libzip'])}, Debian's shared library"


def fmt_time(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def fmt_cell(result):
    if result is None:
        return "not installed"
    seconds, rss, failure = result[:3]
    return f"{failure} after {fmt_time(seconds)}" if failure else fmt_time(seconds)


def ratio(a, b):
    """a / b of two results, or None when either did not run."""
    if a is None or b is None or a[2] or b[2] or b[0] <= 0:
        return None
    return a[0] / b[0]


def fmt_ratio(value, goal=None):
    if value is None:
        return "-"
    text = f"{value:.2f}"
    if goal is not None:
        text += " ok" if goal(value) else " **missed**"
    return text


# Under Valgrind the heap layer sends every block to the C heap, for memory
# checkers; callgrind counts the heap as the module really uses it.
COUNTING_ENV = dict(os.environ, XPS_HEAP_SLABS="1")


def instructions(argv):
    """Instructions executed by one run under callgrind, or None: repeatable where wall time is not."""
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out"] + argv,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=TIMEOUT,
                                env=COUNTING_ENV)
    found = re.search(r"refs:\s+([\d,]+)", result.stderr)
    return int(found.group(1).replace(",", "")) if result.returncode == 0 and found else None


def failure_text(code, text):
    error = re.search(r"error: (.*)", text)
    return error.group(1) if error else f"exit {code}"


def parse_repeat(text):
    median = re.search(r"median: ([0-9.]+) s/pass", text)
    rss = re.search(r"peak RSS: (\d+) KiB", text)
    sections = re.search(r"sections: (\d+)", text)
    objects = re.search(r"objects: (\d+)", text)
    fonts = re.search(r"fonts: (\d+)", text)
    return {
        "median": float(median.group(1)) if median else None,
        "rss": int(rss.group(1)) if rss else None,
        "sections": int(sections.group(1)) if sections else None,
        "objects": int(objects.group(1)) if objects else None,
        "fonts": int(fonts.group(1)) if fonts else None,
    }


def open_table(lines, heading, text, columns):
    """A section of results.md up to its table's rows: the heading, the text
    (none for None), and the table's header, its first column aligned left
    and the others right."""
    lines += ["", f"## {heading}", ""]
    if text:
        lines += [text, ""]
    lines.append("| " + " | ".join(columns) + " |")
    lines.append("|---|" + "---:|" * (len(columns) - 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=5, help="passes of xpsbench/xpsfloor --repeat")
    parser.add_argument("--growth", nargs=2, type=Path, metavar=("SMALL", "LARGE"),
                        help="two one-page packages of many objects")
    parser.add_argument("--flat", nargs=3, type=Path, metavar=("BASE", "FONTS", "RUNS"),
                        help="text packages for memory against fonts and runs: a base, the same pages in many more "
                             "fonts, and many more pages in the base's fonts")
    parser.add_argument("--profile", action="store_true", help="add a callgrind profile of the largest package")
    parser.add_argument("--instructions", action="store_true",
                        help="add instruction counts of the module and the floor under callgrind")
    parser.add_argument("--bound", nargs=2, action="append", default=[], metavar=("PACKAGE", "PROGRAM"),
                        help="a reader made for the package alone, run in the same rounds as the module")
    parser.add_argument("--note", default="")
    parser.add_argument("packages", nargs="+", type=Path)
    args = parser.parse_args()

    bench = args.build / "xpsbench"
    floor = args.build / "xpsfloor"
    conv = args.build / "xpsconv"
    touch = args.build / "xpstouch"
    def program(path):
        return path.is_file() and os.access(path, os.X_OK)

    have = {name: shutil.which(name) is not None for name in ("mutool", "xpstopdf")}
    commands = [
        ("module", "xpsbench", [str(bench)] if program(bench) else None),
        ("conv", "xpsconv trace", [str(conv), "trace"] if program(conv) else None),
        ("floor", "xpsfloor", [str(floor)] if program(floor) else None),
        ("stext", "mutool stext", ["mutool", "draw", "-F", "stext", "-o", "/dev/null"] if have["mutool"] else None),
        ("trace", "mutool trace", ["mutool", "draw", "-F", "trace", "-o", "/dev/null"] if have["mutool"] else None),
        ("xpstopdf", "xpstopdf", ["xpstopdf"] if have["xpstopdf"] else None),
    ]

    # Peak RSS of the module on the smallest package: the process's own base.
    base_rss = None
    sample = ROOT / "samples" / "sample.xps"
    if program(bench) and sample.exists():
        _, base_rss, failure = run_once([str(bench), str(sample)])
        if failure or not base_rss:
            base_rss = None

    bounds = {Path(package).resolve(): args.build / name for package, name in args.bound}

    rows = []
    for package in args.packages:
        print(f"== {package.name}", flush=True)
        results = {}
        bound = bounds.get(package.resolve())
        if bound is not None and not program(bound):
            bound = None
        # The memory of the module's page model alone: as much as the module
        # grows by on the package, faulted in by xpstouch in the same rounds.
        growth_mib = None
        if program(bench) and program(touch) and base_rss:
            _, peak, failure = run_once([str(bench), str(package)])
            if not failure and peak > base_rss:
                growth_mib = max(1, round((peak - base_rss) / 1024))
        # The module, its trace, the floor, the memory alone and the two
        # mutool commands run in turn: every ratio but xpstopdf's then
        # compares runs of the same rounds, whatever spell the machine is in.
        for group in (("module", "conv", "floor", "touch", "stext", "trace"), ("xpstopdf",)):
            keys, argvs = [], []
            if "touch" in group and growth_mib:
                keys += ["touch", "touch0"]
                argvs += [[str(touch), str(growth_mib)], [str(touch), "0"]]
            if "module" in group and bound is not None:
                keys.append("bound")
                argvs.append([str(bound), str(package)])
            for key, label, argv in commands:
                if key not in group:
                    continue
                if argv is None:
                    results[key] = None
                    continue
                full = argv + [str(package)]
                if key == "xpstopdf":
                    full = argv + [str(package), "/dev/null"]
                keys.append(key)
                argvs.append(full)
            for key, result in zip(keys, measure_in_turn(argvs, args.runs) if argvs else []):
                results[key] = result
        for key, label, _ in commands:
            if results.get(key) is not None:
                print(f"   {label:14} {fmt_cell(results[key])}  peak RSS {results[key][1] / 1024:.1f} MiB", flush=True)
        inner = {}
        if program(bench):
            code, text = output_of([str(bench), "--repeat", str(args.repeat), str(package)])
            inner = parse_repeat(text)
            inner["error"] = None if code == 0 else failure_text(code, text)
        if program(floor):
            code, text = output_of([str(floor), "--repeat", str(args.repeat), str(package)])
            inner["floor"] = parse_repeat(text)["median"] if code == 0 else None
        if growth_mib and results.get("touch") and results.get("touch0"):
            print(f"   xpstouch {growth_mib:<5} {fmt_cell(results['touch'])}, 0: {fmt_cell(results['touch0'])}",
                  flush=True)
        if results.get("bound"):
            print(f"   {bound.name:14} {fmt_cell(results['bound'])}", flush=True)
        inner["growth_mib"] = growth_mib
        inner["bound"] = bound
        rows.append((package, inflated_sizes(package), results, inner))

    lines = []
    lines.append("# Benchmark results")
    lines.append("")
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines.append(f"Made by `bench/run` on {stamp}." + (f" {args.note}" if args.note else ""))
    lines.append("")
    lines.append("## Machine")
    lines.append("")
    lines.extend(machine(args.build))
    lines.append("")
    lines.append("## How it is measured")
    lines.append("")
    lines.append(
        "Each command is a whole process, run once to warm the file cache and then up to "
        f"{args.runs} times (fewer where a group of commands takes more than 90 s a round); `xpsbench`, "
        "`xpsconv trace`, `xpsfloor`, the two mutool commands and, where the package has one, the reader made for "
        "it alone take their runs in turn (xpstopdf, the slowest, "
        "on its own), so that a spell of load on the machine falls on each of a ratio's two sides alike, in a new "
        "order each round, so that "
        "no command always meets the machine as the same other one leaves it. The table gives the median wall time "
        "and the largest peak resident memory (GNU time's %M; each run goes through /usr/bin/time). `xpsbench` is the module with a null host (output "
        "routines that only count), `xpsconv trace` the module writing its trace to /dev/null, `xpsfloor` "
        "every part the stream reads inflated as the package library does it (libzip for the container, its "
        "item reader with libdeflate for the bytes) and '<' counted in it. The in-process columns come from "
        f"`xpsbench --repeat {args.repeat}` and `xpsfloor --repeat {args.repeat}` (median of the passes, no "
        "process start). Inflated XML is the sum of the sequence, document and page parts.")
    open_table(lines, "Times", None, ["package", "pages", "inflated XML"] + [label for _, label, _ in commands])
    for package, xml, results, inner in rows:
        pages = inner.get("sections")
        cells = [fmt_cell(results[key]) for key, _, _ in commands]
        lines.append(f"| {package.name} | {pages if pages is not None else '-'} | {xml / 1e6:.2f} MB | "
                     + " | ".join(cells) + " |")
    open_table(lines, "Ratios against the goals",
               "Whole-process times. The in-process column compares `xpsbench --repeat` with `xpsfloor --repeat`.",
               ["package"] + [f"{label} ({goal})" for _, label, _, goal in GOALS]
               + ["xpstopdf / module", "in-process: module / floor", "module pages/s", "module MB/s"])
    for package, xml, results, inner in rows:
        values = {
            "stext": ratio(results["stext"], results["module"]),
            "trace": ratio(results["trace"], results["module"]),
            "trace_conv": ratio(results["trace"], results["conv"]),
            "floor": ratio(results["module"], results["floor"]),
        }
        cells = [fmt_ratio(values[key], test) for key, _, test, _ in GOALS]
        cells.append(fmt_ratio(ratio(results["xpstopdf"], results["module"])))
        median, floor_median = inner.get("median"), inner.get("floor")
        if inner.get("error"):
            cells += [f"module failed: {inner['error']}", "-", "-"]
        elif median:
            cells.append(fmt_ratio(median / floor_median if floor_median else None, lambda r: r <= 2))
            cells.append(f"{inner['sections'] / median:.0f}" if inner.get("sections") else "-")
            cells.append(f"{xml / 1e6 / median:.0f}")
        else:
            cells += ["-", "-", "-"]
        lines.append(f"| {package.name} | " + " | ".join(cells) + " |")
    base_text = f"{base_rss / 1024:.1f} MiB" if base_rss else "unknown"
    open_table(lines, "Peak resident memory",
               f"The module's own growth is its peak less the peak of `xpsbench` on samples/sample.xps "
               f"({base_text}); the goal is at most 3 times the inflated XML of the pages parsed.",
               ["package", "inflated XML"] + [label for _, label, _ in commands]
               + ["module growth / inflated XML (<= 3)"])
    for package, xml, results, inner in rows:
        cells = [f"{results[key][1] / 1024:.1f} MiB" if results[key] and results[key][1] else "-"
                 for key, _, _ in commands]
        growth = "-"
        module = results["module"]
        if module and not module[2] and base_rss and xml:
            value = max(0, module[1] - base_rss) * 1024 / xml
            growth = fmt_ratio(value, lambda r: r <= 3)
        lines.append(f"| {package.name} | {xml / 1e6:.2f} MB | " + " | ".join(cells) + f" | {growth} |")

    if any(inner.get("growth_mib") and results.get("touch") and results.get("touch0") for _, _, results, inner in rows):
        open_table(lines, "The module's time: the floor, the page model's memory, its own work",
                   "`xpstouch` maps as many mebibytes as the module grows by on the package (its peak less its "
                   "peak on samples/sample.xps), as the heap layer maps its ranges, and writes a byte in every "
                   "4 KiB: the memory that the page model, kept to the end, takes, with nothing done in it. It runs "
                   "in the same rounds as the module, the floor and mutool, and so does `xpstouch 0`, the process "
                   "alone: the memory's cost is the difference of the two, by their medians and by their least "
                   "runs. What one run of it costs depends on what the machine's memory was doing before it (on "
                   "this virtual machine, memory given back to the host must be backed again), and the module "
                   "meets the same. By the least runs, the module's time less the floor's and the memory's is its "
                   "own work at its least; the module/floor goal leaves the memory and that work the floor's time "
                   "(its least run, given here), and the goal against mutool trace a twentieth of mutool's time "
                   "less the floor.",
                   ["package", "growth", "memory alone: median", "least", "module: median", "least",
                    "floor: least", "module's own work, by the least runs",
                    "left for memory and own work, mutool trace / module >= 20"])
        for package, xml, results, inner in rows:
            keys = ("module", "floor", "touch", "touch0", "trace")
            module, base, touched, bare, peer = (results.get(key) for key in keys)
            if not inner.get("growth_mib") or any(not r or r[2] for r in (module, base, touched, bare)):
                continue
            memory_median = touched[0] - bare[0]
            memory_least = touched[3] - bare[3]
            own = module[3] - base[3] - memory_least
            trace_left = fmt_time(peer[3] / 20 - base[3]) if peer and not peer[2] else "-"
            lines.append(f"| {package.name} | {inner['growth_mib']} MiB | {fmt_time(memory_median)} | "
                         f"{fmt_time(memory_least)} | {fmt_time(module[0])} | {fmt_time(module[3])} | "
                         f"{fmt_time(base[3])} | {fmt_time(own)} | {trace_left} |")

    if any(results.get("bound") for _, _, results, _ in rows):
        columns = (["package", "reader", "reader: median", "least", "module / reader: median", "least"]
                   + [f"{label.replace('module', 'reader')} ({goal}): {measure}"
                      for key, label, _, goal in GOALS if key != "trace_conv" for measure in ("median", "least")])
        open_table(lines, "Readers made for one package, with the interfaces' calls",
                   "`xpsbound-calls` reads the paths packages and `xpstextbound-calls` the text package as a "
                   "program made for that package alone would (bench/xpsbound.cpp, bench/xpsbound_text.cpp), "
                   "doing only what the interfaces oblige any module to do there: the page model that the module "
                   "keeps, the host's calls, and the calls between the module and the XML reader with the XML "
                   "reader's side of them. Each runs in the same rounds as the module, the floor and mutool. "
                   "A goal that such a reader misses in these rounds, the module, which must do all the reader "
                   "does and read XML in general besides, cannot meet in them. Each goal is given by the "
                   "medians, as in the tables above, and by the least runs.",
                   columns)
        for package, xml, results, inner in rows:
            reader, module = results.get("bound"), results.get("module")
            if not reader:
                continue
            if reader[2]:
                lines.append(f"| {package.name} | {inner['bound'].name} | failed: {reader[2]} |"
                             + " - |" * (len(columns) - 3))
                continue
            cells = [inner["bound"].name, fmt_time(reader[0]), fmt_time(reader[3])]
            ok = module and not module[2]
            cells += [fmt_ratio(module[0] / reader[0]) if ok else "-", fmt_ratio(module[3] / reader[3]) if ok else "-"]
            for key, _, test, _ in GOALS:
                if key == "trace_conv":
                    continue
                other = results.get(key)
                for at in (0, 3):
                    if not other or other[2]:
                        cells.append("-")
                    elif key == "floor":
                        cells.append(fmt_ratio(reader[at] / other[at], test))
                    else:
                        cells.append(fmt_ratio(other[at] / reader[at], test))
            lines.append(f"| {package.name} | " + " | ".join(cells) + " |")

    if args.growth and program(bench):
        growth_repeat = max(args.repeat, 9)
        open_table(lines, "Growth: one page of many objects",
                   f"`xpsbench --repeat {growth_repeat}` on a page of small paths; linear growth keeps the time "
                   "per object flat.",
                   ["package", "objects", "median per pass", "per object", "peak RSS"])
        per = []
        for package in args.growth:
            code, text = output_of([str(bench), "--repeat", str(growth_repeat), str(package)])
            inner = parse_repeat(text)
            if code != 0 or not inner["median"] or not inner["objects"]:
                lines.append(f"| {package.name} | {inner['objects'] or '-'} | failed: {failure_text(code, text)} "
                             "| - | - |")
                continue
            each = inner["median"] / inner["objects"]
            per.append(each)
            lines.append(f"| {package.name} | {inner['objects']} | {fmt_time(inner['median'])} | "
                         f"{each * 1e9:.0f} ns | {inner['rss'] / 1024:.1f} MiB |")
        if len(per) == 2:
            lines.append("")
            lines.append(f"Time per object, large / small: {per[1] / per[0]:.2f} (1.0 is linear; 10 would be "
                         "quadratic).")

    if args.flat and program(bench) and base_rss:
        open_table(lines, "Memory against fonts and runs",
                   "Peak resident memory of `xpsbench` (the largest of three runs) on text packages made by "
                   "`bench/make_text_package.py`: a base, the same pages with their runs' fonts taken from many "
                   "more font parts, and four times the pages in the base's fonts (page objects: their glyph runs "
                   "and a few paths). The module's growth (its peak less its peak on samples/sample.xps) per byte "
                   "of inflated XML stays the same when memory is flat in the number of fonts and runs.",
                   ["package", "fonts", "page objects", "inflated XML", "peak RSS", "growth / inflated XML"])
        per = []
        for package in args.flat:
            print(f"== memory on {package.name}", flush=True)
            code, text = output_of([str(bench), str(package)])
            counts = parse_repeat(text)
            peaks = [run_once([str(bench), str(package)]) for _ in range(3)]
            xml = inflated_sizes(package)
            failed = next((failure for _, _, failure in peaks if failure), None)
            if code != 0:
                failed = failure_text(code, text)
            elif not failed and not xml:
                failed = "no inflated XML"
            if failed:
                lines.append(f"| {package.name} | - | - | - | failed: {failed} | - |")
                per.append(None)
                continue
            peak = max(rss for _, rss, _ in peaks)
            value = max(0, peak - base_rss) * 1024 / xml
            per.append(value)
            lines.append(f"| {package.name} | {counts['fonts']} | {counts['objects']} | {xml / 1e6:.2f} MB | "
                         f"{peak / 1024:.1f} MiB | {value:.2f} |")
        if len(per) == 3 and all(per):
            lines.append("")
            lines.append(f"Growth per byte of XML, against the base: {per[1] / per[0]:.2f} with the many fonts, "
                         f"{per[2] / per[0]:.2f} with four times the runs (1.0 is flat).")

    if args.instructions and program(bench) and program(floor) and shutil.which("valgrind"):
        open_table(lines, "Instructions",
                   "Instructions executed by one whole process of `xpsbench` and of `xpsfloor` under callgrind "
                   "(process start included): unlike wall time they do not depend on the machine's load. The "
                   "last two columns are the reader made for the package alone, with the interfaces' calls, where "
                   "the package has one.",
                   ["package", "xpsbench", "xpsfloor", "module / floor (<= 2)", "module per byte of XML",
                    "reader made for the package", "module / reader"])
        for package, xml, _, inner in rows:
            print(f"== instructions on {package.name}", flush=True)
            module = instructions([str(bench), str(package)])
            base = instructions([str(floor), str(package)])
            if module is None or base is None:
                lines.append(f"| {package.name} | - | - | - | - | - | - |")
                continue
            per_byte = f"{module / xml:.1f}" if xml else "-"
            reader = instructions([str(inner["bound"]), str(package)]) if inner.get("bound") else None
            reader_cells = f"{reader / 1e6:.0f} M | {module / reader:.2f}" if reader else "- | -"
            lines.append(f"| {package.name} | {module / 1e6:.0f} M | {base / 1e6:.0f} M | "
                         f"{fmt_ratio(module / base, lambda r: r <= 2)} | {per_byte} | {reader_cells} |")

    if args.profile and program(bench):
        largest = max(rows, key=lambda row: row[1])[0]
        print(f"== callgrind on {largest.name}", flush=True)
        out = args.out.parent / "set" / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", str(bench), str(largest)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, env=COUNTING_ENV)
        lines.append("")
        lines.append("## Profile")
        lines.append("")
        if out.exists():
            annotate = subprocess.run(["callgrind_annotate", "--threshold=99", str(out)],
                                      capture_output=True, text=True).stdout.splitlines()
            # Keep the totals and the top functions by their own instruction count.
            keep, table = [], False
            for line in annotate:
                if "PROGRAM TOTALS" in line or re.match(r"^\s*[\d,]+ .*PROGRAM TOTALS", line):
                    keep.append(line.strip())
                if re.match(r"^-+$", line.strip()) and keep:
                    table = True
                    continue
                if table and re.match(r"^\s*[\d,]+ \(", line):
                    keep.append(line.rstrip())
                if len(keep) > 26:
                    break
            lines.append(f"`valgrind --tool=callgrind {bench.parent.name}/xpsbench {largest.name}`, top functions by their own "
                         "instruction count (`callgrind_annotate`):")
            lines.append("")
            lines.append("```")
            lines.extend(keep)
            lines.append("```")
        else:
            lines.append("valgrind did not run (not installed?).")

    args.out.write_text("\n".join(lines) + "\n")
    print(f"\nwrote {args.out}\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
