// AVX2 precise forward DCT of a pair of blocks: block a in the low 128-bit
// lane, block b in the high one, a row of eight 16-bit samples each. Both
// passes fold the symmetry of the basis first (entry 7 - x is entry x, or
// its negative for odd frequencies), which halves the multiplies and keeps
// the sums exactly those of the plain version: the column pass multiplies
// two folded rows at a time by interleaved basis pairs; the row pass folds
// each row and takes an even and an odd frequency per multiply.
#include <immintrin.h>

#include "transform/PreciseFdct.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

// Entries 0-3 of frequency u, then 0-3 of frequency u + 1.
inline __m256i Basis_Halves(int32_t u) {
    alignas(16) int16_t halves[8];
    for (int32_t x = 0; x < 4; ++x) {
        halves[x] = kPreciseBasis[u][x];
        halves[4 + x] = kPreciseBasis[u + 1][x];
    }
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(halves)));
}

}  // namespace

int32_t Precise_Fdct_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    __m256i d[8];
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_a + y * stride)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_b + y * stride)));
        const __m128i p =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * y)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 64 + 8 * y)));
        d[y] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), _mm256_cvtepu8_epi16(p));
    }
    // Each lane's squares, summed: block a's energy in the low lane.
    __m256i squares = _mm256_madd_epi16(d[0], d[0]);
    for (int32_t y = 1; y < 8; ++y) squares = _mm256_add_epi32(squares, _mm256_madd_epi16(d[y], d[y]));
    squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, 0x4e));
    squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, 0xb1));
    energy[0] = _mm256_cvtsi256_si32(squares);
    energy[1] = _mm_cvtsi128_si32(_mm256_extracti128_si256(squares, 1));
    if (energy[0] <= skip_energy && energy[1] <= skip_energy) return 0;
    // Rows y and 7 - y summed (even frequencies) and differenced (odd), then
    // rows 0-1 and 2-3 of each interleaved: columns 0-3 and 4-7.
    __m256i folded[2][4];
    for (int32_t j = 0; j < 4; j += 2) {
        const __m256i s0 = _mm256_add_epi16(d[j], d[7 - j]);
        const __m256i s1 = _mm256_add_epi16(d[j + 1], d[6 - j]);
        const __m256i t0 = _mm256_sub_epi16(d[j], d[7 - j]);
        const __m256i t1 = _mm256_sub_epi16(d[j + 1], d[6 - j]);
        folded[0][j] = _mm256_unpacklo_epi16(s0, s1);
        folded[0][j + 1] = _mm256_unpackhi_epi16(s0, s1);
        folded[1][j] = _mm256_unpacklo_epi16(t0, t1);
        folded[1][j + 1] = _mm256_unpackhi_epi16(t0, t1);
    }
    const __m256i column_round = _mm256_set1_epi32(1 << (kPreciseColumnShift - 1));
    const __m256i row_round = _mm256_set1_epi32(1 << (kPreciseRowShift - 1));
    const __m256i halves[4] = {Basis_Halves(0), Basis_Halves(2), Basis_Halves(4), Basis_Halves(6)};
    // Each row as entries 0-3 twice, and 7-4 twice negated in the upper half.
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 14, 15, 12, 13, 10, 11, 8, 9, 14, 15, 12, 13,
                                             10, 11, 8, 9, 14, 15, 12, 13, 10, 11, 8, 9);
    const __m256i signs = _mm256_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1);
    for (int32_t v = 0; v < 8; ++v) {
        const __m256i* f = folded[v & 1];
        const __m256i c01 = _mm256_set1_epi32(Precise_Basis_Pair(v, 0));
        const __m256i c23 = _mm256_set1_epi32(Precise_Basis_Pair(v, 2));
        // Rows 0-1 and 2-3 of the folded half: entries y and 7 - y as one.
        const __m256i sum_lo = _mm256_add_epi32(_mm256_add_epi32(column_round, _mm256_madd_epi16(f[0], c01)),
                                                _mm256_madd_epi16(f[2], c23));
        const __m256i sum_hi = _mm256_add_epi32(_mm256_add_epi32(column_round, _mm256_madd_epi16(f[1], c01)),
                                                _mm256_madd_epi16(f[3], c23));
        const __m256i column = _mm256_packs_epi32(_mm256_srai_epi32(sum_lo, kPreciseColumnShift),
                                                  _mm256_srai_epi32(sum_hi, kPreciseColumnShift));
        const __m256i row = _mm256_add_epi16(_mm256_shuffle_epi32(column, 0x44),
                                             _mm256_sign_epi16(_mm256_shuffle_epi8(column, reverse), signs));
        const __m256i m0 = _mm256_madd_epi16(row, halves[0]);
        const __m256i m1 = _mm256_madd_epi16(row, halves[1]);
        const __m256i m2 = _mm256_madd_epi16(row, halves[2]);
        const __m256i m3 = _mm256_madd_epi16(row, halves[3]);
        const __m256i first =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m0, m1), row_round), kPreciseRowShift);
        const __m256i second =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m2, m3), row_round), kPreciseRowShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * v), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 64 + 8 * v),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    return 1;
}
