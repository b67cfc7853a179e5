// The reference quantisation kernels and the filling of the transform
// kernel table.
#include "transform/TransformKernels.h"

#include <cstring>

#include "base/CpuFeatures.h"
#include "transform/AccurateIdct.h"
#include "transform/Fdct.h"
#include "transform/PreciseFdct.h"
#include "transform/Quantise.h"
#if defined(VXH263_ARCH_X86)
#include "transform/x86/TransformKernelsX86.h"
#elif defined(VXH263_ARCH_ARM64)
#include "transform/arm64/TransformKernelsArm64.h"
#endif

// Supplies the plain C++ kernels that turn pixel differences into quantised levels and levels back
// into reconstruction input, and the function that picks the kernel versions for a CPU. On the
// forward path an 8x8 difference is transformed, quantised to raster-order levels with a non-zero
// mask, then reordered to scan order for coding. On the way back the same levels are rebuilt with
// sign, step and offset, inverse transformed and added to the prediction. The masks link the
// stages, since a block with a zero mask may have no valid levels stored. Larger kernels are
// composed from smaller ones through templates.
uint64_t Rd_Scan_C(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    int64_t sum = 0;
    uint64_t mask = 0;
    // With first = 1, entry 0 stays out of both the energy and the mask.
    for (int32_t p = first; p < 64; ++p) {
        const int32_t magnitude = coef[p] < 0 ? -coef[p] : coef[p];
        // Widened before multiplying: a magnitude near 2^16 squares to almost 2^32, past int32_t.
        // The energy also counts coefficients at or below the threshold.
        sum += int64_t{magnitude} * magnitude;
        if (magnitude > threshold) mask |= 1ull << p;
    }
    *energy = sum;
    return mask;
}

// Relies on recip being at most 65536 and magnitudes below 2^16, so that the 32-bit product cannot
// wrap: 65535 * 65536 is still below 2^32. Levels can reach 4095 here; they are clamped only
// later, in Dequantise_Levels and Scan_Levels_C.
uint64_t Quantise_Levels_C(const int32_t* block, int32_t recip, int32_t* levels) {
    uint64_t mask = 0;
    for (int32_t p = 0; p < 64; ++p) {
        const int32_t c = block[p];
        const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
        // The shift by 20 is 16 bits for the reciprocal's fraction and 4 for the division by 16.
        // With recip 13108 (qp 5, divisor 80), magnitude 80 gives 1048640 >> 20 = 1, while 79
        // gives 1035532 >> 20 = 0.
        const int32_t level = static_cast<int32_t>((magnitude * static_cast<uint32_t>(recip)) >> 20);
        // The sign returns after the shift, so negative values also truncate toward zero: at recip
        // 65536, -31 becomes -1, where shifting the signed value would give -2.
        levels[p] = c < 0 ? -level : level;
        if (level != 0) mask |= 1ull << p;
    }
    return mask;
}

// Works on each block in a local buffer, quantised in place, so raw coefficients never show up in
// levels.
void Fdct_Quantise_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                          int32_t recip, int32_t* levels, uint64_t* masks) {
    const uint8_t* origins[2] = {origin_a, origin_b};
    for (int32_t k = 0; k < 2; ++k) {
        int32_t block[64];
        Fdct_Diff_Block(origins[k], prediction + 64 * k, block, stride);
        masks[k] = Quantise_Levels_C(block, recip, block);
        // A block without levels skips the copy and its 64 entries keep their old contents, so
        // callers must check the mask before reading them.
        if (masks[k] != 0) std::memcpy(levels + 64 * k, block, sizeof block);
    }
}

void Fdct_Quantise_Quad_C(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                          int32_t* levels, uint64_t* masks) {
    // Blocks 0 and 1 go through the first pair call, then blocks 2 and 3 from 8 rows below, with
    // prediction and levels advanced by 128 and masks by 2.
    Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_C>(origin, prediction, stride, recip, levels, masks);
}

void Fdct_Quantise_Macroblock_C(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                int32_t chroma_stride, const uint8_t* prediction, int32_t recip, int32_t* levels,
                                uint64_t* masks) {
    // The luma quad fills masks 0 to 3 and the chroma pair masks 4 and 5, u before v; chroma
    // levels start at entry 256.
    Fdct_Quantise_Macroblock_Of<Fdct_Quantise_Quad_C, Fdct_Quantise_Pair_C>(luma, luma_stride, u, v, chroma_stride,
                                                                            prediction, recip, levels, masks);
}

uint64_t Scan_Levels_C(const int32_t* levels, uint64_t raster, int16_t* scan_levels) {
    const uint64_t scan = Scan_Of_Raster(raster);
    // Clearing the lowest set bit each turn visits only non-zero levels: 0b1010 gives k = 1, then
    // 3. An empty mask never enters the loop, which matters because __builtin_ctzll(0) is
    // undefined.
    for (uint64_t rest = scan; rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctzll(rest);
        const int32_t level = levels[kZigzag[k]];
        // Clamped before narrowing, to the same limit as in Dequantise_Levels, so the coded level
        // and the reconstructed one agree: 200 becomes 127 in both.
        scan_levels[k] = static_cast<int16_t>(
            level > kMaxCodedLevel ? kMaxCodedLevel : (level < -kMaxCodedLevel ? -kMaxCodedLevel : level));
    }
    return scan;
}

