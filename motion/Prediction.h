// Motion-compensated prediction of one macroblock from the reference.
#pragma once
#include <cstdint>

struct EncoderContext;

// Six 8x8 blocks of 8-byte rows: Y0 Y1 Y2 Y3 (upper-left, upper-right,
// lower-left, lower-right), U, V.
struct MacroblockPrediction {
    uint8_t block[6][64];
};

void Predict_Luma(EncoderContext* ctx, MacroblockPrediction* prediction);
void Predict_Chroma(EncoderContext* ctx, MacroblockPrediction* prediction);
// hx, hy: 0 or 1, not both 0. Writes 8 rows of 8 samples per plane.
void Average_Chroma_Half_Pel(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                             uint8_t* v_out, int32_t chroma_stride, int32_t out_stride);
