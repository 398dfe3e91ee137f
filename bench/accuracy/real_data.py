#!/usr/bin/env python3
"""The real set of the accuracy benchmark: a public AMR panel, two complete Klebsiella
genomes, variants of them made from their own genes, and the truth from the assemblies.

  real_data.py OUT_DIR [--seed N] [--genomes HS11286,MGH78578]

Everything comes from Debian packages, downloaded with `apt-get download` and unpacked
with `dpkg -x` into OUT_DIR/pkgs (never installed): the CARD panel in the
cluster__symbol__allele__id form that kleborate ships, and the genomes of
kleborate-examples. Writes into OUT_DIR:
  panel.fa            the panel, byte for byte
  genomes/S.fa        the genome of every sample (see SAMPLES below)
  contaminant.fa      another Klebsiella genome with every panel gene cut out
  truth/S.json        per sample its loci, found by blastn of the panel against the genome
  truth/S.tsv         the same for reading
  made.tsv            what was changed in which genome, and where
The same seed gives the same files.
"""
import argparse
import glob
import json
import os
import random
import subprocess
import sys

COMPLEMENT = str.maketrans("ACGTacgtN", "TGCAtgcaN")
PACKAGES = ["kleborate", "kleborate-examples"]
GENOMES = {"HS11286": "Klebs_HS11286", "MGH78578": "MGH78578"}
CONTAMINANT = "NTUH-K2044"
BLAST_FIELDS = "qseqid sseqid pident length nident qstart qend sstart send qlen btop"
MIN_IDENTITY, MIN_COVERAGE = 90.0, 0.6
# Changes to carried genes, as (kind, share of letters changed, indels as signed lengths:
# + insertion, - deletion). Truncations keep 63 % of the gene, at the start or at the end.
VARIANTS = [("truncated_end", 0.63, []), ("novel", 0.015, []), ("novel", 0.03, [3, -7]),
            ("novel", 0.05, [1, -10, 2])]
VARIANTS_B = [("truncated_start", 0.63, []), ("novel", 0.01, [-1]), ("novel", 0.025, [6]),
              ("novel", 0.04, [-3, 9])]
DIVERGENT = [("divergent", 0.025, [-3]), ("divergent", 0.05, [2]), ("divergent", 0.08, [-1, 4])]
DIVERGENT_B = [("divergent", 0.095, [-2]), ("divergent", 0.06, [3]), ("divergent", 0.035, []),
               ("divergent", 0.015, [-1])]


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def read_fasta(path):
    """[(name, sequence)] in file order; the name is the first word of the header."""
    out, name, parts = [], None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n\r")
            if line.startswith(">"):
                if name is not None:
                    out.append((name, "".join(parts)))
                name, parts = line[1:].split()[0] if len(line) > 1 else "", []
            elif name is not None:
                parts.append(line.strip())
    if name is not None:
        out.append((name, "".join(parts)))
    return out


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(f">{name}\n")
            for i in range(0, len(seq), 80):
                f.write(seq[i:i + 80] + "\n")


def cluster(gene):
    """The panel's family of a gene: its cluster number (the first field of the name)."""
    return gene.split("__")[0]


def unpack(pkgs):
    """The data packages, downloaded into pkgs/debs and unpacked into pkgs/x (never installed)."""
    debs, x = os.path.join(pkgs, "debs"), os.path.join(pkgs, "x")
    os.makedirs(debs, exist_ok=True)
    for p in PACKAGES:
        if not glob.glob(os.path.join(debs, p + "_*.deb")):
            log(f"apt-get download {p}")
            subprocess.run(["apt-get", "download", p], cwd=debs, check=True, stdout=subprocess.DEVNULL)
        target = os.path.join(x, p)
        if not os.path.isdir(target):
            deb = sorted(glob.glob(os.path.join(debs, p + "_*.deb")))[0]
            os.makedirs(target)
            subprocess.run(["dpkg", "-x", deb, target], check=True)
    kd = glob.glob(os.path.join(x, "kleborate", "usr", "lib", "python3*", "dist-packages", "kleborate", "data"))[0]
    ke = os.path.join(x, "kleborate-examples", "usr", "share", "doc", "kleborate", "examples", "data")
    return os.path.join(kd, "CARD_v3.1.13.fasta"), ke