void Dequantise_Levels(const int32_t* levels, const Dequantisation& d, int32_t* block) {
    for (int32_t p = 0; p < 64; ++p) {
        const int32_t level = levels[p];
        int32_t magnitude = level < 0 ? -level : level;
        if (magnitude > kMaxCodedLevel) magnitude = kMaxCodedLevel;
        // For qp 5 (step 10, offset 5) a level of -3 has magnitude 10 * 3 + 5 = 35, times the
        // weight of its position, and is negated below.
        const int32_t value = (d.step * magnitude + d.offset) * d.scale[p];
        // Zero needs its own case, as the formula would otherwise turn it into offset times
        // weight.
        block[p] = level == 0 ? 0 : (level < 0 ? -value : value);
    }
    // Added after the loop, which assigns block[0], and also when level 0 is zero, because the
    // bias serves the rounding of every output sample.
    block[0] += kIdctRoundingBias;
}

void Idct_Add_Levels_C(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                       int32_t stride) {
    // The template rebuilds into a local block because Idct_Add_C destroys its input; the caller's
    // levels survive.
    Idct_Add_Levels_Of<Idct_Add_C>(levels, d, prediction, dest, stride);
}

void Fdct_Diff_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                      int32_t* coef) {
    Fdct_Diff_Block(origin_a, prediction, coef, stride);
    Fdct_Diff_Block(origin_b, prediction + 64, coef + 64, stride);
}

// The energies are written on both paths, so they are valid even when 0 is returned and coef is
// untouched.
int32_t Precise_Fdct_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                            int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    energy[0] = Difference_Energy(origin_a, prediction, stride);
    energy[1] = Difference_Energy(origin_b, prediction + 64, stride);
    // One block above the limit is enough to transform both: with skip_energy 100, energies 40 and
    // 101 transform the pair, 40 and 100 skip it.
    if (energy[0] <= skip_energy && energy[1] <= skip_energy) return 0;
    Precise_Fdct_Diff_Block(origin_a, prediction, coef, stride);
    Precise_Fdct_Diff_Block(origin_b, prediction + 64, coef + 64, stride);
    return 1;
}

