// The forward DCT of the rate-distortion decisions: the residual's own
// transform to within about a unit of the exact DCT (the specified integer DCT
// truncates after each multiply, which loses most on small differences),
// at the same scale and layout as Fdct_Diff_Block. Two passes of
// multiply-accumulate with a 12-bit basis, three fractional bits between
// them, each pass rounded; every sum stays below 2^31.
#pragma once
#include <cstdint>

// kPreciseBasis[u][x]: 4096 a(u) cos((2x + 1) u pi / 16), a(0) = 1, else
// sqrt(2): 2 sqrt(2) times the orthonormal basis.
// clang-format off
inline constexpr int16_t kPreciseBasis[8][8] = {
    {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
    {5681, 4816, 3218, 1130, -1130, -3218, -4816, -5681},
    {5352, 2217, -2217, -5352, -5352, -2217, 2217, 5352},
    {4816, -1130, -5681, -3218, 3218, 5681, 1130, -4816},
    {4096, -4096, -4096, 4096, 4096, -4096, -4096, 4096},
    {3218, -5681, 1130, 4816, -4816, -1130, 5681, -3218},
    {2217, -5352, 5352, -2217, -2217, 5352, -5352, 2217},
    {1130, -3218, 4816, -5681, 5681, -4816, 3218, -1130},
};
// clang-format on
// The first pass (down the columns) keeps 3 fractional bits; the second
// (along the rows) gives the coefficients.
inline constexpr int32_t kPreciseColumnShift = 9;
inline constexpr int32_t kPreciseRowShift = 15;

// Basis entries y and y + 1 of frequency v as one 32-bit word, y's in the
// low half: the multipliers of two interleaved rows.
inline constexpr int32_t Precise_Basis_Pair(int32_t v, int32_t y) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(kPreciseBasis[v][y])) |
                                static_cast<uint32_t>(static_cast<uint16_t>(kPreciseBasis[v][y + 1])) << 16);
}

// prediction: 64 bytes, 8 per row.
void Precise_Fdct_Diff_Block(const uint8_t* origin, const uint8_t* prediction, int32_t* coef, int32_t stride);
// The sum of the squared differences of the block from its prediction.
int32_t Difference_Energy(const uint8_t* origin, const uint8_t* prediction, int32_t stride);

// The pair kernel of one-block versions: load(origin, prediction, stride,
// rows) loads a block's differences and returns their energy,
// transform(rows, coef) transforms them; Rows is the register array.
template <typename Rows, typename Load, typename Transform>
int32_t Precise_Pair(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                     int32_t skip_energy, int32_t* coef, int32_t energy[2], Load load, Transform transform) {
    Rows a, b;
    energy[0] = load(origin_a, prediction, stride, a);
    energy[1] = load(origin_b, prediction + 64, stride, b);
    if (energy[0] <= skip_energy && energy[1] <= skip_energy) return 0;
    transform(a, coef);
    transform(b, coef + 64);
    return 1;
}
