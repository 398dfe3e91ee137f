#!/usr/bin/env python3
"""The real set of the accuracy benchmark: ART reads of real genomes and of variants made
from them, orvalis and kma on the same reads, scored against the assemblies.
Run through `bench/accuracy/run --real`, which installs the packages and builds orvalis."""
import argparse
import bisect
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_data  # noqa: E402
import real_score  # noqa: E402

# TruSeq read-through: the adapter, then the index and the flow cell primer.
ADAPTER = {1: "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACATCACGATCTCGTATGCCGTCTTCTGCTTGAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
           2: "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTAGATCTCGGTGGTCGCCGTATCATTAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}
READ_LENGTH = 150
CONTAMINANT_SHARE = 0.5


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(cmd, err_path):
    with open(err_path, "w") as err:
        t0 = time.monotonic()
        rc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=err).returncode
        wall = time.monotonic() - t0
    if rc != 0:
        log(f"failed ({rc}): {' '.join(cmd)}\n" + "".join(open(err_path).readlines()[-5:]))
    return rc, wall


def art(genome, prefix, depth, seed):
    """Paired ART reads with their SAM (where each read came from)."""
    cmd = ["art_illumina", "-ss", "HS25", "-l", str(READ_LENGTH), "-p", "-m", "300", "-s", "30", "-f", f"{depth:g}",
           "-rs", str(seed), "-sam", "-na", "-q", "-i", genome, "-o", prefix]
    if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        raise RuntimeError("art_illumina failed: " + " ".join(cmd))
    return prefix + "1.fq", prefix + "2.fq", prefix + ".sam"


def count_reads(sam, loci, lengths=(1, 31, 60)):
    """Per locus, the reads (each mate) whose origin overlaps it by at least n letters."""
    by_contig = {}
    for l in loci:
        for g in l["regions"]:
            by_contig.setdefault(g["contig"], []).append(dict(g, locus=l["locus"]))
    for v in by_contig.values():
        v.sort(key=lambda l: l["start"])
    starts = {c: [l["start"] for l in v] for c, v in by_contig.items()}
    out = {l["locus"]: {str(n): 0 for n in lengths} for l in loci}
    span = re.compile(r"(\d+)([MIDNSHP=X])")
    with open(sam) as f:
        for line in f:
            if line.startswith("@"):
                continue
            fields = line.split("\t", 6)
            contig = fields[2]
            if contig not in by_contig:
                continue
            a = int(fields[3]) - 1
            b = a + sum(int(n) for n, op in span.findall(fields[5]) if op in "MDN=X")
            ls = by_contig[contig]
            k = bisect.bisect_left(starts[contig], b)
            for l in ls[max(0, k - 8):k]:
                over = min(b, l["end"]) - max(a, l["start"])
                for n in lengths:
                    if over >= n:
                        out[l["locus"]][str(n)] += 1
    return out


def dirty(r1, r2, seed):
    """Adapter read-through on some pairs (short inserts) and low-quality tails on some reads."""
    r = random.Random(seed)
    tmp1, tmp2 = r1 + ".tmp", r2 + ".tmp"
    with open(r1) as a, open(r2) as b, open(tmp1, "w") as oa, open(tmp2, "w") as ob:
        while True:
            ra = [a.readline() for _ in range(4)]
            rb = [b.readline() for _ in range(4)]
            if not ra[0]:
                break
            recs = [[x.rstrip("\n") for x in ra], [x.rstrip("\n") for x in rb]]
            u = r.random()
            if u < 0.08:  # an insert shorter than the read: both mates run into the adapter
                k = r.randint(40, READ_LENGTH - 10)
                for m, rec in enumerate(recs, 1):
                    rec[1] = rec[1][:k] + ADAPTER[m][:READ_LENGTH - k]
            elif u < 0.25:  # one mate's tail at quality 2, a quarter of its letters wrong
                rec = recs[r.randint(0, 1)]
                t = r.randint(10, 40)
                tail = [r.choice("ACGT") if r.random() < 0.25 else ch for ch in rec[1][-t:]]
                rec[1] = rec[1][:-t] + "".join(tail)
                rec[3] = rec[3][:-t] + "#" * t
            oa.write("\n".join(recs[0]) + "\n")
            ob.write("\n".join(recs[1]) + "\n")
    os.replace(tmp1, r1)
    os.replace(tmp2, r2)


