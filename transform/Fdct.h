// Integer 8x8 forward DCT at 8 times the orthonormal scale: rows first,
// then columns; coefficient entry 8v + u is vertical frequency v.
#pragma once
#include <cstdint>

void Fdct_Block(const uint8_t* origin, int32_t* coef, int32_t stride);
// prediction: 64 bytes, 8 per row.
void Fdct_Diff_Block(const uint8_t* origin, const uint8_t* prediction, int32_t* coef, int32_t stride);
