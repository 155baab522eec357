// Dense 2-D array of shape (ncol, nrow), indexed [i, j] with j fastest:
// element (i, j) is data()[i * nrow + j], the layout of a C-order (ncol, nrow) array.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace revazuv {

template <class T>
class Array2D {
public:
    Array2D() = default;
    // A shape whose element count overflows is refused (std::bad_array_new_length, a
    // std::bad_alloc) rather than given a wrapped, short buffer.
    Array2D(std::size_t ncol, std::size_t nrow, T fill = T{})
        : ncol_(ncol), nrow_(nrow), data_(checked_size(ncol, nrow), fill) {}
    // Takes over a buffer of exactly ncol * nrow elements (caller checks the size).
    Array2D(std::size_t ncol, std::size_t nrow, std::vector<T> data)
        : ncol_(ncol), nrow_(nrow), data_(std::move(data)) {}

    std::size_t ncol() const noexcept { return ncol_; }
    std::size_t nrow() const noexcept { return nrow_; }
    std::size_t size() const noexcept { return data_.size(); }
    bool empty() const noexcept { return data_.empty(); }

    T& operator()(std::size_t i, std::size_t j) noexcept { return data_[i * nrow_ + j]; }
    const T& operator()(std::size_t i, std::size_t j) const noexcept { return data_[i * nrow_ + j]; }

    T* data() noexcept { return data_.data(); }
    const T* data() const noexcept { return data_.data(); }
    std::vector<T>& vec() noexcept { return data_; }
    const std::vector<T>& vec() const noexcept { return data_; }

    auto begin() noexcept { return data_.begin(); }
    auto end() noexcept { return data_.end(); }
    auto begin() const noexcept { return data_.begin(); }
    auto end() const noexcept { return data_.end(); }

    bool operator==(const Array2D& o) const = default;

private:
    static std::size_t checked_size(std::size_t ncol, std::size_t nrow) {
        std::size_t n = 0;
        if (__builtin_mul_overflow(ncol, nrow, &n)) throw std::bad_array_new_length();
        return n;
    }

    std::size_t ncol_ = 0;
    std::size_t nrow_ = 0;
    std::vector<T> data_;
};

}  // namespace revazuv