def simulate(data, recipe, sample, loci, depth, reads_dir, seed):
    """sample_R1.fastq and sample_R2.fastq of one depth, and the reads simulated per locus."""
    r1, r2 = os.path.join(reads_dir, sample + "_R1.fastq"), os.path.join(reads_dir, sample + "_R2.fastq")
    counts = {}
    parts = []
    shares = recipe.get("depth_shares", [1.0] * len(recipe["genomes"]))
    base = int(hashlib.sha256(f"{seed}/{sample}/{depth}".encode()).hexdigest()[:6], 16)
    for k, (g, share) in enumerate(zip(recipe["genomes"], shares)):
        prefix = os.path.join(reads_dir, f"{sample}.{k}_")
        f1, f2, sam = art(os.path.join(data, "genomes", g + ".fa"), prefix, depth * share, base + k)
        mine = [dict(l, regions=[x for x in l["regions"] if x["genome"] == g]) for l in loci]
        for locus, n in count_reads(sam, mine).items():
            sums = counts.setdefault(locus, {})
            for key, v in n.items():
                sums[key] = sums.get(key, 0) + v
        os.remove(sam)
        parts.append((f1, f2))
    if recipe.get("dirty"):
        prefix = os.path.join(reads_dir, f"{sample}.c_")
        f1, f2, sam = art(os.path.join(data, "contaminant.fa"), prefix, depth * CONTAMINANT_SHARE, base + 99)
        os.remove(sam)
        parts.append((f1, f2))
    for out, k in ((r1, 0), (r2, 1)):
        with open(out, "wb") as o:
            for p in parts:
                with open(p[k], "rb") as f:
                    shutil.copyfileobj(f, o)
    for p in parts:
        for f in p:
            os.remove(f)
    if recipe.get("dirty"):
        dirty(r1, r2, base + 7)
    return [r1, r2], counts