def blast(panel, genome, work):
    """Every hit of a panel gene on the genome at >= 90 % identity over >= 60 % of the gene."""
    db = os.path.join(work, os.path.basename(genome) + ".blastdb")
    subprocess.run(["makeblastdb", "-in", genome, "-dbtype", "nucl", "-out", db], check=True,
                   stdout=subprocess.DEVNULL)
    out = subprocess.run(["blastn", "-query", panel, "-db", db, "-outfmt", "6 " + BLAST_FIELDS,
                          "-perc_identity", "80", "-max_target_seqs", "1000", "-evalue", "1e-20", "-dust", "no",
                          "-num_threads", "4"], check=True, capture_output=True, text=True).stdout
    hits = []
    for line in out.splitlines():
        f = dict(zip(BLAST_FIELDS.split(), line.split("\t")))
        h = dict(gene=f["qseqid"], contig=f["sseqid"], pident=float(f["pident"]), length=int(f["length"]),
                 nident=int(f["nident"]), qstart=int(f["qstart"]), qend=int(f["qend"]), qlen=int(f["qlen"]),
                 btop=f["btop"], strand="+" if int(f["sstart"]) <= int(f["send"]) else "-")
        h["start"] = min(int(f["sstart"]), int(f["send"])) - 1
        h["end"] = max(int(f["sstart"]), int(f["send"]))
        hits.append(h)
    return hits


def edits_from_btop(btop, qstart):
    """The sample's differences from the gene, 0-based on the gene as the panel stores it:
    `123A>G`, `400insGT` (letters before gene position 400), `512del3`."""
    out, pos, i = [], qstart - 1, 0
    ins_at, ins, del_at, dels = None, "", None, 0

    def flush():
        nonlocal ins_at, ins, del_at, dels
        if ins:
            out.append(f"{ins_at}ins{ins}")
        if dels:
            out.append(f"{del_at}del{dels}")
        ins_at, ins, del_at, dels = None, "", None, 0

    while i < len(btop):
        if btop[i].isdigit():
            j = i
            while j < len(btop) and btop[j].isdigit():
                j += 1
            flush()
            pos += int(btop[i:j])
            i = j
            continue
        q, s = btop[i], btop[i + 1]
        i += 2
        if q == "-":
            if dels:
                flush()
            ins_at = pos if ins_at is None else ins_at
            ins += s
        elif s == "-":
            if ins:
                flush()
            del_at = pos if del_at is None else del_at
            dels += 1
            pos += 1
        else:
            flush()
            out.append(f"{pos}{q}>{s}")
            pos += 1
    flush()
    return out


def distance(h):
    """Letters by which the locus differs from the gene: inside the alignment and the gene's
    letters outside it."""
    return (h["length"] - h["nident"]) + (h["qlen"] - (h["qend"] - h["qstart"] + 1))


