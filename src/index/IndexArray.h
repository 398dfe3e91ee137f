// One of the index's big arrays: held in its own memory while the index is built, or a
// read-only view of a mapped index file (IndexFile.h) once loaded. Readers see data()
// either way, so the search code is the same for both; only an owned array can change.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "index/HugeAlloc.h"

template <typename T>
using BigVector = std::vector<T, HugeAlloc<T>>;

template <typename T>
class IndexArray {
  public:
    IndexArray() = default;
    IndexArray(size_t n, const T& value) { assign(n, value); }
    IndexArray(IndexArray&& other) noexcept { *this = std::move(other); }
    IndexArray& operator=(IndexArray&& other) noexcept {
        owned_ = std::move(other.owned_);
        data_ = other.data_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.clear();
        return *this;
    }
    IndexArray(const IndexArray&) = delete;
    IndexArray& operator=(const IndexArray&) = delete;

    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return data_[i]; }
    std::span<const T> span() const { return {data_, size_}; }
    bool mapped() const { return mapped_; }

    // Owned contents (any view is dropped).
    void replace(BigVector<T> values) {
        owned_ = std::move(values);
        mapped_ = false;
        sync();
    }
    void assign(size_t n, const T& value) {
        owned_.assign(n, value);
        mapped_ = false;
        sync();
    }
    void clear() { replace(BigVector<T>()); }
    // Elements of owned contents, to be written in place (never for a view).
    T* mutableData() { return owned_.data(); }
    // A view of memory that the caller keeps mapped while this array is used.
    void view(std::span<const T> values) {
        owned_ = BigVector<T>();
        data_ = values.data();
        size_ = values.size();
        mapped_ = true;
    }
    // Bytes of memory held (owned) or mapped (a view).
    size_t bytes() const { return mapped_ ? size_ * sizeof(T) : owned_.capacity() * sizeof(T); }

  private:
    void sync() {
        data_ = owned_.data();
        size_ = owned_.size();
    }

    BigVector<T> owned_;
    const T* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};