def main(argv):
    ap = argparse.ArgumentParser(prog="bench/accuracy/run --real", description=__doc__)
    ap.add_argument("--quick", action="store_true", help="one genome (and its variants), 10x and 30x, tree length 60")
    ap.add_argument("--work", default="/tmp/orvalis_accuracy_real")
    ap.add_argument("--tree-length", default=None, help="31, 60, a number, or both (default both; quick: 60)")
    ap.add_argument("--depths", default=None, help="default 2,5,10,20,30 (quick: 10,30)")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--no-kma", action="store_true")
    ap.add_argument("--keep-reads", action="store_true")
    ap.add_argument("--keep-results", action="store_true",
                    help="keep each raw file's result and evidence files (about 1 GB per depth); the report's files stay")
    ap.add_argument("--label", default="orvalis", help="the tool's name in the table (to tell two builds apart)")
    ap.add_argument("--orvalis", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "orvalis"))
    a = ap.parse_args(argv)
    q = a.quick
    lengths = {"both": [31, 60], None: [60] if q else [31, 60]}.get(a.tree_length)
    if lengths is None:
        if not a.tree_length.isdigit() or int(a.tree_length) < 1:
            ap.error(f"--tree-length: a whole number from 1 or 'both', not '{a.tree_length}'")
        lengths = [int(a.tree_length)]
    depths = [int(d) for d in (a.depths or ("10,30" if q else "2,5,10,20,30")).split(",")]
    orvalis = os.path.abspath(a.orvalis)
    work = os.path.abspath(a.work)
    genomes = "HS11286" if q else "HS11286,MGH78578"
    data = os.path.join(work, f"data_seed{a.seed}{'_quick' if q else ''}")
    with open(real_data.__file__, "rb") as f:
        stamp = hashlib.sha256(f.read()).hexdigest() + f" {a.seed} {genomes}\n"
    stamp_path = os.path.join(data, "done")
    if not os.path.exists(stamp_path) or open(stamp_path).read() != stamp:
        log(f"making the real set in {data}")
        shutil.rmtree(data, ignore_errors=True)
        real_data.main([data, "--seed", str(a.seed), "--genomes", genomes, "--pkgs", os.path.join(work, "pkgs")])
        with open(stamp_path, "w") as f:
            f.write(stamp)
    panel = os.path.join(data, "panel.fa")
    samples = json.load(open(os.path.join(data, "samples.json")))
    truth = real_score.Truth(data)
    names = sorted(samples)
    # `call --help` of a build without the command prints the general help and exits 0.
    helptext = subprocess.run([orvalis, "--help"], capture_output=True, text=True).stdout
    has_call = re.search(r"^call\b", helptext, re.M) is not None
    rows, notes, failed = [], [], False
    idx = os.path.join(data, "kma", "panel")
    if not a.no_kma and not os.path.exists(idx + ".name"):
        os.makedirs(os.path.dirname(idx), exist_ok=True)
        timed(["kma", "index", "-i", panel, "-o", idx], idx + ".err")
    for depth in depths:
        reads_dir = os.path.join(work, "reads", f"seed{a.seed}{'_quick' if q else ''}", f"d{depth}")
        os.makedirs(reads_dir, exist_ok=True)
        counts_path = os.path.join(reads_dir, "reads_per_locus.json")
        if not os.path.exists(counts_path):
            log(f"{depth}x: simulating reads")
            with concurrent.futures.ThreadPoolExecutor(max_workers=a.threads) as pool:
                jobs = {s: pool.submit(simulate, data, samples[s], s, truth.loci[s], depth, reads_dir, a.seed) for s in names}
                done = {s: j.result() for s, j in jobs.items()}
            with open(counts_path, "w") as f:
                json.dump({s: done[s][1] for s in names}, f)
        counts = json.load(open(counts_path))
        files = {s: [os.path.join(reads_dir, s + "_R1.fastq"), os.path.join(reads_dir, s + "_R2.fastq")] for s in names}
        runs = os.path.join(work, "runs", f"seed{a.seed}{'_quick' if q else ''}", f"d{depth}")
        kma_wall = None
        if not a.no_kma:
            kdir = os.path.join(runs, "kma")
            shutil.rmtree(kdir, ignore_errors=True)
            os.makedirs(kdir)
            log(f"{depth}x: kma")
            kma_wall, res = 0.0, {}
            for s in names:
                out = os.path.join(kdir, s)
                rc, w = timed(["kma", "-ipe"] + files[s] + ["-o", out, "-t_db", idx, "-t", str(a.threads), "-ef"],
                              out + ".err")
                failed |= rc != 0
                kma_wall += w
                res[s] = out + ".res"
            for tool, lo in (("kma", 0.0), ("kma_90", 90.0)):
                explain = []
                # kma counts a read that its alignment places on the template: compared with
                # the reads that overlap a locus by 31 letters or more.
                fig = real_score.score(truth, real_score.load_kma(res, lo, lo), 31, counts, explain)
                with open(os.path.join(kdir, tool + ".explain.tsv"), "w") as f:
                    f.writelines(line + "\n" for line in explain)
                for group, f in fig.items():
                    rows.append(dict(tool=tool, tree_length="-", depth=depth, group=group, wall_s=f"{kma_wall:.2f}",
                                     x_kma="1.00", **f))
        for length in lengths:
            res_dir = os.path.join(runs, f"{a.label}_L{length}")
            shutil.rmtree(res_dir, ignore_errors=True)
            os.makedirs(res_dir)
            log(f"{depth}x: {a.label}, tree length {length}")
            all_files = [f for s in names for f in files[s]]
            if has_call:
                rc, wall = timed([orvalis, "call", "--db", panel, "--out", res_dir, "--tree-length", str(length),
                                  "--threads", str(a.threads)] + all_files, res_dir + ".call.err")
            else:
                rc, wall = timed([orvalis, "run", "--db", panel, "--out", res_dir, "--stop-if-hit", "false",
                                  "--tree-length", str(length), "--threads", str(a.threads), "--quiet"] + all_files,
                                 res_dir + ".run.err")
                if rc == 0:
                    rc, w2 = timed([orvalis, "report", "--db", panel, "--tree-length", str(length), res_dir],
                                   res_dir + ".report.err")
                    wall += w2
            failed |= rc != 0
            path = os.path.join(res_dir, "orvalis_calls.tsv")
            calls = real_score.load_calls(path) if os.path.exists(path) else {}
            explain = []
            fig = real_score.score(truth, calls, length, counts, explain)
            with open(res_dir + ".explain.tsv", "w") as f:
                f.writelines(line + "\n" for line in explain)
            for group, f in fig.items():
                rows.append(dict(tool=a.label, tree_length=length, depth=depth, group=group, wall_s=f"{wall:.2f}",
                                 x_kma=f"{wall / kma_wall:.2f}" if kma_wall else "NA", **f))
            if not a.keep_results:
                for name in os.listdir(res_dir):
                    if name.endswith(".fastq.txt") or name.endswith(".evidence.tsv"):
                        os.remove(os.path.join(res_dir, name))
            notes.append(f"{depth}x tree length {length}: {'call' if has_call else 'run + report'} {wall:.2f} s"
                         + (f", kma {kma_wall:.2f} s over {len(names)} samples" if kma_wall else ""))
        if not a.keep_reads:
            for s in names:
                for f in files[s]:
                    os.remove(f)
            os.remove(counts_path)
    table = "\t".join(real_score.COLUMNS) + "\n" + "".join(real_score.row_text(r) + "\n" for r in rows)
    stem = os.path.join(work, f"accuracy_real{'_quick' if q else ''}{'' if a.label == 'orvalis' else '_' + a.label}")
    with open(stem + ".tsv", "w") as f:
        f.write(table)
    with open(stem + ".md", "w") as f:
        f.write(summary(rows, names, truth, a.threads, notes))
    print(table, end="")
    print(f"\ntable in {stem}.tsv, summary in {stem}.md")
    return 1 if failed else 0


