#include "index/ReadScanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

#include "index/DNATree.h"

ReadScanner::ReadScanner(const DNATree& tree) : ReadScanner(tree.table(), tree.filter()) {}

const WindowTable& ReadScanner::tableOf(const DNATree& tree) { return tree.table(); }

ReadScanner::ReadScanner(const WindowTable& table, const ShortWordFilter& filter)
    : table_(table),
      filter_(filter),
      empty_(table.size() == 0),
      // An empty table finds nothing: no buffers sized by its (perhaps huge) window length.
      keys_(kBatch * (empty_ ? 1 : std::max<size_t>(table.words(), 1)), 0),
      hashes_(kBatch, 0),
      pass_(kBatch, 0),
      rolling_(empty_ ? 1 : std::max<size_t>(table.words(), 1), 0) {
    if (filter.wordLength() > 0 && !empty_) {
        const size_t span = (kBatch - 1) * static_cast<size_t>(filter.wordLength()) +
                            static_cast<size_t>(table.length());
        codes_.assign(span, 0);
        present_.assign(span / 64 + 2, 0);
        allPass_.assign(span / 64 + 2, 0);
    }
}

namespace {

// Codes of two letters at once, indexed by the two bytes as one little-endian 16-bit load
// (the first letter in the low byte): the first letter's code in bits 2-3, the second's in
// bits 0-1, bit 7 set when either has none. The pairs of A, C, G, T lie in four cache lines.
constexpr std::array<uint8_t, 65536> makePairCodes() {
    std::array<uint8_t, 65536> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        const int8_t first = dna::kCode[i & 0xFF], second = dna::kCode[i >> 8];
        t[i] = first < 0 || second < 0 ? 0x80 : static_cast<uint8_t>(first << 2 | second);
    }
    return t;
}
// Not constexpr: 65,536 steps pass some compilers' limit on constant evaluation (clang's).
const std::array<uint8_t, 65536> kPairCodes = makePairCodes();

}  // namespace

// No filter: a window passes when every letter has a code.
void ReadScanner::passWithoutFilter(const unsigned char* letters, size_t n, int32_t speed) {
    const int64_t L = table_.length();
    int64_t run = 0, end = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t s = static_cast<int64_t>(i) * speed;
        if (s > end) run = 0, end = s;
        for (; end < s + L; ++end) run = dna::kCode[letters[end]] < 0 ? 0 : run + 1;
        pass_[i] = run >= L;
    }
}

