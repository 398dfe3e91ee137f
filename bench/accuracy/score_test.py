#!/usr/bin/env python3
"""The scorer on a hand-made truth and hand-made calls, figures worked out by hand."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_data  # noqa: E402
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


if __name__ == "__main__":
    unittest.main()
