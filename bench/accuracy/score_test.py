#!/usr/bin/env python3
"""The scorer on a hand-made truth and hand-made calls, figures worked out by hand."""
import json
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_data  # noqa: E402
import real_data  # noqa: E402
import real_score  # noqa: E402
import score  # noqa: E402

A1 = "ACGTACGTTGCAACGTTGCA"
C = "GATTACAGATTACACCGGTT"  # family C as it reads; C-1 is stored reverse-complemented


def changed(seq, at):
    s = list(seq)
    for p in at:
        s[p] = "A" if s[p] != "A" else "C"
    return "".join(s)


NOVEL = changed(C, [3, 10])  # C-1's letters 19-3=16 and 19-10=9 as the panel stores it
PANEL = [  # gene, family, orientation, stored sequence
    ("A-1", "A", "+", A1), ("A-2", "A", "+", changed(A1, [5])), ("A-3", "A", "+", A1),
    ("B-1", "B", "+", "TTTTGGGGCCCCAAAATTGG"), ("B-2", "B", "+", "TTTTGGGGCCCCAAAATTGC"),
    ("C-1", "C", "-", score.revcomp(C)), ("C-2", "C", "+", changed(C, [4])),
    ("U", "U", "+", "CATCATCATGGGAAATTTCC"),
]
TRUTH = {
    "x1": [("x1:1", "exact", "A-1", "A-1,A-3", "A", ""), ("x1:2", "exact", "B-1", "B-1", "B", ""),
           ("x1:3", "exact", "B-2", "B-2", "B", ""), ("x1:4", "novel", "C-1", "C-1", "C", "9,16"),
           ("x1:5", "exact", "U", "U", "U", "")],
    "x2": [("x2:1", "exact", "U", "U", "U", "")],
}
# Columns in another order than the report writes them, and one more: read by name.
CALLS = """note\tsample\tgene\tfamily\tcall\talleles\tdiff_positions\tidentity
n\tx1\tA-1\tfA\tambiguous\tA-1,A-3\t\t1.0
n\tx1\tA-2\tfA\texact\tA-2\t\t1.0
n\tx1\tB-1\tfB\texact\tB-1\t\t1.0
n\tx1\tB-2\tfB\tvariant\tB-2\t7\t0.95
n\tx1\tC-1\tfC\tvariant\tC-1\t9,12\t0.9
n\tx1\tZZZ\tfZ\texact\tZZZ\t\t1.0
n\tx1\tU\tfU\trelative\tU\t\t0.5
"""
KMA = """#Template\tScore\tExpected\tTemplate_length\tTemplate_Identity\tTemplate_Coverage\tQuery_Identity\tQuery_Coverage\tDepth\tq_value\tp_value
A-3 described\t100\t1\t20\t100.00\t100.00\t100.00\t100.00\t20.0\t90.0\t1.0e-26
A-2\t90\t1\t20\t99.50\t100.00\t99.50\t100.00\t3.0\t40.0\t1.0e-10
B-1\t100\t1\t20\t100.00\t85.00\t100.00\t100.00\t20.0\t90.0\t1.0e-26
C-2\t80\t1\t20\t85.00\t100.00\t85.00\t100.00\t20.0\t90.0\t1.0e-26
"""


class ScoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        with open(os.path.join(d, "panel.fa"), "w") as f:
            f.writelines(f">{g} some description\n{s}\n" for g, _, _, s in PANEL)
        with open(os.path.join(d, "panel_genes.tsv"), "w") as f:
            f.write("gene\tfamily\tlength\torientation\tnote\n")
            f.writelines(f"{g}\t{fam}\t{len(s)}\t{o}\t-\n" for g, fam, o, s in PANEL)
        with open(os.path.join(d, "novel.fa"), "w") as f:
            f.write(">x1:4\n" + score.revcomp(NOVEL) + "\n")
        os.makedirs(os.path.join(d, "truth"))
        for sample, loci in TRUTH.items():
            with open(os.path.join(d, "truth", sample + ".tsv"), "w") as f:
                f.write("\t".join(["sample", "locus", "kind", "gene", "closest", "family", "identity",
                                   "diff_positions"]) + "\n")
                for locus, kind, gene, closest, fam, diffs in loci:
                    ident = "0.9000" if kind == "novel" else "1.0000"
                    f.write("\t".join([sample, locus, kind, gene, closest, fam, ident, diffs]) + "\n")
        with open(os.path.join(d, "orvalis_calls.tsv"), "w") as f:
            f.write(CALLS)
        with open(os.path.join(d, "x1.res"), "w") as f:
            f.write(KMA)
        cls.truth = score.Truth(d)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_orvalis_calls(self):
        source, calls = score.load_orvalis(self.tmp.name)
        self.assertEqual(source, "calls")
        got = score.score(self.truth, calls)
        self.assertEqual(got, dict(
            samples=2, loci=6,
            allele_recall="0.500",    # A (ambiguous, names A-1), B-1, the novel C; not B-2 (a variant call)
            named_recall="0.667",     # also B-2
            family_recall="0.667",    # U in neither sample
            precision="0.600",        # A, B-1, B-2 of amb, A-2, B-1, B-2, ZZZ (the C variant left out)
            relatives_present=2,      # A-2 and ZZZ; the `relative` row is no call
            calls_per_sample="3.0", ambiguous_calls=1, ambiguous_extra=0, novel=1, variant_recall="1.000",
            diff_named="0.500",       # 9 of 9,16
            diff_precision="0.500",   # 9 of 9,12
            identity_err="0.0000"))

    def test_kma_as_is_and_filtered(self):
        res = {"x1": os.path.join(self.tmp.name, "x1.res"), "x2": os.path.join(self.tmp.name, "none.res")}
        got = score.score(self.truth, score.load_kma(res), typed=False)
        want = dict(samples=2, loci=6, allele_recall="0.500", named_recall="0.333", family_recall="0.500",
                    precision="0.667", relatives_present=1, calls_per_sample="2.0", ambiguous_calls=0,
                    ambiguous_extra=0, novel=1, variant_recall="1.000", diff_named="NA", diff_precision="NA",
                    identity_err="0.0000")  # C-2 is 3 of 20 letters from the novel gene: 0.85, as kma says
        self.assertEqual(got, want)
        got = score.score(self.truth, score.load_kma(res, 90, 90), typed=False)
        # Only pass: A found, A-2 a relative.
        self.assertEqual((got["allele_recall"], got["precision"], got["relatives_present"], got["calls_per_sample"]),
                         ("0.167", "0.500", 1, "1.0"))

    def test_novel_diffs_follow_the_panel_orientation(self):
        locus = self.truth.loci["x1"][3]
        self.assertEqual(self.truth.novel_diffs(locus, "C-1"), {9, 16})
        self.assertEqual(self.truth.novel_diffs(locus, "C-2"), {3, 4, 10})

    def test_sample_names(self):
        for raw, want in [("s01_R1.fastq.txt", "s01"), ("s01_R2.fastq", "s01"), ("s01.fastq", "s01"),
                          ("a_S1_L001_R1_001.fastq.gz", "a"), ("b_2.fq.gz", "b"), ("s01_R1.fastq.txt #2", "s01"),
                          ("s12", "s12"), ("x_R3.fastq", "x_R3")]:
            self.assertEqual(score.sample_name(raw), want, raw)


