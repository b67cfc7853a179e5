// SSE2 motion kernels: psadbw for SADs, pavgb for the two-sample averages
// (it rounds up exactly as (a + b + 1) >> 1), 16-bit sums for four samples.
#include "motion/x86/MotionKernelsX86.h"

#include <emmintrin.h>

#include "motion/IntegerDescent.h"
#include "motion/Prediction.h"
#include "motion/x86/HalfPelPrediction.h"

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline int32_t Sad_Total(__m128i sad) { return _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8))); }

}  // namespace

int32_t Sad_16x16_Sse2(const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m128i sad = _mm_setzero_si128();
    for (int32_t y = 0; y < 16; ++y, a += stride, b += stride)
        sad = _mm_add_epi32(sad, _mm_sad_epu8(Load16(a), Load16(b)));
    return Sad_Total(sad);
}

namespace {

// The source block, loaded once for all positions of the descent.
struct SourceBlockSse2 {
    __m128i row[16];
    ptrdiff_t stride;

    SourceBlockSse2(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t y = 0; y < 16; ++y) row[y] = Load16(source + y * stride);
    }
    int32_t operator()(const uint8_t* ref) const {
        __m128i sad = _mm_sad_epu8(row[0], Load16(ref));
        for (int32_t y = 1; y < 16; ++y) sad = _mm_add_epi32(sad, _mm_sad_epu8(row[y], Load16(ref + y * stride)));
        return Sad_Total(sad);
    }
};

}  // namespace

void Neighbour_Sads_16x16_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                               int32_t sads[kHalfPelSteps]) {
    Neighbour_Sads(SourceBlockSse2(source, stride), ref, stride, wanted, sads);
}

RdSearchPoint Rd_Descent_16x16_Sse2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start) {
    return Rd_Descent(SourceBlockSse2(source, stride), reference, stride, bounds, weigh, start);
}

ZeroFirstResult Zero_First_Search_Sse2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                       SearchBounds bounds, int32_t threshold, int32_t bonus) {
    return Zero_First_Descent(SourceBlockSse2(source, stride), reference, stride, bounds, threshold, bonus);
}

