/*
 * Puts a table's windows in key order and counts from that order the nodes a letter tree of them
 * would have. sortWindows gives the order itself, on the calling thread, and on request each
 * neighbour's common prefix. countTreeNodes gives only the count, on several threads:
 * countShortKeys handles keys of one or two words share by share, and longer keys get one full
 * parallel sort. The count rests on sorted neighbours: a window adds its length minus the common
 * prefix with the one before, and the root adds one.
 */
#include "index/SortedWindows.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>

using windowkey::commonPrefix;

std::vector<uint32_t> sortWindows(const WindowTable& table, std::vector<int32_t>* adjacent) {
    const size_t D = table.size();
    const size_t W = table.words();
    const int32_t L = table.length();
    std::vector<uint32_t> order(D);
    if (adjacent) adjacent->assign(D, 0);
    // Longer keys stay in the table and are compared through their ids, since K below has room for
    // two words only.
    if (W > 2) {
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            return std::lexicographical_compare(table.key(x), table.key(x) + W, table.key(y),
                                                table.key(y) + W);
        });
        if (adjacent) {
            for (size_t i = 1; i < D; ++i)
                (*adjacent)[i] = commonPrefix(table.key(order[i - 1]), table.key(order[i]), W, L);
        }
        return order;
    }
    // Windows of one or two words: dealt into buckets by their first 16 bits, then each
    // bucket sorted on copies of its keys, which stay small and sequential in memory.
    constexpr unsigned kBits = 16;
    std::vector<uint32_t> start((size_t(1) << kBits) + 1, 0);
    // Counting one place further on lets the sums below turn start[b] into the first place of
    // bucket b and start[b + 1] into its end: sizes 2, 0, 3 give 0, 2, 2, 5.
    for (size_t id = 0; id < D; ++id) ++start[(table.key(id)[0] >> (64 - kBits)) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    {
        // The cursors move on as ids are dealt out, so they are a copy; start must keep the bucket
        // limits for the sorting loop.
        std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
        for (size_t id = 0; id < D; ++id)
            order[cursor[table.key(id)[0] >> (64 - kBits)]++] = static_cast<uint32_t>(id);
    }
    struct K {
        uint64_t w[2];
        uint32_t id;
    };
    std::vector<K> v;
    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const size_t lo = start[b], hi = start[b + 1];
        if (lo == hi) continue;
        v.resize(hi - lo);
        for (size_t i = lo; i < hi; ++i) {
            const uint64_t* k = table.key(order[i]);
            // A one-word key gets 0 as its second word, so the comparison needs no case of its own
            // for it.
            v[i - lo] = {{k[0], W > 1 ? k[1] : 0}, order[i]};
        }
        std::sort(v.begin(), v.end(), [](const K& x, const K& y) {
            return x.w[0] != y.w[0] ? x.w[0] < y.w[0] : x.w[1] < y.w[1];
        });
        for (size_t i = lo; i < hi; ++i) {
            order[i] = v[i - lo].id;
            if (adjacent && i > lo)
                (*adjacent)[i] = commonPrefix(v[i - lo - 1].w, v[i - lo].w, W, L);
        }
        // Buckets are finished in ascending order, so place lo - 1 already holds the largest key
        // of the last non-empty bucket. The first non-empty bucket has lo = 0, and its entry stays
        // 0.
        if (adjacent && lo > 0) {
            (*adjacent)[lo] = commonPrefix(table.key(order[lo - 1]), table.key(order[lo]), W, L);
        }
    }
    return order;
}

