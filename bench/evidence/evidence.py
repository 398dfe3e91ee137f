"""Paired runs of `orvalis run` with and without read evidence (see README.md here)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys


def shv1_reads(db, work):
    """85,000 HS25 reads of 150 letters from CARD's SHV-1 (ART, fixed seed)."""
    raw = os.path.join(work, "shv_raw")
    reads = os.path.join(raw, "shv1.fastq")
    if os.path.exists(reads):
        return raw
    if shutil.which("art_illumina") is None:
        sys.exit("evidence: art_illumina not found (Debian: art-nextgen-simulation-tools)")
    os.makedirs(raw, exist_ok=True)
    fasta = os.path.join(work, "shv1.fasta")
    keep = False
    with open(db) as f, open(fasta, "w") as out:
        for line in f:
            if line.startswith(">"):
                keep = line.rstrip("\n").endswith("__SHV-1__1539")
            if keep:
                out.write(line)
    prefix = os.path.join(work, "shv1_")
    subprocess.run(["art_illumina", "-ss", "HS25", "-i", fasta, "-l", "150", "-f", "17000",
                    "-rs", "31", "-o", prefix, "-na", "-q"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(prefix + ".fq", reads)
    return raw


def timed(cmd, out):
    """Wall, processor seconds and peak MiB of one whole process (/usr/bin/time)."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    tfile = out + ".time"
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", tfile] + cmd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(tfile) as f:
        wall, user, sys_, peak = f.read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(peak) / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvalis", required=True)
    ap.add_argument("--work", default="/tmp/orvalis_evidence_bench")
    ap.add_argument("--data", default=os.environ.get("BENCH_DATA", "bench/data"))
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--tree-length", type=int, default=31)
    ap.add_argument("--cases", default="real,shv")
    a = ap.parse_args()
    db = os.path.join(a.data, "db", "card.fasta")
    if not os.path.exists(db):
        sys.exit(f"evidence: {db} not found (make the benchmark data first, or --data DIR)")
    os.makedirs(a.work, exist_ok=True)
    cases = []
    for c in a.cases.split(","):
        if c == "real":
            cases.append(("real: the two genomes' reads", os.path.join(a.data, "reads")))
        elif c == "shv":
            cases.append(("worst case: 85,000 SHV-1 reads", shv1_reads(db, a.work)))
        else:
            sys.exit(f"evidence: unknown case '{c}' (real, shv)")
    print(f"tree length {a.tree_length}, {a.threads} threads, {a.pairs} pairs, "
          f"load {os.getloadavg()[0]:.1f}")
    for label, raw in cases:
        base = [a.orvalis, "run", "--db", db, "--raw", raw, "--tree-length",
                str(a.tree_length), "--stop-if-hit", "false", "--threads", str(a.threads),
                "--quiet"]
        with_ev, without = [], []
        for _ in range(a.pairs):  # A B A B ...: the ratio is taken pair by pair
            with_ev.append(timed(base + ["--out", os.path.join(a.work, "a")],
                                 os.path.join(a.work, "a")))
            without.append(timed(base + ["--out", os.path.join(a.work, "b"), "--no-read-evidence"],
                                 os.path.join(a.work, "b")))
        med = statistics.median
        wall = med(x[0] / y[0] for x, y in zip(with_ev, without))
        cpu = med(x[1] / y[1] for x, y in zip(with_ev, without))
        print(f"{label}\n  with evidence: wall {med(x[0] for x in with_ev):.2f} s, "
              f"processor {med(x[1] for x in with_ev):.2f} s, peak {med(x[2] for x in with_ev):.0f} MiB"
              f"\n  without:       wall {med(x[0] for x in without):.2f} s, "
              f"processor {med(x[1] for x in without):.2f} s, peak {med(x[2] for x in without):.0f} MiB"
              f"\n  with / without (median of pairs): wall {wall:.3f}, processor {cpu:.3f}"
              f"  (target: at most 1.15)")
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
