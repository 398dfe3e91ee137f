#!/usr/bin/env python3
"""Scores calls on the real set (real_data.py's truth) per group of loci.

  real_score.py DATA --calls orvalis_calls.tsv [--reads READS.json] [--tree-length L] [--explain]
  real_score.py DATA --kma SAMPLE=OUT.res ...

A locus is one carried gene of one sample, as blastn of the panel finds it on the genome
(>= 90 % identity over >= 60 % of the gene). Calls are matched to loci one to one: a call
may take a locus when one of its alleles hits the locus or is of a family (cluster) that
does. The matching is an assignment of the greatest weight: the most loci taken by a call
naming their closest allele, then the most loci taken, then the most calls of their
locus's kind (exact or uncertain for an exact locus, partial for a truncated one, variant
for the rest), then the highest identities. The
figures of one group (all, exact, multicopy, truncated, near, novel, divergent, mix, and
dirty: the samples with adapters, low-quality tails and another organism's reads):
- found: loci matched; named: matched by a call naming a closest allele.
- precision: calls naming the closest allele of the locus they take, over the calls
  (for a group: those taking its loci, and those of its families taking none).
- exact_rate: exact loci called `exact` naming a closest allele; exact_as_variant: exact
  loci called `variant` (at 5x and above must be 0); uncertain: exact loci called
  `uncertain`.
- partial_rate: truncated loci called `partial`; range_ok: of them, those whose
  `covered_range` ends are each within one read (150 letters) of the assembly's.
- edits_named / edits_precision: near, novel and divergent loci: the assembly's
  differences from the named allele that the call's `edits` name (a substitution by
  place and letter; an insertion or deletion by kind within 10 letters, as repeats shift
  them), over the true ones / over the named ones. Old `diff_positions` name a
  difference by its place.
- identity_ok: the call's identity within 0.002 of the assembly's.
- variant_as_exact: near, novel and divergent loci called `exact` (a difference that one
  read's error, or two alleles' reads together, covered over); must be 0.
- third_exact: `exact` calls in a carried family that take no locus and name no allele a
  call that takes one names (a third allele made of the reads of two); must be 0.
- abundance_ok: calls whose `share` is within 20 % of the share of the reads of the
  allele's loci among those of its family's loci. reads_ok: calls whose `reads` is
  within 5 % of the reads simulated from the allele's loci (the reads that overlap the
  locus by at least the tree length: those that can hold one window on it).
- extra_rows: further rows naming a closest allele of a locus another row already takes
  (a tie written as several rows); must be 0.
A column without its figures in the calls file is NA.
"""
import argparse
import csv
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score as synthetic  # noqa: E402

COLUMNS = ["tool", "tree_length", "depth", "group", "samples", "loci", "found", "named", "precision", "exact_rate",
           "exact_as_variant", "uncertain", "variant_as_exact", "partial_rate", "range_ok", "edits_named", "edits_precision",
           "identity_ok", "third_exact", "abundance_ok", "reads_ok", "extra_rows", "calls", "wall_s", "x_kma"]
GROUPS = ["all", "exact", "multicopy", "truncated", "near", "novel", "divergent", "mix", "dirty"]
KINDS = ("exact", "partial", "variant", "uncertain", "ambiguous")


def cluster(gene):
    return gene.split("__")[0]


class Call:
    __slots__ = ("kind", "gene", "alleles", "identity", "reads", "share", "range", "edits", "diffs")

    def __init__(self, kind, gene, alleles=None, identity=None, reads=None, share=None, range_=None, edits=None,
                 diffs=None):
        self.kind, self.gene = kind, gene
        self.alleles = set(alleles or []) | {gene}
        self.identity, self.reads, self.share, self.range = identity, reads, share, range_
        self.edits, self.diffs = edits, diffs


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def parse_range(text):
    if not text or "-" not in text:
        return None
    a, b = text.split("-", 1)
    return (int(a), int(b)) if a.strip().isdigit() and b.strip().isdigit() else None