namespace {

// Windows of one or two words, a range of their 16-bit buckets at a time.
int64_t countShortKeys(const WindowTable& table, size_t rounds) {
    // D must not be 0: there would be no chunks, and chunkSize divides by their number.
    // countTreeNodes answers the empty table before it calls this.
    const size_t D = table.size();
    const size_t W = table.words();
    const int32_t L = table.length();
    constexpr unsigned kBits = 16;
    constexpr size_t kBuckets = size_t(1) << kBits;
    const auto bucketOf = [&](size_t id) {
        return static_cast<size_t>(table.key(id)[0] >> (64 - kBits));
    };
    // Bucket sizes per chunk of windows, so that every window has its place in its bucket
    // without atomic counters shared between threads.
    // A few chunks a thread: each holds a count per bucket (256 KiB), written by its own
    // task, so that no one thread clears them all first.
    const auto threads = static_cast<size_t>(tbb::this_task_arena::max_concurrency());
    // One chunk per 65536 windows, rounded up, within the two caps: 200000 windows on 8 threads
    // give min(64, 16, 4) = 4 chunks of 50000.
    const size_t chunks =
        std::min<size_t>(std::min<size_t>(64, 2 * threads), (D + (size_t(1) << 16) - 1) >> 16);
    const size_t chunkSize = (D + chunks - 1) / chunks;
    const auto chunkCount = std::make_unique_for_overwrite<uint32_t[]>(chunks * kBuckets);
    tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
        uint32_t* count = chunkCount.get() + c * kBuckets;
        std::fill(count, count + kBuckets, 0u);
        for (size_t id = c * chunkSize; id < std::min(D, (c + 1) * chunkSize); ++id)
            ++count[bucketOf(id)];
    });
    std::vector<uint32_t> size(kBuckets, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, kBuckets, 1024), [&](const auto& r) {
        for (size_t b = r.begin(); b != r.end(); ++b) {
            for (size_t c = 0; c < chunks; ++c) size[b] += chunkCount[c * kBuckets + b];
        }
    });
    struct K {
        uint64_t w[2];
    };
    // Per bucket: its smallest and largest key, and the nodes its windows add after the first.
    std::vector<K> lowest(kBuckets), highest(kBuckets);
    std::vector<int64_t> inner(kBuckets, 0);
    // Windows aimed at per round; rounds = 0 counts as 1, and the share is at least one window.
    const size_t share = std::max<size_t>(D / std::max<size_t>(rounds, 1), 1);
    for (size_t lo = 0; lo < kBuckets;) {
        // A round takes whole buckets while they fit the share. The count == 0 case lets a bucket
        // larger than the share through alone, without which the loop would never advance. With a
        // share of 250, buckets of 100, 200 and 300 take three rounds, so there can be more rounds
        // than asked for.
        size_t hi = lo, count = 0;
        while (hi < kBuckets && (count == 0 || count + size[hi] <= share)) count += size[hi++];
        std::vector<uint32_t> start(hi - lo + 1, 0);
        for (size_t b = lo; b < hi; ++b) start[b - lo + 1] = start[b - lo] + size[b];
        std::vector<uint32_t> ids(count);
        // cursor of chunk c in bucket b: after the bucket's windows of the chunks before c.
        // Every entry is written below, bucket by bucket.
        const auto cursor = std::make_unique_for_overwrite<uint32_t[]>(chunks * (hi - lo));
        // If a bucket starts at 10 and chunks 0, 1 and 2 hold 3, 0 and 5 of its windows, their
        // cursors are 10, 13 and 13. The places are disjoint, so the chunks can write ids at the
        // same time.
        tbb::parallel_for(lo, hi, [&](size_t b) {
            uint32_t at = start[b - lo];
            for (size_t c = 0; c < chunks; ++c) {
                cursor[c * (hi - lo) + b - lo] = at;
                at += chunkCount[c * kBuckets + b];
            }
        });
        // Each round walks the whole table again and keeps the ids of its own buckets. The chunk
        // limits must be those of the counting pass, or the cursors would run into each other's
        // places.
        tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
            uint32_t* mine = cursor.get() + c * (hi - lo);
            for (size_t id = c * chunkSize; id < std::min(D, (c + 1) * chunkSize); ++id) {
                const size_t b = bucketOf(id);
                if (b >= lo && b < hi) ids[mine[b - lo]++] = static_cast<uint32_t>(id);
            }
        });
        tbb::parallel_for(tbb::blocked_range<size_t>(lo, hi, 16), [&](const auto& r) {
            std::vector<K> v;
            for (size_t b = r.begin(); b != r.end(); ++b) {
                const size_t from = start[b - lo], to = start[b - lo + 1];
                if (from == to) continue;
                v.resize(to - from);
                for (size_t i = from; i < to; ++i) {
                    const uint64_t* k = table.key(ids[i]);
                    v[i - from] = {{k[0], W > 1 ? k[1] : 0}};
                }
                std::sort(v.begin(), v.end(), [](const K& x, const K& y) {
                    return x.w[0] != y.w[0] ? x.w[0] < y.w[0] : x.w[1] < y.w[1];
                });
                // Only the sum and the two outer keys outlive the bucket. Its first window is left
                // out here because its predecessor lies in an earlier bucket, perhaps of another
                // round.
                int64_t nodes = 0;
                for (size_t i = 1; i < v.size(); ++i)
                    nodes += L - commonPrefix(v[i - 1].w, v[i].w, W, L);
                inner[b] = nodes;
                lowest[b] = v.front();
                highest[b] = v.back();
            }
        });
        lo = hi;
    }
    int64_t nodes = 1;
    const K* before = nullptr;
    // Joins the buckets in key order, passing over empty ones, whose lowest and highest were never
    // set. The very first window has no predecessor and adds all L nodes. For AAA, AAG, GAA with L
    // = 3: 1 + 3 + (3 - 2) + (3 - 0) = 8.
    for (size_t b = 0; b < kBuckets; ++b) {
        if (size[b] == 0) continue;
        nodes += inner[b] + L - (before ? commonPrefix(before->w, lowest[b].w, W, L) : 0);
        before = &highest[b];
    }
    return nodes;
}

}  // namespace

int64_t countTreeNodes(const WindowTable& table, size_t rounds) {
    const size_t D = table.size();
    if (D == 0) return 1;
    // Only this branch uses rounds; the sort below holds the ids of all windows at once.
    if (table.words() <= 2) return countShortKeys(table, rounds);
    const size_t W = table.words();
    const int32_t L = table.length();
    std::vector<uint32_t> order(D);
    std::iota(order.begin(), order.end(), 0u);
    tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return std::lexicographical_compare(table.key(x), table.key(x) + W, table.key(y),
                                            table.key(y) + W);
    });
    return tbb::parallel_reduce(
               tbb::blocked_range<size_t>(0, D, size_t(1) << 14), int64_t(0),
               [&](const auto& r, int64_t nodes) {
                   for (size_t i = r.begin(); i != r.end(); ++i) {
                       // At the start of a range, i - 1 belongs to the range before. That is fine,
                       // as order is only read by now, and it leaves no seams to join afterwards.
                       nodes += L - (i > 0 ? commonPrefix(table.key(order[i - 1]),
                                                          table.key(order[i]), W, L)
                                           : 0);
                   }
                   return nodes;
               },
               std::plus<int64_t>()) +
           1;
}