namespace {

// One reference row around the integer position, ready for every step: the
// horizontal half-sample averages to the left and right of each sample, and
// the xor of each averaged pair, whose bit 0 is the rounding the average added.
struct HalfPelRow {
    __m128i centre;
    __m128i left;
    __m128i right;
    __m128i left_odd;
    __m128i right_odd;
};

inline HalfPelRow Half_Pel_Row(const uint8_t* p) {
    const __m128i before = Load16(p - 1);
    const __m128i centre = Load16(p);
    const __m128i after = Load16(p + 1);
    return {centre, _mm_avg_epu8(before, centre), _mm_avg_epu8(centre, after), _mm_xor_si128(before, centre),
            _mm_xor_si128(centre, after)};
}

// (a + b + c + d + 2) >> 2 from the rounded pair averages x = (a + b + 1) >> 1
// and y = (c + d + 1) >> 1: averaging x and y once more rounds up by one too
// many exactly when a pair was rounded (odd sum) and x + y is odd.
inline __m128i Four_Sample_Average(__m128i x, __m128i y, __m128i x_odd, __m128i y_odd, __m128i one) {
    const __m128i excess = _mm_and_si128(_mm_and_si128(_mm_or_si128(x_odd, y_odd), _mm_xor_si128(x, y)), one);
    return _mm_sub_epi8(_mm_avg_epu8(x, y), excess);
}

// The three half-pixel rows between two reference rows: left diagonal,
// vertical, right diagonal.
struct HalfPelGap {
    __m128i left;
    __m128i middle;
    __m128i right;
};

inline HalfPelGap Half_Pel_Gap(const HalfPelRow& above, const HalfPelRow& below, __m128i one) {
    return {Four_Sample_Average(above.left, below.left, above.left_odd, below.left_odd, one),
            _mm_avg_epu8(above.centre, below.centre),
            Four_Sample_Average(above.right, below.right, above.right_odd, below.right_odd, one)};
}

// The eight steps' SADs of a 16x16 block, one register a step in their order,
// the left and the right eight columns in its two 64-bit lanes; with kSplit
// the upper eight rows in acc[0 .. 7], the lower ones in acc[8 .. 15].
// Every reference row and every gap between two rows is interpolated once
// and serves the steps above and below it.
template <bool kSplit>
inline void Half_Pel_Sad_Lanes(const uint8_t* source, const uint8_t* ref, int32_t stride, __m128i* acc) {
    const __m128i one = _mm_set1_epi8(1);
    for (int32_t k = 0; k < (kSplit ? 2 : 1) * kHalfPelSteps; ++k) acc[k] = _mm_setzero_si128();
    HalfPelRow row = Half_Pel_Row(ref);
    HalfPelGap upper = Half_Pel_Gap(Half_Pel_Row(ref - stride), row, one);
    // Unrolled, the rows and gaps carried from one row to the next need no moves.
#pragma GCC unroll 16
    for (int32_t y = 0; y < 16; ++y, source += stride) {
        __m128i* a = acc + (kSplit && y >= 8 ? kHalfPelSteps : 0);
        const HalfPelRow next = Half_Pel_Row(ref + (y + 1) * stride);
        const HalfPelGap lower = Half_Pel_Gap(row, next, one);
        const __m128i s = Load16(source);
        a[0] = _mm_add_epi32(a[0], _mm_sad_epu8(s, upper.left));
        a[1] = _mm_add_epi32(a[1], _mm_sad_epu8(s, upper.middle));
        a[2] = _mm_add_epi32(a[2], _mm_sad_epu8(s, upper.right));
        a[3] = _mm_add_epi32(a[3], _mm_sad_epu8(s, row.left));
        a[4] = _mm_add_epi32(a[4], _mm_sad_epu8(s, row.right));
        a[5] = _mm_add_epi32(a[5], _mm_sad_epu8(s, lower.left));
        a[6] = _mm_add_epi32(a[6], _mm_sad_epu8(s, lower.middle));
        a[7] = _mm_add_epi32(a[7], _mm_sad_epu8(s, lower.right));
        row = next;
        upper = lower;
    }
}

// The left and right lanes of the upper and the lower rows' sums as one row
// of the four blocks, stored at once.
inline void Store_Blocks(__m128i upper, __m128i lower, int32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi64(_mm_shuffle_epi32(upper, _MM_SHUFFLE(3, 1, 2, 0)),
                                        _mm_shuffle_epi32(lower, _MM_SHUFFLE(3, 1, 2, 0))));
}

}  // namespace

void Half_Pel_Sads_16x16_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    __m128i acc[kHalfPelSteps];
    Half_Pel_Sad_Lanes<false>(source, ref, stride, acc);
    for (int32_t k = 0; k < kHalfPelSteps; ++k) sads[k] = Sad_Total(acc[k]);
}

void Half_Pel_Block_Sads_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride,
                              int32_t sads[kHalfPelSteps][4]) {
    __m128i acc[2 * kHalfPelSteps];
    Half_Pel_Sad_Lanes<true>(source, ref, stride, acc);
    for (int32_t k = 0; k < kHalfPelSteps; ++k) Store_Blocks(acc[k], acc[k + kHalfPelSteps], sads[k]);
}

void Block_Sads_3x3_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]) {
    // One row a register: psadbw sums its left and right eight samples apart.
    for (int32_t k = 0; k < 9; ++k) {
        const uint8_t* at = ref + (k / 3 - 1) * stride + (k % 3 - 1);
        __m128i upper = _mm_setzero_si128();
        __m128i lower = _mm_setzero_si128();
        for (int32_t y = 0; y < 8; ++y) {
            upper = _mm_add_epi32(upper, _mm_sad_epu8(Load16(source + y * stride), Load16(at + y * stride)));
            lower =
                _mm_add_epi32(lower, _mm_sad_epu8(Load16(source + (y + 8) * stride), Load16(at + (y + 8) * stride)));
        }
        Store_Blocks(upper, lower, sads[k]);
    }
}

