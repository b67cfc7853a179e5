// The reference levels kernel and the filling of the transform kernel table.
#include "transform/TransformKernels.h"

#include <cstring>

#include "api/EncoderContext.h"
#include "transform/AccurateIdct.h"
#include "transform/Fdct.h"
#include "transform/Idct.h"
#include "transform/Quantise.h"
#include "transform/TransformLanes.h"

namespace {

constexpr FdctMultiplierLanes Lanes_Of(int32_t c) {
    const auto v = static_cast<uint16_t>(c << (8 - Pre_Shift(c)));
    return FdctMultiplierLanes{{v, v, v, v, v, v, v, v}};
}

}  // namespace

const TransformKernels kReferenceTransformKernels = {
    Fdct_Block, Fdct_Quantise_Pair_C, Quantise_Block, Quantise_Levels_C, Idct_Put_C, Idct_Add_C, Add_Row_C,
    Add_Column_C, Accurate_Idct_C, Accurate_Idct_Put_C, Accurate_Idct_Add_C, Rd_Scan_C};

// Defined apart from the kernels that read it, so that they take each
// multiplier as a memory operand.
const FdctMultiplierLanes kFdctMultiplierLanes[11] = {
    Lanes_Of(kFdctMultipliers[0]), Lanes_Of(kFdctMultipliers[1]), Lanes_Of(kFdctMultipliers[2]),
    Lanes_Of(kFdctMultipliers[3]), Lanes_Of(kFdctMultipliers[4]), Lanes_Of(kFdctMultipliers[5]),
    Lanes_Of(kFdctMultipliers[6]), Lanes_Of(kFdctMultipliers[7]), Lanes_Of(kFdctMultipliers[8]),
    Lanes_Of(kFdctMultipliers[9]), Lanes_Of(kFdctMultipliers[10])};

uint64_t Rd_Scan_C(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    int64_t sum = 0;
    uint64_t mask = 0;
    for (int32_t p = first; p < 64; ++p) {
        const int32_t magnitude = coef[p] < 0 ? -coef[p] : coef[p];
        sum += int64_t{magnitude} * magnitude;
        if (magnitude > threshold) mask |= 1ull << p;
    }
    *energy = sum;
    return mask;
}

uint64_t Quantise_Levels_C(const int32_t* block, int32_t recip, int32_t* levels) {
    uint64_t mask = 0;
    for (int32_t p = 0; p < 64; ++p) {
        const int32_t c = block[p];
        const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
        const int32_t level = static_cast<int32_t>((magnitude * static_cast<uint32_t>(recip)) >> 20);
        levels[p] = c < 0 ? -level : level;
        if (level != 0) mask |= 1ull << p;
    }
    return mask;
}

void Fdct_Quantise_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                          int32_t recip, int32_t* levels, uint64_t* masks) {
    const uint8_t* origins[2] = {origin_a, origin_b};
    for (int32_t k = 0; k < 2; ++k) {
        int32_t block[64];
        Fdct_Diff_Block(origins[k], prediction + 64 * k, block, stride);
        masks[k] = Quantise_Levels_C(block, recip, block);
        if (masks[k] != 0) std::memcpy(levels + 64 * k, block, sizeof block);
    }
}

void Init_Transform_Kernels(TransformKernels* k, int32_t isa) {
    *k = kReferenceTransformKernels;
#if defined(VXH263_X86)
    if (isa >= kIsaSse2) {
        *k = TransformKernels{Fdct_Block_Sse2,
                              Fdct_Quantise_Pair_Sse2,
                              Quantise_Block_Sparse,
                              Quantise_Levels_Sse2,
                              Idct_Put_Sse2,
                              Idct_Add_Sse2,
                              Add_Row_Sse2,
                              Add_Column_Sse2,
                              Accurate_Idct_Sse2,
                              Accurate_Idct_Put_Sse2,
                              Accurate_Idct_Add_Sse2,
                              Rd_Scan_Sse2};
    }
#if defined(VXH263_AVX2_KERNELS)
    if (isa >= kIsaAvx2) {
        *k = TransformKernels{Fdct_Block_Avx2,
                              Fdct_Quantise_Pair_Avx2,
                              Quantise_Block_Sparse,
                              Quantise_Levels_Avx2,
                              Idct_Put_Avx2,
                              Idct_Add_Avx2,
                              Add_Row_Sse2,
                              Add_Column_Sse2,
                              Accurate_Idct_Avx2,
                              Accurate_Idct_Put_Avx2,
                              Accurate_Idct_Add_Avx2,
                              Rd_Scan_Avx2};
    }
#endif
#else
    (void)isa;
#endif
}
