#!/usr/bin/env python3
"""Truth-known data for the accuracy benchmark, the same for the same seed on every machine.

  make_data.py OUT_DIR [--seed N] [--samples N] [--min-mb X] [--max-mb X]

Writes into OUT_DIR:
  panel.fa          gene families shaped like an AMR panel (see build_panel)
  panel_genes.tsv   gene, family, length, orientation (+: stored as the family reads, -:
                    stored reverse-complemented), note (how the allele was made)
  genomes/S.fa      one contig per sample: random background with the carried genes inserted
  truth/S.tsv       one row per carried gene (see TRUTH_COLUMNS)
  novel.fa          each novel variant, in the orientation of its closest allele in the panel
"""
import argparse
import os
import random
import sys

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGT", "TGCA")
TRUTH_COLUMNS = ["sample", "locus", "kind", "gene", "closest", "family", "length", "contig",
                 "start", "end", "strand", "identity", "diff_positions", "note"]


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def random_dna(r, n):
    return "".join(r.choices(BASES, k=n))


def substitute(r, seq, count):
    """seq with `count` letters at distinct random positions changed; also the positions."""
    s = list(seq)
    positions = sorted(r.sample(range(len(s)), count))
    for p in positions:
        s[p] = r.choice([b for b in BASES if b != s[p]])
    return "".join(s), positions


class Panel:
    def __init__(self):
        self.genes = []        # names, in panel order
        self.canonical = {}    # name -> sequence as its family reads
        self.family = {}       # name -> family name
        self.orientation = {}  # name -> '+' or '-' (how the panel stores it)
        self.note = {}
        self.members = {}      # family -> names

    def add(self, name, family, seq, note, orientation="+"):
        assert name not in self.canonical, name
        self.genes.append(name)
        self.canonical[name] = seq
        self.family[name] = family
        self.orientation[name] = orientation
        self.note[name] = note
        self.members.setdefault(family, []).append(name)

    def stored(self, name):
        s = self.canonical[name]
        return s if self.orientation[name] == "+" else revcomp(s)


def unique_code(r, used, letters=3):
    while True:
        code = "".join(r.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(letters))
        if code not in used:
            used.add(code)
            return code


def build_panel(r):
    """About 40 families of 800-1200 letters with 5-150 alleles each (1-15 substitutions from
    the family's root, some a one-letter sibling of another allele), and the quirks real
    panels have: identical alleles under two names, an allele that extends another (at the
    end or the start) or is a prefix of it, families stored partly or wholly reverse-
    complemented, unrelated single genes, and genes sharing a 70-letter stretch with an
    unrelated gene."""
    p = Panel()
    used = set()
    prefixes = ["bla", "aac", "aph", "tet", "erm", "sul", "qnr", "dfr", "mcr", "van", "cat", "mph"]
    sizes = [150, 80, 40, 25] + [r.randint(5, 20) for _ in range(36)]
    singles = []
    for k in range(8):
        name = prefixes[k % len(prefixes)] + unique_code(r, used, 4)
        singles.append((name, random_dna(r, r.randint(600, 1500))))
    # A 70-letter stretch of single 0 inside single 1; one of single 2's inside family 13's root.
    (n0, s0), (n1, s1) = singles[0], singles[1]
    at0, at1 = r.randint(100, len(s0) - 170), r.randint(100, len(s1) - 170)
    singles[1] = (n1, s1[:at1] + s0[at0:at0 + 70] + s1[at1 + 70:])
    n2, s2 = singles[2]
    at2 = r.randint(100, len(s2) - 170)
    for f, size in enumerate(sizes):
        family = prefixes[f % len(prefixes)] + unique_code(r, used)
        root = random_dna(r, r.randint(800, 1200))
        if f == 13:
            at = r.randint(100, len(root) - 170)
            root = root[:at] + s2[at2:at2 + 70] + root[at + 70:]
        seqs, notes = {}, {}
        names = []
        for i in range(1, size + 1):
            name = f"{family}-{i}"
            while True:
                if names and r.random() < 0.3:
                    sib = r.choice(names)
                    seq, _ = substitute(r, seqs[sib], 1)
                    note = f"sibling_of={sib}"
                else:
                    k = r.randint(1, 15)
                    seq, _ = substitute(r, root, k)
                    note = f"root+{k}"
                if seq not in seqs.values():
                    break
            seqs[name] = seq
            notes[name] = note
            names.append(name)
        # Reverse-complemented in the panel: part of families 10 and 11, all of family 12.
        def orient():
            if f == 12:
                return "-"
            if f in (10, 11) and r.random() < 0.4:
                return "-"
            return "+"
        for name in names:
            p.add(name, family, seqs[name], "shares70_with=" + n2 if f == 13 else notes[name], orient())
        nxt = size + 1
        if f in (0, 5):
            twin = r.choice(names)
            p.add(f"{family}-{nxt}", family, seqs[twin], f"identical_to={twin}", orient())
        elif f in (6, 7):
            base = r.choice(names)
            p.add(f"{family}-{nxt}", family, seqs[base] + random_dna(r, r.randint(30, 90)),
                  f"extends_end={base}", orient())
        elif f == 8:
            base = r.choice(names)
            p.add(f"{family}-{nxt}", family, random_dna(r, r.randint(30, 90)) + seqs[base],
                  f"extends_start={base}", orient())
        elif f == 9:
            base = r.choice(names)
            p.add(f"{family}-{nxt}", family, seqs[base][:len(seqs[base]) - r.randint(30, 60)],
                  f"prefix_of={base}", orient())
    for k, (name, seq) in enumerate(singles):
        note = {0: "single shares70_with=" + n1, 1: "single shares70_with=" + n0,
                2: "single shares70_with=family13"}.get(k, "single")
        p.add(name, name, seq, note, "-" if k == 3 else "+")
    return p