def parse_edit(e):
    """(kind, position, letters): ('s', 123, 'G'), ('ins', 400, 'GT'), ('del', 512, '3')."""
    e = e.strip()
    for kind in ("ins", "del"):
        if kind in e:
            p, rest = e.split(kind, 1)
            return (kind, int(p), rest) if p.isdigit() else None
    if ">" in e:
        left, alt = e.split(">", 1)
        digits = "".join(ch for ch in left if ch.isdigit())
        return ("s", int(digits), alt) if digits else None
    return None


def load_calls(path):
    """sample -> [Call] from an orvalis_calls.tsv (old or new columns, by name)."""
    calls = {}
    with open(path, newline="") as f:
        rows = csv.DictReader(f, delimiter="\t")
        have = set(rows.fieldnames or [])
        for row in rows:
            kind = (row.get("call") or "").strip()
            if kind not in KINDS:
                continue
            if kind == "ambiguous":  # old: a tie of exact alleles
                kind = "exact"
            alleles = [a.strip() for a in (row.get("alleles") or "").split(",") if a.strip()]
            edits = None
            if "edits" in have:
                edits = [p for p in (parse_edit(e) for e in (row.get("edits") or "").split(",") if e.strip()) if p]
            diffs = synthetic.positions(row.get("diff_positions") or "") if "diff_positions" in have else None
            if edits == [] and diffs:  # a call the edits were not worked out for (from windows)
                edits = None
            ident = synthetic.fraction(row.get("identity"))
            calls.setdefault(synthetic.sample_name(row["sample"].split(",")[0]), []).append(Call(
                kind, row["gene"].strip(), alleles, ident, number(row.get("reads")), number(row.get("share")),
                parse_range(row.get("covered_range")), edits, diffs))
    return calls


def load_mapstat(path):
    """Reads per template from kma's -ef file beside its .res; {} when there is none."""
    counts, header = {}, None
    if not os.path.exists(path):
        return counts
    with open(path) as f:
        for line in f:
            fields = [x.strip() for x in line.rstrip("\n").split("\t")]
            if line.startswith("# refSequence"):
                header = [fields[0][2:]] + fields[1:]
            elif header and not line.startswith("#") and len(fields) >= len(header):
                row = dict(zip(header, fields))
                counts[row["refSequence"].split()[0]] = float(row["readCount"])
    return counts


def load_kma(res_by_sample, min_identity=0.0, min_coverage=0.0):
    """kma's .res rows as calls: exact at 100 % identity and coverage, partial where only
    the coverage falls short, else variant; with its -ef file, reads and the share of each
    row's reads among its family's rows."""
    calls = {}
    for sample, path in res_by_sample.items():
        out = calls.setdefault(sample, [])
        if not os.path.exists(path):
            continue
        reads = load_mapstat(path[:-len(".res")] + ".mapstat" if path.endswith(".res") else path + ".mapstat")
        with open(path) as f:
            header = None
            for line in f:
                fields = [x.strip() for x in line.rstrip("\n").split("\t")]
                if line.startswith("#"):
                    header = [h.lstrip("#") for h in fields]
                    continue
                if header is None or len(fields) < len(header):
                    continue
                row = dict(zip(header, fields))
                tid, tcov, qid = float(row["Template_Identity"]), float(row["Template_Coverage"]), float(row["Query_Identity"])
                if tid < min_identity or tcov < min_coverage:
                    continue
                kind = "exact" if tid >= 100 and tcov >= 100 else "partial" if qid >= 100 else "variant"
                name = row["Template"].split()[0]
                out.append(Call(kind, name, None, (qid if kind == "partial" else tid) / 100, reads.get(name)))
        family = {}
        for c in out:
            if c.reads is not None:
                family[cluster(c.gene)] = family.get(cluster(c.gene), 0.0) + c.reads
        for c in out:
            if c.reads is not None and family[cluster(c.gene)] > 0:
                c.share = c.reads / family[cluster(c.gene)]
    return calls


