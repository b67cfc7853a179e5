// Rate-distortion optimised quantisation of one block: the levels that
// minimise distortion plus lambda times the TCOEF bits, found by dynamic
// programming over the position of the previous non-zero level.
#pragma once
#include <cstdint>

#include "transform/TransformKernels.h"

// Everything the search reads besides the block.
struct TrellisTables {
    const uint8_t* zigzag;             // scan position -> raster index
    const uint16_t (*tcoef_bits)[17];  // by run, level (16: 16 and more): bits with LAST 0 | with LAST 1 << 8
    const int32_t* quant_recip;        // by qp: 65536 / qp, rounded
    const uint8_t* scan_position;      // raster index -> scan position
    RdScanFn scan;
};

struct TrellisResult {
    int64_t cost;       // distortion plus lambda * TCOEF bits of the levels chosen
    int64_t zero_cost;  // distortion with every level 0 (no TCOEF bits)
    int32_t bits;       // TCOEF bits of the levels chosen
    uint64_t raster;    // bit p set where levels[p] is not 0
};

// coef: the 64 transform coefficients (raster order, 8 times the H.263
// scale). Scan positions first to end - 1 are quantised with qp (1 to 31):
// first 1 for intra AC, 0 for inter. levels receives the signed levels
// (-127 to 127) by raster index, 0 elsewhere. Distortion is the squared
// error in coefficient units, summed over positions first to 63; lambda is
// in the same units per bit.
TrellisResult Trellis_Quantise(const int32_t* coef, int32_t first, int32_t end, int32_t qp, int64_t lambda,
                               const TrellisTables& tables, int32_t* levels);

// The same results for the levels of plain truncation (the quantiser's own
// levels), at a fraction of the cost: for comparing candidates.
TrellisResult Estimate_Quantise(const int32_t* coef, int32_t first, int32_t end, int32_t qp, int64_t lambda,
                                const TrellisTables& tables, int32_t* levels);

// Bits of the TCOEF codes (sign included) for level magnitude 1 to 127,
// with LAST 0 in the low byte and LAST 1 in the high byte.
inline uint32_t Tcoef_Bits_Both(const TrellisTables& tables, int32_t run, int32_t magnitude) {
    return tables.tcoef_bits[run][magnitude < 16 ? magnitude : 16];
}
inline int32_t Tcoef_Bits(const TrellisTables& tables, int32_t last, int32_t run, int32_t magnitude) {
    const uint32_t both = Tcoef_Bits_Both(tables, run, magnitude);
    return static_cast<int32_t>(last != 0 ? both >> 8 : both & 255u);
}
