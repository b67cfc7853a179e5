// Quantisation of one transformed block, its INTRADC/TCOEF codes, and the
// weighted reconstruction input written back for the inverse DCT.
#include "transform/Quantise.h"

#include "api/EncoderContext.h"
#include "transform/TransformKernels.h"

namespace {

constexpr int32_t kMaxLevel = 127;
constexpr uint32_t kEscapeLength = 22;
// ESCAPE 0000011 followed by LAST, placed above the 6-bit run and the
// 8-bit level.
constexpr uint32_t kEscapeLast0 = 384;
constexpr uint32_t kEscapeLast1 = 448;

inline int32_t Abs(int32_t v) {
    return v < 0 ? -v : v;
}

// ESCAPE, LAST, RUN (6 bits), LEVEL (8 bits, two's complement).
inline void Code_Escape(uint32_t* code, uint32_t* length, uint32_t prefix, int32_t run, int32_t level) {
    *code = (prefix + static_cast<uint32_t>(run)) * 256 + (static_cast<uint32_t>(level) & 0xFF);
    *length = kEscapeLength;
}

// The table code with its sign bit appended (1 for a negative level).
inline void Code_Entry(uint32_t* code, uint32_t* length, const VlcEntry& entry, int32_t level) {
    *code = uint32_t{entry.code} * 2 + (level < 0 ? 1 : 0);
    *length = static_cast<uint32_t>(entry.length);
}

// c / (16 * qp) truncated toward zero: the H.263 coefficient c / 8 over
// 2 * qp, through the 16.16 reciprocal and a shift by 20. The magnitude is
// multiplied unsigned, exact for |c| below 2^16 at any qp.
inline int32_t Quantise_Coefficient(int32_t c, int32_t recip) {
    const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    const int32_t level = static_cast<int32_t>((magnitude * static_cast<uint32_t>(recip)) >> 20);
    return c < 0 ? -level : level;
}

// H.263 reconstruction level: qp * (2|L| + 1), one less for even qp.
inline int32_t Reconstruct_Level(int32_t level, int32_t qp) {
    const int32_t magnitude = qp * (2 * Abs(level) + 1) - ((qp & 1) == 0 ? 1 : 0);
    return level < 0 ? -magnitude : magnitude;
}

inline void Append(CodePair* list, int32_t* count, uint32_t code, uint32_t length) {
    list[*count].code = code;
    list[*count].length = length;
    ++*count;
}

// The scan positions whose levels are coded: 1 to 62 intra, else up to
// the coefficient limit.
inline void Scan_Bounds(int32_t intra, const EncoderSetup* setup, int32_t* first, int32_t* end) {
    *first = intra == 1 ? 1 : 0;
    *end = intra == 1 ? 63 : setup->coefficient_limit;
}

// The weights of the reconstruction levels by scan position: the
// shift-and-add transform's, or none for the accurate one.
constexpr struct UnitScale {
    int32_t factor[64];
    constexpr UnitScale() : factor() {
        for (int32_t& f : factor) f = 1;
    }
} kUnitScale;

inline const int32_t* Recon_Scale_Of(const EncoderContext* ctx) {
    return ctx->accurate_idct ? kUnitScale.factor : ctx->setup->recon_scale;
}

// The INTRADC of an intra block, from the transform's DC entry: appended,
// and written back into block[0] at the DC's weight. Sets the pattern's starting value.
void Start_Block(int32_t dc_coefficient, int32_t* block, CodePair* list, int32_t* count, int32_t intra,
                 const int32_t* scale, int32_t* pattern) {
    if (intra == 1) {
        const int32_t dc = dc_coefficient >> 6;
        int32_t intradc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
        // Code 255 stands for the reconstruction level 1024, 8 * 128.
        if (dc == 128) intradc = 255;
        Append(list, count, static_cast<uint32_t>(intradc), 8);
        block[0] = (intradc == 255 ? 8 * 128 : 8 * intradc) * scale[0];
        *pattern = 0x101;
    } else {
        *pattern = 0;
    }
}

// Bits first..end - 1 of a 64-bit mask.
inline uint64_t Scan_Range(int32_t first, int32_t end) {
    const uint64_t below_end = end >= 64 ? ~0ull : (1ull << end) - 1;
    return below_end & ~((1ull << first) - 1);
}

}  // namespace

