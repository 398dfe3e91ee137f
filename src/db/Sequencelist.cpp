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
    std::string key = headerWord.empty() ? std::string() : headerWord.substr(1);
    auto [it, inserted] = sequences.try_emplace(std::move(key), std::move(sequence));
    if (!inserted) {
        if (duplicates_++ == 0) firstDuplicate_ = it->first;
    }
    sequenceBuffer.clear();
}

void Sequencelist::finishHeaderWord() {
    if (wordCount > 1) InsertPairToList(geneName, std::move(sequenceBuffer));
    sequenceBuffer.clear();
    geneName = word;
    wordCount = 1;
    sawHeader_ = true;
}

bool Sequencelist::CreateSequenceList(const std::string& path) {
    InputFile in(path);
    enum class State { Between, Header, Sequence, Orphan, Description };
    State state = State::Between;
    uint64_t offset = 0;
    std::string_view chunk;
    while (in.nextChunk(chunk)) {
        const char* p = chunk.data();
        const char* const end = p + chunk.size();
        if (const void* nul = std::memchr(p, '\0', chunk.size())) {
            error_ = "holds a NUL byte at offset " +
                     std::to_string(offset + (static_cast<const char*>(nul) - p)) +
                     ": not a FASTA text file";
            return false;
        }
        offset += chunk.size();
        while (p < end) {
            switch (state) {
                case State::Between:
                    while (p < end && isSpace(*p)) ++p;
                    if (p == end) break;
                    if (*p == '>') {
                        word.clear();
                        state = State::Header;
                    } else if (!sawHeader_) {
                        ++orphanWords_;
                        state = State::Orphan;
                    } else {
                        ++wordCount;
                        state = State::Sequence;
                    }
                    break;
                case State::Header: {
                    const char* s = p;
                    while (p < end && !isSpace(*p)) ++p;
                    word.append(s, p);
                    if (p == end) break;
                    finishHeaderWord();
                    state = (*p == '\n') ? State::Between : State::Description;
                    ++p;
                    break;
                }
                case State::Sequence: {
                    const char* s = p;
                    while (p < end && !isSpace(*p)) ++p;
                    sequenceBuffer.append(s, p);
                    if (p < end) state = State::Between;
                    break;
                }
                case State::Orphan:
                    while (p < end && !isSpace(*p)) ++p;
                    if (p < end) state = State::Between;
                    break;
                case State::Description:
                    while (p < end && *p != '\n') ++p;
                    if (p < end) {
                        ++p;
                        state = State::Between;
                    }
                    break;
            }
        }
    }
    if (in.failed()) {
        error_ = in.error();
        return false;
    }
    if (state == State::Header) finishHeaderWord();
    if (!sawHeader_) {
        error_ = offset == 0 ? "the file is empty: no gene found"
                             : "no FASTA header line ('>name') found: not a FASTA file";
        return false;
    }
    InsertPairToList(geneName, std::move(sequenceBuffer));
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
    return true;
}

int64_t Sequencelist::ReturnGeneLength(const std::string& name) const {
    auto it = sequences.find(name);
    return it == sequences.end() ? 0 : static_cast<int64_t>(it->second.size());
}

std::string Sequencelist::ReturnHitInSequence(const std::string& name, int32_t start,
                                              int32_t length) const {
    auto it = sequences.find(name);
    if (it == sequences.end() || start < 0 || length <= 0 ||
        static_cast<size_t>(start) >= it->second.size()) {
        return {};
    }
    return it->second.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}
