// Allocator for the index's big arrays: blocks of several megabytes are 2 MiB aligned and
// marked for transparent huge pages, so that random lookups do not also miss the TLB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

template <typename T>
struct HugeAlloc {
    using value_type = T;
    static constexpr size_t kHuge = size_t(2) << 20;

    HugeAlloc() = default;
    template <typename U>
    HugeAlloc(const HugeAlloc<U>&) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHuge / 2) return static_cast<T*>(::operator new(bytes));
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (!p) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < kHuge / 2) {
            ::operator delete(p);
        } else {
            std::free(p);
        }
    }
    template <typename U>
    bool operator==(const HugeAlloc<U>&) const {
        return true;
    }
};
