// Per-macroblock motion records and the median vector predictor.
#pragma once
#include <cstdint>

struct EncoderContext;

// Macroblock types as numbered by H.263; only 0, 2 and 3 are stored.
enum : int32_t { MB_INTER = 0, MB_INTER_Q = 1, MB_INTER4V = 2, MB_INTRA = 3, MB_INTRA_Q = 4 };

// Vectors are an integer pixel part plus a half-pixel step of -1, 0 or +1.
struct MotionRecord {
    int32_t mv_x;
    int32_t mv_y;
    int32_t half_x;
    int32_t half_y;
    int32_t pred_x;  // median predictor, half-pixel units
    int32_t pred_y;
    int32_t sad;
    int32_t Mtype;   // record 0 only
};

// Record 0 covers the macroblock, records 1 to 4 its four 8x8 luma blocks.
struct MacroblockInfo {
    MotionRecord record[5];
};

// Median predictor of `block` (0 to 4) of macroblock (mb_x, mb_y), in
// half-pixel units; stored in the record and returned through px, py.
int32_t Predict_Motion_Vector(EncoderContext* ctx, int32_t block, int32_t* px, int32_t* py);
// The same for the macroblock vector (block 0), stored in record 0 only.
void Predict_Macroblock_Vector(EncoderContext* ctx);
