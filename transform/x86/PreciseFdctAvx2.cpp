// AVX2 precise forward DCT of a pair of blocks: block a in the low 128-bit
// lane, block b in the high one, a row of eight 16-bit samples each.
#include <immintrin.h>

#include "transform/PreciseFdct.h"
#include "transform/x86/PreciseFdctLanes.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

// Measures how far two 8x8 blocks lie from their predictions and, unless both are close enough to
// skip, transforms the pair in one run. The differences are formed first and their squares summed
// per lane. Precise_Fdct_Lanes then does its arithmetic through this kit and passes each
// coefficient row to a lambda, which separates the two blocks again.
struct Avx2PreciseKit {
    using V = __m256i;
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Unpack_Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V Unpack_Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static V Shr32(V a) {
        return _mm256_srai_epi32(a, N);
    }
    static V Pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
    template <int Imm>
    static V Shuffle32(V a) {
        return _mm256_shuffle_epi32(a, Imm);
    }
    static V Splat32(int32_t x) { return _mm256_set1_epi32(x); }
    static V Lanes(const int32_t* four) {
        // An aligned load: four must sit on a 16-byte boundary, as the rows of kPreciseRowPairs
        // do.
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(four)));
    }
};

}  // namespace

// Writes both energies on every call, but the 128 entries of coef only when it returns 1.
int32_t Precise_Fdct_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    __m256i d[8];
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_a + y * stride)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_b + y * stride)));
        const __m128i p =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * y)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 64 + 8 * y)));
        // Widening before subtracting keeps the sign: sample 10 against prediction 200 gives -190.
        d[y] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), _mm256_cvtepu8_epi16(p));
    }
    // Each lane's squares, summed: block a's energy in the low lane.
    __m256i squares = _mm256_madd_epi16(d[0], d[0]);
    for (int32_t y = 1; y < 8; ++y) squares = _mm256_add_epi32(squares, _mm256_madd_epi16(d[y], d[y]));
    squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, 0x4e));
    squares = _mm256_add_epi32(squares, _mm256_shuffle_epi32(squares, 0xb1));
    energy[0] = _mm256_cvtsi256_si32(squares);
    energy[1] = _mm_cvtsi128_si32(_mm256_extracti128_si256(squares, 1));
    // The limit is inclusive and the decision is joint: with skip_energy 100, energies 100 and 100
    // return 0, while 100 and 101 transform both blocks.
    if (energy[0] <= skip_energy && energy[1] <= skip_energy) return 0;
    Precise_Fdct_Lanes<Avx2PreciseKit>(d, [coef](int32_t v, __m256i first, __m256i second) {
        // first and second each hold four frequencies of a in the low lane and four of b in the
        // high one. 0x20 joins the two low lanes into a's row of eight, 0x31 the high ones into
        // b's.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * v), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 64 + 8 * v),
                            _mm256_permute2x128_si256(first, second, 0x31));
    });
    return 1;
}
