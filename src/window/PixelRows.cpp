/*
 * Converts decoded byte rows into 0xAARRGGBB words: red-green-blue rows become opaque pixels,
 * straight red-green-blue-alpha rows are premultiplied, and rows premultiplied already are
 * reordered with each colour capped at its alpha. Each public row function picks the widest
 * instruction set the processor reports (AVX2, then SSSE3, on x86 builds) or else the scalar loop.
 * Every vector loop does whole steps only and hands the remaining pixels to the scalar loop of the
 * same conversion, so both paths must round alike.
 */
#include "window/PixelRows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOX_PIXEL_ROWS_X86 1
#endif

namespace
{

void ConvertRgbScalar(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
    // Alpha is forced to 255 and the source advances three bytes a pixel, so red, green and blue
    // of 0x12, 0x34, 0x56 give 0xFF123456.
    for (std::size_t x = 0; x < width; ++x, source += 3)
        target[x] = 0xFF000000u | std::uint32_t(source[0]) << 16 | std::uint32_t(source[1]) << 8 | source[2];
}

void PremultiplyRgbaScalar(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, source += 4)
        target[x] = PremultiplyPixel(std::uint32_t(source[3]) << 24 | std::uint32_t(source[0]) << 16 |
                                     std::uint32_t(source[1]) << 8 | source[2]);
}

void ConvertPremultipliedRgbaScalar(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, source += 4)
    {
        const std::uint8_t alpha = source[3];
        // Caps each colour at alpha: alpha 0x40 with red 0x50 gives red 0x40, and alpha 0 makes
        // the whole pixel zero.
        auto channel = [alpha](std::uint8_t value) { return std::uint32_t(value < alpha ? value : alpha); };
        target[x] =
            std::uint32_t(alpha) << 24 | channel(source[0]) << 16 | channel(source[1]) << 8 | channel(source[2]);
    }
}

#ifdef MOX_PIXEL_ROWS_X86

// Four pixels a step. A step reads sixteen source bytes, of which it uses twelve, so it runs only
// while six pixels remain (18 bytes); the rest goes pixel by pixel.
__attribute__((target("ssse3"))) void ConvertRgbSsse3(const std::uint8_t* source, std::uint32_t* target,
                                                      std::size_t width)
{
    // Within each four-byte output, indices 2, 1, 0 put blue, green and red in little-endian
    // order, and -1 zeroes the top byte so the OR with opaque sets alpha to 255.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    std::size_t x = 0;
    // Worked: width 9 runs one step (bytes 0 to 15 of 27) and stops at x 4, since 10 exceeds 9;
    // the scalar loop does the last five pixels.
    for (; x + 6 <= width; x += 4)
    {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque));
    }
    ConvertRgbScalar(source + 3 * x, target + x, width - x);
}

// Eight pixels a step: two twelve-byte groups, one in each half of the register (the shuffle
// works within halves). A step reads 28 bytes from its start, so it runs while ten pixels remain.
__attribute__((target("avx2"))) void ConvertRgbAvx2(const std::uint8_t* source, std::uint32_t* target,
                                                    std::size_t width)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3,
                                           -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    std::size_t x = 0;
    for (; x + 10 <= width; x += 8)
    {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x + 12));
        // Pixels four to seven start twelve bytes in, so placing that load in the upper lane lets
        // the same per-lane indices serve both groups.
        const __m256i rgb = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x),
                            _mm256_or_si256(_mm256_shuffle_epi8(rgb, order), opaque));
    }
    ConvertRgbScalar(source + 3 * x, target + x, width - x);
}

// Premultiplies the 16-bit channels of two pixels by their alpha, rounded as PremultiplyPixel
// rounds: t = c × a + 128, (t + (t >> 8)) >> 8. Every step fits 16 unsigned bits.
__attribute__((target("ssse3"))) inline __m128i Premultiply16(__m128i channels, __m128i alphas)
{
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(channels, alphas), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

__attribute__((target("ssse3"))) void PremultiplyRgbaSsse3(const std::uint8_t* source, std::uint32_t* target,
                                                           std::size_t width)
{
    const __m128i swapRedBlue = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    // Each pixel's alpha in its three colour channels and 255 in its own, so the alpha channel
    // comes out unchanged.
    const __m128i lowAlphas = _mm_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1);
    const __m128i highAlphas = _mm_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1);
    const __m128i alphaSelf = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
    std::size_t x = 0;
    // A step reads and writes exactly sixteen bytes, loading before it stores, so it reads nothing
    // past the row and the in-place call the header allows still holds.
    for (; x + 4 <= width; x += 4)
    {
        const __m128i bgra =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x)), swapRedBlue);
        // After the swap the alpha byte stays topmost in each word; comparing whole words with the
        // mask matches only where alpha is 255, and with zero only where alpha is 0.
        const __m128i alpha = _mm_and_si128(bgra, alphaMask);
        __m128i result;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF)
            result = bgra; // opaque: nothing to multiply
        else if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF)
            result = zero;
        else
        {
            // Unpacking against zero widens pixels 0 and 1 to 16-bit lanes; the shuffle puts each
            // pixel's alpha beside its colours, with a zero high byte from index -1.
            const __m128i low = Premultiply16(_mm_unpacklo_epi8(bgra, zero),
                                              _mm_or_si128(_mm_shuffle_epi8(bgra, lowAlphas), alphaSelf));
            const __m128i high = Premultiply16(_mm_unpackhi_epi8(bgra, zero),
                                               _mm_or_si128(_mm_shuffle_epi8(bgra, highAlphas), alphaSelf));
            // Each lane is at most 255 after Premultiply16, so the saturating pack only narrows,
            // restoring pixels 0 to 3 in order.
            result = _mm_packus_epi16(low, high);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), result);
    }
    PremultiplyRgbaScalar(source + 4 * x, target + x, width - x);
}

__attribute__((target("ssse3"))) void ConvertPremultipliedRgbaSsse3(const std::uint8_t* source, std::uint32_t* target,
                                                                    std::size_t width)
{
    const __m128i swapRedBlue = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    // Each pixel's alpha in all four of its bytes.
    const __m128i spreadAlpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4)
    {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
        const __m128i bgra = _mm_shuffle_epi8(rgba, swapRedBlue);
        // The unsigned byte minimum caps each colour at its pixel's alpha, while the alpha byte,
        // compared with itself, is kept.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                         _mm_min_epu8(bgra, _mm_shuffle_epi8(rgba, spreadAlpha)));
    }
    ConvertPremultipliedRgbaScalar(source + 4 * x, target + x, width - x);
}

// Asked on every row (it reads one word), so that no static initialisation order matters.
bool HasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

} // namespace

void ConvertRgbRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
#ifdef MOX_PIXEL_ROWS_X86
    // AVX2 is tried first because it does eight pixels a step; a processor with neither falls
    // through to the scalar loop.
    if (HasAvx2())
        return ConvertRgbAvx2(source, target, width);
    if (HasSsse3())
        return ConvertRgbSsse3(source, target, width);
#endif
    ConvertRgbScalar(source, target, width);
}

void PremultiplyRgbaRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
#ifdef MOX_PIXEL_ROWS_X86
    if (HasSsse3())
        return PremultiplyRgbaSsse3(source, target, width);
#endif
    PremultiplyRgbaScalar(source, target, width);
}

void ConvertPremultipliedRgbaRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width)
{
#ifdef MOX_PIXEL_ROWS_X86
    if (HasSsse3())
        return ConvertPremultipliedRgbaSsse3(source, target, width);
#endif
    ConvertPremultipliedRgbaScalar(source, target, width);
}