void Code_TCOEF_Last0(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t magnitude = Abs(level);
    if (run <= 26 && magnitude <= setup->tcoef_run_limit[run][0]) {
        Code_Entry(code, length, setup->tcoef_last0[setup->tcoef_run_limit[run][1] + magnitude - 1], level);
    } else {
        Code_Escape(code, length, kEscapeLast0, run, level);
    }
}

void Code_TCOEF_Last1(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t magnitude = Abs(level);
    // Level 1 runs 0..40 by run; then run 0 levels 2 and 3, run 1 level 2.
    if (magnitude == 1 && run <= 40) {
        Code_Entry(code, length, setup->tcoef_last1[run], level);
    } else if (run + magnitude <= 3) {
        Code_Entry(code, length, setup->tcoef_last1[39 + magnitude + 2 * run], level);
    } else {
        Code_Escape(code, length, kEscapeLast1, run, level);
    }
}

void Quantise_Block(int32_t* block, CodePair* list, int32_t* count, int32_t intra, int32_t qp,
                    int32_t* pattern, int32_t* coded, const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t recip = setup->quant_recip[qp];
    *coded = 0;

    int32_t first;
    int32_t end;
    Scan_Bounds(intra, setup, &first, &end);
    const int32_t* scale = Recon_Scale_Of(ctx);
    Start_Block(block[0], block, list, count, intra, scale, pattern);

    // One pair is held back so that the last one can be sent with LAST = 1.
    int32_t zero_run = 0;
    int32_t held_run = 0;
    int32_t held_level = 0;
    for (int32_t k = first; k < end; ++k) {
        const int32_t p = setup->zigzag[k];
        int32_t level = Quantise_Coefficient(block[p], recip);
        if (level == 0) {
            block[p] = 0;
            ++zero_run;
            continue;
        }
        if (level > kMaxLevel) level = kMaxLevel;
        if (level < -kMaxLevel) level = -kMaxLevel;
        if (held_level != 0) {
            Code_TCOEF_Last0(&list[*count].code, &list[*count].length, held_run, held_level, ctx);
            ++*count;
        }
        held_run = zero_run;
        held_level = level;
        zero_run = 0;
        *coded = 1;
        block[p] = Reconstruct_Level(level, qp) * scale[k];
        *pattern |= setup->coef_flags[k];
    }
    for (int32_t k = end; k < 64; ++k) block[setup->zigzag[k]] = 0;

    if (held_level != 0) {
        Code_TCOEF_Last1(&list[*count].code, &list[*count].length, held_run, held_level, ctx);
        ++*count;
    }
}

void Quantise_Block_Sparse(int32_t* block, CodePair* list, int32_t* count, int32_t intra, int32_t qp,
                           int32_t* pattern, int32_t* coded, const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t dc_coefficient = block[0];
    const uint64_t raster = setup->transform_kernels.quantise_levels(block, setup->quant_recip[qp], block);
    Code_Levels(block, raster, dc_coefficient, list, count, intra, qp, pattern, coded, ctx);
}