def loci_of(hits):
    """Hits grouped into loci: hits on one contig overlapping by half the shorter one."""
    good = [h for h in hits if h["pident"] >= MIN_IDENTITY and (h["qend"] - h["qstart"] + 1) / h["qlen"] >= MIN_COVERAGE]
    good.sort(key=lambda h: (h["contig"], h["start"], -h["end"], h["gene"]))
    loci = []
    for h in good:
        for l in loci:
            if l["contig"] != h["contig"]:
                continue
            over = min(l["end"], h["end"]) - max(l["start"], h["start"])
            if over >= 0.5 * min(l["end"] - l["start"], h["end"] - h["start"]):
                l["hits"].append(h)
                break
        else:
            loci.append(dict(contig=h["contig"], start=h["start"], end=h["end"], hits=[h]))
    out = []
    for l in loci:
        by_gene = {}
        for h in l["hits"]:  # one hit per gene: its best
            if h["gene"] not in by_gene or distance(h) < distance(by_gene[h["gene"]]):
                by_gene[h["gene"]] = h
        best = min(distance(h) for h in by_gene.values())
        closest = sorted(g for g, h in by_gene.items() if distance(h) == best)
        c = by_gene[closest[0]]
        out.append(dict(contig=l["contig"], start=min(by_gene[g]["start"] for g in closest),
                        end=max(by_gene[g]["end"] for g in closest), strand=c["strand"], closest=closest,
                        hits=sorted(by_gene), families=sorted({cluster(g) for g in by_gene}),
                        distance=best,
                        alleles={g: dict(identity=round(by_gene[g]["nident"] / by_gene[g]["length"], 5),
                                         range=[by_gene[g]["qstart"] - 1, by_gene[g]["qend"] - 1],
                                         length=by_gene[g]["qlen"],
                                         edits=edits_from_btop(by_gene[g]["btop"], by_gene[g]["qstart"]))
                                 for g in closest}))
    return out


def mutate(r, seq, share, indels):
    """seq (as its gene reads) with about share of its letters changed: the indels given and
    substitutions for the rest, none within 25 letters of an end (a local alignment would
    leave changes there out)."""
    n = len(seq)
    subs = max(1, round(share * n) - sum(abs(d) for d in indels))
    spots = sorted(r.sample(range(25, n - 25), subs + len(indels)))
    kinds = ["s"] * subs + list(indels)
    r.shuffle(kinds)
    s = list(seq)
    for p, k in sorted(zip(spots, kinds), reverse=True):
        if k == "s":
            s[p] = r.choice([b for b in "ACGT" if b != s[p]])
        elif k > 0:
            s[p:p] = r.choices("ACGT", k=k)
        else:
            del s[p:p - k]
    return "".join(s)


def construct(r, genome, loci, plan, used):
    """genome with the plan's changes applied to distinct carried exact genes: [(kind,
    contig, new start, new end, gene it was made from, note)] and the new records."""
    contigs = dict(genome)
    families_multi = {}
    for l in loci:
        for f in l["families"]:
            families_multi[f] = families_multi.get(f, 0) + 1
    candidates = [l for l in loci if l["distance"] == 0 and l["end"] - l["start"] >= 500
                  and all(families_multi[f] == 1 for f in l["families"])]
    candidates.sort(key=lambda l: (l["closest"][0]))
    fresh = [l for l in candidates if l["closest"][0] not in used] + [l for l in candidates if l["closest"][0] in used]
    picks = []
    seen_families = set()
    for l in fresh:
        if len(picks) == len(plan):
            break
        if seen_families & set(l["families"]):
            continue
        seen_families |= set(l["families"])
        picks.append(l)
    if len(picks) < len(plan):
        raise RuntimeError(f"only {len(picks)} genes to change, {len(plan)} needed")
    changes = []
    for (kind, share, indels), l in zip(plan, picks):
        used.add(l["closest"][0])
        seq = contigs[l["contig"]][l["start"]:l["end"]]
        gene = seq if l["strand"] == "+" else revcomp(seq)
        if kind.startswith("truncated"):
            keep = round(share * len(gene))
            new = gene[:keep] if kind == "truncated_end" else gene[-keep:]
            note = f"{keep} of {len(gene)} letters kept, cut at the {'end' if kind == 'truncated_end' else 'start'}"
        else:
            new = mutate(r, gene, share, indels)
            note = f"{share:.1%} changed, indels {indels}"
        changes.append(dict(kind=kind.split("_")[0], contig=l["contig"], start=l["start"], end=l["end"],
                            new=new if l["strand"] == "+" else revcomp(new), gene=l["closest"][0], note=note))
    # From the end of each contig backwards, so earlier coordinates hold.
    for c in sorted(changes, key=lambda c: (c["contig"], -c["start"])):
        s = contigs[c["contig"]]
        contigs[c["contig"]] = s[:c["start"]] + c["new"] + s[c["end"]:]
    shifts = [sum(len(o["new"]) - (o["end"] - o["start"]) for o in changes
                  if o["contig"] == c["contig"] and o["start"] < c["start"]) for c in changes]
    for c, shift in zip(changes, shifts):
        c["start"] += shift
        c["end"] = c["start"] + len(c["new"])
        del c["new"]
    return [(n, contigs[n]) for n, _ in genome], changes


