#include "index/ShortWordFilter.h"

#include <algorithm>

void ShortWordFilter::build(const WindowTable& table, uint64_t storedWindows) {
    bits_.clear();
    offsets_.clear();
    k_ = 0;
    const int32_t L = table.length();
    if (L < 12) return;
    const uint64_t n = storedWindows;
    k_ = std::min<int32_t>(L, n <= 6'000'000 ? 12 : n <= 24'000'000 ? 13 : 14);
    for (int32_t o = 0; o + k_ < L; o += k_) offsets_.push_back(o);
    offsets_.push_back(L - k_);
    bits_.assign(size_t(1) << (2 * k_ - 6), 0);
    const size_t W = table.words();
    for (size_t id = 0; id < table.size(); ++id) {
        for (int32_t o : offsets_) {
            const uint64_t code = windowkey::wordAt(table.key(id), W, o, k_);
            bits_[code >> 6] |= uint64_t(1) << (code & 63);
        }
    }
}
