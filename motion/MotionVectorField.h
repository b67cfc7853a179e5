// Per-macroblock motion records and the median vector predictor.
#pragma once
#include <cstdint>

#include "base/MacroblockTypes.h"

// Vectors are an integer pixel part plus a half-pixel step of -1, 0 or +1.
struct MotionRecord {
    int32_t mv_x;
    int32_t mv_y;
    int32_t half_x;
    int32_t half_y;
    int32_t pred_x;  // median predictor, half-pixel units
    int32_t pred_y;
    int32_t sad;
    int32_t Mtype;  // record 0 only
};

// Record 0 covers the macroblock, records 1 to 4 its four 8x8 luma blocks.
struct MacroblockInfo {
    MotionRecord record[5];
};

// The motion records of every macroblock of the picture being coded (and,
// where not yet overwritten, of the one before), sized for CIF.
constexpr int32_t kMaxMbRows = 18;
constexpr int32_t kMaxMbCols = 22;
struct MotionField {
    MacroblockInfo mb_info[kMaxMbRows][kMaxMbCols];
};

// A macroblock of a picture mb_cols macroblocks wide; the candidates above
// it count as outside the picture when its row starts after a GOB header.
struct FieldPosition {
    int32_t mb_x;
    int32_t mb_y;
    int32_t mb_cols;
    bool after_gob_header;
};

// Median predictor of `block` (0 to 4) of the macroblock at `at`, in
// half-pixel units; stored in the record and returned through px, py.
int32_t Predict_Motion_Vector(MotionField* field, FieldPosition at, int32_t block, int32_t* px, int32_t* py);
// The same for the macroblock vector (block 0), stored in record 0 only.
void Predict_Macroblock_Vector(MotionField* field, FieldPosition at);
