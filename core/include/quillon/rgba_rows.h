// A frame's rows from R, G, B, A bytes to the 0xffRRGGBB words of the
// pixel-buffer texture and the app's images (native byte order: B, G, R,
// 0xff): bytes 0 and 2 of each pixel swapped, alpha set. Shared by the core,
// which writes textures, and the app, which converts image frames; both copy
// whole frames at 60 a second, so the widest way the processor has is picked
// once: a byte shuffle of 32 bytes (AVX2) keeps up with a plain memcpy, where
// the SSE2 masks and shifts take about twice as long.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLON_RGBA_ROWS_X86 1
#endif

namespace quillon {

namespace rgba_rows_detail {

inline void plainRow(const uint8_t *in, uint32_t *out, int from, int count)
{
    for (int x = from; x < count; ++x) {
        const uint8_t *p = in + std::size_t(x) * 4;
        out[x] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
}

#if QUILLON_RGBA_ROWS_X86
inline void sse2Row(const uint8_t *in, uint32_t *out, int count)
{
    const __m128i keep = _mm_set1_epi32(int(0xff00ff00u));
    const __m128i swap = _mm_set1_epi32(0x00ff00ff);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + std::size_t(x) * 4));
        const __m128i rb = _mm_and_si128(v, swap);
        const __m128i moved = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_or_si128(_mm_and_si128(v, keep), moved), alpha));
    }
    plainRow(in, out, x, count);
}

__attribute__((target("avx2"))) inline void avx2Row(const uint8_t *in, uint32_t *out, int count)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14,
                                           13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + std::size_t(x) * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    plainRow(in, out, x, count);
}
#endif

} // namespace rgba_rows_detail

using RgbaRowConverter = void (*)(const uint8_t *in, uint32_t *out, int count);

// The row converter for this processor.
inline RgbaRowConverter rgbaRowConverter()
{
#if QUILLON_RGBA_ROWS_X86
    static const RgbaRowConverter chosen = __builtin_cpu_supports("avx2") ? rgba_rows_detail::avx2Row : rgba_rows_detail::sse2Row;
    return chosen;
#else
    return [](const uint8_t *in, uint32_t *out, int count) { rgba_rows_detail::plainRow(in, out, 0, count); };
#endif
}

// count pixels of in to out.
inline void convertRgbaRow(const uint8_t *in, uint32_t *out, int count)
{
    rgbaRowConverter()(in, out, count);
}

} // namespace quillon
