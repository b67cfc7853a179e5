// AVX-512 transform kernels: the four luma blocks of a macroblock at once,
// one block in each 128-bit quarter of a register, and beside them the
// chroma pair in an AVX2 register. Every instruction of the transform works
// within the quarters, so each block is transformed exactly as the
// eight-lane forward DCT does it.
// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its own uninitialised-value warnings flag.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "transform/Quantise.h"
#include "transform/TransformLanes.h"
#include "transform/x86/AccurateIdctLanes.h"
#include "transform/x86/Fdct16Lanes.h"
#include "transform/x86/FdctPairAvx2.h"
#include "transform/x86/IdctRowsAvx2.h"
#include "transform/x86/PreciseFdctLanes.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

struct W32 {
    __m512i v;
};

inline W32 operator+(W32 a, W32 b) { return {_mm512_add_epi16(a.v, b.v)}; }
inline W32 operator-(W32 a, W32 b) { return {_mm512_sub_epi16(a.v, b.v)}; }

// x with the sign of s (0 where s is 0, as x is then): AVX-512 has no
// 16-bit sign instruction, so the lanes of a negative s are negated.
inline __m512i With_Sign(__m512i x, __m512i s) {
    return _mm512_mask_sub_epi16(x, _mm512_movepi16_mask(s), _mm512_setzero_si512(), x);
}

// |T(a c)| through the 16-bit unsigned high product; see Pre_Shift.
inline W32 Magnitude_T256(W32 a, int32_t c) {
    const int32_t s = Pre_Shift(c);
    const __m512i m = _mm512_load_si512(Multiplier_Table(c));
    return {_mm512_mulhi_epu16(_mm512_slli_epi16(_mm512_abs_epi16(a.v), s), m)};
}
inline W32 Mul_T256(W32 a, int32_t c) { return {With_Sign(Magnitude_T256(a, c).v, a.v)}; }
inline W32 Abs(W32 a) { return {_mm512_abs_epi16(a.v)}; }

inline W32 Unpack_Lo16(W32 a, W32 b) { return {_mm512_unpacklo_epi16(a.v, b.v)}; }
inline W32 Unpack_Hi16(W32 a, W32 b) { return {_mm512_unpackhi_epi16(a.v, b.v)}; }
inline W32 Unpack_Lo32(W32 a, W32 b) { return {_mm512_unpacklo_epi32(a.v, b.v)}; }
inline W32 Unpack_Hi32(W32 a, W32 b) { return {_mm512_unpackhi_epi32(a.v, b.v)}; }
inline W32 Unpack_Lo64(W32 a, W32 b) { return {_mm512_unpacklo_epi64(a.v, b.v)}; }
inline W32 Unpack_Hi64(W32 a, W32 b) { return {_mm512_unpackhi_epi64(a.v, b.v)}; }

// Row r of the four blocks of a 16x16 area widened to 16 bits: the top
// pair's row r, then the bottom pair's.
inline __m512i Load_Quad_Row(const uint8_t* origin, int32_t stride, int32_t r) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(origin + r * stride));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(origin + (8 + r) * stride));
    return _mm512_cvtepu8_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(top), bottom, 1));
}

// The four 64-byte predictions regrouped by row: rows[r] holds row r of
// blocks 0 to 3, widened. The rows are the 8-byte units of each block.
inline void Load_Quad_Prediction(const uint8_t* prediction, W32 rows[8]) {
    __m512i q[4];
    for (int32_t k = 0; k < 4; ++k) q[k] = _mm512_loadu_si512(prediction + 64 * k);
    // Per 128-bit quarter j: rows 2j (lo) or 2j + 1 (hi) of blocks 0, 1
    // and of blocks 2, 3.
    const __m512i ab[2] = {_mm512_unpacklo_epi64(q[0], q[1]), _mm512_unpackhi_epi64(q[0], q[1])};
    const __m512i cd[2] = {_mm512_unpacklo_epi64(q[2], q[3]), _mm512_unpackhi_epi64(q[2], q[3])};
    // Quarters 0 and 1 of ab and cd give rows 0 and 2 (lo) or 1 and 3 (hi);
    // quarters 2 and 3 give rows 4 and 6, or 5 and 7.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (int32_t odd = 0; odd < 2; ++odd) {
        const __m512i rows_02 = _mm512_permutex2var_epi64(ab[odd], first, cd[odd]);
        const __m512i rows_46 = _mm512_permutex2var_epi64(ab[odd], second, cd[odd]);
        rows[odd].v = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(rows_02));
        rows[2 + odd].v = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(rows_02, 1));
        rows[4 + odd].v = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(rows_46));
        rows[6 + odd].v = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(rows_46, 1));
    }
}

