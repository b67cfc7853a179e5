// SSE2 precise forward DCT, one block at a time, a row of eight 16-bit
// samples per register.
#include <emmintrin.h>

#include "transform/PreciseFdct.h"
#include "transform/x86/PreciseFdctLanes.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

// Supplies the single-block steps of the pair function: Load_Differences turns samples into signed
// rows and their energy, and Precise_Block turns such rows into 64 coefficients. This kit gives
// Precise_Fdct_Lanes its instructions, with one lane per register. Both steps are handed to
// Precise_Pair together with the skip limit.
struct Sse2PreciseKit {
    using V = __m128i;
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Unpack_Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V Unpack_Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    // N is a template parameter because the shift takes its count as an immediate.
    template <int N>
    static V Shr32(V a) {
        return _mm_srai_epi32(a, N);
    }
    static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
    template <int Imm>
    static V Shuffle32(V a) {
        return _mm_shuffle_epi32(a, Imm);
    }
    static V Splat32(int32_t x) { return _mm_set1_epi32(x); }
    static V Lanes(const int32_t* four) { return _mm_load_si128(reinterpret_cast<const __m128i*>(four)); }
};

// The block's differences from its prediction, a row per register, and the
// sum of their squares.
int32_t Load_Differences(const uint8_t* origin, const uint8_t* prediction, int32_t stride, __m128i d[8]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i squares = zero;
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + y * stride));
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * y));
        // Interleaving with zero bytes widens the unsigned samples to 16 bits, so the differences
        // keep their sign within -255 to 255.
        d[y] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
        // The whole block's sum is at most 64 * 255 * 255 = 4161600, so the 32-bit lanes cannot
        // overflow.
        squares = _mm_add_epi32(squares, _mm_madd_epi16(d[y], d[y]));
    }
    // Swapping halves, then neighbours, leaves the total in every lane: 1, 2, 3, 4 becomes 4, 6,
    // 4, 6, then 10 throughout.
    squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0x4e));
    squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0xb1));
    return _mm_cvtsi128_si32(squares);
}

void Precise_Block(const __m128i d[8], int32_t* coef) {
    // A register holds one block, so frequencies 0-3 and 4-7 are stored side by side without any
    // lane permute.
    Precise_Fdct_Lanes<Sse2PreciseKit>(d, [coef](int32_t v, __m128i first, __m128i second) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v + 4), second);
    });
}

}  // namespace

int32_t Precise_Fdct_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    using Rows = __m128i[8];
    return Precise_Pair<Rows>(origin_a, origin_b, prediction, stride, skip_energy, coef, energy, Load_Differences,
                              Precise_Block);
}
