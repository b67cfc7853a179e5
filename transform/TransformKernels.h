// Kernels of the forward DCT, quantisation and inverse DCT: one signature
// each, the plain reference, and a table filled per encoder from the CPU.
#pragma once
#include <cstdint>

using FdctFn = void (*)(const uint8_t* origin, int32_t* coef, int32_t stride);
// Two blocks of one macroblock at once: origin_a and origin_b share the
// stride, prediction holds their 64-byte predictions (8 bytes per row) one
// after the other. Their forward DCT of the differences followed by the
// levels of each block at the 16.16
// reciprocal recip (at most 65536), as Quantise_Levels: masks[0] and
// masks[1] receive the raster masks of non-zero levels of blocks a and b,
// and levels (128 entries, block a's first) the levels of each block whose
// mask is non-zero; a block without levels leaves its 64 entries as they
// were or sets them all to 0.
using FdctQuantisePairFn = void (*)(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                    int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
// The four luma blocks of a macroblock at once, as two pairs: the blocks at
// origin, origin + 8, origin + 8 stride and origin + 8 stride + 8, their
// predictions one after the other (256 bytes), levels 256 entries and
// masks 4, in that order; a block without levels leaves its entries as
// they were or sets them all to 0.
using FdctQuantiseQuadFn = void (*)(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                                    int32_t* levels, uint64_t* masks);
// The six blocks of a macroblock at once: the quad at luma, then the pair
// of u and v (sharing chroma_stride); the predictions of all six one after
// the other (384 bytes), levels 384 entries and masks 6, in block order.
using FdctQuantiseMacroblockFn = void (*)(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                          int32_t chroma_stride, const uint8_t* prediction, int32_t recip,
                                          int32_t* levels, uint64_t* masks);
// The forward DCT of the differences of two blocks from their predictions
// (as above: shared stride, 128 bytes of prediction): coef receives the 64
// coefficients of block a, then those of block b.
using FdctDiffPairFn = void (*)(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                int32_t stride, int32_t* coef);
// levels[p] = block[p] / (16 qp) truncated toward zero, by 16.16 reciprocal,
// for all 64 raster positions; returns the mask of non-zero levels (bit p).
// levels may be the block itself: each entry is read before it is written.
using QuantiseLevelsFn = uint64_t (*)(const int32_t* block, int32_t recip, int32_t* levels);
// Full 8x8 inverse DCT of a block whose entry 0 already holds the rounding
// bias, its samples saturated into dest. The block is destroyed.
using IdctFullFn = void (*)(int32_t* block, uint8_t* dest, int32_t stride);
// The same transform added to a prediction (64 bytes, 8 per row), the sums
// saturated into dest; dest may not overlap the prediction.
using IdctAddFn = void (*)(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
// Two blocks at once, as two calls of IdctAddFn, one for a and one for b,
// would do them.
using IdctAddPairFn = void (*)(int32_t* block_a, int32_t* block_b, const uint8_t* prediction_a,
                               const uint8_t* prediction_b, uint8_t* dest_a, int32_t stride_a, uint8_t* dest_b,
                               int32_t stride_b);
// The reconstruction of a block's levels, for the kernels that take levels
// rather than reconstruction input: each level L (clamped to
// kMaxCodedLevel in magnitude) becomes sign(L) (step |L| + offset) times the
// weight of its raster position, 0 stays 0.
constexpr int32_t kMaxCodedLevel = 127;
// Half the output scale of the shift-and-add inverse DCT, added to entry 0
// so that every output rounds to nearest.
constexpr int32_t kIdctRoundingBias = 1 << 12;
struct Dequantisation {
    int32_t step;          // 2 qp
    int32_t offset;        // qp - 1 for even qp, qp for odd
    const int32_t* scale;  // the 64 weights by raster position
};
// The full inverse DCT of the reconstruction of the 64 levels (raster
// order) added to a prediction as IdctAddFn; the levels are left as they are.
using IdctAddLevelsFn = void (*)(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                 uint8_t* dest, int32_t stride);
// Two blocks at once, as two calls of IdctAddLevelsFn, one for a and one
// for b, would do them.
using IdctAddLevelsPairFn = void (*)(const int32_t* levels_a, const int32_t* levels_b, const Dequantisation& d,
                                     const uint8_t* prediction_a, const uint8_t* prediction_b, uint8_t* dest_a,
                                     int32_t stride_a, uint8_t* dest_b, int32_t stride_b);
// The residual of a block that varies along one direction only, added to a
// prediction as above: add_row adds residual[c] to sample c of every row,
// add_column adds residual[r] to every sample of row r; each sum is
// saturated to 0..255.
using AddResidualFn = void (*)(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
// The accurate inverse DCT of a block of plain reconstruction levels
// (AccurateIdct.h), in place: the 64 signed residuals before saturation.
using IdctResidualFn = void (*)(int32_t* block);

// The coded levels of a block in scan order, for the coefficient coder:
// scan_levels[k] receives the level at raster position kZigzag[k] (see
// Quantise.h) clamped to kMaxCodedLevel in magnitude, at every scan position
// k where that level is not 0; returns the mask of those positions (bit k).
// raster is the mask of the non-zero levels (bit p for raster position p)
// as the quantisers return it. The entries at the other scan positions are
// unspecified.
using ScanLevelsFn = uint64_t (*)(const int32_t* levels, uint64_t raster, int16_t* scan_levels);

// For the rate-distortion quantisers: the mask of the raster positions p >=
// first (0 or 1) with |coef[p]| > threshold, and in energy the sum of the
// squares of coef[first..63]; magnitudes below 2^16.
using RdScanFn = uint64_t (*)(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);

// For the rate-distortion decisions: the sums of squared differences of
// two blocks from their predictions (shared stride, 128 bytes of
// prediction) into energy, then, unless both are at most skip_energy, the
// precise forward DCT of the differences (PreciseFdct.h) into coef as
// fdct_diff_pair lays them out. Returns 1 when it transformed the pair; coef
// is left as it was otherwise.
using PreciseFdctPairFn = int32_t (*)(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                      int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]);
// The four luma blocks of a macroblock as two calls of the pair kernel do
// them, blocks 0-1 (origin, origin + 8) and then 2-3 (8 rows below):
// predictions one after the other (256 bytes), coef 256 entries and energy
// 4, in block order. Bit j of the result is set when pair j was transformed.
using PreciseFdctQuadFn = int32_t (*)(const uint8_t* origin, const uint8_t* prediction, int32_t stride,
                                      int32_t skip_energy, int32_t* coef, int32_t energy[4]);

struct TransformKernels {
    FdctFn fdct;
    FdctQuantisePairFn fdct_quantise_pair;
    FdctQuantiseQuadFn fdct_quantise_quad;
    FdctQuantiseMacroblockFn fdct_quantise_macroblock;
    FdctDiffPairFn fdct_diff_pair;
    QuantiseLevelsFn quantise_levels;
    IdctFullFn idct_put;
    IdctAddFn idct_add;
    IdctAddLevelsFn idct_add_levels;
    IdctAddLevelsPairFn idct_add_levels_pair;
    ScanLevelsFn scan_levels;
    AddResidualFn add_row;
    AddResidualFn add_column;
    // The accurate inverse DCT: in place, written, and added; each
    // destroys the block.
    IdctResidualFn accurate_idct;
    IdctFullFn accurate_idct_put;
    IdctAddFn accurate_idct_add;
    IdctAddPairFn accurate_idct_add_pair;
    // The accurate inverse DCT of a block's levels added to a prediction:
    // each level becomes its plain reconstruction sign(L) (step |L| +
    // offset), d.scale unused; the levels are left as they are.
    IdctAddLevelsFn accurate_idct_add_levels;
    RdScanFn rd_scan;
    PreciseFdctPairFn precise_fdct_pair;
    PreciseFdctQuadFn precise_fdct_quad;
};

// The reconstruction input of the levels as Dequantisation describes it,
// the rounding bias added to entry 0.
void Dequantise_Levels(const int32_t* levels, const Dequantisation& d, int32_t* block);

// Fills the table with the fastest versions the CPU flags allow; 0 gives the
// plain reference versions.
void Init_Transform_Kernels(TransformKernels* kernels, uint32_t cpu_flags);

void Fdct_Diff_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                      int32_t* coef);
uint64_t Quantise_Levels_C(const int32_t* block, int32_t recip, int32_t* levels);
void Fdct_Quantise_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                          int32_t recip, int32_t* levels, uint64_t* masks);
void Fdct_Quantise_Quad_C(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                          int32_t* levels, uint64_t* masks);
// The quad kernel of an instruction set whose widest kernel is the pair.
template <FdctQuantisePairFn Pair>
void Fdct_Quantise_Quad_Of_Pairs(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                                 int32_t* levels, uint64_t* masks) {
    const uint8_t* bottom = origin + 8 * stride;
    Pair(origin, origin + 8, prediction, stride, recip, levels, masks);
    Pair(bottom, bottom + 8, prediction + 128, stride, recip, levels + 128, masks + 2);
}
void Fdct_Quantise_Macroblock_C(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                int32_t chroma_stride, const uint8_t* prediction, int32_t recip, int32_t* levels,
                                uint64_t* masks);
