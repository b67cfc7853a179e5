// The frame driver: one call of H263EncodeFrame.
#pragma once
#include <cstdint>

struct EncoderContext;

void NewEncoderFirstFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text, EncoderContext* ctx);
void NewEncoderNextFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text, EncoderContext* ctx);
