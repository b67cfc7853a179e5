// Block coding written the plain way, as the truth for the encoder's
// sparse path: every scan position quantised in turn, the codes looked up
// in the TCOEF list, the last level held back for LAST = 1. And the
// encoder's own path for one block, with each code kept apart.
#pragma once
#include <cstdint>
#include <vector>

#include "transform/TransformKernels.h"

struct Code {
    uint32_t code;
    int32_t length;
};

struct CodedBlock {
    std::vector<int32_t> block;  // reconstruction input, raster order
    std::vector<Code> codes;     // INTRADC first for an intra block
    int32_t pattern = 0;         // bit 8 + row, bit column of each coded level; 0x101 for intra
    int32_t coded = 0;           // 1 when a TCOEF code was sent
};

// intra: 1 for an intra block; coefficient_limit ends an inter block's scan.
CodedBlock Quantise_Block_Reference(const int32_t coef[64], int32_t intra, int32_t qp, int32_t coefficient_limit);
CodedBlock Code_Block_As_Encoder(const TransformKernels& kernels, const int32_t coef[64], int32_t intra, int32_t qp,
                                 int32_t coefficient_limit);
// A TCOEF code found by a linear search of the table, or the escape.
Code Tcoef_Reference(int32_t last, int32_t run, int32_t level);