bool ReadScanner::rollWords(const unsigned char* letters, int64_t span) {
    const int32_t K = filter_.wordLength();
    const uint64_t mask = (uint64_t(1) << (2 * K)) - 1;
    uint32_t* codes = codes_.data();
    const ShortWordFilter::Words filter = filter_.words();
    // Most spans have a code for every letter: every word is written without asking, and
    // only a span with a letter without one is rolled again, word by word.
    {
        uint64_t code = 0;
        uint8_t bad = 0;
        int64_t j = 0;
        for (; j + 1 < K; ++j) {
            const int8_t c = dna::kCode[letters[j]];
            bad |= static_cast<uint8_t>(c);
            code = ((code << 2) | static_cast<uint64_t>(c & 3)) & mask;
        }
        for (; j + 2 <= span; j += 2) {
            const uint8_t pair = kPairCodes[static_cast<size_t>(letters[j]) |
                                            static_cast<size_t>(letters[j + 1]) << 8];
            bad |= pair;
            const auto first = static_cast<uint32_t>(((code << 2) | (pair >> 2)) & mask);
            codes[j + 1 - K] = first;
            filter.prefetch(first);
            code = ((code << 4) | (pair & 15u)) & mask;
            codes[j + 2 - K] = static_cast<uint32_t>(code);
            filter.prefetch(static_cast<uint32_t>(code));
        }
        if (j < span) {
            const int8_t c = dna::kCode[letters[j]];
            bad |= static_cast<uint8_t>(c);
            code = ((code << 2) | static_cast<uint64_t>(c & 3)) & mask;
            codes[j + 1 - K] = static_cast<uint32_t>(code);
            filter.prefetch(static_cast<uint32_t>(code));
        }
        if (!(bad & 0x80)) return true;
    }
    uint64_t code = 0;
    int64_t lastBad = -1;  // the last letter without a code: words over it are none
    const auto emit = [&](int64_t j, uint64_t word) {
        if (j + 1 < K) return;
        if (j - lastBad >= K) {
            codes[j + 1 - K] = static_cast<uint32_t>(word);
            filter.prefetch(static_cast<uint32_t>(word));
        } else {
            codes[j + 1 - K] = kNoWord;
        }
    };
    // Two letters at a time (kPairCodes), the word ending at each of them written and its
    // filter bit fetched: passEveryPosition reads them once the whole span is rolled.
    int64_t j = 0;
    for (; j + 2 <= span; j += 2) {
        uint8_t pair =
            kPairCodes[static_cast<size_t>(letters[j]) | static_cast<size_t>(letters[j + 1]) << 8];
        bool secondBad = false;
        if (pair & 0x80) [[unlikely]] {  // the letter with a code keeps it
            const int8_t c0 = dna::kCode[letters[j]], c1 = dna::kCode[letters[j + 1]];
            if (c0 < 0) lastBad = j;
            secondBad = c1 < 0;
            pair = static_cast<uint8_t>((c0 & 3) << 2 | (c1 & 3));
        }
        emit(j, ((code << 2) | (pair >> 2)) & mask);
        if (secondBad) lastBad = j + 1;
        code = ((code << 4) | (pair & 15u)) & mask;
        emit(j + 1, code);
    }
    if (j < span) {
        const int8_t c = dna::kCode[letters[j]];
        if (c < 0) lastBad = j;
        code = ((code << 2) | static_cast<uint64_t>(c & 3)) & mask;
        emit(j, code);
    }
    return false;
}

// Windows close together share their words: look each position's word up once, as a bit
// per position, then a window passes when its checked words all do.
void ReadScanner::passEveryPosition(size_t n, int64_t span, bool allCoded) {
    const int32_t K = filter_.wordLength();
    const int64_t words = span - K + 1;
    const uint32_t* codes = codes_.data();
    const ShortWordFilter::Words filter = filter_.words();
    uint64_t* present = present_.data();
    const size_t presentWords = static_cast<size_t>(span + 63) / 64 + 1;
    std::fill(present, present + presentWords, 0);  // words past the last position stay 0
    // Without a word over a letter without a code (most spans), no word is kNoWord.
    const auto lookUp = [&](auto coded) {
        for (int64_t base = 0; base < words; base += 64) {
            const int64_t stop = std::min<int64_t>(words, base + 64);
            uint64_t acc = 0;  // in a register: the bits of 64 positions
            for (int64_t j = base; j < stop; ++j) {
                const uint32_t w = codes[j];
                const uint64_t hit = coded ? filter.has(w) : w != kNoWord && filter.has(w);
                acc |= hit << (j - base);
            }
            present[base >> 6] = acc;
        }
    };
    if (allCoded) {
        lookUp(std::true_type{});
    } else {
        lookUp(std::false_type{});
    }
    // pass at p = present at p + o for every checked offset o (shifted bit sets).
    uint64_t* all = allPass_.data();
    std::copy(present, present + presentWords, all);
    for (int32_t o : filter_.offsets()) {
        if (o == 0) continue;
        const size_t q = static_cast<size_t>(o) >> 6;
        const unsigned r = static_cast<unsigned>(o) & 63;
        for (size_t w = 0; w < presentWords; ++w) {
            const uint64_t lo = w + q < presentWords ? present[w + q] : 0;
            const uint64_t hi = w + q + 1 < presentWords ? present[w + q + 1] : 0;
            all[w] &= r == 0 ? lo : (lo >> r) | (hi << (64 - r));
        }
    }
    // Bits of the windows past n (positions the batch does not start at) left out.
    passBits_[0] = n >= 64 ? all[0] : all[0] & ((uint64_t(1) << n) - 1);
    passBits_[1] = n <= 64 ? 0 : n >= 128 ? all[1] : all[1] & ((uint64_t(1) << (n - 64)) - 1);
}