void Half_Pel_Predict_16x16_Sse2(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                 MacroblockPrediction* prediction) {
    Predict_Half_Pel_16x16(ref, stride, hx, hy, prediction);
}

namespace {

// One row of each chroma plane side by side: U in the low half, V in the high.
inline __m128i Load_Chroma_Pair(const uint8_t* u, const uint8_t* v) { return _mm_unpacklo_epi64(Load8(u), Load8(v)); }

inline void Store_Chroma_Pair(__m128i row, uint8_t* u, uint8_t* v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), row);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(row, 8));
}

}  // namespace

// Both planes at once; each source row is read once and averaged with its
// neighbours to the right and below.
void Chroma_Half_Pel_Sse2(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                          uint8_t* v_out, int32_t chroma_stride, int32_t out_stride) {
    if (hy == 0) {
        for (int32_t r = 0; r < 8; ++r, u_src += chroma_stride, v_src += chroma_stride) {
            const __m128i row = _mm_avg_epu8(Load_Chroma_Pair(u_src, v_src), Load_Chroma_Pair(u_src + 1, v_src + 1));
            Store_Chroma_Pair(row, u_out + r * out_stride, v_out + r * out_stride);
        }
        return;
    }
    if (hx == 0) {
        __m128i above = Load_Chroma_Pair(u_src, v_src);
        for (int32_t r = 0; r < 8; ++r) {
            u_src += chroma_stride;
            v_src += chroma_stride;
            const __m128i below = Load_Chroma_Pair(u_src, v_src);
            Store_Chroma_Pair(_mm_avg_epu8(above, below), u_out + r * out_stride, v_out + r * out_stride);
            above = below;
        }
        return;
    }
    // (a + b + c + d + 2) >> 2 from the rounded pair averages of the two rows,
    // less one where a pair was rounded and the two averages differ in bit 0.
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = Load_Chroma_Pair(u_src, v_src);
    __m128i right = Load_Chroma_Pair(u_src + 1, v_src + 1);
    __m128i above = _mm_avg_epu8(left, right);
    __m128i above_odd = _mm_xor_si128(left, right);
    for (int32_t r = 0; r < 8; ++r) {
        u_src += chroma_stride;
        v_src += chroma_stride;
        left = Load_Chroma_Pair(u_src, v_src);
        right = Load_Chroma_Pair(u_src + 1, v_src + 1);
        const __m128i below = _mm_avg_epu8(left, right);
        const __m128i below_odd = _mm_xor_si128(left, right);
        const __m128i excess =
            _mm_and_si128(_mm_and_si128(_mm_or_si128(above_odd, below_odd), _mm_xor_si128(above, below)), one);
        Store_Chroma_Pair(_mm_sub_epi8(_mm_avg_epu8(above, below), excess), u_out + r * out_stride,
                          v_out + r * out_stride);
        above = below;
        above_odd = below_odd;
    }
}

int32_t Activity_16x16_Sse2(const uint8_t* source, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int32_t y = 0; y < 16; ++y) sum = _mm_add_epi32(sum, _mm_sad_epu8(Load16(source + y * stride), zero));
    const __m128i mean = _mm_set1_epi8(static_cast<char>(Sad_Total(sum) >> 8));
    __m128i activity = zero;
    for (int32_t y = 0; y < 16; ++y)
        activity = _mm_add_epi32(activity, _mm_sad_epu8(Load16(source + y * stride), mean));
    return Sad_Total(activity);
}

namespace {

// Squared differences of eight samples, widened to 16 bits, summed in
// pairs into 32-bit lanes (each square is below 2^16, a pair below 2^17).
inline __m128i Sse_Lanes(__m128i a, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    return _mm_madd_epi16(d, d);
}

inline int32_t Lane_Total(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
}

}  // namespace

int32_t Sse_16x16_Sse2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t y = 0; y < 16; ++y) {
        const __m128i ra = Load16(a + y * a_stride);
        const __m128i rb = Load16(b + y * b_stride);
        sum = _mm_add_epi32(sum, Sse_Lanes(ra, rb));
        sum = _mm_add_epi32(sum, Sse_Lanes(_mm_srli_si128(ra, 8), _mm_srli_si128(rb, 8)));
    }
    return Lane_Total(sum);
}