// (|c| recip) >> 20 with the sign of c from its upper half, as the AVX2
// kernel's Levels16.
inline __m512i Levels32(__m512i c, __m512i upper) { return With_Sign(_mm512_srli_epi16(upper, 4), c); }

// The raster masks of the non-zero levels of the four blocks. Saturating
// to bytes keeps every non-zero level non-zero; the packs leave rows 2j and
// 2j + 1 of block k in quarter k of pairs[j], and the quarter shuffles
// gather each block's four quarters into one register.
inline void Nonzero_Masks(const W32 level[8], uint64_t* masks) {
    __m512i pairs[4];
    for (int32_t j = 0; j < 4; ++j) pairs[j] = _mm512_packs_epi16(level[2 * j].v, level[2 * j + 1].v);
    const __m512i low01 = _mm512_shuffle_i64x2(pairs[0], pairs[1], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i low23 = _mm512_shuffle_i64x2(pairs[2], pairs[3], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i high01 = _mm512_shuffle_i64x2(pairs[0], pairs[1], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i high23 = _mm512_shuffle_i64x2(pairs[2], pairs[3], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i blocks[4] = {_mm512_shuffle_i64x2(low01, low23, _MM_SHUFFLE(2, 0, 2, 0)),
                               _mm512_shuffle_i64x2(low01, low23, _MM_SHUFFLE(3, 1, 3, 1)),
                               _mm512_shuffle_i64x2(high01, high23, _MM_SHUFFLE(2, 0, 2, 0)),
                               _mm512_shuffle_i64x2(high01, high23, _MM_SHUFFLE(3, 1, 3, 1))};
    for (int32_t k = 0; k < 4; ++k) masks[k] = _mm512_test_epi8_mask(blocks[k], blocks[k]);
}

// The 64 levels of each of the four blocks, widened to 32 bits. Blocks k
// and k + 1 go together: one permute gathers rows 2j and 2j + 1 of both,
// block k's in the low half.
inline void Store_Levels(const W32 x[8], int32_t* levels) {
    for (int32_t k = 0; k < 4; k += 2) {
        const __m512i index =
            k == 0 ? _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11) : _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        for (int32_t j = 0; j < 4; ++j) {
            const __m512i rows = _mm512_permutex2var_epi64(x[2 * j].v, index, x[2 * j + 1].v);
            _mm512_storeu_si512(levels + 64 * k + 16 * j, _mm512_cvtepi16_epi32(_mm512_castsi512_si256(rows)));
            _mm512_storeu_si512(levels + 64 * (k + 1) + 16 * j,
                                _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(rows, 1)));
        }
    }
}

// The residual of the four blocks of the 16x16 area at origin through the
// 16-bit forward DCT, as Fdct_Columns_16_Magnitudes gives it: row v of the
// coefficients of each block in magnitude[v] and sign[v].
inline void Fdct_Diff_Quad_32(const uint8_t* origin, const uint8_t* prediction, int32_t stride, W32 magnitude[8],
                              W32 sign[8]) {
    W32 rows[8], x[8];
    Load_Quad_Prediction(prediction, rows);
    for (int32_t r = 0; r < 8; ++r) rows[r].v = _mm512_sub_epi16(Load_Quad_Row(origin, stride, r), rows[r].v);
    Fdct_Rows_16(rows, x);
    Fdct_Columns_16_Magnitudes(x, magnitude, sign);
}

// The levels of the four blocks from their coefficients' magnitudes and
// signs, as Fdct_Quantise_Quad, every block's levels written (0 for a
// block without any). No branch on whether there are levels, or on which
// blocks have some: that is too evenly split to predict, and a wrong guess
// costs more than the levels of a macroblock without any.
inline void Quantise_Quad_32(const W32 magnitude[8], const W32 sign[8], int32_t recip, int32_t* levels,
                             uint64_t* masks) {
    W32 level[8];
    if (recip < 65536) {
        const __m512i r = _mm512_set1_epi16(static_cast<int16_t>(recip));
        for (int32_t v = 0; v < 8; ++v) level[v].v = Levels32(sign[v].v, _mm512_mulhi_epu16(magnitude[v].v, r));
    } else {
        for (int32_t v = 0; v < 8; ++v) level[v].v = Levels32(sign[v].v, magnitude[v].v);
    }
    Nonzero_Masks(level, masks);
    Store_Levels(level, levels);
}

// Two blocks of 32-bit lanes side by side for the inverse DCT: row r of
// block a in the low 256 bits, of block b in the high ones.
struct Z8 {
    __m512i v;
};

inline Z8 operator+(Z8 a, Z8 b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Z8 operator-(Z8 a, Z8 b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline Z8 Shr(Z8 a, int n) { return {_mm512_srai_epi32(a.v, n)}; }

// out[c] lane r = in[r] lane c, in each block.
inline void Transpose(const Z8 in[8], Z8 out[8]) {
    __m512i t[8], u[8];
    for (int32_t k = 0; k < 8; k += 2) {
        t[k] = _mm512_unpacklo_epi32(in[k].v, in[k + 1].v);
        t[k + 1] = _mm512_unpackhi_epi32(in[k].v, in[k + 1].v);
    }
    for (int32_t k = 0; k < 8; k += 4) {
        u[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    // The 128-bit quarters crossed within each block's half.
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int32_t k = 0; k < 4; ++k) {
        out[k].v = _mm512_permutex2var_epi64(u[k], low, u[k + 4]);
        out[k + 4].v = _mm512_permutex2var_epi64(u[k], high, u[k + 4]);
    }
}

// The reconstruction of row k of both blocks' levels, as Dequantise_Levels
// without the rounding bias.
inline Z8 Dequantise_Rows(const int32_t* a, const int32_t* b, const Dequantisation& d, int32_t k) {
    const __m512i level =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * k))),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * k)), 1);
    const __m512i weight =
        _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.scale + 8 * k)));
    const __m512i magnitude = _mm512_min_epi32(_mm512_abs_epi32(level), _mm512_set1_epi32(kMaxCodedLevel));
    const __m512i value = _mm512_mullo_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(magnitude, _mm512_set1_epi32(d.step)), _mm512_set1_epi32(d.offset)),
        weight);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i nonzero = _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(level, level), value);
    return {_mm512_mask_sub_epi32(nonzero, _mm512_cmplt_epi32_mask(level, zero), zero, nonzero)};
}

