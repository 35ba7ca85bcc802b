#!/usr/bin/env python3
"""brimtick-cli as a user runs it, on notes files of growing size.

For each size and each encoding (8-bit, UTF-16LE) it times set, get and list
against the I/O floor that any safe replace pays (read the file, write the
same bytes to a new file in the folder, fsync, rename, fsync the folder),
and imports of 1,000 notes into 10,000 sections and 10,000 into 100,000
against one set on the same file (set cpu: its user and system time, which
other load on the machine does not stretch). Peak memory is the process's peak resident
size less that of a get on a tiny file (the program itself), as a multiple of
the file's size.

Usage: bench/cli_bench.py [BUILD_DIR] [--sizes 1000,10000,...] [--rounds N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

VALUE = "DA07060002000F000C001E000000F40117"


def notes_text(sections):
    # About 120 bytes a section, as the figures have it.
    return "".join(
        f"[note-{i:07d}]\r\ntitle=Note number {i} of the collection\r\n"
        f"folder=Inbox\r\ncreation={VALUE}\r\n"
        for i in range(sections)
    )


def encoded(text, wide):
    return b"\xff\xfe" + text.encode("utf-16-le") if wide else text.encode("ascii")


def run(args):
    """Wall time in seconds and peak resident size in bytes of one run.

    Through GNU time: a child's peak includes the peak of the process it was
    forked from, and this one holds whole notes files.
    """
    report = os.path.join(tempfile.gettempdir(), f"brimtick-bench-rss-{os.getpid()}")
    start = time.perf_counter()
    proc = subprocess.run(
        ["/usr/bin/time", "-f", "%M %U %S", "-o", report, *args],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed ({proc.returncode}): {proc.stderr.decode()}")
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
    os.remove(report)
    global cpu_seconds
    cpu_seconds = float(user) + float(system)
    return elapsed, int(peak) * 1024


cpu_seconds = 0.0  # of the last run


def floor(path):
    """Read the file, write the same bytes beside it, fsync, rename, fsync the folder."""
    start = time.perf_counter()
    with open(path, "rb") as f:
        data = f.read()
    temp = path + ".floor"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]
    os.fsync(fd)
    os.close(fd)
    os.rename(temp, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
    os.close(folder)
    return time.perf_counter() - start


def median_run(rounds, action):
    results = [action() for _ in range(rounds)]
    times = [r[0] if isinstance(r, tuple) else r for r in results]
    peaks = [r[1] for r in results if isinstance(r, tuple)]
    return statistics.median(times), (max(peaks) if peaks else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=0, help="default: 7 below 1e6, else 3")
    parser.add_argument("--skip-import", action="store_true")
    opts = parser.parse_args()
    cli = os.path.abspath(os.path.join(opts.build, "cli", "brimtick-cli"))
    sizes = [int(s) for s in opts.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="brimtick-cli-bench-")
    try:
        tiny = os.path.join(work, "tiny")
        os.mkdir(tiny)
        with open(os.path.join(tiny, "notes.pnid"), "wb") as f:
            f.write(encoded(notes_text(1), False))
        base = min(run([cli, "get", "--dir", tiny, "note-0000000"])[1] for _ in range(3))
        print(f"program alone (get on a 1-note file): {base / 2**20:.1f} MB resident")
        print("times: median of the rounds; memory: (peak resident - program alone) / file size")
        print(
            f"{'sections':>9} {'text':>6} {'MB':>6} {'floor ms':>9} {'set ms':>8} {'set/floor':>9}"
            f" {'get/set':>7} {'list/set':>8} {'mem set':>7} {'mem get':>7} {'mem list':>8}"
            f" {'set cpu ms':>10}"
        )
        imports = []
        for sections in sizes:
            text = notes_text(sections)
            rounds = opts.rounds or (7 if sections < 1000000 else 3)
            for wide in (False, True):
                folder = os.path.join(work, f"n{sections}{'w' if wide else ''}")
                os.mkdir(folder)
                path = os.path.join(folder, "notes.pnid")
                with open(path, "wb") as f:
                    f.write(encoded(text, wide))
                size = os.path.getsize(path)
                middle = f"note-{sections // 2:07d}"
                mem = lambda peak: (peak - base) / size
                # Floor and set in turn, round after round: the disk's fsync
                # time drifts, and both see the same drift.
                floors, sets, set_cpu, set_peak = [], [], [], 0
                for r in range(rounds):
                    floors.append(floor(path))
                    t, p = run([cli, "set", "--dir", folder, "--id", middle, f"2011-01-0{r % 9 + 1} 10:00:00"])
                    sets.append(t)
                    set_cpu.append(cpu_seconds)
                    set_peak = max(set_peak, p)
                floor_s, set_s = statistics.median(floors), statistics.median(sets)
                get_s, get_peak = median_run(rounds, lambda: run([cli, "get", "--dir", folder, middle]))
                list_s, list_peak = median_run(rounds, lambda: run([cli, "list", "--dir", folder]))
                print(
                    f"{sections:>9} {'utf16' if wide else '8-bit':>6} {size / 2**20:>6.1f}"
                    f" {floor_s * 1e3:>9.1f} {set_s * 1e3:>8.1f} {set_s / floor_s:>9.2f}"
                    f" {get_s / set_s:>7.2f} {list_s / set_s:>8.2f}"
                    f" {mem(set_peak):>7.2f} {mem(get_peak):>7.2f} {mem(list_peak):>8.2f}"
                    f" {statistics.median(set_cpu) * 1e3:>10.1f}",
                    flush=True,
                )
                if not opts.skip_import:
                    for notes, into in ((1000, 10000), (10000, 100000)):
                        if into != sections:
                            continue
                        csv = os.path.join(work, f"import{notes}.csv")
                        step = sections // notes
                        with open(csv, "w") as f:
                            for i in range(notes):
                                f.write(f"note-{i * step:07d},2012-03-04 05:06:07\n")
                        imp_s, imp_peak = median_run(
                            rounds, lambda: run([cli, "import", "--dir", folder, csv])
                        )
                        imports.append((notes, sections, wide, imp_s, set_s, mem(imp_peak)))
                shutil.rmtree(folder)
        if imports:
            print(f"{'import':>7} {'into':>8} {'text':>6} {'ms':>8} {'/set':>6} {'mem':>6}")
            for notes, sections, wide, imp_s, set_s, m in imports:
                print(
                    f"{notes:>7} {sections:>8} {'utf16' if wide else '8-bit':>6}"
                    f" {imp_s * 1e3:>8.1f} {imp_s / set_s:>6.2f} {m:>6.2f}"
                )
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
