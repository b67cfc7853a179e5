// Quantisation, run-level coding into the macroblock's code list, and the
// weighted reconstruction input written back for the inverse DCT.
#pragma once
#include <cstdint>

#include "bitstream/BitWriter.h"

struct EncoderContext;

// intra: exactly 1 means intra. pattern: bit 8 + r for coefficient row r,
// bit c for column c. coded: 1 when at least one TCOEF pair was appended.
void Quantise_Block(int32_t* block, CodePair* list, int32_t* count, int32_t intra, int32_t qp,
                    int32_t* pattern, int32_t* coded, const EncoderContext* ctx);
void Code_TCOEF_Last0(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx);
void Code_TCOEF_Last1(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx);
