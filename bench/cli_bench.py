#!/usr/bin/env python3
"""brimtick-cli as a user runs it, on notes files of growing size.

Times are the best of a few rounds: on a shared machine other load only
ever adds to a run. For each size and each encoding (8-bit, UTF-16LE) it times set, get and list
against the I/O floor that any safe replace pays: copy the file through one
reused buffer of 1 MB (as dd does) to a new file in the folder, fsync,
rename, fsync the folder. The floor is a program of its own (io_floor
--buffer), started the same way as brimtick-cli, so that both pay for a
process. Beside it, the same copy made by the kernel (io_floor --kernel),
as a set copies what it need not look at: where the kernel shares the
file's blocks it is far below the floor; where it copies them, it costs
what the floor does, and a set cannot go below it by the work it adds.
Beside both, the floor as the issue that set the aims measured it: dd
bs=4M conv=fsync to a new file, then mv over the old one (one shell
starting both); its buffer of 4 MB passes the processor's cache, so it
costs more than io_floor's of 1 MB, and it syncs no folder.
Imports of 1,000 notes into 10,000 sections and 10,000 into 100,000 are
timed against one set on the same file (set cpu: its user and system time,
which other load on the machine does not stretch). Peak memory is the
process's peak resident size, in MB. The aims are printed last, each with
whether it is met.

Usage: bench/cli_bench.py [BUILD_DIR] [--sizes 1000,10000,...] [--rounds N]
"""

import argparse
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
            " which that load stretches less;\nfloor: io_floor --buffer, a copy through one reused"
            " buffer, a process like set;\nkernel: io_floor --kernel, the same copy made by the kernel"
            " (copy_file_range), as set copies what it need not look at;\n"
            "dd: dd bs=4M conv=fsync, then mv, as the issue that set the aims measured the floor;\n"
            "peak: the process's peak resident size"
        )
        print(
            f"{'sections':>9} {'text':>5} {'MB':>6} {'floor ms':>8} {'kernel':>6} {'dd':>6} {'set ms':>7} | {'set/floor':>9} {'set/dd':>6}"
            f" {'get/set':>7} {'list/set':>8} | {'cpu: set/floor':>14} {'get/set':>7} {'list/set':>8}"
            f" | {'peak MB set':>11} {'get':>5} {'list':>5}"
        )
        imports = []
        aims = []

        def aim(text, value, limit):
            aims.append((text, value, limit))
        for sections in sizes:
            text = notes_text(sections)
            rounds = opts.rounds or (7 if sections < 1000000 else 5)
            for wide in (False, True):
                folder = os.path.join(work, f"n{sections}{'w' if wide else ''}")
                os.mkdir(folder)
                path = os.path.join(folder, "notes.pnid")
                with open(path, "wb") as f:
                    f.write(encoded(text, wide))
                    # On the disk, as a user's file is: one whose blocks the
                    # system has not yet placed costs nothing to drop, and the
                    # first replace of it, the floor's, was a third cheaper.
                    f.flush()
                    os.fsync(f.fileno())
                size = os.path.getsize(path)
                middle = f"note-{sections // 2:07d}"
                mb = lambda peak: peak / 2**20
                # Floor and set in turn, round after round: the disk's fsync
                # time drifts, and both see the same drift.
                flo, krn, ddf, st, gt, ls = Runs(), Runs(), Runs(), Runs(), Runs(), Runs()
                for r in range(rounds):
                    run([io_floor, "--buffer", path], flo)
                    run([io_floor, "--kernel", path], krn)
                    run(["sh", "-c", 'dd if="$1" of="$1.dd" bs=4M conv=fsync status=none'
                         ' && exec mv "$1.dd" "$1"', "sh", path], ddf)
                    run([cli, "set", "--dir", folder, "--id", middle, f"2011-01-0{r % 9 + 1} 10:00:00"], st)
                for r in range(rounds):
                    run([cli, "get", "--dir", folder, middle], gt)
                    run([cli, "list", "--dir", folder], ls)
                kind = "utf16" if wide else "8-bit"
                print(
                    f"{sections:>9} {kind:>5} {size / 2**20:>6.1f} {flo.wall * 1e3:>8.1f}"
                    f" {krn.wall * 1e3:>6.1f} {ddf.wall * 1e3:>6.1f} {st.wall * 1e3:>7.1f} | {st.wall / flo.wall:>9.2f}"
                    f" {st.wall / ddf.wall:>6.2f} {gt.wall / st.wall:>7.2f} {ls.wall / st.wall:>8.2f} |"
                    f" {st.cpu / max(flo.cpu, 1e-4):>14.2f} {gt.cpu / max(st.cpu, 1e-4):>7.2f}"
                    f" {ls.cpu / max(st.cpu, 1e-4):>8.2f} |"
                    f" {mb(st.peak):>11.1f} {mb(gt.peak):>5.1f} {mb(ls.peak):>5.1f}",
                    flush=True,
                )
                where = f"{sections} sections, {kind}"
                limit = 1.0 if sections >= 100000 else 1.2
                aim(f"set <= {limit}x floor ({where})", st.wall / flo.wall, limit)
                aim(f"set <= {limit}x dd floor ({where})", st.wall / ddf.wall, limit)
                aim(f"get <= 1.0x set ({where})", gt.wall / st.wall, 1.0)
                aim(f"list <= 1.0x set ({where})", ls.wall / st.wall, 1.0)
                for what, runs in (("set", st), ("get", gt), ("list", ls)):
                    aim(f"{what} peak <= 16 MB ({where})", mb(runs.peak), 16.0)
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
                        imports.append((notes, sections, kind, imp, st, mb(imp.peak)))
                        if notes == 10000:
                            aim(f"import of {notes} <= 1.3x set ({where})", imp.wall / st.wall, 1.3)
                shutil.rmtree(folder)
        if imports:
            print(f"{'import':>7} {'into':>8} {'text':>5} {'ms':>8} {'/set':>6} {'cpu /set':>8} {'peak MB':>7}")
            for notes, sections, kind, imp, st, m in imports:
                print(
                    f"{notes:>7} {sections:>8} {kind:>5} {imp.wall * 1e3:>8.1f}"
                    f" {imp.wall / st.wall:>6.2f} {imp.cpu / max(st.cpu, 1e-4):>8.2f} {m:>7.1f}"
                )
        print("aims:")
        for text, value, limit in aims:
            print(f"  {'met    ' if value <= limit else 'NOT met'} {text}: {value:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
