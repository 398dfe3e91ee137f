#!/usr/bin/env python3
"""Scores gene calls against the truth that make_data.py wrote.

  score.py DATA_DIR --orvalis RESULT_DIR            calls of `orvalis report --db`
  score.py DATA_DIR --kma SAMPLE=OUT.res ...        kma's .res files, one per sample
  score.py DATA_DIR --calls FILE.tsv                a calls table in orvalis' format

Prints one TSV row per tool (see COLUMNS). Definitions (README.md says the same):
- A locus is one carried gene of one sample (two copies of a family are two loci). Its
  closest alleles: the panel alleles nearest to its sequence (itself and any allele of
  identical sequence; for a novel variant the panel alleles fewest letters away).
- allele_recall: loci found, one call per locus at most: an exact or ambiguous call naming
  a closest allele (for kma, which has no call types, any row naming one), or for a novel
  variant a variant call (kma: any row) of the right family.
- named_recall: loci with a call of any type naming a closest allele.
- family_recall: loci with a call of any type in the right family.
- precision: calls naming a closest allele of a locus (one call per locus) over all calls,
  leaving out on both sides the calls that rightly name a novel variant as a variant of its
  family (kma: rows of the right family matched to a novel locus).
- relatives_present: calls asserting presence of an allele that is no closest allele of
  any carried exact locus: exact and ambiguous calls (kma: every row of a carried family
  that names no closest allele and is not the match of a novel locus). Must be 0.
- ambiguous_extra: names in ambiguous calls that are no closest allele of a locus.
- variant_recall: novel loci found by a variant call of the right family.
- diff_named / diff_precision: over those, the letters where the novel sequence differs
  from the allele the call names that the call's diff_positions name, over all differing
  letters / over all named positions.
- identity_err: mean |estimated identity - true identity to the allele named| over them.
"""
import argparse
import csv
import os
import re
import sys

COLUMNS = ["tool", "tree_length", "depth", "mode", "samples", "loci", "allele_recall", "named_recall",
           "family_recall", "precision", "relatives_present", "calls_per_sample", "ambiguous_calls",
           "ambiguous_extra", "novel", "variant_recall", "diff_named", "diff_precision", "identity_err",
           "wall_s", "peak_mb", "x_kma"]
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def read_fasta(path):
    seqs, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0] if len(line) > 1 else ""
                seqs[name] = []
            elif name is not None:
                seqs[name].append(line)
    return {k: "".join(v) for k, v in seqs.items()}


def sample_name(raw):
    """The sample a file or sample field names, by the usual Illumina endings."""
    s = os.path.basename(raw.strip())
    s = re.sub(r" #\d+$", "", s)
    for end in (".txt", ".gz", ".fastq", ".fq", ".reads"):
        if s.endswith(end):
            s = s[: -len(end)]
    return re.sub(r"(_S\d+)?(_L\d{3})?_R?[12](_\d{3})?$", "", s)


class Truth:
    def __init__(self, data):
        self.family, self.orientation, self.length = {}, {}, {}
        with open(os.path.join(data, "panel_genes.tsv")) as f:
            for row in csv.DictReader(f, delimiter="\t"):
                self.family[row["gene"]] = row["family"]
                self.orientation[row["gene"]] = row["orientation"]
                self.length[row["gene"]] = int(row["length"])
        self.panel = read_fasta(os.path.join(data, "panel.fa"))
        novel = read_fasta(os.path.join(data, "novel.fa"))
        self.loci = {}  # sample -> list of dicts
        tdir = os.path.join(data, "truth")
        for name in sorted(os.listdir(tdir)):
            if not name.endswith(".tsv"):
                continue
            with open(os.path.join(tdir, name)) as f:
                for row in csv.DictReader(f, delimiter="\t"):
                    row["closest"] = set(row["closest"].split(","))
                    row["identity"] = float(row["identity"])
                    if row["kind"] == "novel":
                        # Kept in the orientation of row["gene"] as the panel stores it.
                        row["seq"] = novel[row["locus"]]
                    self.loci.setdefault(row["sample"], []).append(row)

    def novel_diffs(self, locus, gene):
        """Positions on `gene` (as the panel stores it) where the novel locus differs; None
        when the lengths differ."""
        seq = locus["seq"]
        if self.orientation.get(gene) != self.orientation.get(locus["gene"]):
            seq = revcomp(seq)
        ref = self.panel.get(gene, "")
        if len(ref) != len(seq):
            return None
        return {i for i, (a, b) in enumerate(zip(ref, seq)) if a != b}


class Call:
    __slots__ = ("kind", "gene", "alleles", "identity", "diffs")

    def __init__(self, kind, gene, alleles=None, identity=None, diffs=None):
        self.kind, self.gene = kind, gene
        self.alleles = set(alleles or [gene])
        self.alleles.add(gene)
        self.identity, self.diffs = identity, diffs


