// The precise forward DCT written once over a vector of 128-bit lanes, one
// block in each lane, for the SSE2 block, the AVX2 pair and the AVX-512
// quad: each kernel supplies a kit of the instructions on its register
// width. Both passes
// fold the symmetry of the basis first (entry 7 - x is entry x, or its
// negative for odd frequencies), which halves the multiplies and keeps the
// sums exactly those of the plain version. The column pass multiplies two
// folded rows at a time by interleaved basis pairs; the row pass folds each
// row in 32 bits as it leaves the column pass and takes every frequency's
// two pairs of folded entries in two multiplies, so that no horizontal sum
// is needed.
#pragma once
#include <cstdint>

#include "transform/PreciseFdct.h"

namespace {

// The column pass's multipliers of frequency v: basis entries 0-1 and 2-3.
struct PreciseColumnPairs {
    int32_t pair[8][2];
};
constexpr PreciseColumnPairs Make_Precise_Column_Pairs() {
    PreciseColumnPairs t{};
    for (int32_t v = 0; v < 8; ++v) {
        t.pair[v][0] = Precise_Basis_Pair(v, 0);
        t.pair[v][1] = Precise_Basis_Pair(v, 2);
    }
    return t;
}
inline constexpr PreciseColumnPairs kPreciseColumnPairs = Make_Precise_Column_Pairs();

// The row pass's multipliers, a 32-bit lane per frequency u: the folded
// row's entries 0-1 in [0] (frequencies 0-3) and [2] (4-7), entries 2-3 in
// [1] and [3].
struct alignas(16) PreciseRowPairs {
    int32_t lane[4][4];
};
constexpr PreciseRowPairs Make_Precise_Row_Pairs() {
    PreciseRowPairs t{};
    for (int32_t u = 0; u < 4; ++u) {
        t.lane[0][u] = Precise_Basis_Pair(u, 0);
        t.lane[1][u] = Precise_Basis_Pair(u, 2);
        t.lane[2][u] = Precise_Basis_Pair(u + 4, 0);
        t.lane[3][u] = Precise_Basis_Pair(u + 4, 2);
    }
    return t;
}
alignas(16) inline constexpr PreciseRowPairs kPreciseRowPairs = Make_Precise_Row_Pairs();

// The transform of the differences d (a row of eight 16-bit samples per
// lane): store(v, first, second) receives frequencies 0-3 and 4-7 of row v
// of each lane's block. K supplies, on its register type V: Add16, Sub16,
// Unpack_Lo16, Unpack_Hi16, Madd (16-bit pairs into 32 bits), Add32,
// Sub32, Shr32<n> (arithmetic), Pack32 (signed saturation, per lane),
// Shuffle32<imm> (per lane), Splat32 and Lanes (a 128-bit constant in
// every lane).
template <typename K, typename Store>
inline void Precise_Fdct_Lanes(const typename K::V d[8], Store store) {
    using V = typename K::V;
    // Rows y and 7 - y summed (even frequencies) and differenced (odd),
    // rows 0-1 and 2-3 of each interleaved: columns 0-3 and 4-7.
    V folded[2][4];
    for (int32_t j = 0; j < 4; j += 2) {
        const V s0 = K::Add16(d[j], d[7 - j]);
        const V s1 = K::Add16(d[j + 1], d[6 - j]);
        const V t0 = K::Sub16(d[j], d[7 - j]);
        const V t1 = K::Sub16(d[j + 1], d[6 - j]);
        folded[0][j] = K::Unpack_Lo16(s0, s1);
        folded[0][j + 1] = K::Unpack_Hi16(s0, s1);
        folded[1][j] = K::Unpack_Lo16(t0, t1);
        folded[1][j + 1] = K::Unpack_Hi16(t0, t1);
    }
    const V column_round = K::Splat32(1 << (kPreciseColumnShift - 1));
    const V row_round = K::Splat32(1 << (kPreciseRowShift - 1));
    const V low01 = K::Lanes(kPreciseRowPairs.lane[0]);
    const V low23 = K::Lanes(kPreciseRowPairs.lane[1]);
    const V high01 = K::Lanes(kPreciseRowPairs.lane[2]);
    const V high23 = K::Lanes(kPreciseRowPairs.lane[3]);
    for (int32_t v = 0; v < 8; ++v) {
        const V* f = folded[v & 1];
        const V c01 = K::Splat32(kPreciseColumnPairs.pair[v][0]);
        const V c23 = K::Splat32(kPreciseColumnPairs.pair[v][1]);
        // Columns 0-3 and 4-7 of row v, at 3 fractional bits.
        const V lo = K::template Shr32<kPreciseColumnShift>(
            K::Add32(K::Add32(column_round, K::Madd(f[0], c01)), K::Madd(f[2], c23)));
        const V hi = K::template Shr32<kPreciseColumnShift>(
            K::Add32(K::Add32(column_round, K::Madd(f[1], c01)), K::Madd(f[3], c23)));
        // Columns x and 7 - x summed and differenced: the folded row, its
        // sums in entries 0-3 and its differences in 4-7 (each below 2^15).
        const V reversed = K::template Shuffle32<0x1b>(hi);
        const V row = K::Pack32(K::Add32(lo, reversed), K::Sub32(lo, reversed));
        // Entries 0-1 of the sums, of the differences, of the sums, of the
        // differences: frequencies 0, 1, 2, 3 by lane; likewise entries 2-3.
        const V pairs01 = K::template Shuffle32<0x88>(row);
        const V pairs23 = K::template Shuffle32<0xdd>(row);
        const V first = K::template Shr32<kPreciseRowShift>(
            K::Add32(K::Add32(row_round, K::Madd(pairs01, low01)), K::Madd(pairs23, low23)));
        const V second = K::template Shr32<kPreciseRowShift>(
            K::Add32(K::Add32(row_round, K::Madd(pairs01, high01)), K::Madd(pairs23, high23)));
        store(v, first, second);
    }
}

}  // namespace