class GeneratedDataTest(unittest.TestCase):
    """make_data.py's truth against its own genomes, and calls made from the truth scored
    as perfect."""

    def test_truth_matches_genomes_and_scores_perfect(self):
        with tempfile.TemporaryDirectory() as d:
            make_data.main([d, "--seed", "5", "--samples", "3", "--min-mb", "0.05", "--max-mb", "0.05"])
            truth = score.Truth(d)
            calls = {}
            for sample, loci in truth.loci.items():
                genome = score.read_fasta(os.path.join(d, "genomes", sample + ".fa"))[sample]
                for l in loci:
                    placed = genome[int(l["start"]):int(l["end"])]
                    if l["strand"] == "-":
                        placed = score.revcomp(placed)
                    if l["kind"] == "exact":
                        panel = truth.panel[l["gene"]]
                        seq = panel if truth.orientation[l["gene"]] == "+" else score.revcomp(panel)
                        self.assertEqual(placed, seq, l["locus"])
                        kind = "ambiguous" if len(l["closest"]) > 1 else "exact"
                        calls.setdefault(sample, []).append(score.Call(kind, l["gene"], l["closest"], 1.0, set()))
                    else:
                        seq = l["seq"] if truth.orientation[l["gene"]] == "+" else score.revcomp(l["seq"])
                        self.assertEqual(placed, seq, l["locus"])
                        diffs = score.positions(l["diff_positions"])
                        self.assertEqual(truth.novel_diffs(l, l["gene"]), diffs, l["locus"])
                        self.assertTrue(0.97 <= l["identity"] <= 0.99 + 1e-9, l["locus"])
                        calls.setdefault(sample, []).append(score.Call("variant", l["gene"], None, l["identity"], diffs))
            got = score.score(truth, calls)
            self.assertEqual((got["allele_recall"], got["named_recall"], got["family_recall"], got["precision"],
                              got["relatives_present"], got["ambiguous_extra"], got["variant_recall"],
                              got["diff_named"], got["diff_precision"], got["identity_err"]),
                             ("1.000", "1.000", "1.000", "1.000", 0, 0, "1.000", "1.000", "1.000", "0.0000"))


def locus(name, kind, closest, families, hits=None, multicopy=False, identity=1.0, rng=(0, 99), length=100, edits=()):
    return dict(locus=name, kind=kind, closest=closest, families=families, hits=hits or closest, multicopy=multicopy,
                alleles={g: dict(identity=identity, range=list(rng), length=length, edits=list(edits)) for g in closest})


REAL_TRUTH = {
    "s1": [locus("s1:1", "exact", ["1__A__A-1__1"], ["1"], multicopy=True),
           locus("s1:2", "exact", ["1__A__A-3__3"], ["1"], multicopy=True),
           locus("s1:3", "truncated", ["2__B__B-1__4"], ["2"], rng=(0, 62)),
           locus("s1:4", "novel", ["3__C__C-1__5"], ["3"], identity=0.95, edits=["10A>G", "40insGT", "70del3"]),
           locus("s1:5", "exact", ["4__D__D-1__6"], ["4"]),
           locus("s1:6", "near", ["6__F__F-1__11"], ["6"], identity=0.999, edits=["5C>T"])],
    "mix": [locus("mix:1", "exact", ["5__E__E-1__7"], ["5"], multicopy=True),
            locus("mix:2", "exact", ["5__E__E-2__8"], ["5"], multicopy=True)],
}
REAL_READS = {"s1": {"s1:1": {"60": 100}, "s1:2": {"60": 50}, "s1:5": {"60": 40}},
              "mix": {"mix:1": {"60": 200}, "mix:2": {"60": 50}}}
# The new columns, in another order than orvalis writes them.
REAL_CALLS = """sample\tcall\tgene\talleles\tidentity\treads\tshare\tcovered_range\tedits
s1_R1.fastq.txt,s1_R2.fastq.txt\texact\t1__A__A-1__1\t1__A__A-1__1\t1.0\t102\t0.66\t0-99\t
s1\texact\t1__A__A-9__9\t1__A__A-9__9\t1.0\t30\t\t0-99\t
s1\tvariant\t1__A__A-3__3\t1__A__A-3__3\t0.99\t48\t0.1\t0-99\t5C>T
s1\tpartial\t2__B__B-1__4\t2__B__B-1__4\t1.0\t\t\t0-70\t
s1\tvariant\t3__C__C-1__5\t3__C__C-1__5\t0.951\t\t\t0-99\t10A>G,45insGT,200C>T
s1\texact\t4__D__D-1__6\t4__D__D-1__6,4__D__D-2__10\t1.0\t\t\t0-99\t
s1\texact\t4__D__D-1__6\t4__D__D-1__6\t1.0\t\t\t0-99\t
s1\texact\t6__F__F-1__11\t6__F__F-1__11\t1.0\t10\t\t0-99\t
mix\texact\t5__E__E-1__7\t5__E__E-1__7\t1.0\t180\t0.8\t0-99\t
mix\texact\t5__E__E-2__8\t5__E__E-2__8\t1.0\t50\t0.2\t0-99\t
"""