def summary(rows, names, truth, threads, notes):
    """The markdown summary: per tool, tree length and depth, the headline figure of each
    group (real_score.py says what each means)."""
    cols = [("all", "found"), ("all", "named"), ("all", "precision"), ("exact", "exact_rate"),
            ("exact", "exact_as_variant"), ("exact", "uncertain"), ("all", "variant_as_exact"), ("truncated", "partial_rate"),
            ("truncated", "range_ok"), ("novel", "edits_named"), ("novel", "identity_ok"), ("near", "edits_named"),
            ("divergent", "found"), ("divergent", "named"), ("dirty", "found"), ("dirty", "exact_rate"), ("all", "third_exact"), ("mix", "named"),
            ("mix", "abundance_ok"), ("exact", "reads_ok"), ("all", "extra_rows"), ("all", "calls"), ("all", "wall_s")]
    loci = {k: 0 for k in real_score.GROUPS}
    for s, ls in truth.loci.items():
        for l in ls:
            for k in ["all", l["kind"]] + (["multicopy"] if l["multicopy"] else []) + (["mix"] if s == "mix" else []) \
                    + (["dirty"] if s in truth.dirty else []):
                loci[k] += 1
    lines = [f"Samples: {', '.join(names)}; loci: " + ", ".join(f"{k} {n}" for k, n in loci.items() if n)
             + f"; {threads} threads.", "",
             "| tool | L | depth | " + " | ".join(f"{g} {c}" for g, c in cols) + " |", "|" + "---|" * (len(cols) + 3)]
    by = {(r["tool"], str(r["tree_length"]), r["depth"], r["group"]): r for r in rows}
    for tool, length, depth in sorted({(r["tool"], str(r["tree_length"]), r["depth"]) for r in rows}):
        lines.append(f"| {tool} | {length} | {depth} | " + " | ".join(
            str(by.get((tool, length, depth, g), {}).get(c, "NA")) for g, c in cols) + " |")
    lines += ["", "Times: whole processes, all samples of one depth."] + [f"- {n}" for n in notes]
    return "\n".join(lines) + "\n"

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
