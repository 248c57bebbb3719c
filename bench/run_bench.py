#!/usr/bin/env python3
"""The benchmark of pack and unpack beside the usual compressors, all measured in one run.

Usage: run_bench.py PACK UNPACK CORPUS_DIR WORK_DIR

Every tool runs as a process of its own on files on disk; each command runs REPEAT times
(environment, default 3) and its shortest wall time counts, peak memory from /usr/bin/time.
pack runs as the real program on its own command line, with PACK_THREADS=1 and with all
cores. Prints, in order: the machine; every file with every tool (ratio, MB/s, time as a
multiple of gzip -9's); totals per group of files; the goal figures (one thread against
gzip -6 on the real files, run-heavy files against gzip -9, all threads against one on
every file, the thread curve against pigz's on a 120 MB file (its counts measured in
rounds, each speed-up the median of the rounds' own against their one-thread runs), a folder packed
into one packed file and into one packed file per source, memory per worker); and unpack -t
and restore against gzip -d and libdeflate-gunzip.
"""
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

REPEAT = int(os.environ.get("REPEAT", "3"))
CORES = os.cpu_count() or 1

REAL = ["text_english.txt", "text_words.txt", "src_headers.h", "bin_gdb.elf", "struct_xml.xml",
        "struct_json.json", "struct_html.html", "compressed_gz.bin"]
RUN_HEAVY = ["adv_runs_one.bin", "adv_runs_mixed.bin", "adv_sparse.bin"]


def make_run_heavy(folder):
    """Run-heavy files the shared corpus lacks, made from fixed seeds."""
    os.makedirs(folder, exist_ok=True)
    r = random.Random(20261220)
    mib = 1 << 20
    path = os.path.join(folder, "adv_runs_one.bin")
    if not os.path.exists(path):
        b = bytearray()
        while len(b) < 4 * mib:  # runs of one byte value, one other byte every 200-400
            b += b"a" * r.randint(200, 400)
            b.append(r.randrange(256))
        open(path, "wb").write(b[:4 * mib])
    path = os.path.join(folder, "adv_runs_mixed.bin")
    if not os.path.exists(path):
        b = bytearray()
        while len(b) < 4 * mib:  # runs of four values, 100-600 long, broken by 1-2 bytes
            b += bytes([r.choice(b"a\x00 \xff")]) * r.randint(100, 600)
            b += bytes(r.randrange(256) for _ in range(r.randint(1, 2)))
        open(path, "wb").write(b[:4 * mib])
    path = os.path.join(folder, "adv_sparse.bin")
    if not os.path.exists(path):
        b = bytearray(8 * mib)  # a sparse file: zeros, a non-zero byte every 500-5000
        i = r.randint(500, 5000)
        while i < len(b):
            b[i] = r.randint(1, 255)
            i += r.randint(500, 5000)
        open(path, "wb").write(b)


def run(command, env=None, scratch="/tmp", times=None):
    """Shortest wall time of REPEAT runs (or times) of a shell command, and its peak memory
    in MB. The disk is synced before each run, outside its time: pack makes its output
    durable, and without the sync its syncs would also wait for what the run before it (a
    tool that leaves its output to the page cache, or an earlier part of the benchmark) left
    to be written."""
    report = os.path.join(scratch, "time.txt")
    best = None
    peak = 0.0
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    for _ in range(REPEAT if times is None else times):
        os.sync()
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, "sh", "-c", command],
                                env=full_env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - start
        if status != 0:
            print(f"  failed: {command}", file=sys.stderr)
        try:
            peak = max(peak, float(open(report).read().split()[-1]) / 1024)
        except (OSError, ValueError, IndexError):
            pass
        best = seconds if best is None else min(best, seconds)
    return best, peak


def drives(source_dir, out_dir):
    return {"KURV_DRIVES": f"C=/,D={source_dir},E={out_dir}"}


