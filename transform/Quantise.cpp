// Quantisation of one transformed block, its INTRADC/TCOEF codes, and the
// weighted reconstruction input written back for the inverse DCT.
#include "transform/Quantise.h"

#include "api/EncoderContext.h"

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
    if (intra == 1) {
        const int32_t dc = block[0] >> 6;
        int32_t intradc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
        // Code 255 stands for the reconstruction level 1024, 8 * 128.
        if (dc == 128) intradc = 255;
        Append(list, count, static_cast<uint32_t>(intradc), 8);
        block[0] = intradc == 255 ? 8192 * 128 : 8192 * intradc;
        *pattern = 0x101;
        first = 1;
        end = 63;
    } else {
        *pattern = 0;
        first = 0;
        end = setup->coefficient_limit;
    }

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
        block[p] = Reconstruct_Level(level, qp) * setup->recon_scale[k];
        *pattern |= setup->coef_flags[k];
    }
    for (int32_t k = end; k < 64; ++k) block[setup->zigzag[k]] = 0;

    if (held_level != 0) {
        Code_TCOEF_Last1(&list[*count].code, &list[*count].length, held_run, held_level, ctx);
        ++*count;
    }
}