def label(loci, changes):
    """Each locus' kind: what was made of it, else exact, truncated, near (>= 99 %) or
    divergent from the assembly's alignment."""
    for l in loci:
        a = l["alleles"][l["closest"][0]]
        l["identity"] = a["identity"]
        l["truncated"] = any(v["length"] - (v["range"][1] - v["range"][0] + 1) > 20 for v in l["alleles"].values())
        made = [c for c in changes if c["contig"] == l["contig"]
                and min(c["end"], l["end"]) - max(c["start"], l["start"]) >= 0.5 * (l["end"] - l["start"])]
        if made:
            l["kind"] = made[0]["kind"]
            l["note"] = f"made from {made[0]['gene']}: {made[0]['note']}"
        elif l["distance"] == 0:
            l["kind"], l["note"] = "exact", "carried"
        elif l["truncated"]:
            l["kind"], l["note"] = "truncated", "carried, part of the gene"
        elif l["identity"] >= 0.99:
            l["kind"], l["note"] = "near", "carried, a few letters from the closest allele"
        else:
            l["kind"], l["note"] = "divergent", "carried, 90-99 % from the closest allele"
        fams = set(l["families"])
        l["multicopy"] = sum(1 for o in loci if fams & set(o["families"])) > 1
    return loci


def mask(genome, hits):
    """The genome without every stretch a panel gene hits (>= 80 %), so that its reads add
    no carried gene."""
    cuts = {}
    for h in hits:
        if h["length"] >= 60:
            cuts.setdefault(h["contig"], []).append((max(0, h["start"] - 200), h["end"] + 200))
    out = []
    for name, seq in genome:
        keep, at = [], 0
        for a, b in sorted(cuts.get(name, [])):
            if a > at:
                keep.append(seq[at:a])
            at = max(at, b)
        keep.append(seq[at:])
        out.append((name, "".join(keep)))
    return out


