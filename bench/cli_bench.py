#!/usr/bin/env python3
"""brimtick-cli as a user runs it, on notes files of growing size.

Times are the best of a few rounds: on a shared machine other load only
ever adds to a run. For each size and each encoding (8-bit, UTF-16LE) it times set, get and list
against the I/O floor that any safe replace pays (read the file into fresh
memory, write the same bytes to a new file in the folder, fsync, rename,
fsync the folder). The floor is a program of its own (bench/io_floor),
started the same way as brimtick-cli, so that both pay for a process; the
same copy done inside this script, which pays for none, is shown beside it,
and so is the floor that also reads every byte it copies once (io_floor
--look), as set must: in a virtual machine the first touch of each page
the kernel has just filled can be a large part of a set.
Imports of 1,000 notes into 10,000 sections and 10,000 into 100,000 are
timed against one set on the same file (set cpu: its user and system time,
which other load on the machine does not stretch). Peak memory is the
process's peak resident size less that of a get on a tiny file (the program
itself), as a multiple of the file's size.

Usage: bench/cli_bench.py [BUILD_DIR] [--sizes 1000,10000,...] [--rounds N]
"""

import argparse
import mmap
import os
import resource
import shutil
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


class Runs:
    """The best wall and processor time of some runs, and their highest peak."""

    def __init__(self):
        self.wall, self.cpu, self.peak = float("inf"), float("inf"), 0

    def add(self, wall, cpu, peak=0):
        self.wall, self.cpu, self.peak = min(self.wall, wall), min(self.cpu, cpu), max(self.peak, peak)


