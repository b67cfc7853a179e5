// AVX-512 half-pixel stage of the 16x16 search: the eight steps' SADs as the
// AVX2 version takes them, the exact four-sample averages with two ternary
// logic operations for four, and the smallest SAD found in the register
// (phminposuw) instead of eight sums taken out one by one.

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its own uninitialised-value warnings flag.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>

#include "motion/x86/HalfPelBlockRows.h"
#include "motion/x86/HalfPelPrediction.h"
#include "motion/x86/MotionKernelsX86.h"

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// vpternlog immediates: (a ^ b) & c and (a | b) & c.
constexpr int kXorAnd = 0x28;
constexpr int kOrAnd = 0xA8;

// One reference row around the integer position: the left-hand horizontal
// averages in the low half, the right-hand ones in the high half, and of
// each averaged pair bit 0 of its xor, the rounding the average added.
struct HalfPelRow {
    __m256i centre;  // in both halves
    __m256i sides;
    __m256i sides_odd;
};

inline HalfPelRow Half_Pel_Row(const uint8_t* p, __m256i one) {
    // Broadcast straight from memory, the centre takes a load and no shuffle.
    const __m256i centre = _mm256_broadcastsi128_si256(Load16(p));
    const __m256i outer = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p - 1)), Load16(p + 1), 1);
    return {centre, _mm256_avg_epu8(outer, centre), _mm256_ternarylogic_epi32(outer, centre, one, kXorAnd)};
}

// (a + b + c + d + 2) >> 2 from the rounded pair averages x and y: one more
// rounded average is one too high exactly when a pair was rounded and x + y
// is odd.
inline __m256i Four_Sample_Average(__m256i x, __m256i y, __m256i x_odd, __m256i y_odd) {
    const __m256i excess = _mm256_ternarylogic_epi32(x_odd, y_odd, _mm256_xor_si256(x, y), kOrAnd);
    return _mm256_sub_epi8(_mm256_avg_epu8(x, y), excess);
}

// The half-pixel rows between two reference rows: both diagonals and the
// vertical average (in both halves).
struct HalfPelGap {
    __m256i diagonals;
    __m256i middle;
};

inline HalfPelGap Half_Pel_Gap(const HalfPelRow& above, const HalfPelRow& below) {
    return {Four_Sample_Average(above.sides, below.sides, above.sides_odd, below.sides_odd),
            _mm256_avg_epu8(above.centre, below.centre)};
}

// The compiler would regroup the sums of the rows into one tree at the end,
// keeping every term of it live: they are taken row by row as written.
inline void Keep_Order(__m256i& sum) { asm("" : "+v"(sum)); }

// The eight steps' SADs, two steps a register, one a 128-bit half, each
// half's two 64-bit lanes the left and the right eight columns: acc[0] steps
// 0 and 2, acc[1] 1 and 6, acc[2] 3 and 4, acc[3] 5 and 7; with kSplit the
// upper eight rows go into acc[0] to acc[3] and the lower ones into acc[4] to
// acc[7]. Each reference row and each gap between two rows is interpolated
// once and serves the steps above and below it.
template <bool kSplit>
inline void Half_Pel_Sad_Lanes(const uint8_t* source, const uint8_t* ref, int32_t stride, __m256i acc[8]) {
    const __m256i one = _mm256_set1_epi8(1);
    for (int32_t k = 0; k < (kSplit ? 8 : 4); ++k) acc[k] = _mm256_setzero_si256();
    HalfPelRow row = Half_Pel_Row(ref, one);
    HalfPelGap upper = Half_Pel_Gap(Half_Pel_Row(ref - stride, one), row);
    // Unrolled, the rows and gaps carried from one row to the next need no moves.
#pragma GCC unroll 16
    for (int32_t y = 0; y < 16; ++y, source += stride) {
        __m256i* a = acc + (kSplit && y >= 8 ? 4 : 0);
        const HalfPelRow next = Half_Pel_Row(ref + (y + 1) * stride, one);
        const HalfPelGap lower = Half_Pel_Gap(row, next);
        const __m256i s2 = _mm256_broadcastsi128_si256(Load16(source));
        a[0] = _mm256_add_epi32(a[0], _mm256_sad_epu8(s2, upper.diagonals));
        a[2] = _mm256_add_epi32(a[2], _mm256_sad_epu8(s2, row.sides));
        a[3] = _mm256_add_epi32(a[3], _mm256_sad_epu8(s2, lower.diagonals));
        // A blend, not a shuffle: the shuffle units are the busier ones.
        const __m256i both_middles = _mm256_blend_epi32(upper.middle, lower.middle, 0xF0);
        a[1] = _mm256_add_epi32(a[1], _mm256_sad_epu8(s2, both_middles));
        for (int32_t k = 0; k < 4; ++k) Keep_Order(a[k]);
        row = next;
        upper = lower;
    }
}

