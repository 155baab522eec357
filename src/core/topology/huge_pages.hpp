// Transparent huge pages for detection's large per-call buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace revazuv::topology {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with transparent
// huge pages where it allows them. A hint only: contents and results never depend on
// it, and a refusal (another system, huge pages off) changes nothing. Detection fills
// buffers of tens of megabytes once per call; faulting them in 4 KiB at a time took
// about a tenth of the call on a million nodes.
inline void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (p == nullptr || bytes < 2 * kHuge) return;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t lo = (a + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t hi = (a + bytes) & ~(kHuge - 1);
    if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// v.reserve(n), with the new storage advised before anything touches it. Call it on an
// empty vector: a vector that already holds data is only reserved.
template <class V>
void reserve_huge(V& v, std::size_t n) {
    const bool fresh = v.capacity() < n;
    v.reserve(n);
    if (fresh) advise_huge_pages(v.data(), v.capacity() * sizeof(typename V::value_type));
}

}  // namespace revazuv::topology
