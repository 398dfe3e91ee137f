/*
 * Gathers input into blocks that end on a record boundary. next() starts a block with the carried
 * bytes, reads more behind them, has take() check the new bytes and move run_, and once the target
 * is reached asks cut() for an end; the bytes after it become the next carry. run_ counts from the
 * start of the block being filled, so it has to move with each cut.
 */
#include "reads/RecordBlocks.h"

#include <algorithm>
#include <cstring>

#include "reads/BlockReads.h"

namespace {

constexpr size_t kMaxReadSize = size_t(1) << 20;  // bytes asked for per read call, at most

const char* lastOf(const char* from, const char* to, char c) {
    return static_cast<const char*>(memrchr(from, c, static_cast<size_t>(to - from)));
}

}  // namespace

RecordBlocks::RecordBlocks(const std::string& path, RawFileType fileType, size_t target)
    : input_(path, true),
      type_(fileType),
      target_(std::max<size_t>(target, 1)),
      readSize_(std::clamp<size_t>(target, 4096, kMaxReadSize)) {}

RecordBlocks::RecordBlocks(const std::string& path, RawFileType fileType, size_t target,
                           uint64_t offset, bool gzipMembers, std::vector<char> carry, size_t run)
    : input_(path, offset, gzipMembers),
      type_(fileType),
      target_(std::max<size_t>(target, 1)),
      readSize_(std::clamp<size_t>(target, 4096, kMaxReadSize)),
      carry_(std::move(carry)),
      run_(run) {}

bool RecordBlocks::take(const char* b, size_t from, size_t to, size_t& size) {
    constexpr size_t kMax = InputFile::kMaxRecord;
    if (type_ == RawFileType::Fastq) {
        const char* first = static_cast<const char*>(std::memchr(b + from, '\n', to - from));
        if (!first) {
            if (to - run_ >= kMax) return size = run_, false;
            return true;
        }
        // Only the line already open before these bytes can reach the limit here; later ones lie
        // inside a single read of at most 1 MiB.
        if (static_cast<size_t>(first - b) - run_ >= kMax) return size = run_, false;
        run_ = static_cast<size_t>(lastOf(b + from, b + to, '\n') - b) + 1;
        return true;
    }
    size_t firstSpace = from;
    while (firstSpace < to && !isReadSpace(b[firstSpace])) ++firstSpace;
    if (firstSpace == to) {
        if (to - run_ >= kMax) return size = run_, false;
        return true;
    }
    if (firstSpace - run_ >= kMax) return size = run_, false;
    // The backward scan needs no lower bound, because firstSpace has already shown a space in the
    // range.
    size_t last = to;
    while (!isReadSpace(b[last - 1])) --last;
    run_ = last;
    return true;
}

size_t RecordBlocks::cut(const char* b, size_t size) const {
    if (type_ != RawFileType::Fastq) return run_;
    // Line starts from the last one back: the state at a line start is known when the line
    // starts with '@' or the line before does not.
    size_t k = run_;
    while (k > 0) {
        const char* nl = k >= 2 ? lastOf(b, b + k - 1, '\n') : nullptr;
        const size_t before = nl ? static_cast<size_t>(nl - b) + 1 : 0;
        // Position k - 1 is the newline ending the earlier line, so an empty line is not tested
        // for '@'.
        const bool headerBefore = before < k - 1 && b[before] == '@';
        // With @r1 on the first line and AC begun on the second, run_ is 4: AC is no header but
        // the line before is, so k falls to 0 and next() reads on. When k equals size the next
        // byte is not known yet, and only the line before decides.
        if ((k < size && b[k] == '@') || !headerBefore) return k;
        k = before;
    }
    return 0;
}

void RecordBlocks::finish(size_t& size) {
    ended_ = true;
    if (input_.failed()) size = run_;  // the record cut off by the failure is not taken
}

bool RecordBlocks::next(std::vector<char>& block, size_t& size) {
    size = 0;
    if (ended_) return false;
    // The carry can be longer than a block (a piece-read run of long records handed over).
    const size_t room = std::max(target_, carry_.size()) + readSize_;
    if (block.size() < room) block.resize(room);
    if (!carry_.empty()) std::memcpy(block.data(), carry_.data(), carry_.size());
    size = carry_.size();
    carry_.clear();
    for (;;) {
        if (size >= target_) {
            if (const size_t at = cut(block.data(), size)) {
                // With size 1000, a cut at 900 and run_ at 950, 100 bytes are carried and run_
                // becomes 50.
                carry_.assign(block.data() + at, block.data() + size);
                run_ -= at;
                size = at;
                return true;
            }
        }
        if (block.size() - size < readSize_)
            block.resize(std::max(block.size() * 2, size + readSize_));
        const size_t n = input_.read(block.data() + size, readSize_);
        if (n == 0) {
            finish(size);
            return size > 0;
        }
        // take() changes size only when it fails, setting it to the start of the overlong record,
        // so the records before it still go out.
        if (!take(block.data(), size, size + n, size)) {
            ended_ = true;
            error_ = "a read (or line) is longer than 1 GiB";
            return size > 0;
        }
        size += n;
    }
}
