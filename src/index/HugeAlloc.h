// Allocator for the index's big arrays: blocks of several megabytes are 2 MiB aligned and
// marked for transparent huge pages, so that random lookups do not also miss the TLB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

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
    // Elements made without a value are left as the memory holds them where nothing needs
    // constructing: the big arrays are written whole after (on many threads, which then
    // also share the kernel's clearing of fresh pages), never read first.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
            ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }

    template <typename U>
    bool operator==(const HugeAlloc<U>&) const {
        return true;
    }
};