def hamming_positions(a, b):
    return [i for i, (x, y) in enumerate(zip(a, b)) if x != y]


def closest_alleles(panel, family, seq):
    """Panel alleles of `family` nearest to seq (letters apart), among those of its length."""
    best, names = None, []
    for name in panel.members[family]:
        other = panel.canonical[name]
        if len(other) != len(seq):
            continue
        d = len(hamming_positions(other, seq))
        if best is None or d < best:
            best, names = d, [name]
        elif d == best:
            names.append(name)
    return best, names


def related_by_note(panel, tag):
    return [g for g in panel.genes if panel.note[g].startswith(tag)]


def plan_sample(r, panel, index, quick):
    """The genes one sample carries: a few special cases in turn over the samples, two
    copies of one family in every third sample, one or two novel variants, the rest exact
    alleles of other families (the four large families drawn more often)."""
    families = [f for f in panel.members if len(panel.members[f]) > 1]
    singles = [f for f in panel.members if len(panel.members[f]) == 1]
    twins = related_by_note(panel, "identical_to=")
    ext_end = related_by_note(panel, "extends_end=")
    ext_start = related_by_note(panel, "extends_start=")
    prefix = related_by_note(panel, "prefix_of=")
    rc = [g for g in panel.genes if panel.orientation[g] == "-" and len(panel.members[panel.family[g]]) > 1]
    siblings = [g for g in panel.genes if panel.note[g].startswith("sibling_of=")]
    shares = [g for g in panel.genes if panel.note[g].startswith("shares70_with=")]
    special_sets = [
        [r.choice(siblings), r.choice(twins), r.choice(ext_end), singles[0]],
        [r.choice(prefix), r.choice(rc), singles[2]],
        [r.choice(ext_start), panel.note[r.choice(twins)].split("=")[1], singles[1]],
        [r.choice(shares), r.choice(rc), r.choice(siblings), singles[3]],
        [panel.note[r.choice(ext_end)].split("=")[1], r.choice(rc), singles[4]],
        [panel.note[r.choice(prefix)].split("=")[1], r.choice(siblings), singles[5]],
    ]
    carried = []  # (kind, gene, note)
    used_families = set()

    def take(gene, note):
        carried.append(("exact", gene, note))
        used_families.add(panel.family[gene])

    for g in special_sets[index % len(special_sets)]:
        if panel.family[g] not in used_families:
            take(g, panel.note[g])
    free = lambda: [f for f in families if f not in used_families]
    if index % 3 == 0:
        fam = r.choice([f for f in free() if len(panel.members[f]) >= 5])
        names = panel.members[fam]
        if index % 6 == 0:
            # Two copies one letter apart, the hardest pair to keep apart.
            pairs = [(g, panel.note[g].split("=")[1]) for g in names if panel.note[g].startswith("sibling_of=")]
            a, b = r.choice(pairs)
        else:
            a, b = r.sample([g for g in names if panel.note[g].startswith(("root", "sibling"))], 2)
        take(a, "two_copies " + panel.note[a])
        take(b, "two_copies " + panel.note[b])
    novel = []
    for _ in range(1 if quick else r.randint(1, 2)):
        fam = r.choice(free())
        used_families.add(fam)
        src = r.choice([g for g in panel.members[fam] if not panel.note[g].startswith(("extends", "prefix", "identical"))])
        novel.append(src)
    weights = lambda fs: [4 if panel.members[f] and len(panel.members[f]) >= 25 else 1 for f in fs]
    target = 6 if quick else 8
    while len(carried) < target + len(special_sets[index % len(special_sets)]):
        fs = free()
        fam = r.choices(fs, weights(fs))[0]
        g = r.choice(panel.members[fam])
        take(g, panel.note[g])
    if r.random() < 0.5:
        fs = [f for f in singles if f not in used_families]
        if fs:
            g = r.choice(fs)
            take(g, panel.note[g])
    return carried, novel