// The macroblock kernel of an instruction set without one of its own.
template <FdctQuantiseQuadFn Quad, FdctQuantisePairFn Pair>
void Fdct_Quantise_Macroblock_Of(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                 int32_t chroma_stride, const uint8_t* prediction, int32_t recip, int32_t* levels,
                                 uint64_t* masks) {
    Quad(luma, prediction, luma_stride, recip, levels, masks);
    Pair(u, v, prediction + 256, chroma_stride, recip, levels + 256, masks + 4);
}
void Idct_Put_C(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_C(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Idct_Add_Levels_C(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                       int32_t stride);
// The levels kernel of an instruction set whose inverse DCT takes
// reconstruction input: the reconstruction by the reference, then Add.
template <IdctAddFn Add>
void Idct_Add_Levels_Of(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                        int32_t stride) {
    int32_t block[64];
    Dequantise_Levels(levels, d, block);
    Add(block, prediction, dest, stride);
}
// The pair kernel of an instruction set whose widest is the single block.
template <IdctAddLevelsFn Single>
void Idct_Add_Levels_Pair_Of(const int32_t* levels_a, const int32_t* levels_b, const Dequantisation& d,
                             const uint8_t* prediction_a, const uint8_t* prediction_b, uint8_t* dest_a,
                             int32_t stride_a, uint8_t* dest_b, int32_t stride_b) {
    Single(levels_a, d, prediction_a, dest_a, stride_a);
    Single(levels_b, d, prediction_b, dest_b, stride_b);
}
// The pair kernel of an instruction set whose widest is the single block.
template <IdctAddFn Single>
void Idct_Add_Pair_Of(int32_t* block_a, int32_t* block_b, const uint8_t* prediction_a, const uint8_t* prediction_b,
                      uint8_t* dest_a, int32_t stride_a, uint8_t* dest_b, int32_t stride_b) {
    Single(block_a, prediction_a, dest_a, stride_a);
    Single(block_b, prediction_b, dest_b, stride_b);
}
uint64_t Scan_Levels_C(const int32_t* levels, uint64_t raster, int16_t* scan_levels);
void Add_Row_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Column_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
uint64_t Rd_Scan_C(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
int32_t Precise_Fdct_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                            int32_t skip_energy, int32_t* coef, int32_t energy[2]);
// The quad kernel of an instruction set whose widest precise transform is
// the pair.
template <PreciseFdctPairFn Pair>
int32_t Precise_Fdct_Quad_Of_Pairs(const uint8_t* origin, const uint8_t* prediction, int32_t stride,
                                   int32_t skip_energy, int32_t* coef, int32_t energy[4]) {
    const uint8_t* bottom = origin + 8 * stride;
    const int32_t top = Pair(origin, origin + 8, prediction, stride, skip_energy, coef, energy);
    return top | Pair(bottom, bottom + 8, prediction + 128, stride, skip_energy, coef + 128, energy + 2) << 1;
}