class Truth:
    def __init__(self, data, samples=None):
        self.loci, self.dirty = {}, set()
        tdir = os.path.join(data, "truth")
        for name in sorted(os.listdir(tdir)):
            if name.endswith(".json"):
                with open(os.path.join(tdir, name)) as f:
                    t = json.load(f)
                if samples is None or t["sample"] in samples:
                    self.loci[t["sample"]] = t["loci"]
                    if t.get("dirty"):
                        self.dirty.add(t["sample"])


def edit_hits(true, called):
    """How many of the true edits the called ones name, and how many called ones are true."""
    def same(t, c):
        if c[0] == "?":
            return t[1] == c[1] if t[0] == "s" else abs(t[1] - c[1]) <= 10
        if t[0] != c[0]:
            return False
        return t[1] == c[1] and t[2] == c[2] if t[0] == "s" else abs(t[1] - c[1]) <= 10
    hit_true = sum(1 for t in true if any(same(t, c) for c in called))
    hit_called = sum(1 for c in called if any(same(t, c) for t in true))
    return hit_true, hit_called


def assignment(weight):
    """A matching of rows to columns of the greatest total weight (0: no edge), by the
    Hungarian method on the square matrix. Returns column -> row for the edges used."""
    rows, cols = len(weight), len(weight[0]) if weight else 0
    size = max(rows, cols)
    if not size:
        return {}
    top = max((w for r in weight for w in r), default=0)
    cost = [[top - (weight[i][j] if i < rows and j < cols else 0) for j in range(size)] for i in range(size)]
    inf = float("inf")
    u, v, p, way = [0] * (size + 1), [0] * (size + 1), [0] * (size + 1), [0] * (size + 1)
    for i in range(1, size + 1):
        p[0], j0 = i, 0
        minv, used = [inf] * (size + 1), [False] * (size + 1)
        while True:
            used[j0] = True
            i0, delta, j1 = p[j0], inf, 0
            for j in range(1, size + 1):
                if not used[j]:
                    cur = cost[i0 - 1][j - 1] - u[i0] - v[j]
                    if cur < minv[j]:
                        minv[j], way[j] = cur, j0
                    if minv[j] < delta:
                        delta, j1 = minv[j], j
            for j in range(size + 1):
                if used[j]:
                    u[p[j]] += delta
                    v[j] -= delta
                else:
                    minv[j] -= delta
            j0 = j1
            if p[j0] == 0:
                break
        while j0:
            j1 = way[j0]
            p[j0] = p[j1]
            j0 = j1
    return {j - 1: p[j] - 1 for j in range(1, size + 1)
            if p[j] and p[j] - 1 < rows and j - 1 < cols and weight[p[j] - 1][j - 1] > 0}