def make_sample(r, panel, name, length_mb, index, quick):
    carried, novel = plan_sample(r, panel, index, quick)
    loci = []  # dicts without positions yet
    for kind, gene, note in carried:
        seq = panel.canonical[gene]
        _, closest = closest_alleles(panel, panel.family[gene], seq)
        if gene not in closest:  # an extension or prefix allele: its own length is unique
            closest = [gene]
        loci.append(dict(kind="exact", gene=gene, closest=sorted(closest), seq=seq,
                         identity=1.0, diffs=[], note=note))
    for src in novel:
        base = panel.canonical[src]
        count = max(1, round(len(base) * r.uniform(0.01, 0.03)))
        seq, _ = substitute(r, base, count)
        d, closest = closest_alleles(panel, panel.family[src], seq)
        gene = src if src in closest else closest[0]
        ref = panel.canonical[gene]
        diffs = hamming_positions(ref, seq)
        if panel.orientation[gene] == "-":
            diffs = sorted(len(ref) - 1 - p for p in diffs)
        loci.append(dict(kind="novel", gene=gene, closest=sorted(closest), seq=seq,
                         identity=1 - d / len(ref), diffs=diffs, note=f"from={src} changed={count}"))
    r.shuffle(loci)
    total = int(length_mb * 1e6)
    background = total - sum(len(l["seq"]) for l in loci)
    # Cut points spread over the background, at least 3 kb apart, so that no fragment spans two genes.
    slot = background // (len(loci) + 1)
    cuts = [slot * (i + 1) + r.randint(-slot // 3, slot // 3) for i in range(len(loci))]
    bg = random_dna(r, background)
    parts, at, prev = [], 0, 0
    for locus, cut in zip(loci, cuts):
        parts.append(bg[prev:cut])
        at += cut - prev
        prev = cut
        strand = r.choice("+-")
        ins = locus["seq"] if strand == "+" else revcomp(locus["seq"])
        locus.update(start=at, end=at + len(ins), strand=strand, contig=name)
        parts.append(ins)
        at += len(ins)
    parts.append(bg[prev:])
    return "".join(parts), loci


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(f">{name}\n")
            for i in range(0, len(seq), 80):
                f.write(seq[i:i + 80] + "\n")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--samples", type=int, default=8)
    ap.add_argument("--min-mb", type=float, default=2.0)
    ap.add_argument("--max-mb", type=float, default=5.0)
    ap.add_argument("--quick", action="store_true", help="fewer genes per sample")
    a = ap.parse_args(argv)
    r = random.Random(a.seed)
    panel = build_panel(r)
    os.makedirs(os.path.join(a.out, "genomes"), exist_ok=True)
    os.makedirs(os.path.join(a.out, "truth"), exist_ok=True)
    write_fasta(os.path.join(a.out, "panel.fa"), [(g, panel.stored(g)) for g in panel.genes])
    with open(os.path.join(a.out, "panel_genes.tsv"), "w") as f:
        f.write("gene\tfamily\tlength\torientation\tnote\n")
        for g in panel.genes:
            f.write(f"{g}\t{panel.family[g]}\t{len(panel.canonical[g])}\t{panel.orientation[g]}\t{panel.note[g]}\n")
    novel_records = []
    for i in range(a.samples):
        name = f"s{i + 1:02d}"
        sr = random.Random(a.seed * 1000 + i)
        genome, loci = make_sample(sr, panel, name, sr.uniform(a.min_mb, a.max_mb), i, a.quick)
        write_fasta(os.path.join(a.out, "genomes", name + ".fa"), [(name, genome)])
        with open(os.path.join(a.out, "truth", name + ".tsv"), "w") as f:
            f.write("\t".join(TRUTH_COLUMNS) + "\n")
            for k, l in enumerate(sorted(loci, key=lambda l: l["start"]), 1):
                locus = f"{name}:{k}"
                fam = panel.family[l["gene"]]
                row = [name, locus, l["kind"], l["gene"], ",".join(l["closest"]), fam,
                       str(len(l["seq"])), l["contig"], str(l["start"]), str(l["end"]), l["strand"],
                       f"{l['identity']:.4f}", ",".join(map(str, l["diffs"])), l["note"]]
                f.write("\t".join(row) + "\n")
                if l["kind"] == "novel":
                    seq = l["seq"] if panel.orientation[l["gene"]] == "+" else revcomp(l["seq"])
                    novel_records.append((locus, seq))
    write_fasta(os.path.join(a.out, "novel.fa"), novel_records)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