// Sets every entry to its reference version first, then lets each supported instruction set
// overwrite what it improves. The tiers must stay in rising order, since the last assignment wins.
void Init_Transform_Kernels(TransformKernels* k, uint32_t cpu_flags) {
    k->fdct = Fdct_Block;
    k->fdct_quantise_pair = Fdct_Quantise_Pair_C;
    k->fdct_quantise_quad = Fdct_Quantise_Quad_C;
    k->fdct_quantise_macroblock = Fdct_Quantise_Macroblock_C;
    k->fdct_diff_pair = Fdct_Diff_Pair_C;
    k->quantise_levels = Quantise_Levels_C;
    k->idct_put = Idct_Put_C;
    k->idct_add = Idct_Add_C;
    k->idct_add_levels = Idct_Add_Levels_C;
    k->idct_add_levels_pair = Idct_Add_Levels_Pair_Of<Idct_Add_Levels_C>;
    k->scan_levels = Scan_Levels_C;
    k->add_row = Add_Row_C;
    k->add_column = Add_Column_C;
    k->accurate_idct = Accurate_Idct_C;
    k->accurate_idct_put = Accurate_Idct_Put_C;
    k->accurate_idct_add = Accurate_Idct_Add_C;
    k->accurate_idct_add_pair = Idct_Add_Pair_Of<Accurate_Idct_Add_C>;
    k->accurate_idct_add_levels = Accurate_Idct_Add_Levels_C;
    k->rd_scan = Rd_Scan_C;
    k->precise_fdct_pair = Precise_Fdct_Pair_C;
    k->precise_fdct_quad = Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_C>;
#if defined(VXH263_ARCH_X86)
    if (cpu_flags & kCpuX86Sse2) {
        k->fdct = Fdct_Block_Sse2;
        k->fdct_quantise_pair = Fdct_Quantise_Pair_Sse2;
        k->fdct_quantise_quad = Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Sse2>;
        // Composed kernels bind their parts at compile time, so replacing fdct_quantise_pair alone
        // would not reach them; each tier has to instantiate them again.
        k->fdct_quantise_macroblock =
            Fdct_Quantise_Macroblock_Of<Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Sse2>, Fdct_Quantise_Pair_Sse2>;
        k->fdct_diff_pair = Fdct_Diff_Pair_Sse2;
        k->quantise_levels = Quantise_Levels_Sse2;
        k->idct_put = Idct_Put_Sse2;
        k->idct_add = Idct_Add_Sse2;
        // Only the inverse DCT is vectorised here; the reconstruction still runs through
        // Dequantise_Levels.
        k->idct_add_levels = Idct_Add_Levels_Of<Idct_Add_Sse2>;
        k->idct_add_levels_pair = Idct_Add_Levels_Pair_Of<Idct_Add_Levels_Of<Idct_Add_Sse2>>;
        k->add_row = Add_Row_Sse2;
        k->add_column = Add_Column_Sse2;
        k->accurate_idct = Accurate_Idct_Sse2;
        k->accurate_idct_put = Accurate_Idct_Put_Sse2;
        k->accurate_idct_add = Accurate_Idct_Add_Sse2;
        k->accurate_idct_add_pair = Idct_Add_Pair_Of<Accurate_Idct_Add_Sse2>;
        k->accurate_idct_add_levels = Accurate_Idct_Add_Levels_Sse2;
        k->rd_scan = Rd_Scan_Sse2;
        k->precise_fdct_pair = Precise_Fdct_Pair_Sse2;
        k->precise_fdct_quad = Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_Sse2>;
    }
    // Every AVX2 CPU has SSE2; the kernels without an AVX2 version keep theirs.
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2)) {
        k->fdct = Fdct_Block_Avx2;
        k->fdct_quantise_pair = Fdct_Quantise_Pair_Avx2;
        k->fdct_quantise_quad = Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Avx2>;
        // Luma and chroma use different pair kernels in this tier, unlike the SSE2 one.
        k->fdct_quantise_macroblock = Fdct_Quantise_Macroblock_Of<Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Avx2>,
                                                                  Fdct_Quantise_Chroma_Pair_Avx2>;
        k->fdct_diff_pair = Fdct_Diff_Pair_Avx2;
        k->quantise_levels = Quantise_Levels_Avx2;
        k->idct_put = Idct_Put_Avx2;
        k->idct_add = Idct_Add_Avx2;
        k->idct_add_levels = Idct_Add_Levels_Avx2;
        k->idct_add_levels_pair = Idct_Add_Levels_Pair_Of<Idct_Add_Levels_Avx2>;
        k->accurate_idct = Accurate_Idct_Avx2;
        k->accurate_idct_put = Accurate_Idct_Put_Avx2;
        k->accurate_idct_add = Accurate_Idct_Add_Avx2;
        k->accurate_idct_add_pair = Idct_Add_Pair_Of<Accurate_Idct_Add_Avx2>;
        k->accurate_idct_add_levels = Accurate_Idct_Add_Levels_Avx2;
        k->rd_scan = Rd_Scan_Avx2;
        k->precise_fdct_pair = Precise_Fdct_Pair_Avx2;
        k->precise_fdct_quad = Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_Avx2>;
    }
    // AVX-512 (foundation, byte and word, vector length) brings the luma
    // blocks of a macroblock in one pass (the quantiser's transform and the
    // precise one), the chroma pair beside them, and the inverse DCTs of two
    // blocks in one pass; the rate-distortion scan takes a row of 16 lanes
    // with its mask straight from the comparison.
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2) && (cpu_flags & kCpuX86Avx512)) {
        k->fdct_quantise_quad = Fdct_Quantise_Quad_Avx512;
        k->fdct_quantise_macroblock = Fdct_Quantise_Macroblock_Avx512;
        k->idct_add_levels_pair = Idct_Add_Levels_Pair_Avx512;
        k->precise_fdct_quad = Precise_Fdct_Quad_Avx512;
        k->rd_scan = Rd_Scan_Avx512;
        k->scan_levels = Scan_Levels_Avx512;
        k->accurate_idct_add_pair = Accurate_Idct_Add_Pair_Avx512;
    }
#elif defined(VXH263_ARCH_ARM64)
    // scan_levels is not replaced here and stays Scan_Levels_C.
    if (cpu_flags & kCpuArmNeon) {
        k->fdct = Fdct_Block_Neon;
        k->fdct_quantise_pair = Fdct_Quantise_Pair_Neon;
        k->fdct_quantise_quad = Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Neon>;
        k->fdct_quantise_macroblock =
            Fdct_Quantise_Macroblock_Of<Fdct_Quantise_Quad_Of_Pairs<Fdct_Quantise_Pair_Neon>, Fdct_Quantise_Pair_Neon>;
        k->fdct_diff_pair = Fdct_Diff_Pair_Neon;
        k->quantise_levels = Quantise_Levels_Neon;
        k->idct_put = Idct_Put_Neon;
        k->idct_add = Idct_Add_Neon;
        k->idct_add_levels = Idct_Add_Levels_Neon;
        k->idct_add_levels_pair = Idct_Add_Levels_Pair_Of<Idct_Add_Levels_Neon>;
        k->add_row = Add_Row_Neon;
        k->add_column = Add_Column_Neon;
        k->accurate_idct = Accurate_Idct_Neon;
        k->accurate_idct_put = Accurate_Idct_Put_Neon;
        k->accurate_idct_add = Accurate_Idct_Add_Neon;
        k->accurate_idct_add_pair = Idct_Add_Pair_Of<Accurate_Idct_Add_Neon>;
        k->accurate_idct_add_levels = Accurate_Idct_Add_Levels_Neon;
        k->rd_scan = Rd_Scan_Neon;
        k->precise_fdct_pair = Precise_Fdct_Pair_Neon;
        k->precise_fdct_quad = Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_Neon>;
    }
#else
    (void)cpu_flags;
#endif
}