def score(truth, calls, tree_length=60, reads=None, explain=None):
    """{group: figures}. calls: sample -> [Call]; reads: sample -> locus -> {str(L): n}."""
    g = {k: dict(samples=set(), loci=0, found=0, named=0, num=0, den=0, exact_n=0, exact_ok=0, as_var=0, unc=0, var_n=0, as_exact=0,
                 trunc_n=0, partial=0, range_n=0, range_ok=0, ed_true=0, ed_hit=0, ed_called=0, ed_callhit=0,
                 ed_given=False, id_n=0, id_ok=0, third=0, ab_n=0, ab_ok=0, rd_n=0, rd_ok=0, extra=0, calls=0)
         for k in GROUPS}
    for sample, loci in truth.loci.items():
        cs = calls.get(sample, [])
        rcount = (reads or {}).get(sample, {})

        def groups_of(l):
            out = ["all", l["kind"]] + (["multicopy"] if l["multicopy"] else []) + (["mix"] if sample == "mix" else []) \
                + (["dirty"] if sample in truth.dirty else [])
            return [k for k in out if k in g]

        def takes(l, c):
            return bool(c.alleles & set(l["hits"])) or bool({cluster(a) for a in c.alleles} & set(l["families"]))

        def names(l, c):
            return bool(c.alleles & set(l["closest"]))

        def fits(l, c):
            return c.kind == {"exact": "exact", "truncated": "partial"}.get(l["kind"], "variant") or \
                (l["kind"] == "exact" and c.kind == "uncertain")

        # Most loci named first, then most loci taken, then calls of the locus's kind, then the
        # closest identities: a greedy order swaps two strains' alleles of one family.
        k = len(loci) + 1
        weight = [[(names(l, c) * k ** 3 + k ** 2 + fits(l, c) * k) * 1001 + round(1000 * (c.identity or 0))
                   if takes(l, c) else 0 for c in cs] for l in loci]
        by_call = assignment(weight)
        by_locus = {i: j for j, i in by_call.items()}
        closest_all = set().union(*[set(l["closest"]) for l in loci]) if loci else set()
        taken_names = set().union(*[cs[j].alleles for j in by_call]) if by_call else set()
        carried = set().union(*[set(l["families"]) for l in loci]) if loci else set()

        # A gene's reads: those of its loci, but for a locus that another call naming the gene
        # takes (a second copy called as such), whose reads are that call's.
        def truth_reads(gene, i):
            return sum(rcount.get(o["locus"], {}).get(str(tree_length), 0) for j, o in enumerate(loci)
                       if gene in o["closest"] and
                       (j == i or j not in by_locus or gene not in cs[by_locus[j]].alleles))

        for i, l in enumerate(loci):
            c = cs[by_locus[i]] if i in by_locus else None
            named = c is not None and names(l, c)
            for k in groups_of(l):
                t = g[k]
                t["samples"].add(sample)
                t["loci"] += 1
                t["found"] += c is not None
                t["named"] += named
                if l["kind"] == "exact":
                    t["exact_n"] += 1
                    t["exact_ok"] += c is not None and c.kind == "exact" and named
                    t["as_var"] += c is not None and c.kind == "variant"
                    t["unc"] += c is not None and c.kind == "uncertain"
                if l["kind"] == "truncated":
                    t["trunc_n"] += 1
                    t["partial"] += c is not None and c.kind == "partial"
                    if c is not None and c.kind == "partial":
                        t["range_n"] += 1
                        allele = next((a for a in sorted(c.alleles) if a in l["alleles"]), l["closest"][0])
                        want = l["alleles"][allele]["range"]
                        t["range_ok"] += c.range is not None and abs(c.range[0] - want[0]) <= 150 and abs(c.range[1] - want[1]) <= 150
                if l["kind"] in ("near", "novel", "divergent"):
                    t["var_n"] += 1
                    t["as_exact"] += c is not None and c.kind == "exact"
                    allele = next((a for a in sorted(c.alleles) if a in l["alleles"]), None) if c else None
                    true_edits = [parse_edit(e) for e in l["alleles"][allele or l["closest"][0]]["edits"]]
                    called = []
                    if c is not None and c.edits is not None:
                        called, t["ed_given"] = c.edits if allele else [], True
                    elif c is not None and c.diffs is not None:
                        called, t["ed_given"] = [("?", p, "") for p in c.diffs] if allele else [], True
                    ht, hc = edit_hits(true_edits, called)
                    t["ed_true"] += len(true_edits)
                    t["ed_hit"] += ht
                    t["ed_called"] += len(called)
                    t["ed_callhit"] += hc
                    if c is not None and c.identity is not None:
                        t["id_n"] += 1
                        t["id_ok"] += allele is not None and abs(c.identity - l["alleles"][allele]["identity"]) <= 0.002 + 1e-9
                if named and c.share is not None:
                    fams = set(l["families"])
                    fam_reads = sum(rcount.get(o["locus"], {}).get(str(tree_length), 0) for o in loci
                                    if fams & set(o["families"]))
                    mine = truth_reads(c.gene if c.gene in l["closest"] else sorted(c.alleles & set(l["closest"]))[0], i)
                    if fam_reads:
                        t["ab_n"] += 1
                        t["ab_ok"] += abs(c.share - mine / fam_reads) <= 0.2 * mine / fam_reads
                if named and c.reads is not None and l["kind"] == "exact":
                    gene = c.gene if c.gene in l["closest"] else sorted(c.alleles & set(l["closest"]))[0]
                    want = truth_reads(gene, i)
                    if want:
                        t["rd_n"] += 1
                        t["rd_ok"] += abs(c.reads - want) <= 0.05 * want
            if explain is not None:
                what = "MISSED" if c is None else f"{c.kind} {c.gene}" + ("" if named else " (no closest allele)")
                explain.append(f"{sample}\tlocus\t{l['locus']}\t{l['kind']}\t{','.join(l['closest'])[:120]}\t{what}")
        for j, c in enumerate(cs):
            i = by_call.get(j)
            loc = loci[i] if i is not None else None
            fams = {cluster(a) for a in c.alleles}
            right = loc is not None and names(loc, c)
            extra = loc is None and bool(c.alleles & closest_all)
            third = loc is None and c.kind == "exact" and bool(fams & carried) and not (c.alleles & taken_names)
            ks = groups_of(loc) if loc else [k for k in GROUPS if k == "all" or any(
                fams & set(l["families"]) and k in groups_of(l) for l in loci)]
            for k in ks:
                t = g[k]
                t["calls"] += 1
                t["den"] += 1
                t["num"] += right
                t["extra"] += extra
                t["third"] += third
            if explain is not None:
                what = ("takes " + loc["locus"] + ("" if right else ", names no closest allele") if loc else
                        "extra row of a carried allele" if extra else "extra call")
                explain.append(f"{sample}\tcall\t{c.kind}\t{c.gene}\t{what}" + (", a THIRD allele called exact" if third else ""))
    ratio = lambda a, b: f"{a / b:.3f}" if b else "NA"
    out = {}
    for k, t in g.items():
        if not t["loci"]:
            continue
        edits_known = t["ed_given"]
        out[k] = dict(samples=len(t["samples"]), loci=t["loci"], found=ratio(t["found"], t["loci"]),
                      named=ratio(t["named"], t["loci"]), precision=ratio(t["num"], t["den"]),
                      exact_rate=ratio(t["exact_ok"], t["exact_n"]), exact_as_variant=t["as_var"] if t["exact_n"] else "NA",
                      uncertain=t["unc"] if t["exact_n"] else "NA",
                      variant_as_exact=t["as_exact"] if t["var_n"] else "NA", partial_rate=ratio(t["partial"], t["trunc_n"]),
                      range_ok=ratio(t["range_ok"], t["range_n"]),
                      edits_named=ratio(t["ed_hit"], t["ed_true"]) if edits_known else "NA",
                      edits_precision=ratio(t["ed_callhit"], t["ed_called"]) if edits_known else "NA",
                      identity_ok=ratio(t["id_ok"], t["id_n"]), third_exact=t["third"],
                      abundance_ok=ratio(t["ab_ok"], t["ab_n"]), reads_ok=ratio(t["rd_ok"], t["rd_n"]),
                      extra_rows=t["extra"], calls=t["calls"])
    return out


def row_text(fields):
    return "\t".join(str(fields.get(c, "")) for c in COLUMNS)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data")
    ap.add_argument("--calls", metavar="FILE")
    ap.add_argument("--kma", nargs="+", metavar="SAMPLE=RES", default=[])
    ap.add_argument("--reads", metavar="READS.json", help="the reads simulated per locus (the runner writes it)")
    ap.add_argument("--tree-length", type=int, default=60)
    ap.add_argument("--explain", action="store_true")
    a = ap.parse_args(argv)
    runs = []
    if a.calls:
        runs.append(("orvalis", load_calls(a.calls)))
    if a.kma:
        runs.append(("kma", load_kma(dict(kv.split("=", 1) for kv in a.kma))))
    reads = json.load(open(a.reads)) if a.reads else None
    truth = Truth(a.data, set(s for _, c in runs for s in c) or None)
    print("\t".join(COLUMNS))
    for tool, calls in runs:
        explain = [] if a.explain else None
        for group, fig in score(truth, calls, a.tree_length, reads, explain).items():
            print(row_text(dict(tool=tool, tree_length=a.tree_length, group=group, **fig)))
        for line in explain or []:
            print(f"{tool}\t{line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
