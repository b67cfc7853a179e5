// Quantisation of transformed blocks and the weighted reconstruction input
// the inverse DCT reads: the scan order and the constant tables of both.
#pragma once
#include <cstdint>

// By scan position: raster index (row * 8 + column) of the zig-zag scan.
// clang-format off
inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// clang-format on

// By raster index: input weight of the inverse transform, 1024 = 1.0.
// clang-format off
inline constexpr int32_t kReconScaleRaster[64] = {
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,
    1303, 1659, 2408, 940,  1303, 4724,  998,  1108,
    1892, 2408, 3496, 1364, 1892, 6858,  1448, 1609,
    738,  940,  1364, 532,  738,  2676,  565,  628,
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,
    3711, 4724, 6858, 2676, 3711, 13452, 2841, 3156,
    784,  998,  1448, 565,  784,  2841,  600,  667,
    871,  1108, 1609, 628,  871,  3156,  667,  741,
};
// clang-format on

// By quantiser 0-31: 65536 / qp rounded in 16.16 fixed point (entry 30 is
// 2184, one below the rounded value).
// clang-format off
inline constexpr int32_t kQuantRecip[32] = {
    0,    65536, 32768, 21845, 16384, 13107, 10923, 9362, 8192, 7282, 6554,
    5958, 5461,  5041,  4681,  4369,  4096,  3855,  3641, 3449, 3277, 3121,
    2979, 2849,  2731,  2621,  2521,  2427,  2341,  2260, 2184, 2114,
};
// clang-format on

// The tables above re-indexed for the coders, which walk the scan: the scan
// position of each raster index, the weight of each scan position, and each
// scan position's pattern flags (bit 8 + row, bit column).
struct ScanTables {
    uint8_t scan_position[64];  // by raster index
    int32_t recon_scale[64];    // by scan position
    uint16_t coef_flags[64];    // by scan position
};
constexpr ScanTables Make_Scan_Tables() {
    ScanTables t{};
    for (int32_t k = 0; k < 64; k++) {
        const int32_t raster = kZigzag[k];
        t.scan_position[raster] = static_cast<uint8_t>(k);
        t.recon_scale[k] = kReconScaleRaster[raster];
        t.coef_flags[k] = static_cast<uint16_t>((1u << (8 + raster / 8)) | (1u << (raster % 8)));
    }
    return t;
}
inline constexpr ScanTables kScanTables = Make_Scan_Tables();

// The largest level magnitude coded; larger ones are clamped to it.
constexpr int32_t kMaxLevel = 127;
// Scan positions coded in an intra block: INTRADC, then 1 to 62.
constexpr int32_t kIntraFirstScan = 1;
constexpr int32_t kIntraEndScan = 63;

// Bits first..end - 1 of a 64-bit mask.
inline uint64_t Scan_Range(int32_t first, int32_t end) {
    const uint64_t below_end = end >= 64 ? ~0ull : (1ull << end) - 1;
    return below_end & ~((1ull << first) - 1);
}

// The scan positions of each set bit of a raster mask, for the eight bytes
// of the mask: entry [i][b] holds those of byte value b in byte i (16 KB).
struct ScanOfRaster {
    uint64_t bits[8][256];
};
constexpr ScanOfRaster Make_Scan_Of_Raster() {
    ScanOfRaster t{};
    for (int32_t i = 0; i < 8; i++)
        for (int32_t b = 0; b < 256; b++)
            for (int32_t j = 0; j < 8; j++)
                if (b & (1 << j)) t.bits[i][b] |= 1ull << kScanTables.scan_position[8 * i + j];
    return t;
}
inline constexpr ScanOfRaster kScanOfRaster = Make_Scan_Of_Raster();

// The raster mask in scan order, without a branch per bit.
inline uint64_t Scan_Of_Raster(uint64_t raster) {
    uint64_t scan = 0;
    for (int32_t i = 0; i < 8; i++) scan |= kScanOfRaster.bits[i][(raster >> (8 * i)) & 0xFF];
    return scan;
}

