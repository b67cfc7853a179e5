// INTER / INTER4V / INTRA decision of a searched macroblock.
#pragma once
#include <cstdint>

struct EncoderContext;

// source: top-left luma sample of the macroblock in currentSource.
int32_t Decide_MB_Mode(EncoderContext* ctx, const uint8_t* source);