int32_t Sse_8x8_Sse2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t y = 0; y < 8; ++y)
        sum = _mm_add_epi32(sum, Sse_Lanes(Load8(a + y * a_stride), Load8(b + y * b_stride)));
    return Lane_Total(sum);
}

int32_t Sad_8x8_Sse2(const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t y = 0; y < 8; y += 2) {
        const __m128i ra = _mm_unpacklo_epi64(Load8(a + y * stride), Load8(a + (y + 1) * stride));
        const __m128i rb = _mm_unpacklo_epi64(Load8(b + y * stride), Load8(b + (y + 1) * stride));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(ra, rb));
    }
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

namespace {

// One reference row as 16-bit samples at columns c - 1, c and c + 1 for
// c = 0 .. 7: three 8-byte loads, nothing read outside columns -1 to 8.
struct RowLanes {
    __m128i at[3];
};

inline RowLanes Row_Lanes(const uint8_t* row) {
    const __m128i zero = _mm_setzero_si128();
    return RowLanes{{_mm_unpacklo_epi8(Load8(row - 1), zero), _mm_unpacklo_epi8(Load8(row), zero),
                     _mm_unpacklo_epi8(Load8(row + 1), zero)}};
}

}  // namespace

void Half_Pel_Sads_8x8_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    // Rows -1 to 8 around the block, each at the three column offsets.
    RowLanes rows[10];
    for (int32_t i = 0; i < 10; ++i) rows[i] = Row_Lanes(ref + (i - 1) * stride);
    const __m128i two = _mm_set1_epi16(2);
    int32_t n = 0;
    for (int32_t hy = -1; hy <= 1; ++hy) {
        for (int32_t hx = -1; hx <= 1; ++hx) {
            if (hx == 0 && hy == 0) continue;
            // The four samples of the H.263 average; a zero step repeats one,
            // which turns the four-sample average into the two-sample one.
            const int32_t x1 = hx < 0 ? 0 : 1;
            const int32_t x2 = hx != 0 ? x1 + 1 : x1;
            const int32_t y1 = hy < 0 ? 0 : 1;
            const int32_t y2 = hy != 0 ? y1 + 1 : y1;
            __m128i sum = _mm_setzero_si128();
            for (int32_t y = 0; y < 8; y += 2) {
                __m128i p[2];
                for (int32_t k = 0; k < 2; ++k) {
                    const RowLanes& a = rows[y + k + y1];
                    const RowLanes& b = rows[y + k + y2];
                    const __m128i s =
                        _mm_add_epi16(_mm_add_epi16(a.at[x1], a.at[x2]), _mm_add_epi16(b.at[x1], b.at[x2]));
                    p[k] = _mm_srli_epi16(_mm_add_epi16(s, two), 2);
                }
                const __m128i predicted = _mm_packus_epi16(p[0], p[1]);
                const __m128i src = _mm_unpacklo_epi64(Load8(source + y * stride), Load8(source + (y + 1) * stride));
                sum = _mm_add_epi64(sum, _mm_sad_epu8(predicted, src));
            }
            sads[n++] = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
        }
    }
}

void Obmc_8x8_Sse2(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                   const uint8_t* right, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi16(4);
    // Columns 0 to 3 take the left prediction, 4 to 7 the right one.
    const __m128i left_half = _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
    for (int32_t y = 0; y < 8; y += 2) {
        __m128i rows[2];
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t i = 8 * (y + k);
            const __m128i o = _mm_unpacklo_epi8(Load8(own + i), zero);
            const __m128i v = _mm_unpacklo_epi8(Load8((y + k < 4 ? above : below) + i), zero);
            const __m128i h = _mm_or_si128(_mm_and_si128(left_half, _mm_unpacklo_epi8(Load8(left + i), zero)),
                                           _mm_andnot_si128(left_half, _mm_unpacklo_epi8(Load8(right + i), zero)));
            const __m128i wo = _mm_unpacklo_epi8(Load8(kObmcOwnWeight + i), zero);
            const __m128i wv = _mm_unpacklo_epi8(Load8(kObmcVerticalWeight + i), zero);
            const __m128i wh = _mm_unpacklo_epi8(Load8(kObmcHorizontalWeight + i), zero);
            const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(o, wo), _mm_mullo_epi16(v, wv)),
                                            _mm_add_epi16(_mm_mullo_epi16(h, wh), four));
            rows[k] = _mm_srli_epi16(s, 3);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packus_epi16(rows[0], rows[1]));
    }
}

