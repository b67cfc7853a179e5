// Picture header and macroblock headers of intra and inter pictures.
#pragma once
#include <cstdint>

struct EncoderContext;

// PTYPE bits beyond the source format.
constexpr int32_t kPtypeInter = 0x0010;
constexpr int32_t kPtypeUnrestrictedMv = 0x0008;
constexpr int32_t kPtypeAdvancedPrediction = 0x0002;

// The baseline picture header, or with the plus_header option the version 2
// header of the 176 x 128 format.
void Write_Picture_Header(EncoderContext* ctx);
// A GOB header: stuffing to the next byte boundary, GBSC, GN, GFID, GQUANT
// (no GSBI: CPM is 0). At most kMaxGobHeaderBits bits, all counted.
void Write_Gob_Header(EncoderContext* ctx, int32_t gob_number, int32_t gfid, int32_t gquant);
constexpr int32_t kMaxGobHeaderBits = 7 + 17 + 5 + 2 + 5;
int32_t Write_Intra_MB_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy);
// A predicted macroblock's vector is coded against the predictor already
// stored in its record 0, as the motion search leaves it.
int32_t Write_Inter_MB_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy);
