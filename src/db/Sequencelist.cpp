/*
 * Reads a FASTA file chunk by chunk through a small state machine and fills an ordered map from
 * gene name to sequence. Sequence words collect in one buffer, and a gene is stored once the next
 * header word is complete or the file ends. The scan state and the member buffers carry a
 * half-read word over a chunk boundary. Problems that do not stop the reading are counted on the
 * way and become warnings at the end.
 */
#include "db/Sequencelist.h"

#include <array>
#include <cstring>
#include <string_view>

#include "io/InputFile.h"

namespace {

constexpr std::array<bool, 256> makeSpaceTable() {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kSpace = makeSpaceTable();

bool isSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

}  // namespace

void Sequencelist::InsertPairToList(const std::string& headerWord, std::string sequence) {
    // substr(1) on an empty string would throw, hence the test. try_emplace leaves the stored gene
    // alone when the key exists, and firstDuplicate_ takes its name from the first such clash
    // only.
    std::string key = headerWord.empty() ? std::string() : headerWord.substr(1);
    auto [it, inserted] = sequences.try_emplace(std::move(key), std::move(sequence));
    if (!inserted) {
        if (duplicates_++ == 0) firstDuplicate_ = it->first;
    }
    sequenceBuffer.clear();
}

// wordCount is 1 right after a header and grows with each sequence word, so a value above 1 means
// that the previous gene has letters. When header a is directly followed by header b, a is not
// stored.
void Sequencelist::finishHeaderWord() {
    if (wordCount > 1) InsertPairToList(geneName, std::move(sequenceBuffer));
    sequenceBuffer.clear();
    geneName = word;
    wordCount = 1;
    sawHeader_ = true;
}

bool Sequencelist::CreateSequenceList(const std::string& path) {
    // Never a pipe: a FIFO would block the open, and a stream (`<(cat x)`) cannot be
    // hashed for the version as the genes are read.
    InputFile in(path, true);
    ScanState state = ScanState::Between;
    uint64_t offset = 0;
    std::string_view chunk;
    while (in.nextChunk(chunk)) {
        // offset still counts only the chunks before this one, so the error names a position in
        // the file. Genes from earlier chunks stay in the map after a refusal.
        if (!refuseNul(chunk, offset)) return false;
        offset += chunk.size();
        state = scan(chunk, state);
    }
    if (in.failed()) {
        error_ = in.error();
        return false;
    }
    if (!finishScan(state, offset)) return false;
    noteDropped();
    return true;
}

bool Sequencelist::refuseNul(std::string_view chunk, uint64_t offset) {
    const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
    if (!nul) return true;
    error_ = "holds a NUL byte at offset " +
             std::to_string(offset +
                            static_cast<uint64_t>(static_cast<const char*>(nul) - chunk.data())) +
             ": not a FASTA text file";
    return false;
}

// A state per place in the text: a chunk may end anywhere, and the next one goes on from
// the state returned.
Sequencelist::ScanState Sequencelist::scan(std::string_view chunk, ScanState state) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    while (p < end) {
        switch (state) {
            case ScanState::Between:
                while (p < end && isSpace(*p)) ++p;
                if (p == end) break;
                // A '>' opens a header at the start of a word, even in the middle of a line;
                // inside a sequence word it is kept like a letter. p is not advanced, so word
                // keeps the '>' that InsertPairToList strips.
                if (*p == '>') {
                    word.clear();
                    state = ScanState::Header;
                } else if (!sawHeader_) {
                    ++orphanWords_;
                    state = ScanState::Orphan;
                } else {
                    ++wordCount;
                    state = ScanState::Sequence;
                }
                break;
            case ScanState::Header: {
                const char* s = p;
                while (p < end && !isSpace(*p)) ++p;
                word.append(s, p);
                if (p == end) break;
                finishHeaderWord();
                // Other white space, a carriage return included, leads to Description, which skips
                // to the line feed; ">g1\r\n" thus names g1.
                state = (*p == '\n') ? ScanState::Between : ScanState::Description;
                ++p;
                break;
            }
            case ScanState::Sequence: {
                const char* s = p;
                while (p < end && !isSpace(*p)) ++p;
                sequenceBuffer.append(s, p);
                if (p < end) state = ScanState::Between;
                break;
            }
            case ScanState::Orphan:
                while (p < end && !isSpace(*p)) ++p;
                if (p < end) state = ScanState::Between;
                break;
            case ScanState::Description:
                while (p < end && *p != '\n') ++p;
                if (p < end) {
                    ++p;
                    state = ScanState::Between;
                }
                break;
        }
    }
    return state;
}

bool Sequencelist::finishScan(ScanState state, uint64_t bytes) {
    // The file may end inside a header word, which still has to become the current gene. Letters
    // of an unfinished sequence word are already in the buffer.
    if (state == ScanState::Header) finishHeaderWord();
    if (!sawHeader_) {
        error_ = bytes == 0 ? "the file is empty: no gene found"
                            : "no FASTA header line ('>name') found: not a FASTA file";
        return false;
    }
    InsertPairToList(geneName, std::move(sequenceBuffer));
    return true;
}

void Sequencelist::noteDropped() {
    if (orphanWords_ > 0) {
        warnings_.push_back(std::to_string(orphanWords_) +
                            " sequence word(s) before the first header line belong to no gene "
                            "and were dropped");
    }
    if (duplicates_ > 0) {
        warnings_.push_back(std::to_string(duplicates_) +
                            " gene(s) repeat a name already read (first: '" + firstDuplicate_ +
                            "'); the first gene of each name is kept");
    }
}

int64_t Sequencelist::ReturnGeneLength(const std::string& name) const {
    auto it = sequences.find(name);
    return it == sequences.end() ? 0 : static_cast<int64_t>(it->second.size());
}

std::string Sequencelist::ReturnHitInSequence(const std::string& name, int32_t start,
                                              int32_t length) const {
    auto it = sequences.find(name);
    // substr throws for a start beyond the end but shortens a length that runs over: from 10
    // letters, start 8 and length 5 give 2.
    if (it == sequences.end() || start < 0 || length <= 0 ||
        static_cast<size_t>(start) >= it->second.size()) {
        return {};
    }
    return it->second.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}
