// The reference block coder and the encoder's path for one block.
#include "support/ReferenceCoding.h"

#include "bitstream/CoefficientCoder.h"
#include "encoder/MacroblockCoding.h"
#include "transform/Quantise.h"

// Codes one block in two independent ways that give the same kind of result, a CodedBlock.
// Quantise_Block_Reference visits scan positions one at a time and gets each code from
// Tcoef_Reference; Code_Block_As_Encoder hands the same coefficients to the transform kernels and
// the encoder's own coders. Both first copy coef into out.block and work in place there, so the
// caller's array stays unchanged. A table code is doubled to append the sign bit, which the
// table's length already counts.
Code Tcoef_Reference(int32_t last, int32_t run, int32_t level) {
    const int32_t magnitude = level < 0 ? -level : level;
    for (const TcoefEntry& e : kTcoef) {
        if (e.last == last && e.run == run && e.level == magnitude)
            return Code{uint32_t{e.vlc.code} * 2 + (level < 0 ? 1u : 0u), e.vlc.length};
    }
    // ESCAPE 0000011, LAST, RUN in 6 bits, LEVEL in 8 bits.
    return Code{(3u << 15) | static_cast<uint32_t>(last) << 14 | static_cast<uint32_t>(run) << 8 |
                    (static_cast<uint32_t>(level) & 0xFF),
                22};
}

CodedBlock Quantise_Block_Reference(const int32_t coef[64], int32_t intra, int32_t qp, int32_t coefficient_limit) {
    CodedBlock out;
    out.block.assign(coef, coef + 64);
    int32_t* block = out.block.data();
    const int32_t first = intra == 1 ? 1 : 0;
    // An intra scan ends before position 63, so that coefficient is never coded and is zeroed
    // after the loop.
    const int32_t end = intra == 1 ? 63 : coefficient_limit;
    if (intra == 1) {
        const int32_t dc = block[0] >> 6;
        int32_t intradc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
        // The code 128 is not allowed for INTRADC, so 255 stands for it. The clamp stops at 254,
        // which leaves 255 with this one meaning when block[0] is rebuilt.
        if (dc == 128) intradc = 255;
        out.codes.push_back(Code{static_cast<uint32_t>(intradc), 8});
        block[0] = intradc == 255 ? 8192 * 128 : 8192 * intradc;
        out.pattern = 0x101;
    }
    int32_t run = 0;
    int32_t held_run = 0;
    int32_t held_level = 0;
    for (int32_t k = first; k < end; ++k) {
        const int32_t p = kZigzag[k];
        const int32_t c = block[p];
        // |c| / (16 qp) through the 16.16 reciprocal, toward zero.
        const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
        int32_t level = static_cast<int32_t>((magnitude * static_cast<uint32_t>(kQuantRecip[qp])) >> 20);
        if (c < 0) level = -level;
        if (level == 0) {
            block[p] = 0;
            ++run;
            continue;
        }
        if (level > 127) level = 127;
        if (level < -127) level = -127;
        // A level is sent only once a later one proves it is not the last. Levels 3, 0, 0, -1 give
        // (LAST 0, run 0, 3) here and (LAST 1, run 2, -1) after the loop.
        if (held_level != 0) out.codes.push_back(Tcoef_Reference(0, held_run, held_level));
        held_run = run;
        held_level = level;
        run = 0;
        out.coded = 1;
        const int32_t l = level < 0 ? -level : level;
        // Qp 5 and level 2 give 25; qp 6 and level 2 give 30 - 1 = 29.
        const int32_t reconstruction = qp * (2 * l + 1) - ((qp & 1) == 0 ? 1 : 0);
        block[p] = (level < 0 ? -reconstruction : reconstruction) * kReconScaleRaster[p];
        // Position 10 is row 1, column 2, and sets bits 9 and 2.
        out.pattern |= (1 << (8 + p / 8)) | (1 << (p % 8));
    }
    for (int32_t k = end; k < 64; ++k) block[kZigzag[k]] = 0;
    if (held_level != 0) out.codes.push_back(Tcoef_Reference(1, held_run, held_level));
    return out;
}

CodedBlock Code_Block_As_Encoder(const TransformKernels& kernels, const int32_t coef[64], int32_t intra, int32_t qp,
                                 int32_t coefficient_limit) {
    CodedBlock out;
    out.block.assign(coef, coef + 64);
    int32_t* block = out.block.data();
    auto put = [&out](uint32_t code, int32_t length) { out.codes.push_back(Code{code, length}); };
    if (intra == 1) {
        int32_t dc = 0;
        const uint64_t scan = Quantise_Intra_Block(kernels, block, qp, &dc);
        out.pattern = Code_Intra_Block(put, block, scan, dc, Dequantiser_Of(qp, 0));
        out.coded = scan != 0;
        return out;
    }
    // As the inter coder: the levels coded in scan order from the scan
    // kernel, then rewritten as reconstruction input.
    const uint64_t raster = kernels.quantise_levels(block, kQuantRecip[qp], block);
    if (raster == 0) return out;
    int16_t scan_levels[64];
    uint64_t coded = 0;
    const uint64_t scan =
        Coded_Scan_Levels(kernels, block, raster, Scan_Range(0, coefficient_limit), scan_levels, &coded);
    out.coded = scan != 0;
    // Non-zero levels may all lie outside the scan range, so this test is needed besides the one
    // on raster.
    if (scan == 0) return out;
    Code_Scan_Levels(put, scan_levels, scan);
    Dequantise_Scan(block, scan, Dequantiser_Of(qp, 0));
    out.pattern = Pattern_Of_Raster(coded);
    return out;
}