void Predict_8x8_Sse2(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out) {
    const uint8_t* s = ref + (vy >> 1) * stride + (vx >> 1);
    const int32_t hx = vx & 1;
    const int32_t down = (vy & 1) * stride;
    if (hx == 0 && down == 0) {
        for (int32_t y = 0; y < 8; y += 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y),
                             _mm_unpacklo_epi64(Load8(s + y * stride), Load8(s + (y + 1) * stride)));
        return;
    }
    if (hx == 0 || down == 0) {
        // Two samples: the byte average rounds up, as (a + b + 1) >> 1.
        const int32_t step = hx != 0 ? 1 : stride;
        for (int32_t y = 0; y < 8; y += 2) {
            const uint8_t* r0 = s + y * stride;
            const uint8_t* r1 = r0 + stride;
            const __m128i a = _mm_unpacklo_epi64(Load8(r0), Load8(r1));
            const __m128i b = _mm_unpacklo_epi64(Load8(r0 + step), Load8(r1 + step));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_avg_epu8(a, b));
        }
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    auto pair_sum = [&](const uint8_t* row) {
        return _mm_add_epi16(_mm_unpacklo_epi8(Load8(row), zero), _mm_unpacklo_epi8(Load8(row + 1), zero));
    };
    __m128i upper = pair_sum(s);
    for (int32_t y = 0; y < 8; y += 2) {
        const __m128i middle = pair_sum(s + (y + 1) * stride);
        const __m128i lower = pair_sum(s + (y + 2) * stride);
        const __m128i r0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper, middle), two), 2);
        const __m128i r1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(middle, lower), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packus_epi16(r0, r1));
        upper = lower;
    }
}

namespace {

// One stage of the Hadamard transform across registers: sums and
// differences of the pairs h apart.
inline void Hadamard_Stage(__m128i* r, int32_t h) {
    for (int32_t i = 0; i < 8; i += 2 * h)
        for (int32_t j = i; j < i + h; j++) {
            const __m128i a = r[j];
            r[j] = _mm_add_epi16(a, r[j + h]);
            r[j + h] = _mm_sub_epi16(a, r[j + h]);
        }
}

// The transform of each of the eight 16-bit lanes across the registers.
inline void Hadamard_Columns(__m128i* r) {
    Hadamard_Stage(r, 1);
    Hadamard_Stage(r, 2);
    Hadamard_Stage(r, 4);
}

// Rows of 16-bit values to columns.
inline void Transpose_8x8(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

// Differences reach +-255, after one direction +-2040 and after both
// +-16320: 16 bits hold every stage.
int32_t Satd_16x16_Sse2(const uint8_t* source, int32_t stride, const uint8_t* prediction) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    __m128i total = zero;
    for (int32_t b = 0; b < 4; b++) {
        const uint8_t* s = source + (b >> 1) * 8 * stride + (b & 1) * 8;
        const uint8_t* p = prediction + 64 * b;
        __m128i r[8];
        for (int32_t y = 0; y < 8; y++)
            r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(s + y * stride), zero),
                                 _mm_unpacklo_epi8(Load8(p + 8 * y), zero));
        Hadamard_Columns(r);
        Transpose_8x8(r);
        Hadamard_Columns(r);
        for (const __m128i v : r) {
            const __m128i magnitude = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
            total = _mm_add_epi32(total, _mm_madd_epi16(magnitude, ones));
        }
    }
    total = _mm_add_epi32(total, _mm_srli_si128(total, 8));
    total = _mm_add_epi32(total, _mm_srli_si128(total, 4));
    return _mm_cvtsi128_si32(total);
}
