// INTER / INTER4V / INTRA decision of a searched macroblock.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"

// The type of a macroblock from its five motion records (the matching
// errors of the search) and, unless the error is small enough to decide
// without it, the activity of its source luma (top-left sample `source`).
// Counts a decision taken without the activity in *nomode_savings.
int32_t Decide_MB_Mode(const MotionRecord rec[5], const uint8_t* source, int32_t stride, Activity16x16Fn activity,
                       int32_t advanced_prediction, int32_t* nomode_savings);