// The precise transform's instructions on four blocks, one per 128-bit
// quarter.
struct Avx512PreciseKit {
    using V = __m512i;
    static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V Unpack_Lo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V Unpack_Hi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V Madd(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
    template <int N>
    static V Shr32(V a) {
        return _mm512_srai_epi32(a, N);
    }
    static V Pack32(V a, V b) { return _mm512_packs_epi32(a, b); }
    template <int Imm>
    static V Shuffle32(V a) {
        return _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(Imm));
    }
    static V Splat32(int32_t x) { return _mm512_set1_epi32(x); }
    static V Lanes(const int32_t* four) {
        return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(four)));
    }
};

// The accurate inverse DCT of two blocks: their 16-bit rows in a W16
// (block a in the low 128 bits), their 32-bit lanes in a Z8 (block a in
// the low 256 bits).
struct Avx512AccuratePairKit {
    using P = __m512i;
    using V = Z8;
    // 32-bit lane i: lane i of x, then of y.
    static P Pair(__m256i x, __m256i y) {
        alignas(64) static constexpr uint16_t kInterleave[32] = {0,  32, 1,  33, 2,  34, 3,  35, 4,  36, 5,
                                                                 37, 6,  38, 7,  39, 8,  40, 9,  41, 10, 42,
                                                                 11, 43, 12, 44, 13, 45, 14, 46, 15, 47};
        return _mm512_permutex2var_epi16(_mm512_castsi256_si512(x), _mm512_load_si512(kInterleave),
                                         _mm512_castsi256_si512(y));
    }
    static V Madd(P p, int32_t wx, int32_t wy) {
        const auto pair =
            static_cast<int32_t>((static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu));
        return {_mm512_madd_epi16(p, _mm512_set1_epi32(pair))};
    }
    static V Splat(int32_t c) { return {_mm512_set1_epi32(c)}; }
    static V Shr(V v, int n) { return ::Shr(v, n); }
    static __m256i Pack16(V v) { return _mm512_cvtsepi32_epi16(v.v); }
};

