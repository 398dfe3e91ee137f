#!/usr/bin/env python3
"""Truth-known accuracy benchmark: orvalis calls and kma on the same simulated reads.
Run through bench/accuracy/run, which installs the packages and builds orvalis first."""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_data  # noqa: E402
import score  # noqa: E402


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(cmd, err_path):
    """Runs cmd (standard error into err_path); returns (exit status, wall seconds, peak
    resident MB of the whole process)."""
    with open(err_path, "w") as err:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        with open(err_path) as f:
            log(f"failed ({p.returncode}): {' '.join(cmd)}\n" + "".join(f.readlines()[-5:]))
    return p.returncode, wall, usage.ru_maxrss / 1024


def simulate(data, reads_dir, samples, depth, mode, seed, threads):
    """ART reads of every sample genome, named as Illumina names them; returns the files of
    each sample."""
    os.makedirs(reads_dir, exist_ok=True)
    files = {}
    jobs = []
    for k, s in enumerate(samples):
        genome = os.path.join(data, "genomes", s + ".fa")
        prefix = os.path.join(reads_dir, s + "_art")
        art_seed = seed * 100000 + depth * 100 + k * 2 + (mode == "paired")
        cmd = ["art_illumina", "-ss", "HS25", "-i", genome, "-l", "150", "-f", str(depth), "-rs", str(art_seed),
               "-na", "-q", "-o", prefix]
        if mode == "paired":
            cmd[1:1] = ["-p", "-m", "300", "-s", "30"]
            names = [(prefix + "1.fq", os.path.join(reads_dir, s + "_R1.fastq")),
                     (prefix + "2.fq", os.path.join(reads_dir, s + "_R2.fastq"))]
        else:
            names = [(prefix + ".fq", os.path.join(reads_dir, s + ".fastq"))]
        files[s] = [b for _, b in names]
        if not all(os.path.exists(b) for _, b in names):
            jobs.append((cmd, names))

    def one(job):
        cmd, names = job
        if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise RuntimeError("art_illumina failed: " + " ".join(cmd))
        for a, b in names:
            os.replace(a, b)

    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(one, jobs))
    return files