// The pattern of the set bits of a raster mask, as kScanTables.coef_flags
// gives it bit by bit: bit 8 + r where row r has one, bit c where column c
// has one.
inline int32_t Pattern_Of_Raster(uint64_t raster) {
    uint64_t columns = raster | raster >> 32;
    columns |= columns >> 16;
    columns |= columns >> 8;
    // Bit 0 of each byte set where the byte has any; the product gathers
    // bit 0 of byte r into bit 56 + r.
    uint64_t rows = raster | raster >> 4;
    rows |= rows >> 2;
    rows |= rows >> 1;
    rows &= 0x0101010101010101ull;
    rows = (rows * 0x0102040810204080ull) >> 56;
    return static_cast<int32_t>(rows << 8 | (columns & 0xFF));
}

// Of the levels at the scan positions set in scan (their raster mask
// raster), the ones in in_range: returned as scan positions, with their
// raster mask into coded_raster unless that is null; the entries of the
// others become 0.
inline uint64_t Keep_In_Range(int32_t* block, uint64_t scan, uint64_t raster, uint64_t in_range,
                              uint64_t* coded_raster) {
    for (uint64_t out = scan & ~in_range; out != 0; out &= out - 1) {
        const int32_t p = kZigzag[__builtin_ctzll(out)];
        block[p] = 0;
        raster &= ~(1ull << p);
    }
    if (coded_raster != nullptr) *coded_raster = raster;
    return scan & in_range;
}

// The scan positions (bits of the result) of the set bits of raster, the
// mask of non-zero levels, that lie in in_range; the entries of the others
// become 0. With coded_raster, it receives the raster mask of the ones kept.
inline uint64_t Coded_Scan(int32_t* block, uint64_t raster, uint64_t in_range, uint64_t* coded_raster = nullptr) {
    return Keep_In_Range(block, Scan_Of_Raster(raster), raster, in_range, coded_raster);
}

// The weight of each scan position in the reconstruction input: the
// shift-and-add transform's, or 1 everywhere for the accurate transform,
// which takes the plain reconstruction levels.
struct UnitScale {
    int32_t factor[64];
};
constexpr UnitScale Make_Unit_Scale() {
    UnitScale u{};
    for (int32_t& f : u.factor) f = 1;
    return u;
}
inline constexpr UnitScale kUnitScale = Make_Unit_Scale();
inline const int32_t* Recon_Scale(int32_t accurate) { return accurate ? kUnitScale.factor : kScanTables.recon_scale; }

// The INTRADC value of a block from its transform's entry 0: the DC over 8,
// clamped to 1..254, with 255 standing for 128.
inline int32_t Intradc_Of(int32_t dc_coefficient) {
    const int32_t dc = dc_coefficient >> 6;
    if (dc == 128) return 255;
    return dc < 1 ? 1 : (dc > 254 ? 254 : dc);
}
// The reconstruction input of an INTRADC value: 8 times the value (255
// standing for 128) at the DC's weight.
inline int32_t Intradc_Reconstruction(int32_t intradc, const int32_t* scale) {
    return (intradc == 255 ? 8 * 128 : 8 * intradc) * scale[0];
}

// The reconstruction of the levels at scan position k, rewritten in place
// as the inverse DCT's weighted input: qp (2|L| + 1), one less for even qp.
struct Dequantiser {
    int32_t step;          // 2 qp
    int32_t offset;        // qp - 1 for even qp, qp for odd
    const int32_t* scale;  // Recon_Scale: by scan position
};
inline Dequantiser Dequantiser_Of(int32_t qp, int32_t accurate) {
    return Dequantiser{2 * qp, qp - 1 + (qp & 1), Recon_Scale(accurate)};
}

// The level at scan position k of the block, clamped to kMaxLevel and
// replaced by its reconstruction input; returns the clamped level. The
// sign goes back on as a mask (all ones for a negative level): a branch on
// it would be mispredicted for every other level.
inline int32_t Dequantise_At(int32_t* block, int32_t k, Dequantiser d) {
    const int32_t p = kZigzag[k];
    const int32_t level = block[p];
    const int32_t sign = level < 0 ? -1 : 0;
    int32_t magnitude = (level ^ sign) - sign;
    if (magnitude > kMaxLevel) magnitude = kMaxLevel;
    const int32_t reconstruction = (d.step * magnitude + d.offset) * d.scale[k];
    block[p] = (reconstruction ^ sign) - sign;
    return (magnitude ^ sign) - sign;
}