class RealScoreTest(unittest.TestCase):
    """The real set's scorer on a hand-made truth with every kind of locus."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.tmp.name, "truth"))
        for s, loci in REAL_TRUTH.items():
            with open(os.path.join(self.tmp.name, "truth", s + ".json"), "w") as f:
                json.dump(dict(sample=s, loci=loci), f)
        self.truth = real_score.Truth(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def calls(self, text):
        path = os.path.join(self.tmp.name, "calls.tsv")
        with open(path, "w") as f:
            f.write(text)
        return real_score.load_calls(path)

    def test_every_figure_of_the_new_columns(self):
        got = real_score.score(self.truth, self.calls(REAL_CALLS), 60, REAL_READS)
        self.assertEqual(got["all"], dict(
            samples=2, loci=8, found="1.000", named="1.000",
            precision="0.800",       # 8 of 10 rows: A-9 (a third allele) and D-1's second row are not
            exact_rate="0.800",      # A-3 is called a variant
            exact_as_variant=1, uncertain=0,
            variant_as_exact=1,      # F-1, one letter away
            partial_rate="1.000",
            range_ok="1.000",        # 70 is within one read of 62
            edits_named="0.500",     # 10A>G and the insertion 5 letters off; not the deletion, nor F-1's 5C>T
            edits_precision="0.667",  # 200C>T is none
            identity_ok="1.000",     # C-1 0.951 for 0.95, F-1 1.0 for 0.999
            third_exact=1,           # A-9; D-1's second row names an allele a call takes
            abundance_ok="0.750",    # A-3's 0.1 is far from 50 / 150
            reads_ok="0.750",        # of, E-1, E-2: E-1 180 is 10 % under 200
            extra_rows=1,            # D-1 twice
            calls=10))
        mix = real_score.score(self.truth, self.calls(REAL_CALLS), 60, REAL_READS)["mix"]
        self.assertEqual((mix["loci"], mix["named"], mix["precision"], mix["abundance_ok"], mix["reads_ok"]),
                         (2, "1.000", "1.000", "1.000", "0.500"))

    def test_two_strains_alleles_go_to_their_own_loci(self):
        # A third locus of the family, named by neither call, between the two: in a greedy
        # order it took E-1's call, E-1's locus took E-2's, and E-2's locus was missed.
        loci = [locus("m:1", "exact", ["5__E__E-1__7"], ["5"], multicopy=True),
                locus("m:2", "near", ["5__E__E-3__9"], ["5"], multicopy=True, identity=0.99, edits=["5C>T"]),
                locus("m:3", "exact", ["5__E__E-2__8"], ["5"], multicopy=True)]
        with open(os.path.join(self.tmp.name, "truth", "m.json"), "w") as f:
            json.dump(dict(sample="m", loci=loci), f)
        truth = real_score.Truth(self.tmp.name, {"m"})
        calls = ("sample\tcall\tgene\talleles\tidentity\n"
                 "m\texact\t5__E__E-1__7\t5__E__E-1__7\t1.0\n"
                 "m\tuncertain\t5__E__E-2__8\t5__E__E-2__8\t0.99\n")
        got = real_score.score(truth, self.calls(calls), 60)["all"]
        self.assertEqual((got["found"], got["named"], got["precision"]), ("0.667", "0.667", "1.000"))

    def test_assignment_has_the_greatest_weight(self):
        def best(w, i=0, used=frozenset()):
            if i == len(w):
                return 0
            return max([best(w, i + 1, used)] + [w[i][j] + best(w, i + 1, used | {j})
                                                 for j in range(len(w[i])) if j not in used and w[i][j] > 0])
        rnd = random.Random(31)
        for _ in range(300):
            rows, cols = rnd.randint(0, 5), rnd.randint(0, 5)
            w = [[rnd.choice([0, 0, 1, 5, 7]) for _ in range(cols)] for _ in range(rows)]
            got = real_score.assignment(w)
            self.assertEqual(len(set(got.values())), len(got))
            self.assertEqual(sum(w[i][j] for j, i in got.items()), best(w), w)

    def test_missing_columns_are_not_given(self):
        old = "sample\tcall\tgene\talleles\tidentity\tdiff_positions\n" \
              "s1\tambiguous\t1__A__A-1__1\t1__A__A-1__1,1__A__A-7__7\t1.0\t\n" \
              "s1\tvariant\t3__C__C-1__5\t3__C__C-1__5\t0.97\t10,41,300\n"
        got = real_score.score(self.truth, self.calls(old), 60, REAL_READS)["all"]
        self.assertEqual((got["found"], got["exact_rate"], got["partial_rate"], got["edits_named"],
                          got["edits_precision"], got["identity_ok"], got["abundance_ok"], got["reads_ok"]),
                         ("0.250", "0.200", "0.000", "0.500", "0.667", "0.000", "NA", "NA"))

    def test_kma_rows_by_identity_and_coverage(self):
        res = os.path.join(self.tmp.name, "s1.res")
        with open(res, "w") as f:
            f.write("#Template\tScore\tExpected\tTemplate_length\tTemplate_Identity\tTemplate_Coverage\t"
                    "Query_Identity\tQuery_Coverage\tDepth\tq_value\tp_value\n"
                    "1__A__A-1__1\t1\t1\t100\t100.00\t100.00\t100.00\t100.00\t20\t1\t1\n"
                    "2__B__B-1__4\t1\t1\t100\t63.00\t63.00\t100.00\t100.00\t20\t1\t1\n"
                    "3__C__C-1__5\t1\t1\t100\t95.00\t100.00\t95.00\t100.00\t20\t1\t1\n")
        with open(os.path.join(self.tmp.name, "s1.mapstat"), "w") as f:
            f.write("## method\tKMA\n# refSequence\treadCount\tfragmentCount\n"
                    "1__A__A-1__1\t30\t15\n1__A__A-2__2\t10\t5\n3__C__C-1__5\t7\t4\n")
        calls = real_score.load_kma({"s1": res})["s1"]
        self.assertEqual([(c.kind, c.identity, c.reads) for c in calls],
                         [("exact", 1.0, 30), ("partial", 1.0, None), ("variant", 0.95, 7)])
        self.assertEqual([c.share for c in calls], [1.0, None, 1.0])  # A-2 is in the file, not in the .res
        self.assertEqual(len(real_score.load_kma({"s1": res}, 90, 90)["s1"]), 2)

    def test_edits_from_an_alignment(self):
        for btop, qstart, want in [("10AG5-T-C3A-A-2", 1, ["10A>G", "16insTC", "19del2"]), ("25", 1, []),
                                   ("3CT", 8, ["10C>T"]), ("2A--G4", 1, ["2del1", "3insG"])]:
            self.assertEqual(real_data.edits_from_btop(btop, qstart), want, btop)
        self.assertEqual([real_score.parse_edit(e) for e in ["10A>G", "16insTC", "19del2", "x"]],
                         [("s", 10, "G"), ("ins", 16, "TC"), ("del", 19, "2"), None])


def hit(gene, contig, start, end, qlen, nident=None, length=None, qstart=1, qend=None, strand="+", btop=None):
    qend = qend or qlen
    length = length or (qend - qstart + 1)
    nident = length if nident is None else nident
    return dict(gene=gene, contig=contig, start=start, end=end, qlen=qlen, nident=nident, length=length,
                qstart=qstart, qend=qend, strand=strand, btop=btop or str(length), pident=100.0 * nident / length)


class RealDataTest(unittest.TestCase):
    """The real set's builder: loci from alignments, and genes changed in place."""

    def test_loci_closest_alleles_and_kinds(self):
        hits = [hit("1__A__A-1__1", "c1", 100, 400, 300), hit("1__A__A-2__2", "c1", 100, 400, 300, nident=299),
                hit("1__A__A-3__3", "c1", 100, 400, 300),                 # a tie with A-1
                hit("9__Z__Z-1__9", "c1", 150, 350, 300, qstart=51, qend=250),  # another family, 2/3 of it
                hit("2__B__B-1__4", "c1", 1000, 1063, 100, qend=63),     # truncated: 37 letters outside
                hit("3__C__C-1__5", "c2", 10, 210, 200, nident=198, btop="50AG100CT48"),
                hit("3__C__C-2__6", "c2", 10, 210, 200, nident=150),     # under 90 %: no hit of the locus
                hit("4__D__D-1__7", "c2", 5000, 5100, 200, qend=100)]    # under 60 % of the gene: no locus
        loci = real_data.label(real_data.loci_of(hits), [])
        got = [(l["contig"], l["closest"], l["kind"], l["hits"], l["families"]) for l in loci]
        self.assertEqual(got, [
            ("c1", ["1__A__A-1__1", "1__A__A-3__3"], "exact", ["1__A__A-1__1", "1__A__A-2__2", "1__A__A-3__3", "9__Z__Z-1__9"],
             ["1", "9"]),
            ("c1", ["2__B__B-1__4"], "truncated", ["2__B__B-1__4"], ["2"]),
            ("c2", ["3__C__C-1__5"], "near", ["3__C__C-1__5"], ["3"])])
        self.assertEqual(loci[1]["alleles"]["2__B__B-1__4"]["range"], [0, 62])
        self.assertEqual(loci[2]["alleles"]["3__C__C-1__5"]["edits"], ["50A>G", "151C>T"])
        self.assertAlmostEqual(loci[2]["identity"], 0.99)

    def test_changes_land_where_they_are_said_to(self):
        r = random.Random(3)
        c1 = "".join(r.choice("ACGT") for _ in range(6000))
        c2 = "".join(r.choice("ACGT") for _ in range(3000))
        genome = [("c1", c1), ("c2", c2)]
        loci = [dict(contig="c1", start=500, end=1500, strand="+", closest=["1__A__A-1__1"], families=["1"], distance=0),
                dict(contig="c1", start=3000, end=3800, strand="-", closest=["2__B__B-1__2"], families=["2"], distance=0),
                dict(contig="c2", start=100, end=900, strand="+", closest=["3__C__C-1__3"], families=["3"], distance=0),
                dict(contig="c2", start=1000, end=1600, strand="+", closest=["4__D__D-1__4"], families=["4"], distance=0)]
        plan = [("truncated_end", 0.63, []), ("novel", 0.03, [3, -7]), ("truncated_start", 0.5, []),
                ("divergent", 0.08, [-1, 4])]
        records, changes = real_data.construct(random.Random(1), genome, loci, plan, set())
        new = dict(records)
        by_gene = {c["gene"]: c for c in changes}
        a = by_gene["1__A__A-1__1"]  # the first 63 % of A-1, where A-1 was
        self.assertEqual(new["c1"][a["start"]:a["end"]], c1[500:1130])
        b = by_gene["2__B__B-1__2"]  # after A's cut: 370 letters earlier, 4 letters shorter
        self.assertEqual((b["start"], b["end"] - b["start"]), (3000 - 370, 800 - 4))
        self.assertEqual(new["c1"][b["end"]:], c1[3800:])
        mutated = real_data.revcomp(new["c1"][b["start"]:b["end"]])
        self.assertNotEqual(mutated, real_data.revcomp(c1[3000:3800])[:796])
        self.assertEqual(mutated[:25], real_data.revcomp(c1[3000:3800])[:25])  # no change near an end
        c = by_gene["3__C__C-1__3"]  # the last half
        self.assertEqual(new["c2"][c["start"]:c["end"]], c2[500:900])
        d = by_gene["4__D__D-1__4"]
        self.assertEqual((d["start"], d["end"] - d["start"]), (1000 - 400, 603))
        self.assertEqual(len(new["c2"]), 3000 - 400 + 3)


if __name__ == "__main__":
    unittest.main()
