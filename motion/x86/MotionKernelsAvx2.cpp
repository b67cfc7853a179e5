// AVX2 motion kernels: two 16-sample rows, or the left- and right-hand
// half-pixel steps of one row, per register.
#include "motion/x86/MotionKernelsX86.h"

#include <immintrin.h>

#include "motion/IntegerDescent.h"
#include "motion/x86/HalfPelBlockRows.h"

namespace {

inline __m256i Load_Two_Rows(const uint8_t* p, int32_t stride) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// One reference row for the half-pixel steps, the left-hand steps in the low
// half of each register and the right-hand ones in the high half: the
// horizontal half-sample averages and the xor of each averaged pair, whose
// bit 0 is the rounding the average added.
struct HalfPelRow {
    __m128i centre;
    __m256i sides;
    __m256i sides_odd;
};

inline HalfPelRow Half_Pel_Row(const uint8_t* p) {
    const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256i outer =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), 1);
    const __m256i both = _mm256_broadcastsi128_si256(centre);
    return {centre, _mm256_avg_epu8(outer, both), _mm256_xor_si256(outer, both)};
}

// The half-pixel rows between two reference rows: both diagonals, exact
// (a + b + c + d + 2) >> 2 from the rounded pair averages (one more rounded
// average is one too high exactly when a pair was rounded and the two averages
// differ in bit 0), and the vertical average.
struct HalfPelGap {
    __m256i diagonals;
    __m128i middle;
};

inline HalfPelGap Half_Pel_Gap(const HalfPelRow& above, const HalfPelRow& below, __m256i one) {
    const __m256i excess = _mm256_and_si256(
        _mm256_and_si256(_mm256_or_si256(above.sides_odd, below.sides_odd), _mm256_xor_si256(above.sides, below.sides)),
        one);
    return {_mm256_sub_epi8(_mm256_avg_epu8(above.sides, below.sides), excess),
            _mm_avg_epu8(above.centre, below.centre)};
}

inline int32_t Low_Total(__m256i sad) {
    const __m128i low = _mm256_castsi256_si128(sad);
    return _mm_cvtsi128_si32(_mm_add_epi32(low, _mm_srli_si128(low, 8)));
}

inline int32_t High_Total(__m256i sad) {
    const __m128i high = _mm256_extracti128_si256(sad, 1);
    return _mm_cvtsi128_si32(_mm_add_epi32(high, _mm_srli_si128(high, 8)));
}

}  // namespace

int32_t Sad_16x16_Avx2(const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m256i sad = _mm256_setzero_si256();
    for (int32_t y = 0; y < 16; y += 2, a += 2 * stride, b += 2 * stride)
        sad = _mm256_add_epi32(sad, _mm256_sad_epu8(Load_Two_Rows(a, stride), Load_Two_Rows(b, stride)));
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
}

int32_t Sse_16x16_Avx2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    // A row a register as sixteen 16-bit differences, squared in pairs.
    __m256i sum = _mm256_setzero_si256();
    for (int32_t y = 0; y < 16; ++y) {
        const __m256i d =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * a_stride))),
                             _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * b_stride))));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(d, d));
    }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    half = _mm_add_epi32(half, _mm_srli_si128(half, 8));
    return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 4)));
}

int32_t Activity_16x16_Avx2(const uint8_t* source, int32_t stride) {
    __m256i rows[8];
    __m256i sum = _mm256_setzero_si256();
    for (int32_t y = 0; y < 8; ++y) {
        rows[y] = Load_Two_Rows(source + 2 * y * stride, stride);
        sum = _mm256_add_epi32(sum, _mm256_sad_epu8(rows[y], _mm256_setzero_si256()));
    }
    // The mean rounds down.
    const __m256i mean = _mm256_set1_epi8(static_cast<char>((Low_Total(sum) + High_Total(sum)) >> 8));
    __m256i activity = _mm256_setzero_si256();
    for (int32_t y = 0; y < 8; ++y) activity = _mm256_add_epi32(activity, _mm256_sad_epu8(rows[y], mean));
    return Low_Total(activity) + High_Total(activity);
}