// The two blocks' residuals: out[r] holds row r of a, then of b. As
// Accurate_Idct_2d, on both blocks at once.
inline void Accurate_Idct_Pair_2d(const int32_t* a, const int32_t* b, Z8 out[8]) {
    W16 rows[8];
    for (int32_t r = 0; r < 8; ++r)
        rows[r].v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load_Row16(a + 8 * r)), Load_Row16(b + 8 * r), 1);
    Accurate_Idct_2d_Rows<Avx512AccuratePairKit, W16>(rows, out);
}

}  // namespace

void Accurate_Idct_Add_Pair_Avx512(int32_t* block_a, int32_t* block_b, const uint8_t* prediction_a,
                                   const uint8_t* prediction_b, uint8_t* dest_a, int32_t stride_a, uint8_t* dest_b,
                                   int32_t stride_b) {
    Z8 out[8];
    Accurate_Idct_Pair_2d(block_a, block_b, out);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i most = _mm512_set1_epi16(255);
    for (int32_t r = 0; r < 8; r += 2) {
        // Rows r and r + 1 of a, then of b, as the predictions lie. The
        // residuals lie within +-2048: the saturating sums, clamped, are the
        // samples.
        const __m512i rows = _mm512_inserti64x4(_mm512_castsi256_si512(Avx512AccuratePairKit::Pack16(out[r])),
                                                Avx512AccuratePairKit::Pack16(out[r + 1]), 1);
        const __m512i residual = _mm512_shuffle_i64x2(rows, rows, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i prediction = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction_a + 8 * r))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction_b + 8 * r)), 1);
        const __m512i sum = _mm512_adds_epi16(_mm512_cvtepu8_epi16(prediction), residual);
        const __m256i bytes = _mm512_cvtepi16_epi8(_mm512_min_epi16(_mm512_max_epi16(sum, zero), most));
        const __m128i a = _mm256_castsi256_si128(bytes);
        const __m128i b = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest_a + r * stride_a), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest_a + (r + 1) * stride_a), _mm_srli_si128(a, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest_b + r * stride_b), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest_b + (r + 1) * stride_b), _mm_srli_si128(b, 8));
    }
}

