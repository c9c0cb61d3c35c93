#pragma once

// Byte scanners for the hot loops. They look at 16 bytes at a time where the processor
// offers it and never read outside [begin, end).

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define BOTSIFT_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#endif

namespace botsift::detail {

#if defined(BOTSIFT_SSE2)
inline unsigned FirstBit(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, mask);
    return unsigned(index);
#else
    return unsigned(__builtin_ctz(mask));
#endif
}
#endif

// First occurrence of `c` in [begin, end), or end.
inline const char* FindByte(const char* begin, const char* end, char c) {
#if defined(BOTSIFT_SSE2)
    const __m128i needle = _mm_set1_epi8(c);
    while (end - begin >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
        if (mask != 0) return begin + FirstBit(mask);
        begin += 16;
    }
#endif
    // What is left is short when SSE2 ran; a plain loop beats a call for it.
    while (begin != end && *begin != c) ++begin;
    return begin;
}

// First CR or LF in [begin, end), or end.
inline const char* FindCrOrLf(const char* begin, const char* end) {
#if defined(BOTSIFT_SSE2)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - begin >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask != 0) return begin + FirstBit(mask);
        begin += 16;
    }
#endif
    for (; begin != end; ++begin) {
        if (*begin == '\r' || *begin == '\n') return begin;
    }
    return end;
}

// Copies n bytes that do not overlap. Short copies, the usual case for a row's fields, are
// done inline in a few fixed-size moves instead of a library call, which is slow on some C
// libraries (wine's among them) and costly for so many small copies anyway.
inline void CopyBytes(char* out, const char* in, std::size_t n) {
    if (n > 32) {
        std::memcpy(out, in, n);
        return;
    }
    if (n >= 16) {
        std::memcpy(out, in, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(out, in, 2);
        std::memcpy(out + n - 2, in + n - 2, 2);
    } else if (n == 1) {
        *out = *in;
    }
}

}  // namespace botsift::detail