namespace {

// The eight steps' SADs of a 16x16 block in four registers, each holding two
// steps in its 128-bit halves and, within each half, the left and the right
// eight columns in its two 64-bit lanes: acc[0] the steps (-1, -1) and
// (+1, -1), acc[1] (0, -1) and (0, +1), acc[2] (-1, 0) and (+1, 0), acc[3]
// (-1, +1) and (+1, +1). With kSplit the upper eight rows go into acc[0]
// to acc[3] and the lower ones into acc[4] to acc[7].
// Each reference row and each gap between two rows is interpolated once and
// serves the steps above and below it.
template <bool kSplit>
inline void Half_Pel_Sad_Lanes(const uint8_t* source, const uint8_t* ref, int32_t stride, __m256i acc[8]) {
    const __m256i one = _mm256_set1_epi8(1);
    for (int32_t k = 0; k < (kSplit ? 8 : 4); ++k) acc[k] = _mm256_setzero_si256();
    HalfPelRow row = Half_Pel_Row(ref);
    HalfPelGap upper = Half_Pel_Gap(Half_Pel_Row(ref - stride), row, one);
    // Unrolled, the rows and gaps carried from one row to the next need no moves.
#pragma GCC unroll 16
    for (int32_t y = 0; y < 16; ++y, source += stride) {
        __m256i* a = acc + (kSplit && y >= 8 ? 4 : 0);
        const HalfPelRow next = Half_Pel_Row(ref + (y + 1) * stride);
        const HalfPelGap lower = Half_Pel_Gap(row, next, one);
        const __m256i s2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
        a[0] = _mm256_add_epi32(a[0], _mm256_sad_epu8(s2, upper.diagonals));
        a[2] = _mm256_add_epi32(a[2], _mm256_sad_epu8(s2, row.sides));
        a[3] = _mm256_add_epi32(a[3], _mm256_sad_epu8(s2, lower.diagonals));
        const __m256i both_middles = _mm256_inserti128_si256(_mm256_castsi128_si256(upper.middle), lower.middle, 1);
        a[1] = _mm256_add_epi32(a[1], _mm256_sad_epu8(s2, both_middles));
        row = next;
        upper = lower;
    }
}

}  // namespace

void Half_Pel_Sads_16x16_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    __m256i acc[8];
    Half_Pel_Sad_Lanes<false>(source, ref, stride, acc);
    sads[0] = Low_Total(acc[0]);
    sads[1] = Low_Total(acc[1]);
    sads[2] = High_Total(acc[0]);
    sads[3] = Low_Total(acc[2]);
    sads[4] = High_Total(acc[2]);
    sads[5] = Low_Total(acc[3]);
    sads[6] = High_Total(acc[1]);
    sads[7] = High_Total(acc[3]);
}

void Half_Pel_Block_Sads_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride,
                              int32_t sads[kHalfPelSteps][4]) {
    __m256i acc[8];
    Half_Pel_Sad_Lanes<true>(source, ref, stride, acc);
    Store_Half_Pel_Block_Sads(acc, sads);
}

void Block_Sads_3x3_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]) {
    // Two rows a register, the upper block rows and the lower ones apart;
    // each 64-bit lane of a sum is one block's row halves.
    __m256i rows[8];
    for (int32_t y = 0; y < 8; ++y) rows[y] = Load_Two_Rows(source + 2 * y * stride, stride);
    for (int32_t k = 0; k < 9; ++k) {
        const uint8_t* at = ref + (k / 3 - 1) * stride + (k % 3 - 1);
        __m256i upper = _mm256_setzero_si256();
        __m256i lower = _mm256_setzero_si256();
        for (int32_t y = 0; y < 4; ++y) {
            upper = _mm256_add_epi32(upper, _mm256_sad_epu8(rows[y], Load_Two_Rows(at + 2 * y * stride, stride)));
            lower =
                _mm256_add_epi32(lower, _mm256_sad_epu8(rows[y + 4], Load_Two_Rows(at + (2 * y + 8) * stride, stride)));
        }
        // Fold the second row's lanes onto the first's (left, right), then
        // one row of the four blocks.
        const __m128i up = _mm_add_epi32(_mm256_castsi256_si128(upper), _mm256_extracti128_si256(upper, 1));
        const __m128i down = _mm_add_epi32(_mm256_castsi256_si128(lower), _mm256_extracti128_si256(lower, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads[k]),
                         _mm_unpacklo_epi64(_mm_shuffle_epi32(up, _MM_SHUFFLE(3, 1, 2, 0)),
                                            _mm_shuffle_epi32(down, _MM_SHUFFLE(3, 1, 2, 0))));
    }
}

namespace {

// The source block in eight registers of two rows each, for all positions
// of the descent.
struct SourceBlockAvx2 {
    __m256i rows[8];
    ptrdiff_t stride;

    static __m256i Two_Rows(const uint8_t* first, const uint8_t* second) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second), reinterpret_cast<const __m128i*>(first));
    }
    SourceBlockAvx2(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t y = 0; y < 8; ++y) rows[y] = Two_Rows(source + 2 * y * stride, source + (2 * y + 1) * stride);
    }
    // Each half of the block as rows 0 to 7 from one base, every row one
    // address away: s, 3s, 5s and 7s, doubled or quadrupled.
    int32_t operator()(const uint8_t* ref) const {
        const ptrdiff_t s = stride;
        const ptrdiff_t s3 = 3 * stride;
        const ptrdiff_t s5 = 5 * stride;
        const ptrdiff_t s7 = 7 * stride;
        __m256i sad = _mm256_setzero_si256();
        for (int32_t half = 0; half < 2; ++half, ref += 8 * s) {
            const __m256i* r = rows + 4 * half;
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[0], Two_Rows(ref, ref + s)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[1], Two_Rows(ref + 2 * s, ref + s3)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[2], Two_Rows(ref + 4 * s, ref + s5)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[3], Two_Rows(ref + 2 * s3, ref + s7)));
        }
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
        return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
    }
};

}  // namespace

