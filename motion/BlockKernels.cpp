// Reference kernels of advanced prediction's 8x8 block search, and the
// filling of the table entries of the block search and the overlap.
#include "base/CpuFeatures.h"
#include "motion/MotionKernels.h"
#if defined(VXH263_ARCH_X86)
#include "motion/x86/MotionKernelsX86.h"
#elif defined(VXH263_ARCH_ARM64)
#include "motion/arm64/MotionKernelsArm64.h"
#endif

namespace {

// Measures how well the four 8x8 blocks of a 16x16 area match a reference, at the nine whole-pixel
// positions around a point and at the half-pixel steps, and selects kernels for the processor.
// Results are indexed by position first and block second. Blocks run left to right, then down:
// Block_At puts block 3 eight rows down and eight pixels right.
inline const uint8_t* Block_At(const uint8_t* p, int32_t stride, int32_t b) {
    return p + 8 * (b >> 1) * stride + 8 * (b & 1);
}

}  // namespace

void Block_Sads_3x3_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]) {
    for (int32_t k = 0; k < 9; ++k) {
        // k walks the neighbourhood row by row: 4 is `ref` itself, 5 one pixel right, 0 one up and
        // one left. A one-pixel border around the reference area must therefore be readable.
        const uint8_t* at = ref + (k / 3 - 1) * stride + (k % 3 - 1);
        for (int32_t b = 0; b < 4; ++b)
            sads[k][b] = Sad_8x8_C(Block_At(source, stride, b), Block_At(at, stride, b), stride);
    }
}

void Half_Pel_Block_Sads_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps][4]) {
    for (int32_t b = 0; b < 4; ++b) {
        int32_t block[kHalfPelSteps];
        Half_Pel_Sads_8x8_C(Block_At(source, stride, b), Block_At(ref, stride, b), stride, block);
        // Turns one block's row of steps into the step-first order of the result.
        for (int32_t i = 0; i < kHalfPelSteps; ++i) sads[i][b] = block[i];
    }
}

// Later tests overwrite earlier choices, so their order matters. Entries not assigned for the
// given flags, such as obmc_8x8 with SSE2 alone, keep their previous value.
void Init_Block_Kernels(MotionKernels* k, uint32_t cpu_flags) {
    k->block_sads_3x3 = Block_Sads_3x3_C;
    k->half_pel_block_sads = Half_Pel_Block_Sads_C;
#if defined(VXH263_ARCH_X86)
    if (cpu_flags & kCpuX86Sse2) {
        k->block_sads_3x3 = Block_Sads_3x3_Sse2;
        k->half_pel_block_sads = Half_Pel_Block_Sads_Sse2;
    }
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2)) {
        k->block_sads_3x3 = Block_Sads_3x3_Avx2;
        k->half_pel_block_sads = Half_Pel_Block_Sads_Avx2;
        k->obmc_8x8 = Obmc_8x8_Avx2;
    }
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2) && (cpu_flags & kCpuX86Avx512)) {
        k->block_sads_3x3 = Block_Sads_3x3_Avx512;
        k->half_pel_block_sads = Half_Pel_Block_Sads_Avx512;
        k->obmc_8x8 = Obmc_8x8_Avx512;
    }
#elif defined(VXH263_ARCH_ARM64)
    if (cpu_flags & kCpuArmNeon) {
        k->sad_8x8 = Sad_8x8_Neon;
        k->half_pel_sads_8x8 = Half_Pel_Sads_8x8_Neon;
        k->obmc_8x8 = Obmc_8x8_Neon;
        k->predict_8x8 = Predict_8x8_Neon;
        k->block_sads_3x3 = Block_Sads_3x3_Neon;
        k->half_pel_block_sads = Half_Pel_Block_Sads_Neon;
    }
#else
    (void)cpu_flags;
#endif
}
