// Fills the code and lookup tables of one encoder's setup record.
#include "bitstream/VlcTables.h"

#include <algorithm>
#include <cstdlib>

#include "api/EncoderContext.h"
#include "bitstream/CodeTables.h"

namespace {

// Copies the constant code and lookup tables into the setup record and derives further tables from
// them. Fill_Code_Tables runs the whole job: Fill_Tcoef_Codes turns the run and level lists into
// packed codes, and the closing loops compute the scan-order, clip and absolute-value tables.
// Source and target arrays must agree in type and length, or Copy_Table does not compile.
template <typename T, size_t N>
void Copy_Table(const T (&from)[N], T (&to)[N]) {
    std::copy(from, from + N, to);
}

// Doubling leaves bit 5 clear for the sign, and the low five bits hold the length: code 2 with
// length 3 packs to 4 * 32 + 3 = 131.
uint32_t Packed_Code(const VlcEntry& entry) {
    return (uint32_t{entry.code} * 2) << 5 | static_cast<uint32_t>(entry.length);
}

void Fill_Tcoef_Codes(EncoderSetup* setup) {
    for (auto& by_run : setup->tcoef_codes)
        for (auto& by_level : by_run)
            for (uint32_t& entry : by_level) entry = 0;
    // kTcoefRunLimit holds the highest level of each run and its first index in kTcoefLast0; pairs
    // without a code keep the 0 from above.
    for (int32_t run = 0; run < 27; run++) {
        for (int32_t level = 1; level <= kTcoefRunLimit[run][0]; level++)
            setup->tcoef_codes[0][run][level] = Packed_Code(kTcoefLast0[kTcoefRunLimit[run][1] + level - 1]);
    }
    for (int32_t run = 0; run <= 40; run++) setup->tcoef_codes[1][run][1] = Packed_Code(kTcoefLast1[run]);
    setup->tcoef_codes[1][0][2] = Packed_Code(kTcoefLast1[41]);
    setup->tcoef_codes[1][0][3] = Packed_Code(kTcoefLast1[42]);
    setup->tcoef_codes[1][1][2] = Packed_Code(kTcoefLast1[43]);
}

}  // namespace

void Fill_Code_Tables(EncoderSetup* setup) {
    Copy_Table(kTcoefLast0, setup->tcoef_last0);
    Copy_Table(kTcoefLast1, setup->tcoef_last1);
    for (int32_t run = 0; run < 27; run++) {
        setup->tcoef_run_limit[run][0] = kTcoefRunLimit[run][0];
        setup->tcoef_run_limit[run][1] = kTcoefRunLimit[run][1];
    }
    Fill_Tcoef_Codes(setup);
    Copy_Table(kMcbpcIntra, setup->mcbpc_intra);
    Copy_Table(kCbpy, setup->cbpy);
    Copy_Table(kMcbpcInter, setup->mcbpc_inter);
    Copy_Table(kMvd, setup->mvd);
    Copy_Table(kDquantCode, setup->dquant_code);
    Copy_Table(kHasDquant, setup->has_dquant);
    Copy_Table(kBitMask, setup->bit_mask);
    Copy_Table(kZigzag, setup->zigzag);
    Copy_Table(kQuantRecip, setup->quant_recip);
    Copy_Table(kSearchPattern, setup->search_pattern);

    // Raster position 10 is row 1, column 2, so its flags are bits 9 and 2, 0x0204.
    for (int32_t k = 0; k < 64; k++) {
        const int32_t raster = kZigzag[k];
        setup->scan_position[raster] = static_cast<uint8_t>(k);
        setup->recon_scale[k] = kReconScaleRaster[raster];
        // High byte: one bit per row; low byte: one bit per column.
        setup->coef_flags[k] = static_cast<uint16_t>((1u << (8 + raster / 8)) | (1u << (raster % 8)));
    }

    // The negative indices need clip_table to point at least 128 entries into its storage, and
    // abs_table 255.
    for (int32_t v = -128; v < 384; v++) {
        setup->clip_table[v] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    for (int32_t v = -255; v <= 255; v++) {
        setup->abs_table[v] = static_cast<int16_t>(std::abs(v));
    }
}