def run(args, into):
    """One run, through GNU time: a child's peak resident size includes that
    of the process it was forked from, and this one holds whole notes files."""
    report = os.path.join(tempfile.gettempdir(), f"brimtick-bench-rss-{os.getpid()}")
    start = time.perf_counter()
    proc = subprocess.Popen(
        ["/usr/bin/time", "-f", "%M", "-o", report, *args],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    errors = proc.stderr.read()
    # The processor time from the kernel's own count, to the microsecond
    # (GNU time rounds it to 10 ms): that of time, which has waited for the
    # program, includes the program's.
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed ({proc.returncode}): {errors.decode()}")
    with open(report) as f:
        peak = f.read().split()[-1]
    os.remove(report)
    into.add(wall, usage.ru_utime + usage.ru_stime, int(peak) * 1024)


def cpu_now():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def copy_in_process(path, into):
    """What io_floor does, without a process: read the file, write the same
    bytes beside it, fsync, rename, fsync the folder."""
    start, cpu = time.perf_counter(), cpu_now()
    # Into memory of its own, as a new process reads: a buffer from the
    # allocator would be one that earlier rounds already touched, a saving
    # that no run of a program ever gets.
    size = os.path.getsize(path)
    data = mmap.mmap(-1, max(size, 1))
    with open(path, "rb", buffering=0) as f:
        got = 0
        while got < size:
            n = f.readinto(memoryview(data)[got:size])
            if not n:
                break
            got += n
    temp = path + ".copy"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    view = memoryview(data)[:got]
    while view:
        view = view[os.write(fd, view):]
    os.fsync(fd)
    os.close(fd)
    os.rename(temp, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
    os.close(folder)
    into.add(time.perf_counter() - start, cpu_now() - cpu)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=0, help="default: 7 below 1e6, else 5")
    parser.add_argument("--skip-import", action="store_true")
    opts = parser.parse_args()
    cli = os.path.abspath(os.path.join(opts.build, "cli", "brimtick-cli"))
    io_floor = os.path.abspath(os.path.join(opts.build, "bench", "io_floor"))
    for program in (cli, io_floor):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"{program} is not built (cmake --build {opts.build})")
    sizes = [int(s) for s in opts.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="brimtick-cli-bench-")
    try:
        tiny = os.path.join(work, "tiny")
        os.mkdir(tiny)
        with open(os.path.join(tiny, "notes.pnid"), "wb") as f:
            f.write(encoded(notes_text(1), False))
        alone = Runs()
        for _ in range(5):
            run([cli, "get", "--dir", tiny, "note-0000000"], alone)
        print(
            f"the program alone (get on a 1-note file): {alone.wall * 1e3:.1f} ms,"
            f" {alone.peak / 2**20:.1f} MB resident"
        )
        print(
            "wall: best of the rounds (other load only adds to a run); cpu: user + system time,"
            " which that load stretches less;\nfloor: bench/io_floor's safe copy, a process like set;"
            " copy: the same copy inside this script, no process;\n"
            "look: the floor reading every byte once, as any program that examines them must;\n"
            "mem: (peak resident - the program alone) / file size"
        )
        print(
            f"{'sections':>9} {'text':>5} {'MB':>6} {'copy ms':>7} {'floor ms':>8} {'look ms':>7} {'set ms':>7} | {'set/floor':>9}"
            f" {'set/look':>8}"
            f" {'get/set':>7} {'list/set':>8} | {'cpu: set/floor':>14} {'get/set':>7} {'list/set':>8}"
            f" | {'mem set':>7} {'get':>5} {'list':>5}"
        )
        imports = []
        for sections in sizes:
            text = notes_text(sections)
            rounds = opts.rounds or (7 if sections < 1000000 else 5)
            for wide in (False, True):
                folder = os.path.join(work, f"n{sections}{'w' if wide else ''}")
                os.mkdir(folder)
                path = os.path.join(folder, "notes.pnid")
                with open(path, "wb") as f:
                    f.write(encoded(text, wide))
                size = os.path.getsize(path)
                middle = f"note-{sections // 2:07d}"
                mem = lambda peak: (peak - alone.peak) / size
                # Floor and set in turn, round after round: the disk's fsync
                # time drifts, and both see the same drift.
                cp, flo, lk, st, gt, ls = Runs(), Runs(), Runs(), Runs(), Runs(), Runs()
                for r in range(rounds):
                    copy_in_process(path, cp)
                    run([io_floor, path], flo)
                    run([io_floor, "--look", path], lk)
                    run([cli, "set", "--dir", folder, "--id", middle, f"2011-01-0{r % 9 + 1} 10:00:00"], st)
                for r in range(rounds):
                    run([cli, "get", "--dir", folder, middle], gt)
                    run([cli, "list", "--dir", folder], ls)
                kind = "utf16" if wide else "8-bit"
                print(
                    f"{sections:>9} {kind:>5} {size / 2**20:>6.1f} {cp.wall * 1e3:>7.1f} {flo.wall * 1e3:>8.1f} {lk.wall * 1e3:>7.1f}"
                    f" {st.wall * 1e3:>7.1f} | {st.wall / flo.wall:>9.2f} {st.wall / lk.wall:>8.2f} {gt.wall / st.wall:>7.2f} {ls.wall / st.wall:>8.2f} |"
                    f" {st.cpu / max(flo.cpu, 1e-4):>14.2f} {gt.cpu / max(st.cpu, 1e-4):>7.2f}"
                    f" {ls.cpu / max(st.cpu, 1e-4):>8.2f} |"
                    f" {mem(st.peak):>7.2f} {mem(gt.peak):>5.2f} {mem(ls.peak):>5.2f}",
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
                        imp = Runs()
                        for r in range(rounds):
                            run([cli, "import", "--dir", folder, csv], imp)
                        imports.append((notes, sections, kind, imp, st, mem(imp.peak)))
                shutil.rmtree(folder)
        if imports:
            print(f"{'import':>7} {'into':>8} {'text':>5} {'ms':>8} {'/set':>6} {'cpu /set':>8} {'mem':>6}")
            for notes, sections, kind, imp, st, m in imports:
                print(
                    f"{notes:>7} {sections:>8} {kind:>5} {imp.wall * 1e3:>8.1f}"
                    f" {imp.wall / st.wall:>6.2f} {imp.cpu / max(st.cpu, 1e-4):>8.2f} {m:>6.2f}"
                )
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