void ReadScanner::bitsFromPass(size_t n) {
    passBits_[0] = passBits_[1] = 0;
    for (size_t i = 0; i < n; ++i) passBits_[i >> 6] |= uint64_t(pass_[i] & 1) << (i & 63);
}

// The filter word of K letters, or kNoWord when one has no code.
static inline uint32_t wordOf(const unsigned char* p, int32_t K) {
    uint32_t code = 0;
    uint8_t bad = 0;
    int32_t j = 0;
    for (; j + 2 <= K; j += 2) {
        const uint8_t pair =
            kPairCodes[static_cast<size_t>(p[j]) | static_cast<size_t>(p[j + 1]) << 8];
        bad |= pair;
        code = (code << 4) | (pair & 15u);
    }
    if (j < K) {
        const int8_t c = dna::kCode[p[j]];
        bad |= static_cast<uint8_t>(c);
        code = (code << 2) | static_cast<uint32_t>(c & 3);
    }
    return bad & 0x80 ? ~uint32_t(0) : code;
}

// Windows apart: only the words the windows check are made, and most windows fail on their
// first, so those are made for the whole batch first and their bits fetched ahead; the
// other words only for the windows still passing, one checked offset at a time, so that
// their bits are fetched ahead too instead of one miss after another.
void ReadScanner::passWordsApart(const unsigned char* letters, size_t n, int32_t speed) {
    const int32_t K = filter_.wordLength();
    const ShortWordFilter::Words filter = filter_.words();
    const std::vector<int32_t>& offsets = filter_.offsets();
    const auto passes = [filter](uint32_t w) -> uint8_t { return w != kNoWord && filter.has(w); };
    uint32_t* first = codes_.data();
    uint8_t* pass = pass_.data();  // (a local pointer: stores through it may alias the rest)
    // The word lengths a build chooses known to the compiler, so that wordOf is unrolled.
    const auto run = [&](auto word) {
        for (size_t i = 0; i < n; ++i) {
            first[i] = word(letters + i * static_cast<size_t>(speed) + offsets[0]);
            if (first[i] != kNoWord) filter.prefetch(first[i]);
        }
        uint32_t alive[kBatch];  // windows passing every offset checked so far
        size_t left = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t ok = passes(first[i]);
            pass[i] = ok;
            alive[left] = static_cast<uint32_t>(i);
            left += ok;
        }
        uint32_t words[kBatch];
        for (size_t c = 1; c < offsets.size() && left > 0; ++c) {
            for (size_t a = 0; a < left; ++a) {
                words[a] = word(letters + alive[a] * static_cast<size_t>(speed) + offsets[c]);
                if (words[a] != kNoWord) filter.prefetch(words[a]);
            }
            size_t kept = 0;
            for (size_t a = 0; a < left; ++a) {
                const uint8_t ok = passes(words[a]);
                pass[alive[a]] = ok;
                alive[kept] = alive[a];
                kept += ok;
            }
            left = kept;
        }
    };
    switch (K) {
        case 12:
            return run([](const unsigned char* p) { return wordOf(p, 12); });
        case 13:
            return run([](const unsigned char* p) { return wordOf(p, 13); });
        case 14:
            return run([](const unsigned char* p) { return wordOf(p, 14); });
        default:
            return run([K](const unsigned char* p) { return wordOf(p, K); });
    }
}

