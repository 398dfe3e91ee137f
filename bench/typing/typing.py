#!/usr/bin/env python3
"""MLST benchmark: orvalis run --scheme (then its report) on reads simulated from real
K. pneumoniae genomes of known ST, beside kma against the scheme's alleles.

Data (under --work, never in the repository):
  debs/, x/          kleborate and kleborate-examples, `apt-get download` + `dpkg -x`
  schemes/Kpneumoniae  the K. pneumoniae MLST scheme kleborate ships (one-file layout)
  schemes/YbST         its yersiniabactin scheme (11 loci)
  genomes/           HS11286 and MGH78578; NAME_novel.fa: one letter changed in one allele
  truth.tsv          each genome's alleles by exact matching in the assembly, and its ST
  reads/             ART (HS25, 150 bp single, fixed seeds) per genome and depth; mixtures
Scored per sample: the ST and each locus against the truth.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

GENOMES = {"HS11286": "Klebs_HS11286", "MGH78578": "MGH78578"}
# Two more complete genomes kleborate-examples ships (--genomes all).
MORE_GENOMES = {"Kp1084": "Klebs_Kp1084", "NTUH-K2044": "NTUH-K2044"}
KDATA = "usr/lib/python3/dist-packages/kleborate/data"
KEX = "usr/share/doc/kleborate/examples/data"


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts)
                name, parts = line[1:].split()[0], []
            elif name is not None:
                parts.append(line)
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def rc(s):
    return s[::-1].translate(str.maketrans("ACGTacgt", "TGCAtgca"))


def profiles(path):
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        rows = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    return head, rows


def packages(work):
    debs, x = os.path.join(work, "debs"), os.path.join(work, "x")
    os.makedirs(debs, exist_ok=True)
    for p in ("kleborate", "kleborate-examples"):
        if not any(n.startswith(p + "_") for n in os.listdir(debs)):
            shared = "/work/bench-data/pkgs/debs"
            got = [n for n in os.listdir(shared) if n.startswith(p + "_")] if os.path.isdir(shared) else []
            if got:
                shutil.copy(os.path.join(shared, got[0]), debs)
            else:
                sh(["apt-get", "download", p], cwd=debs)
        deb = [n for n in os.listdir(debs) if n.startswith(p + "_")][0]
        if not os.path.isdir(os.path.join(x, p)):
            os.makedirs(os.path.join(x, p))
            sh(["dpkg", "-x", os.path.join(debs, deb), os.path.join(x, p)])
    return os.path.join(x, "kleborate", KDATA), os.path.join(x, "kleborate-examples", KEX)


def make_schemes(work, kd):
    out = {}
    for name, fa, prof in (("Kpneumoniae", "Klebsiella_pneumoniae.fasta", "kpneumoniae.txt"),
                           ("YbST", "ybt_alleles.fasta", "YbST_profiles.txt")):
        d = os.path.join(work, "schemes", name)
        os.makedirs(d, exist_ok=True)
        shutil.copy(os.path.join(kd, fa), d)
        shutil.copy(os.path.join(kd, prof), d)
        out[name] = (d, os.path.join(d, fa), os.path.join(d, prof))
    # The same scheme in PubMLST's layout (one file per locus).
    d = os.path.join(work, "schemes_pubmlst", "Kpneumoniae")
    os.makedirs(d, exist_ok=True)
    by = {}
    for n, s in fasta(out["Kpneumoniae"][1]).items():
        by.setdefault(n.rsplit("_", 1)[0], []).append((n, s))
    for locus, items in by.items():
        with open(os.path.join(d, locus + ".tfa"), "w") as f:
            for n, s in items:
                f.write(">%s\n%s\n" % (n, s))
    shutil.copy(out["Kpneumoniae"][2], os.path.join(d, "profiles.txt"))
    out["Kpneumoniae_pubmlst"] = (d, None, out["Kpneumoniae"][2])
    return out


def exact_alleles(genome_seq, alleles):
    """Locus -> allele numbers found letter for letter in the assembly (either strand): one
    pass over the genome, alleles looked up by their first 16 letters."""
    k = 16
    by_prefix = {}
    for n, s in alleles.items():
        for t in (s, rc(s)):
            if len(t) >= k:
                by_prefix.setdefault(t[:k], []).append((n, t))
    found = set()
    for i in range(len(genome_seq) - k + 1):
        cands = by_prefix.get(genome_seq[i:i + k])
        if cands:
            for n, t in cands:
                if genome_seq.startswith(t, i):
                    found.add(n)
    hits = {}
    for n in sorted(found):
        locus, num = n.rsplit("_", 1)
        hits.setdefault(locus, []).append(num)
    return hits


def truth_st(found, loci, rows):
    vals = []
    for l in loci:
        v = found.get(l, [])
        if len(v) != 1:
            return "-", vals
        vals.append(v[0])
    for r in rows:
        if r[1:1 + len(loci)] == vals:
            return r[0], vals
    return "-", vals


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvalis", required=True)
    ap.add_argument("--work", default="/tmp/orvalis_typing")
    ap.add_argument("--depths", default="2,5,10,30")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--tree-length", type=int, default=31)
    ap.add_argument("--no-kma", action="store_true")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--cgmlst", action="store_true", help="also time a synthetic 3,000-locus scheme")
    ap.add_argument("--seed", type=int, default=0, help="moves every ART seed (0: the figures' reads)")
    ap.add_argument("--genomes", default="HS11286,MGH78578",
                    help="comma-separated, or 'all' (also Kp1084 and NTUH-K2044)")
    ap.add_argument("--no-novel", action="store_true", help="no novel copies")
    ap.add_argument("--no-mix", action="store_true", help="no mixtures")
    ap.add_argument("--no-plain", action="store_true", help="no AMR-only run (no timing beside)")
    a = ap.parse_args()
    every = dict(GENOMES, **MORE_GENOMES)
    chosen = list(every) if a.genomes == "all" else a.genomes.split(",")
    for g in chosen:
        if g not in every:
            sys.exit("typing.py: unknown genome %s (known: %s)" % (g, ", ".join(every)))
    if not a.no_mix and not {"HS11286", "MGH78578"} <= set(chosen):
        a.no_mix = True
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    kd, ke = packages(work)
    schemes = make_schemes(work, kd)
    card = os.path.join(work, "card.fasta")
    shutil.copy(os.path.join(kd, "CARD_v3.1.13.fasta"), card)
    kp_alleles = fasta(schemes["Kpneumoniae"][1])
    head, rows = profiles(schemes["Kpneumoniae"][2])
    loci = head[1:8]

    gdir = os.path.join(work, "genomes")
    os.makedirs(gdir, exist_ok=True)
    genomes = {}
    for short in chosen:
        name = every[short]
        path = os.path.join(gdir, short + ".fa")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(subprocess.run(["xz", "-dc", os.path.join(ke, name + ".fna.xz")],
                                       check=True, capture_output=True, text=True).stdout)
        genomes[short] = path
    # Novel copies: the middle letter of the mdh allele changed, checked not to be an allele.
    truth = {}
    for short in chosen:
        seqs = fasta(genomes[short])
        whole = "".join(seqs.values())
        found = exact_alleles(whole, kp_alleles)
        truth[short] = (truth_st(found, loci, rows)[0], {l: found.get(l, []) for l in loci})
        if a.no_novel:
            continue
        locus = "mdh"
        allele = kp_alleles["%s_%s" % (locus, found[locus][0])]
        novel_path = os.path.join(gdir, short + "_novel.fa")
        out = {}
        for n, s in seqs.items():
            for strand_seq, flip in ((allele, False), (rc(allele), True)):
                at = s.find(strand_seq)
                if at >= 0:
                    mid = at + len(allele) // 2
                    letter = "A" if s[mid] != "A" else "C"
                    s = s[:mid] + letter + s[mid + 1:]
                    break
            out[n] = s
        changed = exact_alleles("".join(out.values()), {k: v for k, v in kp_alleles.items() if k.startswith(locus + "_")})
        assert not changed.get(locus), "the changed mdh is a known allele"
        with open(novel_path, "w") as f:
            for n, s in out.items():
                f.write(">%s\n%s\n" % (n, s))
        genomes[short + "_novel"] = novel_path
        nov = dict(truth[short][1])
        nov[locus] = ["~" + found[locus][0]]
        truth[short + "_novel"] = ("-", nov)
    with open(os.path.join(work, "truth.tsv"), "w") as f:
        f.write("genome\tST\t" + "\t".join(loci) + "\n")
        for g, (st, calls) in truth.items():
            f.write(g + "\t" + st + "\t" + "\t".join(",".join(calls[l]) or "-" for l in loci) + "\n")

    # Reads.
    rdir = os.path.join(work, "reads")
    os.makedirs(rdir, exist_ok=True)
    depths = [float(d) for d in a.depths.split(",")]
    jobs, samples, started = [], [], set()

    def art(genome, depth, seed):
        # Far apart: depth is in the base seed too, so seed + 1 at depth d is seed at d + 1.
        seed += 7919 * a.seed
        base = os.path.join(rdir, "%s_%gx" % (genome, depth) + ("_s%d" % a.seed if a.seed else ""))
        if not os.path.exists(base + ".fastq") and base not in started:
            started.add(base)
            while len([j for j in jobs if j.poll() is None]) >= a.threads:
                time.sleep(0.5)
            jobs.append(subprocess.Popen(
                ["art_illumina", "-q", "-ss", "HS25", "-l", "150", "-f", "%g" % depth, "-rs", str(seed),
                 "-na", "-i", genomes[genome], "-o", base], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        return base + ".fastq"

    for i, g in enumerate(genomes):
        for d in depths:
            samples.append(("%s_%gx" % (g, d), g, d, [art(g, d, 1000 + 17 * i + int(d))]))
    for d in depths:
        if d >= 5 and not a.no_mix:
            parts = [art(g, d / 2, 500 + int(d) + k) for k, g in enumerate(("HS11286", "MGH78578"))]
            samples.append(("mix_%gx" % d, "mix", d, parts))
    for j in jobs:
        j.wait()
    for p in os.listdir(rdir):
        if p.endswith(".fq"):
            os.rename(os.path.join(rdir, p), os.path.join(rdir, p[:-3] + ".fastq"))

    # Runs: the AMR run alone, and with the schemes (then the report types).
    kma_db = os.path.join(work, "kma", "kp")
    if not a.no_kma and shutil.which("kma"):
        os.makedirs(os.path.dirname(kma_db), exist_ok=True)
        sh(["kma", "index", "-i", schemes["Kpneumoniae"][1], "-o", kma_db], stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL)
    rows_out = []
    base_args = ["--tree-length", str(a.tree_length), "--stop-if-hit", "false", "--threads", str(a.threads),
                 "--quiet"]
    for name, g, d, reads in samples:
        res_plain = os.path.join(work, "res", name, "amr")
        res_typed = os.path.join(work, "res", name, "typed")
        times_plain, times_typed = [], []
        for rep in range(a.repeat):
            for res, extra, times in ((res_plain, [], times_plain),
                                      (res_typed, ["--scheme", schemes["Kpneumoniae"][0]], times_typed)):
                if a.no_plain and not extra:
                    times.append(float("nan"))
                    continue
                shutil.rmtree(res, ignore_errors=True)
                os.makedirs(res)
                t = time.time()
                sh([a.orvalis, "run", "--db", card, "--out", res, "--report"] + base_args + extra + reads,
                   stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                times.append(time.time() - t)
        # One sample from a mixture's two files: the report's sample sheet.
        if len(reads) > 1:
            sheet = os.path.join(res_typed, "..", "sheet.tsv")
            with open(sheet, "w") as f:
                for r in reads:
                    f.write(name + "\t" + os.path.basename(r) + ".txt\n")
            sh([a.orvalis, "report", res_typed, "--db", card, "--tree-length", str(a.tree_length), "--samples",
                sheet, "--scheme", schemes["Kpneumoniae"][0]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(res_typed, "orvalis_mlst.tsv")) as f:
            h = f.readline().rstrip("\n").split("\t")
            got = dict(zip(h, f.readline().rstrip("\n").split("\t")))
        kma_calls = {}
        if not a.no_kma and os.path.exists(kma_db + ".name"):
            out = os.path.join(work, "kma", name)
            t = time.time()
            sh(["kma", "-i"] + reads + ["-o", out, "-t_db", kma_db, "-t", str(a.threads)],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            kma_time = time.time() - t
            best = {}
            with open(out + ".res") as f:
                kh = f.readline().lstrip("#").rstrip("\n").split("\t")
                for line in f:
                    r = dict(zip(kh, line.rstrip("\n").split("\t")))
                    tpl = r["Template"].split()[0]
                    locus, num = tpl.rsplit("_", 1)
                    score = float(r["Score"])
                    exact = float(r["Template_Identity"]) == 100 and float(r["Template_Coverage"]) == 100
                    if locus not in best or score > best[locus][0]:
                        best[locus] = (score, num if exact else "~" + num)
            kma_calls = {l: best[l][1] if l in best else "-" for l in loci}
            kma_st = "-"
            if all(not v.startswith("~") and v != "-" for v in kma_calls.values()):
                vals = [kma_calls[l] for l in loci]
                for r in rows:
                    if r[1:8] == vals:
                        kma_st = r[0]
        else:
            kma_time, kma_st = float("nan"), ""
        if g == "mix":
            want_st = "-"
            want = {l: sorted(set(truth["HS11286"][1][l] + truth["MGH78578"][1][l])) for l in loci}
        else:
            want_st, want = truth[g][0], truth[g][1]
        right_st = got["ST"] == want_st
        wrong_st = got["ST"] != "-" and got["ST"] != want_st
        loci_right = 0
        for l in loci:
            call = got[l]
            w = want[l]
            if g == "mix":
                loci_right += sorted(call.split(",")) == w if len(w) > 1 else call == w[0]
            else:
                loci_right += call == ",".join(w)
        kma_wrong = kma_st not in ("", "-") and kma_st != want_st
        rows_out.append((name, want_st, got["ST"], right_st, wrong_st, loci_right,
                         " ".join(got[l] for l in loci), statistics.median(times_plain),
                         statistics.median(times_typed), kma_st, kma_wrong, kma_time,
                         " ".join(kma_calls.get(l, "") for l in loci)))
        print("%-22s truth %-3s orvalis %-3s %s loci right %d/7 [%s] run %.2fs typed %.2fs | kma %s [%s] %.2fs" % (
            name, want_st, got["ST"], "OK" if right_st else ("WRONG" if wrong_st else "no ST"), loci_right,
            " ".join(got[l] for l in loci), statistics.median(times_plain), statistics.median(times_typed),
            kma_st, " ".join(kma_calls.get(l, "") for l in loci), kma_time), flush=True)
    with open(os.path.join(work, "typing.tsv"), "w") as f:
        f.write("sample\ttruth_ST\tST\tright_ST\twrong_ST\tloci_right\tcalls\trun_s\trun_typed_s\tkma_ST\tkma_wrong\tkma_s\tkma_calls\n")
        for r in rows_out:
            f.write("\t".join(str(x) for x in r) + "\n")
    print("table:", os.path.join(work, "typing.tsv"))
    # The same scheme in PubMLST's layout types the same.
    last = os.path.join(work, "res", samples[-1][0], "typed")
    same = True
    for layout, folder in (("one", schemes["Kpneumoniae"][0]), ("pubmlst", schemes["Kpneumoniae_pubmlst"][0])):
        out = os.path.join(work, "layout_" + layout)
        args = [a.orvalis, "report", last, "--out", out, "--db", card, "--tree-length", str(a.tree_length),
                "--scheme", folder]
        if os.path.exists(os.path.join(last, "..", "sheet.tsv")):
            args += ["--samples", os.path.join(last, "..", "sheet.tsv")]
        sh(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "layout_one", "orvalis_mlst.tsv")) as x, \
            open(os.path.join(work, "layout_pubmlst", "orvalis_mlst.tsv")) as y:
        same = x.read() == y.read()
    print("PubMLST layout and one-file layout:", "the same table" if same else "DIFFERENT tables")

    if a.cgmlst:
        cgmlst(a, work, card, genomes["HS11286"], os.path.join(rdir, "HS11286_30x.fastq"), base_args)


def cgmlst(a, work, card, genome, reads, base_args):
    """A synthetic core-genome scheme: 3,000 stretches of 500 letters of the genome, each
    with its own letters as allele 1 and 9 relatives (1-10 letters changed), 500 profiles."""
    rng = random.Random(3000)
    seq = "".join(fasta(genome).values())
    d = os.path.join(work, "schemes", "cgKp")
    os.makedirs(d, exist_ok=True)
    loci = []
    with open(os.path.join(d, "cgKp.fasta"), "w") as f:
        for i in range(3000):
            at = i * (len(seq) // 3000)
            s = seq[at:at + 500]
            if "N" in s:
                continue
            locus = "KP%04d" % i
            loci.append(locus)
            f.write(">%s_1\n%s\n" % (locus, s))
            for n in range(2, 11):
                t = list(s)
                for _ in range(rng.randint(1, 10)):
                    p = rng.randrange(500)
                    t[p] = rng.choice([c for c in "ACGT" if c != t[p]])
                f.write(">%s_%d\n%s\n" % (locus, n, "".join(t)))
    with open(os.path.join(d, "profiles.txt"), "w") as f:
        f.write("ST\t" + "\t".join(loci) + "\n")
        f.write("1\t" + "\t".join("1" for _ in loci) + "\n")
        for st in range(2, 501):
            f.write("%d\t%s\n" % (st, "\t".join(str(rng.randint(1, 10)) for _ in loci)))
    res = {}
    for label, extra in (("amr", []), ("cgmlst", ["--scheme", d])):
        out = os.path.join(work, "res", "cg_" + label)
        times = []
        for _ in range(max(1, a.repeat)):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            t = time.time()
            sh([a.orvalis, "run", "--db", card, "--out", out, "--report"] + base_args + extra + [reads],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times.append(time.time() - t)
        res[label] = statistics.median(times)
    with open(os.path.join(work, "res", "cg_cgmlst", "orvalis_mlst.tsv")) as f:
        f.readline()
        row = f.readline().rstrip("\n").split("\t")
    calls = row[3:3 + len(loci)]
    exact = sum(1 for c in calls if c == "1")
    print("cgMLST %d loci, %d alleles: ST %s, %d loci exact allele 1; run+report %.2fs against AMR alone %.2fs (%.2fx)" % (
        len(loci), 10 * len(loci), row[2], exact, res["cgmlst"], res["amr"], res["cgmlst"] / res["amr"]))


if __name__ == "__main__":
    main()
