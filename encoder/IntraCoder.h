// Intra picture coding.
#pragma once
#include <cstdint>

struct EncoderContext;

int32_t h263Enc_Encode_Intra(EncoderContext* ctx);