void Neighbour_Sads_16x16_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                               int32_t sads[kHalfPelSteps]) {
    Neighbour_Sads(SourceBlockAvx2(source, stride), ref, stride, wanted, sads);
}

RdSearchPoint Rd_Descent_16x16_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start) {
    return Rd_Descent(SourceBlockAvx2(source, stride), reference, stride, bounds, weigh, start);
}

ZeroFirstResult Zero_First_Search_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                       SearchBounds bounds, int32_t threshold, int32_t bonus) {
    return Zero_First_Descent(SourceBlockAvx2(source, stride), reference, stride, bounds, threshold, bonus);
}

namespace {

// The SSE2 version's steps on two blocks side by side, one per 128-bit
// half: the unpacking instructions work within each half.
inline void Hadamard_Stage(__m256i* r, int32_t h) {
    for (int32_t i = 0; i < 8; i += 2 * h)
        for (int32_t j = i; j < i + h; j++) {
            const __m256i a = r[j];
            r[j] = _mm256_add_epi16(a, r[j + h]);
            r[j + h] = _mm256_sub_epi16(a, r[j + h]);
        }
}

inline void Hadamard_Columns(__m256i* r) {
    Hadamard_Stage(r, 1);
    Hadamard_Stage(r, 2);
    Hadamard_Stage(r, 4);
}

inline void Transpose_8x8_Halves(__m256i* r) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

}  // namespace

// The upper two blocks, then the lower two: a source row of 16 samples
// against the rows of the left and the right prediction block.
int32_t Satd_16x16_Avx2(const uint8_t* source, int32_t stride, const uint8_t* prediction) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i total = _mm256_setzero_si256();
    for (int32_t half = 0; half < 2; half++) {
        const uint8_t* s = source + half * 8 * stride;
        const uint8_t* p = prediction + 128 * half;
        __m256i r[8];
        for (int32_t y = 0; y < 8; y++) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + y * stride));
            const __m128i pred = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * y)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 64 + 8 * y)));
            r[y] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(src), _mm256_cvtepu8_epi16(pred));
        }
        Hadamard_Columns(r);
        Transpose_8x8_Halves(r);
        Hadamard_Columns(r);
        for (const __m256i v : r) total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_abs_epi16(v), ones));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return _mm_cvtsi128_si32(sum);
}

namespace {

// The weights of two predictions side by side, as pmaddubsw takes them:
// for sample i of four rows, the weight of the first and of the second.
struct WeightPairs {
    __m256i own_vertical_low;
    __m256i own_vertical_high;
    __m256i horizontal_low;  // with the rounding: (h, 1) by (wh, 4)
    __m256i horizontal_high;
};

inline __m256i Load_32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline WeightPairs Weight_Pairs(int32_t half) {
    const __m256i own = Load_32(kObmcOwnWeight + 32 * half);
    const __m256i vertical = Load_32(kObmcVerticalWeight + 32 * half);
    const __m256i horizontal = Load_32(kObmcHorizontalWeight + 32 * half);
    const __m256i four = _mm256_set1_epi8(4);
    return {_mm256_unpacklo_epi8(own, vertical), _mm256_unpackhi_epi8(own, vertical),
            _mm256_unpacklo_epi8(horizontal, four), _mm256_unpackhi_epi8(horizontal, four)};
}

}  // namespace

// Four rows a register: each sample's own and vertical prediction side by side
// and its horizontal one beside a 1, multiplied by their weights and summed in
// pairs (pmaddubsw), so that the rounding constant comes with the weights.
void Obmc_8x8_Avx2(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                   const uint8_t* right, uint8_t* out) {
    // Columns 0 to 3 of each row from the left prediction, 4 to 7 from the right.
    const __m256i right_half = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
    const __m256i one = _mm256_set1_epi8(1);
    for (int32_t half = 0; half < 2; ++half) {
        const int32_t i = 32 * half;
        const WeightPairs w = Weight_Pairs(half);
        const __m256i o = Load_32(own + i);
        const __m256i v = Load_32((half == 0 ? above : below) + i);
        const __m256i h = _mm256_blendv_epi8(Load_32(left + i), Load_32(right + i), right_half);
        const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(o, v), w.own_vertical_low),
                                             _mm256_maddubs_epi16(_mm256_unpacklo_epi8(h, one), w.horizontal_low));
        const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(o, v), w.own_vertical_high),
                                              _mm256_maddubs_epi16(_mm256_unpackhi_epi8(h, one), w.horizontal_high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packus_epi16(_mm256_srli_epi16(low, 3), _mm256_srli_epi16(high, 3)));
    }
}
