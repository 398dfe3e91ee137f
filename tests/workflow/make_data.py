#!/usr/bin/env python3
"""Generated data for the workflow tests: a gene database and a raw folder of plain and
gzip raw files (FASTQ and reads-only), two of them sharing a result name, one without a
hit, and a look-alike that is not read.

Usage: make_data.py FOLDER [--files N] [--reads N] [--seed N]
Writes FOLDER/db.fasta and FOLDER/raw/.
"""
import argparse
import gzip
import os
import random

COMPLEMENT = str.maketrans("ACGT", "TGCA")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=14)
    parser.add_argument("--reads", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=12)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    genes = {}
    for i in range(12):
        genes[f"gene{i:02d}"] = "".join(rng.choice("ACGT") for _ in range(rng.randint(300, 1500)))
    os.makedirs(os.path.join(args.folder, "raw"), exist_ok=True)
    with open(os.path.join(args.folder, "db.fasta"), "w") as f:
        for name, seq in genes.items():
            f.write(f">{name} generated\n")
            for at in range(0, len(seq), 70):
                f.write(seq[at : at + 70] + "\n")

    def read(present):
        if rng.random() < 0.4:
            return "".join(rng.choice("ACGT") for _ in range(rng.randint(80, 150)))
        seq = genes[rng.choice(present)]
        length = rng.randint(80, 150)
        start = rng.randint(0, len(seq) - length)
        piece = list(seq[start : start + length])
        for _ in range(rng.randint(0, 2)):
            piece[rng.randrange(length)] = rng.choice("ACGT")
        piece = "".join(piece)
        return piece.translate(COMPLEMENT)[::-1] if rng.random() < 0.5 else piece

    # Names: FASTQ and reads-only, plain and gzip; "dup.fastq.txt" and "dup.reads.txt"
    # both give the result name "dup".
    names = ["dup.fastq.txt", "dup.reads.txt"]
    kinds = [".fastq", ".fastq.gz", ".reads", ".reads.gz"]
    for i in range(args.files - len(names)):
        names.append(f"s{i:02d}{kinds[i % len(kinds)]}")
    for n, name in enumerate(names):
        present = rng.sample(sorted(genes), 4)
        count = args.reads + rng.randint(0, args.reads)
        reads = [read(present) for _ in range(count)]
        if ".reads" in name and ".fastq" not in name:
            text = "".join(r + ("\n" if k % 3 == 2 else " ") for k, r in enumerate(reads)) + "\n"
        else:
            text = "".join(f"@r{n}_{k}\n{r}\n+\n{'I' * len(r)}\n" for k, r in enumerate(reads))
        data = text.encode()
        if name.endswith(".gz"):
            data = gzip.compress(data, compresslevel=1, mtime=0)
        with open(os.path.join(args.folder, "raw", name), "wb") as f:
            f.write(data)
    # Random reads only: a result file without rows.
    with open(os.path.join(args.folder, "raw", "nohit.fastq"), "w") as f:
        for k in range(50):
            r = "".join(rng.choice("ACGT") for _ in range(100))
            f.write(f"@n{k}\n{r}\n+\n{'I' * len(r)}\n")
    with open(os.path.join(args.folder, "raw", "notes.fa"), "w") as f:
        f.write(">not read\nACGT\n")


if __name__ == "__main__":
    main()