// Keys of the windows that passed: rolled from the previous one when it is close, packed
// afresh otherwise; then their hash slots are fetched.
void ReadScanner::packPassed(const unsigned char* letters, size_t n, int32_t speed) {
    const int64_t L = table_.length();
    const size_t W = table_.words();
    const unsigned lastShift = windowkey::shiftOf(static_cast<size_t>(L - 1));
    uint64_t* k = rolling_.data();
    int64_t end = -1;  // one past the last letter rolled into k; -1 for none
    for (size_t b = 0; b < 2; ++b) {
        for (uint64_t bits = passBits_[b]; bits != 0; bits &= bits - 1) {
            const size_t i = b * 64 + static_cast<size_t>(std::countr_zero(bits));
            if (i >= n) break;
            const int64_t s = static_cast<int64_t>(i) * speed;
            if (end < 0 || end < s) end = s;  // nothing of this window rolled in yet
            for (; end < s + L; ++end) {
                windowkey::pushBack(k, W, lastShift,
                                    static_cast<uint64_t>(dna::kCode[letters[end]] & 3));
            }
            uint64_t* slot = keys_.data() + i * W;
            for (size_t w = 0; w < W; ++w) slot[w] = k[w];
            hashes_[i] = table_.hashOf(slot);
            table_.prefetch(hashes_[i]);
        }
    }
}

// Marks which of the windows at start, start + speed, ... (at most kBatch, within the read)
// the filter lets pass, packs those, and starts fetching their hash slots.
void ReadScanner::prepare(std::string_view read, int64_t start, int32_t speed) {
    const int64_t L = table_.length();
    read_ = ~uint64_t(0);
    count_ = 0;
    if (L == 0 || start < 0 || speed < 1) return;
    const int64_t last = static_cast<int64_t>(read.size()) - L;  // last start that fits
    if (start > last) return;
    first_ = start;
    speed_ = speed;
    count_ = std::min<int64_t>(kBatch, (last - start) / speed + 1);
    const auto n = static_cast<size_t>(count_);
    const auto* letters = reinterpret_cast<const unsigned char*>(read.data()) + start;
    const int32_t K = filter_.wordLength();
    if (K == 0) {
        passWithoutFilter(letters, n, speed);
        bitsFromPass(n);
    } else if (speed == 1) {
        const int64_t span = static_cast<int64_t>(n - 1) + L;
        passEveryPosition(n, span, rollWords(letters, span));
    } else {
        passWordsApart(letters, n, speed);
        bitsFromPass(n);
    }
    packPassed(letters, n, speed);
}

size_t ReadScanner::skipMisses() {
    const auto count = static_cast<size_t>(count_);
    if (next_ >= count) return 0;
    size_t at = next_;
    // The next window that passed, a word of bits at a time.
    while (at < count) {
        const uint64_t bits = passBits_[at >> 6] >> (at & 63);
        if (bits != 0) {
            at += static_cast<size_t>(std::countr_zero(bits));
            break;
        }
        at = (at | 63) + 1;
    }
    const size_t n = std::min(at, count) - next_;
    next_ += n;
    return n;
}

int64_t ReadScanner::find(std::string_view read, uint64_t readNumber, int64_t start,
                          int32_t speed) {
    if (empty_) return -1;
    // The run asks for the windows of a read in order: the next one is the expected one.
    size_t i = next_;
    if (readNumber != read_ || speed != speed_ ||
        start != first_ + static_cast<int64_t>(next_) * speed ||
        next_ >= static_cast<size_t>(count_)) {
        const int64_t offset = start - first_;
        if (readNumber == read_ && speed == speed_ && offset >= 0 && offset % speed == 0 &&
            offset / speed < count_) {
            i = static_cast<size_t>(offset / speed);
        } else {
            prepare(read, start, speed);
            read_ = readNumber;
            if (count_ == 0) return -1;
            i = 0;
        }
    }
    next_ = i + 1;
    if (!passes(i)) return -1;
    return table_.probe(keys_.data() + i * table_.words(), hashes_[i]);
}
