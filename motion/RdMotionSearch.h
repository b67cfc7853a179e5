// Motion search that weighs the bits of the vector difference against the
// matching error: the predictor and the neighbours' vectors as starting
// candidates, a small diamond descent, and half-pixel steps judged the same
// way.
#pragma once
#include <cstdint>

struct EncoderContext;
struct MacroblockPrediction;

// Searches macroblock (mb_x, mb_y): writes the vector, its predictor and
// its SAD into record 0, and, for a vector with a half-pixel part, the luma
// prediction into the four luma blocks of prediction. lambda is the cost of
// one vector bit in SAD units times 16.
void Rd_Estimate_Motion(EncoderContext* ctx, int32_t lambda, MacroblockPrediction* prediction);
