/*
 * Keeps nucleotide letters in a zero-filled fixed buffer, so that the text stays terminated
 * without a terminator being written.
 */
#include "db/Sequence.h"

#include <iostream>

Sequence::Sequence() { init(); }

Sequence::Sequence(const char* letters) {
    init();
    addNucleotides(letters);
}

// Replaces the buffer, so pointers from getData() go stale; the name is kept.
void Sequence::init() {
    nucleotideCount = 0;
    data = std::make_unique<char[]>(kBufferSize);  // value-initialised: all zero
}

void Sequence::setName(const char* newName) { name = newName ? newName : ""; }

void Sequence::addNucleotides(const char* letters) {
    if (!letters) return;
    while (*letters != '\0' && nucleotideCount < kCapacity) {
        data[nucleotideCount++] = *letters++;
    }
}

void Sequence::print() const { std::cout << data.get() << std::endl; }