def samples_for(genomes):
    """The samples: each genome as it is, with its variants, with its divergent genes (and
    dirty reads), and the first two together (20x + 5x at depth 20)."""
    out = {}
    for g in genomes:
        out[g] = dict(genomes=[g])
        out[g + "_var"] = dict(genomes=[g + "_var"])
        out[g + "_div"] = dict(genomes=[g + "_div"], dirty=True)
    if len(genomes) > 1:
        out["mix"] = dict(genomes=genomes[:2], depth_shares=[1.0, 0.25])
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--genomes", default="HS11286,MGH78578")
    ap.add_argument("--pkgs", default=None, help="where the Debian packages go (default OUT/pkgs)")
    a = ap.parse_args(argv)
    out = os.path.abspath(a.out)
    names = a.genomes.split(",")
    for d in ("genomes", "truth", "blast"):
        os.makedirs(os.path.join(out, d), exist_ok=True)
    card, ke = unpack(a.pkgs or os.path.join(out, "pkgs"))
    panel = os.path.join(out, "panel.fa")
    with open(card, "rb") as f, open(panel, "wb") as g:
        g.write(f.read())
    r = random.Random(a.seed)
    fasta = {}
    for g in names + [CONTAMINANT]:
        xz = os.path.join(ke, (GENOMES.get(g, g)) + ".fna.xz")
        text = subprocess.run(["xz", "-dc", xz], check=True, capture_output=True).stdout.decode()
        path = os.path.join(out, "blast", g + ".fna")
        with open(path, "w") as f:
            f.write(text)
        fasta[g] = read_fasta(path)
    made = []
    genome_loci = {}
    used = set()
    for k, g in enumerate(names):
        path = os.path.join(out, "genomes", g + ".fa")
        write_fasta(path, fasta[g])
        log(f"blastn of the panel against {g}")
        loci = loci_of(blast(panel, path, os.path.join(out, "blast")))
        genome_loci[g] = label(loci, [])
        plans = [(g + "_var", VARIANTS if k % 2 == 0 else VARIANTS_B),
                 (g + "_div", DIVERGENT if k % 2 == 0 else DIVERGENT_B)]
        for name, plan in plans:
            records, changes = construct(r, fasta[g], loci, plan, used)
            vpath = os.path.join(out, "genomes", name + ".fa")
            write_fasta(vpath, records)
            log(f"blastn of the panel against {name}")
            genome_loci[name] = label(loci_of(blast(panel, vpath, os.path.join(out, "blast"))), changes)
            made += [dict(genome=name, **c) for c in changes]
    log(f"blastn of the panel against {CONTAMINANT} (to cut its genes out)")
    cpath = os.path.join(out, "blast", CONTAMINANT + ".fna")
    write_fasta(os.path.join(out, "contaminant.fa"), mask(fasta[CONTAMINANT], blast(panel, cpath, os.path.join(out, "blast"))))
    samples = samples_for(names)
    for s, recipe in samples.items():
        loci, same = [], {}
        for g in recipe["genomes"]:
            for i, l in enumerate(genome_loci[g]):
                # Copies of one sequence (the same closest alleles, the same differences) are
                # one locus: no read tells them apart, so one call is right for all.
                key = (tuple(l["closest"]), tuple(tuple(v["edits"]) for v in l["alleles"].values()),
                       tuple(tuple(v["range"]) for v in l["alleles"].values()))
                region = dict(genome=g, contig=l["contig"], start=l["start"], end=l["end"])
                if key in same:
                    same[key]["regions"].append(region)
                    same[key]["copies"] += 1
                    continue
                same[key] = dict(l, locus=f"{s}:{g}:{i + 1}", genome=g, regions=[region], copies=1)
                loci.append(same[key])
        for l in loci:
            fams = set(l["families"])
            l["multicopy"] = l["copies"] > 1 or sum(1 for o in loci if fams & set(o["families"])) > 1
        with open(os.path.join(out, "truth", s + ".json"), "w") as f:
            json.dump(dict(sample=s, **recipe, loci=loci), f, indent=1, sort_keys=True)
        with open(os.path.join(out, "truth", s + ".tsv"), "w") as f:
            f.write("locus\tkind\tcopies\tmulticopy\tclosest\tidentity\tcontig\tstart\tend\tstrand\tedits\tnote\n")
            for l in loci:
                a0 = l["alleles"][l["closest"][0]]
                f.write("\t".join([l["locus"], l["kind"], str(l["copies"]), "yes" if l["multicopy"] else "no", ",".join(l["closest"]),
                                   f"{l['identity']:.4f}", l["contig"], str(l["start"]), str(l["end"]), l["strand"],
                                   ",".join(a0["edits"]), l["note"]]) + "\n")
    with open(os.path.join(out, "made.tsv"), "w") as f:
        f.write("genome\tkind\tgene\tcontig\tstart\tend\tnote\n")
        for c in made:
            f.write("\t".join(str(c[k]) for k in ("genome", "kind", "gene", "contig", "start", "end", "note")) + "\n")
    with open(os.path.join(out, "samples.json"), "w") as f:
        json.dump(samples, f, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