def main(argv):
    ap = argparse.ArgumentParser(prog="bench/accuracy/run", description=__doc__)
    ap.add_argument("--quick", action="store_true", help="2 samples of 1 Mb, depth 20, paired, tree length 60")
    ap.add_argument("--work", default="/tmp/orvalis_accuracy", help="folder for data, reads and results")
    ap.add_argument("--tree-length", default=None, help="31, 60, any number, or both (31 and 60); default both (quick: 60)")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--depths", default=None, help="comma-separated; default 2,5,10,20,30 (quick: 20)")
    ap.add_argument("--modes", default=None, help="paired,single (quick: paired)")
    ap.add_argument("--samples", type=int, default=None, help="default 8 (quick: 2)")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--keep-reads", action="store_true", help="keep the reads of each depth (several GB in all)")
    ap.add_argument("--no-kma", action="store_true")
    ap.add_argument("--stop-if-hit", choices=["true", "false"], default="false",
                    help="orvalis run's --stop-if-hit (default false: every window of every read)")
    ap.add_argument("--repeat", type=int, default=1, help="time each tool this many times: min/median/max, the median in the table")
    ap.add_argument("--orvalis", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "orvalis"))
    a = ap.parse_args(argv)
    q = a.quick
    lengths = {"both": [31, 60], None: [60] if q else [31, 60]}.get(a.tree_length)
    if lengths is None:
        if not a.tree_length.isdigit() or int(a.tree_length) < 1:
            ap.error(f"--tree-length: a whole number from 1 or 'both', not '{a.tree_length}'")
        lengths = [int(a.tree_length)]
    depths = [int(d) for d in (a.depths or ("20" if q else "2,5,10,20,30")).split(",")]
    modes = (a.modes or ("paired" if q else "paired,single")).split(",")
    nsamples = a.samples or (2 if q else 8)
    orvalis = os.path.abspath(a.orvalis)
    work = os.path.abspath(a.work)
    data = os.path.join(work, f"data_seed{a.seed}_n{nsamples}{'_quick' if q else ''}")
    args = [data, "--seed", str(a.seed), "--samples", str(nsamples)]
    args += ["--min-mb", "1", "--max-mb", "1", "--quick"] if q else []
    # Made again whenever the generator or its arguments change.
    with open(make_data.__file__, "rb") as f:
        stamp = hashlib.sha256(f.read()).hexdigest() + " " + " ".join(args[1:]) + "\n"
    stamp_path = os.path.join(data, "done")
    if not os.path.exists(stamp_path) or open(stamp_path).read() != stamp:
        log(f"making panel and genomes in {data}")
        shutil.rmtree(data, ignore_errors=True)
        make_data.main(args)
        with open(stamp_path, "w") as f:
            f.write(stamp)
    panel = os.path.join(data, "panel.fa")
    truth = score.Truth(data)
    samples = sorted(truth.loci)
    report_help = subprocess.run([orvalis, "report", "--help"], capture_output=True, text=True).stdout
    report_takes_length = "--tree-length" in report_help
    rows, timings, failed = [], [], False
    kma_index_s = None
    if not a.no_kma:
        idx = os.path.join(data, "kma", "panel")
        os.makedirs(os.path.dirname(idx), exist_ok=True)
        _, kma_index_s, _ = timed(["kma", "index", "-i", panel, "-o", idx], idx + ".err")
    for mode in modes:
        for depth in depths:
            tag = f"{mode}_d{depth}"
            reads = os.path.join(work, "reads", tag)
            log(f"{tag}: simulating reads")
            files = simulate(data, reads, samples, depth, mode, a.seed, a.threads)
            runs = os.path.join(work, "runs", f"seed{a.seed}_n{nsamples}{'_quick' if q else ''}", tag)
            kma_wall = None
            kma_row = []
            spread = lambda xs: f"{min(xs):.2f}/{statistics.median(xs):.2f}/{max(xs):.2f} s" if len(xs) > 1 else f"{xs[0]:.2f} s"
            if not a.no_kma:
                kdir = os.path.join(runs, "kma")
                shutil.rmtree(kdir, ignore_errors=True)
                os.makedirs(kdir)
                log(f"{tag}: kma")
                walls, kma_peak, res = [], 0.0, {}
                for _ in range(a.repeat):
                    total = 0.0
                    for s in samples:
                        inp = ["-ipe"] + files[s] if mode == "paired" else ["-i"] + files[s]
                        out = os.path.join(kdir, s)
                        rc, w, m = timed(["kma"] + inp + ["-o", out, "-t_db", idx, "-t", str(a.threads)], out + ".err")
                        failed |= rc != 0
                        total += w
                        kma_peak = max(kma_peak, m)
                        res[s] = out + ".res"
                    walls.append(total)
                kma_wall = statistics.median(walls)
                common = dict(tree_length="-", depth=depth, mode=mode, wall_s=f"{kma_wall:.2f}",
                              peak_mb=f"{kma_peak:.0f}", x_kma="1.00")
                kma_row = [dict(tool="kma", **common, **score.score(truth, score.load_kma(res), typed=False)),
                           dict(tool="kma_90", **common, **score.score(truth, score.load_kma(res, 90, 90), typed=False))]
                timings.append(f"{tag}: kma {spread(walls)} over {len(samples)} samples (index {kma_index_s:.2f} s, once)")
            for length in lengths:
                res_dir = os.path.join(runs, f"orvalis_L{length}")
                log(f"{tag}: orvalis, tree length {length}")
                all_files = [f for s in samples for f in files[s]]
                run_walls, rep_walls, walls, peak = [], [], [], 0.0
                for _ in range(a.repeat):
                    shutil.rmtree(res_dir, ignore_errors=True)  # results are appended to, never replaced
                    os.makedirs(res_dir)
                    rc, run_s, run_mb = timed([orvalis, "run", "--db", panel, "--out", res_dir, "--stop-if-hit", a.stop_if_hit,
                                               "--tree-length", str(length), "--threads", str(a.threads), "--quiet"]
                                              + all_files, res_dir + ".run.err")
                    rep = [orvalis, "report", "--db", panel, res_dir]
                    if report_takes_length:
                        rep[2:2] = ["--tree-length", str(length)]
                    rc2, rep_s, rep_mb = timed(rep, res_dir + ".report.err") if rc == 0 else (1, 0.0, 0.0)
                    run_walls.append(run_s)
                    rep_walls.append(rep_s)
                    walls.append(run_s + rep_s)
                    peak = max(peak, run_mb, rep_mb)
                wall = statistics.median(walls)
                failed |= rc != 0 or rc2 != 0
                source, calls = score.load_orvalis(res_dir)
                fig = score.score(truth, calls) if source else {}
                rows.append(dict(tool=f"orvalis({source or 'failed'})", tree_length=length, depth=depth, mode=mode,
                                 wall_s=f"{wall:.2f}", peak_mb=f"{peak:.0f}",
                                 x_kma=f"{wall / kma_wall:.2f}" if kma_wall else "NA", **fig))
                timings.append(f"{tag}: orvalis tree length {length}: run {spread(run_walls)} + report {spread(rep_walls)}"
                               f" = {spread(walls)}" + (f", {wall / kma_wall:.2f} x kma's wall time" if kma_wall else ""))
            rows.extend(kma_row)
            if not a.keep_reads:
                shutil.rmtree(reads, ignore_errors=True)
    table = "\t".join(score.COLUMNS) + "\n" + "".join(score.row_text(r) + "\n" for r in rows)
    out = os.path.join(work, "accuracy_quick.tsv" if q else "accuracy.tsv")
    with open(out, "w") as f:
        f.write(table)
    print(table, end="")
    print(f"\n{a.threads} threads each, wall times as min/median/max of {a.repeat} runs; {len(samples)} samples, {sum(len(v) for v in truth.loci.values())} carried genes; "
          f"panel {len(truth.panel)} genes; table in {out}")
    for line in timings:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