namespace {

// The scan positions (bits of the result) of the set bits of raster that
// lie in in_range; the entries of the others become 0.
inline uint64_t Scan_Mask(int32_t* block, uint64_t raster, uint64_t in_range, const EncoderSetup* setup) {
    uint64_t scan = 0;
    for (uint64_t bits = raster; bits != 0; bits &= bits - 1) {
        const int32_t p = __builtin_ctzll(bits);
        const uint64_t k_bit = 1ull << setup->scan_position[p];
        if (k_bit & in_range) {
            scan |= k_bit;
        } else {
            block[p] = 0;
        }
    }
    return scan;
}

// The TCOEF codes of the levels at the scan positions of a non-zero scan,
// each handed to put(code, length), and their reconstruction input written
// back; returns flags with the pattern bits of the levels added. The last
// level, the highest bit of the scan, is sent with LAST = 1.
template <typename Put>
inline int32_t Code_Scan(int32_t* block, uint64_t scan, int32_t first, int32_t qp, int32_t flags,
                         const EncoderContext* ctx, Put put) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t* scale = Recon_Scale_Of(ctx);
    // The reconstruction magnitude qp * (2|L| + 1), one less for even qp.
    const int32_t step = 2 * qp;
    const int32_t offset = qp - 1 + (qp & 1);
    int32_t next = first;  // scan position after the previous non-zero level
    for (;;) {
        const int32_t k = __builtin_ctzll(scan);
        const int32_t p = setup->zigzag[k];
        const int32_t level = block[p];
        const bool negative = level < 0;
        int32_t magnitude = negative ? -level : level;
        if (magnitude > kMaxLevel) magnitude = kMaxLevel;
        const int32_t reconstruction = (step * magnitude + offset) * scale[k];
        block[p] = negative ? -reconstruction : reconstruction;
        flags |= setup->coef_flags[k];
        const int32_t run = k - next;
        next = k + 1;
        scan &= scan - 1;
        const int32_t last = scan == 0 ? 1 : 0;
        uint32_t entry = magnitude < 16 ? setup->tcoef_codes[last][run][magnitude] : 0;
        uint32_t sign = negative ? 1u : 0u;
        if (entry == 0) {
            // ESCAPE, LAST, RUN and the clamped level in two's complement.
            const uint32_t level_byte = static_cast<uint32_t>(negative ? -magnitude : magnitude) & 0xFF;
            entry = (((last ? kEscapeLast1 : kEscapeLast0) + static_cast<uint32_t>(run)) * 256 + level_byte) << 5 |
                    kEscapeLength;
            sign = 0;
        }
        put((entry >> 5) | sign, static_cast<int32_t>(entry & 31));
        if (last) return flags;
    }
}

}  // namespace

// Only the non-zero levels need rewriting: the ones outside the scan range
// become 0 here, the others their reconstruction below.
void Code_Levels(int32_t* block, uint64_t raster, int32_t dc_coefficient, CodePair* list, int32_t* count,
                 int32_t intra, int32_t qp, int32_t* pattern, int32_t* coded, const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    *coded = 0;
    if (raster == 0 && intra != 1) {
        *pattern = 0;
        return;
    }
    int32_t first;
    int32_t end;
    Scan_Bounds(intra, setup, &first, &end);
    const uint64_t scan = Scan_Mask(block, raster, Scan_Range(first, end), setup);
    int32_t n = *count;
    int32_t flags;
    Start_Block(dc_coefficient, block, list, &n, intra, Recon_Scale_Of(ctx), &flags);
    if (scan == 0) {
        *count = n;
        *pattern = flags;
        return;
    }
    *pattern = Code_Scan(block, scan, first, qp, flags, ctx, [&](uint32_t code, int32_t length) {
        list[n].code = code;
        list[n].length = static_cast<uint32_t>(length);
        ++n;
    });
    *count = n;
    *coded = 1;
}

uint64_t Inter_Scan_Mask(int32_t* block, uint64_t raster, const EncoderContext* ctx) {
    return Scan_Mask(block, raster, Scan_Range(0, ctx->setup->coefficient_limit), ctx->setup);
}

int32_t Code_Inter_Levels(int32_t* block, uint64_t scan, int32_t qp, const EncoderContext* ctx, CodeSink* sink) {
    return Code_Scan(block, scan, 0, qp, 0, ctx,
                     [sink](uint32_t code, int32_t length) { Put_Unchecked(sink, code, length); });
}
