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

// A vector in half-pixel units.
struct HalfPelVector {
    int32_t x;
    int32_t y;
};

inline HalfPelVector Half_Pel_Vector(const MotionRecord& r) { return {2 * r.mv_x + r.half_x, 2 * r.mv_y + r.half_y}; }

// A neighbour contributes its block vector only when it was coded INTER4V;
// otherwise its macroblock vector, which is zero for intra and skipped ones.
inline HalfPelVector Lent_Vector(const MacroblockInfo& mb, int32_t record) {
    return Half_Pel_Vector(mb.record[mb.record[0].Mtype == MB_INTER4V ? record : 0]);
}

// The middle one of three: the larger of the pair's minimum and of the pair's
// maximum clipped to the third. By value, so that the compiler selects rather
// than branches: the vectors compared are data.
inline int32_t Median_Of_Three(int32_t a, int32_t b, int32_t c) {
    const int32_t low = b < a ? b : a;
    const int32_t high = a < b ? b : a;
    const int32_t clipped = c < high ? c : high;
    return low < clipped ? clipped : low;
}

// Median predictor of `block` (0 to 4) of the macroblock at `at`, in
// half-pixel units; stored in the record and returned through px, py.
int32_t Predict_Motion_Vector(MotionField* field, FieldPosition at, int32_t block, int32_t* px, int32_t* py);
// The median of the left, above and above-right neighbours' vectors (those
// outside the picture, above a GOB header too, are never read): the
// predictor of the macroblock vector and of its upper-left block alike.
inline HalfPelVector Upper_Left_Predictor(const MotionField* field, FieldPosition at) {
    const int32_t x = at.mb_x;
    const int32_t y = at.mb_y;
    const HalfPelVector mv1 = x == 0 ? HalfPelVector{0, 0} : Lent_Vector(field->mb_info[y][x - 1], 2);
    HalfPelVector mv2 = mv1;
    HalfPelVector mv3 = mv1;
    if (y != 0 && !at.after_gob_header) {
        mv2 = Lent_Vector(field->mb_info[y - 1][x], 3);
        mv3 = x + 1 >= at.mb_cols ? HalfPelVector{0, 0} : Lent_Vector(field->mb_info[y - 1][x + 1], 3);
    }
    return {Median_Of_Three(mv1.x, mv2.x, mv3.x), Median_Of_Three(mv1.y, mv2.y, mv3.y)};
}

// The same for the macroblock vector (block 0), stored in record 0 only.
// Inline: the motion search takes it for every coded macroblock, and a call
// costs about as much as its few loads and selects.
inline void Predict_Macroblock_Vector(MotionField* field, FieldPosition at) {
    const HalfPelVector p = Upper_Left_Predictor(field, at);
    MotionRecord& target = field->mb_info[at.mb_y][at.mb_x].record[0];
    target.pred_x = p.x;
    target.pred_y = p.y;
}
