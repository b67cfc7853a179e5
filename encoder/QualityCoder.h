// Picture coding with the quality decisions: rate-distortion choices of
// macroblock type, levels and coded blocks, and the picture's bit limit
// held by coding it again at a coarser quantiser.
#pragma once
#include <cstdint>

#include "motion/MotionVectorField.h"

struct EncoderContext;

// What an inter picture changes besides the bitstream and the
// reconstruction, kept so that a picture can be coded again from the start.
struct QualitySnapshot {
    int32_t refresh_count[18][22];
    // Record 0 of each macroblock: the quality decisions write no other
    // (they never choose four vectors).
    MotionRecord macroblock[18][22];
    int32_t sad_sum;
    int32_t sad_count;
    int32_t skipped_mbs;
    int32_t zero_mv_uncoded_mbs;
    int32_t intra_mbs;
};

// H.263's largest coded picture of the format, in bits: 64 kbit (of 1024
// bits) up to QCIF, 256 kbit for CIF.
int32_t Quality_Picture_Bit_Limit(const EncoderContext* ctx);

// Codes the intra picture at PQUANT, or at the finest coarser quantiser
// that keeps it within the bit limit (PQUANT then holds that quantiser).
// Leaves the picture staged, not flushed.
void Code_Intra_Picture_Quality(EncoderContext* ctx);
// The same for an inter picture; ends with the flush of the picture.
void Code_Inter_Picture_Quality(EncoderContext* ctx);
