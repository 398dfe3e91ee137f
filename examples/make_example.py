#!/usr/bin/env python3
"""Writes the bundled example: five genes, two raw read files (one gzip), the answers.

Deterministic: the same files on every run. Reads come from the genes on both strands,
some with a substitution, plus reads unrelated to any gene."""
import gzip
import random

rng = random.Random(20261222)
COMP = str.maketrans("ACGT", "TGCA")


def dna(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


genes = {
    "blaTEM-1": dna(420),
    "mecA": dna(360),
    "tetM": dna(300),
    "vanA": dna(240),
    "aac6-Ib": dna(180),
}
# A short allele that shares its first 90 letters with tetM.
genes["tetM-2"] = genes["tetM"][:90] + dna(60)

with open("genes.fasta", "w") as f:
    for name, seq in genes.items():
        f.write(f">{name} example gene\n")
        for i in range(0, len(seq), 70):
            f.write(seq[i:i + 70] + "\n")


def reads(count, weights):
    names = list(weights)
    out = []
    for i in range(count):
        name = rng.choices(names, [weights[n] for n in names])[0]
        if name == "none":
            read = dna(100)
        else:
            seq = genes[name]
            start = rng.randrange(0, len(seq) - 100 + 1)
            read = seq[start:start + 100]
            if rng.random() < 0.3:  # one substitution
                p = rng.randrange(100)
                read = read[:p] + rng.choice([c for c in "ACGT" if c != read[p]]) + read[p + 1:]
            if rng.random() < 0.5:  # reverse strand
                read = read.translate(COMP)[::-1]
        out.append(read)
    return out


def fastq(name, rs):
    return "".join(f"@{name}.{i + 1}\n{r}\n+\n{'I' * len(r)}\n" for i, r in enumerate(rs))


with open("raw/sample1.fastq", "w") as f:
    f.write(fastq("sample1", reads(40, {"blaTEM-1": 4, "mecA": 2, "tetM": 1, "none": 2})))
with open("raw/sample2.fastq.gz", "wb") as f:
    f.write(gzip.compress(fastq("sample2", reads(40, {"vanA": 3, "aac6-Ib": 2, "tetM-2": 1, "none": 2})).encode(),
                          mtime=0))
with open("answers.txt", "w") as f:
    f.write("examples/genes.fasta\nexamples/raw/\nresults/\n60\n1\nfalse\n")