int32_t Precise_Fdct_Quad_Avx512(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t skip_energy,
                                 int32_t* coef, int32_t energy[4]) {
    W32 rows[8];
    Load_Quad_Prediction(prediction, rows);
    __m512i d[8];
    for (int32_t r = 0; r < 8; ++r) d[r] = _mm512_sub_epi16(Load_Quad_Row(origin, stride, r), rows[r].v);
    // Each quarter's squares, summed into every lane of the quarter; lane 0
    // of quarter k is block k's energy.
    __m512i squares = _mm512_madd_epi16(d[0], d[0]);
    for (int32_t r = 1; r < 8; ++r) squares = _mm512_add_epi32(squares, _mm512_madd_epi16(d[r], d[r]));
    squares = _mm512_add_epi32(squares, _mm512_shuffle_epi32(squares, _MM_PERM_BADC));
    squares = _mm512_add_epi32(squares, _mm512_shuffle_epi32(squares, _MM_PERM_CDAB));
    const __m128i energies = _mm512_castsi512_si128(
        _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), squares));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(energy), energies);
    const uint32_t above = _mm_cmpgt_epi32_mask(energies, _mm_set1_epi32(skip_energy));
    const int32_t pairs = ((above & 3u) != 0 ? 1 : 0) | ((above & 12u) != 0 ? 2 : 0);
    if (pairs == 0) return 0;
    // Row v of blocks 0 and 1, or 2 and 3, from the quarters of the two
    // halves of each block's row.
    const __m512i blocks01 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i blocks23 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    Precise_Fdct_Lanes<Avx512PreciseKit>(d, [&](int32_t v, __m512i first, __m512i second) {
        if (pairs & 1) {
            const __m512i rows01 = _mm512_permutex2var_epi64(first, blocks01, second);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * v), _mm512_castsi512_si256(rows01));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 64 + 8 * v), _mm512_extracti64x4_epi64(rows01, 1));
        }
        if (pairs & 2) {
            const __m512i rows23 = _mm512_permutex2var_epi64(first, blocks23, second);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 128 + 8 * v), _mm512_castsi512_si256(rows23));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 192 + 8 * v), _mm512_extracti64x4_epi64(rows23, 1));
        }
    });
    return pairs;
}

namespace {

// The 16-bit lanes that two saturating packs of the raster levels give:
// packs of levels 0-15 with 16-31 (and of 32-47 with 48-63) interleave four
// lanes of each within every 128-bit quarter. By scan position, the lane of
// the pair of packs (0-63) where its raster position's level lands.
struct ScanPackLanes {
    alignas(64) uint16_t lane[64];
};
constexpr ScanPackLanes Make_Scan_Pack_Lanes() {
    ScanPackLanes t{};
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t raster = kZigzag[k];
        const int32_t within = raster & 15;
        t.lane[k] = static_cast<uint16_t>((raster & 32) + (within >> 2) * 8 + (raster & 16) / 4 + (within & 3));
    }
    return t;
}
constexpr ScanPackLanes kScanPackLanes = Make_Scan_Pack_Lanes();

}  // namespace

// The raster mask is not needed: the lanes' own test gives the scan mask.
uint64_t Scan_Levels_Avx512(const int32_t* levels, uint64_t, int16_t* scan_levels) {
    const __m512i low = _mm512_packs_epi32(_mm512_loadu_si512(levels), _mm512_loadu_si512(levels + 16));
    const __m512i high = _mm512_packs_epi32(_mm512_loadu_si512(levels + 32), _mm512_loadu_si512(levels + 48));
    const __m512i most = _mm512_set1_epi16(kMaxCodedLevel);
    const __m512i least = _mm512_set1_epi16(-kMaxCodedLevel);
    __m512i scan[2];
    for (int32_t h = 0; h < 2; ++h) {
        const __m512i lanes = _mm512_load_si512(kScanPackLanes.lane + 32 * h);
        scan[h] = _mm512_min_epi16(_mm512_max_epi16(_mm512_permutex2var_epi16(low, lanes, high), least), most);
        _mm512_storeu_si512(scan_levels + 32 * h, scan[h]);
    }
    const uint64_t first = _mm512_test_epi16_mask(scan[0], scan[0]);
    const uint64_t second = _mm512_test_epi16_mask(scan[1], scan[1]);
    return first | second << 32;
}