def positions(text):
    return {int(x) for x in text.replace(";", ",").split(",") if x.strip()}


def fraction(text):
    try:
        v = float(text)
    except (TypeError, ValueError):
        return None
    return v / 100 if v > 1 else v


def load_calls_tsv(path):
    calls = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            kind = (row.get("call") or "").strip()
            if kind not in ("exact", "ambiguous", "variant"):
                continue
            alleles = [a.strip() for a in (row.get("alleles") or "").split(",") if a.strip()]
            calls.setdefault(sample_name(row["sample"]), []).append(
                Call(kind, row["gene"].strip(), alleles, fraction(row.get("identity")),
                     positions(row.get("diff_positions") or "")))
    return calls


def load_hamronization(path):
    calls = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            ident = fraction(row.get("sequence_identity"))
            kind = "variant" if ident is not None and ident < 0.99995 else "exact"
            calls.setdefault(sample_name(row["input_file_name"]), []).append(
                Call(kind, row["gene_name"].strip(), None, ident, set()))
    return calls


def load_summary(path):
    """Today's summary: every gene `present` is an exact call; R1 and R2 are one sample."""
    seen, calls = set(), {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row.get("present") != "yes":
                continue
            s = sample_name(row["file"])
            if (s, row["gene"]) not in seen:
                seen.add((s, row["gene"]))
                calls.setdefault(s, []).append(Call("exact", row["gene"], None, None, set()))
    return calls


def load_orvalis(res):
    """The calls of a result folder, from the best file there: (source, calls)."""
    for name, loader in (("orvalis_calls.tsv", load_calls_tsv), ("orvalis_hamronization.tsv", load_hamronization),
                         ("orvalis_summary.tsv", load_summary)):
        path = os.path.join(res, name)
        if os.path.exists(path):
            return name.split("_")[1].split(".")[0], loader(path)
    return None, {}


def load_kma(res_by_sample, min_identity=0.0, min_coverage=0.0):
    calls = {}
    for sample, path in res_by_sample.items():
        out = calls.setdefault(sample, [])
        if not os.path.exists(path):
            continue
        with open(path) as f:
            header = None
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if line.startswith("#"):
                    header = [h.strip().lstrip("#") for h in fields]
                    continue
                if header is None or len(fields) < len(header):
                    continue
                row = {h: v.strip() for h, v in zip(header, fields)}
                ident, cov = float(row["Template_Identity"]), float(row["Template_Coverage"])
                if ident < min_identity or cov < min_coverage:
                    continue
                out.append(Call("exact" if ident >= 100 else "variant", row["Template"].split()[0], None,
                                ident / 100, set()))
    return calls


def max_matching(n_left, edges):
    """Maximum bipartite matching; edges[i] lists the right nodes of left node i. Returns
    match_right: right node -> left node."""
    match_right = {}

    def augment(i, seen):
        for j in edges[i]:
            if j in seen:
                continue
            seen.add(j)
            if j not in match_right or augment(match_right[j], seen):
                match_right[j] = i
                return True
        return False

    for i in range(n_left):
        augment(i, set())
    return match_right


def score(truth, calls, typed=True, explain=None):
    """Figures over every sample of the truth; calls: sample -> [Call]. typed: the calls
    say exact, ambiguous or variant (orvalis); else every call is a plain hit (kma).
    explain: a list to which one line per locus and per call is added, saying what it was
    counted as."""
    t = dict(loci=0, allele=0, named=0, family=0, num=0, den=0, relatives=0, calls=0, amb=0, amb_extra=0,
             novel=0, variant=0, diff_true=0, diff_hit=0, diff_named=0, id_err=0.0, id_n=0)
    for sample, loci in truth.loci.items():
        cs = calls.get(sample, [])
        fam = [{truth.family.get(a) for a in c.alleles} for c in cs]
        t["loci"] += len(loci)
        t["calls"] += len(cs)

        def names_closest(l, c, f):
            return bool(c.alleles & l["closest"])

        def matched(ok):
            # Each locus tries first the calls naming a closest allele, then the closest by
            # identity, so that a tie goes to the call that describes the locus best.
            edges = []
            for l in loci:
                js = [j for j, c in enumerate(cs) if ok(l, c, fam[j])]
                js.sort(key=lambda j: (not names_closest(l, cs[j], None), -(cs[j].identity or 0)))
                edges.append(js)
            return max_matching(len(loci), edges)

        def found(l, c, f):
            if l["kind"] == "novel":
                return l["family"] in f and (c.kind == "variant" or not typed)
            return names_closest(l, c, f) and (c.kind in ("exact", "ambiguous") or not typed)

        by_found = matched(found)
        by_name = matched(names_closest)
        by_family = matched(lambda l, c, f: l["family"] in f)
        t["allele"] += len(by_found)
        t["named"] += len(by_name)
        t["family"] += len(by_family)
        rightful = matched(lambda l, c, f: l["kind"] == "novel" and l["family"] in f
                           and (c.kind == "variant" or not typed))
        rest = [j for j in range(len(cs)) if j not in rightful]
        edges = [[k for k, j in enumerate(rest) if names_closest(l, cs[j], None)] for l in loci]
        right = {rest[k]: i for k, i in max_matching(len(loci), edges).items()}
        t["num"] += len(right)
        t["den"] += len(rest)
        exact_closest = set().union(*[l["closest"] for l in loci if l["kind"] == "exact"])
        any_closest = set().union(*[l["closest"] for l in loci])
        carried_families = {l["family"] for l in loci}
        for j, c in enumerate(cs):
            if typed:
                relative = c.kind in ("exact", "ambiguous") and not (c.alleles & exact_closest)
            else:
                relative = j not in rightful and bool(fam[j] & carried_families) and not (c.alleles & any_closest)
            t["relatives"] += relative
            if c.kind == "ambiguous":
                t["amb"] += 1
                t["amb_extra"] += len(c.alleles - any_closest)
            if explain is not None:
                what = ("variant of " + loci[rightful[j]]["locus"] if j in rightful else
                        "names " + loci[right[j]]["locus"] if j in right else "extra call")
                if relative:
                    what += ", a RELATIVE called present"
                names = ",".join(sorted(c.alleles - {c.gene}))
                explain.append(f"{sample}\tcall\t{c.kind}\t{c.gene}" + (f" ({names})" if names else "") + f"\t{what}")
        if explain is not None:
            inverse = lambda m: {i: j for j, i in m.items()}
            f_, n_, fam_ = inverse(by_found), inverse(by_name), inverse(by_family)
            for i, l in enumerate(loci):
                what = ("found" if i in f_ else "named by a " + cs[n_[i]].kind + " call" if i in n_ else
                        "only its family, by " + cs[fam_[i]].gene if i in fam_ else "MISSED")
                explain.append(f"{sample}\tlocus\t{l['kind']}\t{l['gene']} ({l['locus']}, {l['note']})\t{what}")
        for j, i in rightful.items():
            l, c = loci[i], cs[j]
            t["variant"] += 1
            true = truth.novel_diffs(l, c.gene)
            if true is None:
                continue
            if typed:
                t["diff_true"] += len(true)
                t["diff_hit"] += len(true & c.diffs)
                t["diff_named"] += len(c.diffs)
            if c.identity is not None:
                t["id_err"] += abs(c.identity - (1 - len(true) / len(truth.panel[c.gene])))
                t["id_n"] += 1
        t["novel"] += sum(1 for l in loci if l["kind"] == "novel")
    samples = len(truth.loci)
    ratio = lambda a, b, d=3: f"{a / b:.{d}f}" if b else "NA"
    return dict(samples=samples, loci=t["loci"], allele_recall=ratio(t["allele"], t["loci"]),
                named_recall=ratio(t["named"], t["loci"]), family_recall=ratio(t["family"], t["loci"]),
                precision=ratio(t["num"], t["den"]), relatives_present=t["relatives"],
                calls_per_sample=ratio(t["calls"], samples, 1), ambiguous_calls=t["amb"],
                ambiguous_extra=t["amb_extra"], novel=t["novel"], variant_recall=ratio(t["variant"], t["novel"]),
                diff_named=ratio(t["diff_hit"], t["diff_true"]) if typed else "NA",
                diff_precision=ratio(t["diff_hit"], t["diff_named"]) if typed else "NA",
                identity_err=ratio(t["id_err"], t["id_n"], 4))


def row_text(fields):
    return "\t".join(str(fields.get(c, "")) for c in COLUMNS)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data")
    ap.add_argument("--orvalis", metavar="RESULT_DIR")
    ap.add_argument("--calls", metavar="FILE")
    ap.add_argument("--kma", nargs="+", metavar="SAMPLE=RES", default=[])
    ap.add_argument("--explain", action="store_true", help="also say, on standard error, what each locus and call counted as")
    a = ap.parse_args(argv)
    truth = Truth(a.data)
    print("\t".join(COLUMNS))
    if a.orvalis:
        source, calls = load_orvalis(a.orvalis)
        if source is None:
            print(f"score.py: no calls, hAMRonization or summary file in {a.orvalis}", file=sys.stderr)
            return 1
        runs = [(f"orvalis({source})", calls, True)]
    else:
        runs = []
    if a.calls:
        runs.append(("calls", load_calls_tsv(a.calls), True))
    if a.kma:
        res = dict(kv.split("=", 1) for kv in a.kma)
        runs += [("kma", load_kma(res), False), ("kma_90", load_kma(res, 90, 90), False)]
    for tool, calls, typed in runs:
        explain = [] if a.explain else None
        print(row_text(dict(tool=tool, **score(truth, calls, typed, explain))))
        for line in explain or []:
            print(f"{tool}\t{line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