class Bench:
    def __init__(self, pack, unpack, corpus, work):
        self.pack = pack
        self.unpack = unpack
        self.corpus = corpus
        self.work = work
        self.scratch = os.path.join(work, "scratch")
        os.makedirs(self.scratch, exist_ok=True)
        self.out = os.path.join(self.scratch, "out.bin")
        self.results = {}  # (file, tool) -> (seconds, out bytes, peak MB)

    def tools(self):
        s = self.out
        pak = os.path.join(self.scratch, "OUT.PAK")
        t = [("gzip -9", "gzip -9 -c {in} > " + s, s, None),
             ("gzip -6", "gzip -6 -c {in} > " + s, s, None),
             ("pigz", "pigz -c {in} > " + s, s, None),
             ("libdeflate -6", "libdeflate-gzip -6 -c {in} > " + s, s, None),
             ("libdeflate -9", "libdeflate-gzip -9 -c {in} > " + s, s, None),
             ("libdeflate -12", "libdeflate-gzip -12 -c {in} > " + s, s, None),
             ("zstd -3", "zstd -q -3 -T1 -c {in} > " + s, s, None),
             ("xz -6", "xz -6 -T1 -c {in} > " + s, s, None)]
        for threads in (1, CORES):
            t.append((f"pack T{threads}", f"rm -f {pak}; {self.pack} 'D:\\{{name}}' 'E:\\OUT.PAK'",
                      pak, {"PACK_THREADS": str(threads)}))
        return t

    def measure_file(self, folder, name):
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        for tool, command, output, env in self.tools():
            e = dict(drives(folder, self.scratch))
            if env:
                e.update(env)
            seconds, peak = run(command.replace("{in}", path).replace("{name}", name), e,
                                self.scratch, 1 if tool == "xz -6" else None)
            self.results[(name, tool)] = (seconds, os.path.getsize(output), peak, size)

    def row(self, label, tool, size, out, seconds, gzip9):
        ratio = f"{out / size:7.3f}" if out else "      -"
        print(f"{label:22} {tool:15} {ratio} {size / seconds / 1e6:9.1f} {seconds / gzip9:8.2f}")

    def file_table(self, groups):
        print(f"{'file':22} {'tool':15} {'ratio':>7} {'MB/s':>9} {'x gzip-9':>8}")
        for group, folder, names in groups:
            for name in names:
                self.measure_file(folder, name)
                gzip9 = self.results[(name, "gzip -9")][0]
                for tool, *_ in self.tools():
                    seconds, out, _, size = self.results[(name, tool)]
                    self.row(name, tool, size, out, seconds, gzip9)
        print()
        for group, folder, names in groups:
            gzip9 = sum(self.results[(n, "gzip -9")][0] for n in names)
            for tool, *_ in self.tools():
                size = sum(self.results[(n, tool)][3] for n in names)
                out = sum(self.results[(n, tool)][1] for n in names)
                seconds = sum(self.results[(n, tool)][0] for n in names)
                self.row(f"TOTAL {group}", tool, size, out, seconds, gzip9)
        print()

    def total(self, names, tool):
        return sum(self.results[(n, tool)][0] for n in names)

    def goals(self, run_heavy_folder):
        all_threads = f"pack T{CORES}"
        print("goals")
        t1 = self.total(REAL, "pack T1")
        g6 = self.total(REAL, "gzip -6")
        size = sum(self.results[(n, "pack T1")][3] for n in REAL)
        print(f"1. one thread, real files: {t1 / g6:.2f} x gzip -6's time "
              f"({size / t1 / 1e6:.1f} MB/s; target <= 0.65)")
        for n in RUN_HEAVY:
            ratio = self.results[(n, "pack T1")][0] / self.results[(n, "gzip -9")][0]
            print(f"2. one thread, {n}: {ratio:.2f} x gzip -9's time (target <= 1.0)")
        worst = max((self.results[(n, all_threads)][0] / self.results[(n, "pack T1")][0], n)
                    for (n, tool) in self.results if tool == "pack T1")
        print(f"3. all threads against one, slowest file: {worst[0]:.2f} x one thread's time "
              f"on {worst[1]} (target <= 1.0 within noise)")
        for (n, tool) in sorted(self.results):
            if tool == "pack T1":
                ratio = self.results[(n, all_threads)][0] / self.results[(n, tool)][0]
                print(f"   {n:22} {ratio:5.2f}")

    def thread_curve(self, big):
        size = os.path.getsize(big)
        folder, name = os.path.split(big)
        pak = os.path.join(self.scratch, "OUT.PAK")
        counts = sorted({1, 2, 4, 8, CORES} | set(range(1, CORES + 1, max(1, CORES // 4))))
        counts = [c for c in counts if c <= CORES]
        print(f"\n4. thread curve on {name} ({size / 1e6:.0f} MB): speed-up of pack and pigz")
        print(f"{'threads':>8} {'pack MB/s':>10} {'pack':>6} {'pigz MB/s':>10} {'pigz':>6} "
              f"{'pack/pigz':>10} {'peak MB':>8}")
        # The counts are measured in rounds, every count of both tools once per round: this
        # machine's speed drifts over minutes, and a count measured only while it was slow
        # would bend the curve. The speeds shown are each count's shortest time. A speed-up
        # is a ratio of two times, so it is taken within each round, against that round's
        # own one-thread run a few seconds before, and the curve shows the median of the
        # rounds: the shortest times of two counts may come from minutes of different speed,
        # and one fast minute for the one-thread run would lower every speed-up after it.
        times = {}
        peaks = {}
        for _ in range(REPEAT):
            for c in counts:
                p, peak = run(f"rm -f {pak}; {self.pack} 'D:\\{name}' 'E:\\OUT.PAK'",
                              dict(drives(folder, self.scratch), PACK_THREADS=str(c)),
                              self.scratch, 1)
                g, _ = run(f"pigz -p {c} -c {big} > {self.out}", None, self.scratch, 1)
                times.setdefault(("pack", c), []).append(p)
                times.setdefault(("pigz", c), []).append(g)
                peaks[c] = max(peak, peaks.get(c, 0.0))

        def speed_ups(tool, c):
            return [one / t for one, t in zip(times[(tool, 1)], times[(tool, c)])]

        for c in counts:
            p, g = min(times[("pack", c)]), min(times[("pigz", c)])
            sp, sg = speed_ups("pack", c), speed_ups("pigz", c)
            against = statistics.median(a / b for a, b in zip(sp, sg))
            print(f"{c:8} {size / p / 1e6:10.1f} {statistics.median(sp):6.2f} "
                  f"{size / g / 1e6:10.1f} {statistics.median(sg):6.2f} "
                  f"{against:10.2f} {peaks[c]:8.1f}")
        print(f"   MB/s from each count's shortest time; speed-ups (and pack/pigz) the median of "
              f"the {REPEAT} rounds' own")
        print("   target: pack/pigz >= 0.95 at every count")
        per_worker = (peaks[CORES] - peaks[1]) / CORES
        print(f"\n8. memory: {peaks[1]:.1f} MB with one thread, {per_worker:.1f} MB more per "
              f"worker with {CORES} (target <= 8 MB per worker)")

    def folders(self, folder):
        names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
        size = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        print(f"\n5. a folder of {len(names)} files ({size / 1e6:.0f} MB)")
        each = os.path.join(self.scratch, "each")
        for label, command in (
                ("into one packed file", f"rm -f {self.scratch}/ALL.PAK; {self.pack} 'D:\\*.*' 'E:\\ALL.PAK'"),
                ("one packed file per source", f"rm -rf {each}; mkdir -p {each}; {self.pack} 'D:\\*.*' 'E:\\each\\'")):
            times = {}
            for c in (1, CORES):
                times[c], _ = run(command, dict(drives(folder, self.scratch), PACK_THREADS=str(c)),
                                  self.scratch)
            speedup = times[1] / times[CORES]
            print(f"   {label:28} one thread {size / times[1] / 1e6:6.1f} MB/s, {CORES} threads "
                  f"{size / times[CORES] / 1e6:6.1f} MB/s: speed-up {speedup:.2f} = "
                  f"{speedup / CORES:.2f} x the cores (target >= 0.45)")

    def unpack_table(self, groups):
        print("\nunpack against gzip -d and libdeflate-gunzip (time as a multiple of gzip -d's)")
        print(f"{'file':22} {'tool':18} {'MB/s':>9} {'x gzip -d':>9}")
        totals = {}
        restored = os.path.join(self.scratch, "restored")
        for group, folder, names in groups:
            for name in names:
                path = os.path.join(folder, name)
                size = os.path.getsize(path)
                gz = os.path.join(self.scratch, "in.gz")
                subprocess.run(f"gzip -6 -c {path} > {gz}", shell=True, check=True)
                pak = os.path.join(self.scratch, "IN.PAK")
                subprocess.run(f"rm -f {pak}; {self.pack} 'D:\\{name}' 'E:\\IN.PAK'", shell=True,
                               env=dict(os.environ, **drives(folder, self.scratch)), check=True,
                               stdout=subprocess.DEVNULL)
                rows = [("gzip -d", f"gzip -d -c {gz} > {self.out}"),
                        ("libdeflate-gunzip", f"libdeflate-gunzip -c {gz} > {self.out}"),
                        ("unpack -t", f"{self.unpack} -t {pak}"),
                        ("unpack restore", f"rm -rf {restored}; {self.unpack} -d {restored} -o {pak}")]
                base = None
                for tool, command in rows:
                    seconds, _ = run(command, None, self.scratch)
                    base = base or seconds
                    print(f"{name:22} {tool:18} {size / seconds / 1e6:9.1f} {seconds / base:9.2f}")
                    t = totals.setdefault((group, tool), [0.0, 0])
                    t[0] += seconds
                    t[1] += size
        for group, _, _ in groups:
            base = totals[(group, "gzip -d")][0]
            for tool in ("gzip -d", "libdeflate-gunzip", "unpack -t", "unpack restore"):
                seconds, size = totals[(group, tool)]
                print(f"{'TOTAL ' + group:22} {tool:18} {size / seconds / 1e6:9.1f} "
                      f"{seconds / base:9.2f}")


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    pack, unpack, corpus, work = sys.argv[1:]
    extra = os.path.join(work, "run-heavy")
    make_run_heavy(extra)
    big = os.path.join(work, "real_120mb.bin")
    if not os.path.exists(big):
        with open(big, "wb") as out:
            left = 120_000_000
            while left > 0:
                for n in REAL:
                    data = open(os.path.join(corpus, n), "rb").read()[:left]
                    out.write(data)
                    left -= len(data)
                    if left <= 0:
                        break
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    print(f"date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"machine: {platform.node()}, {cpu}, {CORES} cores used, load before the run "
          f"{os.getloadavg()[0]:.1f}; each figure the shortest of {REPEAT} runs (xz -6: one)")
    print()
    bench = Bench(pack, unpack, corpus, work)
    adversarial = sorted(n for n in os.listdir(corpus) if n.startswith("adv_"))
    groups = [("real", corpus, REAL), ("adversarial", corpus, adversarial),
              ("run-heavy", extra, RUN_HEAVY)]
    bench.file_table(groups)
    bench.goals(extra)
    bench.thread_curve(big)
    bench.folders(corpus)
    bench.unpack_table(groups[:1] + groups[2:])
    shutil.rmtree(bench.scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