// The eight steps' SADs as 16-bit words in their order.
inline __m128i Half_Pel_Sads(const uint8_t* source, const uint8_t* ref, int32_t stride) {
    __m256i acc[8];
    Half_Pel_Sad_Lanes<false>(source, ref, stride, acc);
    // Each pair of registers as one: its first's lane sums in the even
    // dwords, its second's in the odd ones; the left and the right lane added
    // leave the dwords steps 0 1 3 5 | 2 6 4 7, put in order as words.
    const __m256i first = _mm256_or_si256(acc[0], _mm256_slli_epi64(acc[1], 32));
    const __m256i second = _mm256_or_si256(acc[2], _mm256_slli_epi64(acc[3], 32));
    const __m256i first_sums = _mm256_add_epi32(first, _mm256_shuffle_epi32(first, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i second_sums = _mm256_add_epi32(second, _mm256_shuffle_epi32(second, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i totals = _mm256_unpacklo_epi64(first_sums, second_sums);
    const __m256i order = _mm256_setr_epi16(0, 2, 8, 4, 12, 6, 10, 14, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_castsi256_si128(_mm256_permutexvar_epi16(order, totals));
}

// Apart from the SADs, whose row addresses the compiler would otherwise keep
// for it, in vector registers.
// Each 8x8 block written with one 64-byte store: the six-block transform
// reads every luma block with one 64-byte load just after, and a load can
// take its bytes from one store still in flight, never from eight.
__attribute__((noinline)) void Predict_Step(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                            MacroblockPrediction* prediction) {
    __m128i rows[16];
    Half_Pel_Rows(ref, stride, hx, hy, [&](int32_t y, __m128i row) { rows[y] = row; });
    // Rows 4q to 4q + 3 of a half in the quarters of one register; the even
    // quadwords of two such are the left block's rows, the odd ones the right's.
    const __m512i left = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i right = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    for (int32_t half = 0; half < 2; ++half) {
        __m512i quads[2];
        for (int32_t q = 0; q < 2; ++q) {
            const __m128i* r = rows + 8 * half + 4 * q;
            const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(r[0]), r[1], 1);
            const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(r[2]), r[3], 1);
            quads[q] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        }
        _mm512_storeu_si512(prediction->block[2 * half], _mm512_permutex2var_epi64(quads[0], left, quads[1]));
        _mm512_storeu_si512(prediction->block[2 * half + 1], _mm512_permutex2var_epi64(quads[0], right, quads[1]));
    }
}

}  // namespace

void Half_Pel_Predict_16x16_Avx512(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                   MacroblockPrediction* prediction) {
    Predict_Step(ref, stride, hx, hy, prediction);
}

void Half_Pel_Block_Sads_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                int32_t sads[kHalfPelSteps][4]) {
    __m256i acc[8];
    Half_Pel_Sad_Lanes<true>(source, ref, stride, acc);
    Store_Half_Pel_Block_Sads(acc, sads);
}

void Half_Pel_Sads_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                int32_t sads[kHalfPelSteps]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads), _mm256_cvtepu16_epi32(Half_Pel_Sads(source, ref, stride)));
}

HalfPelChoice Half_Pel_Refine_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t allowed,
                                           int32_t best, MacroblockPrediction* prediction) {
    // No SAD reaches 0xFFFF (16 * 16 * 255 is below it): that word marks the
    // steps refused, and all of them.
    const __m128i sads =
        _mm_mask_mov_epi16(Half_Pel_Sads(source, ref, stride), static_cast<__mmask8>(~allowed), _mm_set1_epi16(-1));
    // The smallest word and, among equal ones, the first.
    const uint32_t found = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(sads)));
    const int32_t sad = static_cast<int32_t>(found & 0xFFFF);
    if (sad >= best || sad == 0xFFFF) return {-1, best};
    const int32_t step = static_cast<int32_t>(found >> 16) & 7;
    Predict_Step(ref, stride, kHalfStepX[step + 1], kHalfStepY[step + 1], prediction);
    return {step, sad};
}