uint64_t Rd_Scan_Avx512(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    const __m512i limit = _mm512_set1_epi32(threshold);
    __m512i sum = _mm512_setzero_si512();  // eight 64-bit lanes
    uint64_t mask = 0;
    for (int32_t i = 0; i < 64; i += 16) {
        // Entry 0 is left out for first = 1.
        const __mmask16 keep = i == 0 && first != 0 ? 0xFFFE : 0xFFFF;
        const __m512i magnitude = _mm512_abs_epi32(_mm512_maskz_loadu_epi32(keep, coef + i));
        mask |= static_cast<uint64_t>(_mm512_cmpgt_epi32_mask(magnitude, limit)) << i;
        // Magnitudes below 2^16: each square fits the unsigned 32-bit product.
        sum = _mm512_add_epi64(sum, _mm512_mul_epu32(magnitude, magnitude));
        const __m512i odd = _mm512_srli_epi64(magnitude, 32);
        sum = _mm512_add_epi64(sum, _mm512_mul_epu32(odd, odd));
    }
    *energy = _mm512_reduce_add_epi64(sum);
    return mask;
}

void Idct_Add_Levels_Pair_Avx512(const int32_t* levels_a, const int32_t* levels_b, const Dequantisation& d,
                                 const uint8_t* prediction_a, const uint8_t* prediction_b, uint8_t* dest_a,
                                 int32_t stride_a, uint8_t* dest_b, int32_t stride_b) {
    Z8 r[8], c[8];
    for (int32_t k = 0; k < 8; ++k) r[k] = Dequantise_Rows(levels_a, levels_b, d, k);
    const __m512i bias =
        _mm512_setr_epi32(kIdctRoundingBias, 0, 0, 0, 0, 0, 0, 0, kIdctRoundingBias, 0, 0, 0, 0, 0, 0, 0);
    r[0].v = _mm512_add_epi32(r[0].v, bias);
    Idct_Lanes(r);
    Transpose(r, c);
    Idct_Lanes(c);
    for (auto& v : c) v = Shr(v, 13);
    Transpose(c, r);
    for (int32_t k = 0; k < 4; ++k) {
        // packs works within 128-bit quarters: rows 2k and 2k + 1 of each
        // block interleave by 4 within its half.
        const __m512i rows16 =
            _mm512_permutex_epi64(_mm512_packs_epi32(r[2 * k].v, r[2 * k + 1].v), _MM_SHUFFLE(3, 1, 2, 0));
        const __m512i prediction = _mm512_cvtepu8_epi16(_mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction_a + 16 * k))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction_b + 16 * k)), 1));
        const __m512i sum = _mm512_adds_epi16(prediction, rows16);
        Store_Two_Rows(dest_a + 2 * k * stride_a, stride_a, _mm512_castsi512_si256(sum));
        Store_Two_Rows(dest_b + 2 * k * stride_b, stride_b, _mm512_extracti64x4_epi64(sum, 1));
    }
}

void Fdct_Quantise_Quad_Avx512(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                               int32_t* levels, uint64_t* masks) {
    W32 magnitude[8], sign[8];
    Fdct_Diff_Quad_32(origin, prediction, stride, magnitude, sign);
    Quantise_Quad_32(magnitude, sign, recip, levels, masks);
}

// The luma's blocks through to their levels, then the chroma pair's: one
// set of blocks at a time spills fewer values than the two interleaved.
// The chroma pair goes through both passes: most often it has no level,
// and its quantiser's early exit predicts well, where a stop after its row
// pass (Quantise_Pair_Rows_16) would be taken too unevenly to predict and
// cost more than the column pass it saves.
void Fdct_Quantise_Macroblock_Avx512(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                     int32_t chroma_stride, const uint8_t* prediction, int32_t recip, int32_t* levels,
                                     uint64_t* masks) {
    W32 magnitude[8], sign[8];
    W16 rows[8], chroma_magnitude[8], chroma_sign[8];
    Fdct_Diff_Quad_32(luma, prediction, luma_stride, magnitude, sign);
    Quantise_Quad_32(magnitude, sign, recip, levels, masks);
    Fdct_Diff_Pair_Rows_16(u, v, prediction + 256, chroma_stride, rows);
    Fdct_Columns_16_Magnitudes(rows, chroma_magnitude, chroma_sign);
    Quantise_Pair_16(chroma_magnitude, chroma_sign, recip, levels + 256, masks + 4);
}
