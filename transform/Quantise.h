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
// The codes, pattern and reconstruction input of a block that holds its
// levels, zero wherever bit p of raster is clear; only the entries of the
// set bits are read and rewritten. dc_coefficient, the transform's entry 0,
// is read for intra blocks only.
void Code_Levels(int32_t* block, uint64_t raster, int32_t dc_coefficient, CodePair* list, int32_t* count,
                 int32_t intra, int32_t qp, int32_t* pattern, int32_t* coded, const EncoderContext* ctx);
// An inter block's levels in two steps, for a macroblock whose header goes
// out between them: the scan positions of raster's levels that are coded
// (zeroing the others' entries), then, for a non-zero scan, their codes
// into the sink and the reconstruction input; returns the pattern. Both
// together do what Code_Levels does for an inter block.
uint64_t Inter_Scan_Mask(int32_t* block, uint64_t raster, const EncoderContext* ctx);
int32_t Code_Inter_Levels(int32_t* block, uint64_t scan, int32_t qp, const EncoderContext* ctx, CodeSink* sink);
void Code_TCOEF_Last0(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx);
void Code_TCOEF_Last1(uint32_t* code, uint32_t* length, int32_t run, int32_t level, const EncoderContext* ctx);
