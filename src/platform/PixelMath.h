#pragma once
// Inside the platform layer: the rounding of premultiplied blending, x × y ÷ 255 rounded to the
// nearest (pixman's and GDI's), for one value and for the 16-bit lanes of SSE2 and AVX2
// registers, and whether the processor runs AVX2.

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Platform::Detail
{

// x × y ÷ 255, rounded, for x and y up to 255.
inline std::uint32_t MulDiv255(std::uint32_t x, std::uint32_t y)
{
    const std::uint32_t t = x * y + 0x80;
    return (t + (t >> 8)) >> 8;
}

#if defined(__x86_64__)
// The same in each 16-bit lane (every lane up to 255), as pixman computes it: (t × 257) >> 16
// equals (t + (t >> 8)) >> 8 for every t below 65 536.
inline __m128i MulDiv255Lanes(__m128i x, __m128i y)
{
    const __m128i t = _mm_adds_epu16(_mm_mullo_epi16(x, y), _mm_set1_epi16(0x80));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(0x101));
}

__attribute__((target("avx2"))) inline __m256i MulDiv255Lanes(__m256i x, __m256i y)
{
    const __m256i t = _mm256_adds_epu16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x101));
}

// Cleared by tests, to run the SSE2 paths on a processor that has AVX2 too.
inline bool& Avx2Allowed()
{
    static bool allowed = true;
    return allowed;
}

inline bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has && Avx2Allowed();
}
#endif

} // namespace Platform::Detail
