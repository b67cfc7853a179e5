// Picture header and macroblock headers of intra and inter pictures.
#pragma once
#include <cstdint>

#include "bitstream/BitWriter.h"
#include "bitstream/RtpPacketiser.h"

// PTYPE bits beyond the source format.
constexpr int32_t kPtypeInter = 0x0010;
constexpr int32_t kPtypeUnrestrictedMv = 0x0008;
constexpr int32_t kPtypeAdvancedPrediction = 0x0002;

// The picture layer fields of one picture.
struct PictureHeader {
    int32_t tr;
    int32_t ptype;  // the 13 PTYPE bits
    int32_t pquant;
    int32_t plus_header;  // 1: the version 2 header of the 176 x 128 format
    int32_t width;        // of the picture, for the version 2 header
    int32_t height;
};

// The fields of one macroblock header. Vectors arrive as values in
// half-pixel units, with the predictors their differences are coded against.
struct MacroblockHeader {
    int32_t type;  // MB_INTER .. MB_INTRA_Q
    int32_t cbpc;
    int32_t cbpy;  // as coded for intra macroblocks; inverted here for predicted ones
    int32_t dquant;
    bool zero_vector;      // the macroblock vector is (0, 0): a predicted one without blocks is not coded
    int32_t vector_count;  // 1 (INTER, INTER+Q) or 4 (INTER4V); 0 otherwise
    int32_t vector[4][2];
    int32_t predictor[4][2];
};

// The baseline picture header, or the version 2 header of the 176 x 128
// format.
void Write_Picture_Header(BitWriter* writer, const PictureHeader& header);
// A GOB header: stuffing to the next byte boundary, GBSC, GN, GFID, GQUANT
// (no GSBI: CPM is 0), its start marked in the layout. At most
// kMaxGobHeaderBits bits, all counted.
void Write_Gob_Header(BitWriter* writer, PictureLayout* layout, int32_t gob_number, int32_t gfid, int32_t gquant);
constexpr int32_t kMaxGobHeaderBits = 7 + 17 + 5 + 2 + 5;
int32_t Write_Intra_MB_Header(BitWriter* writer, const MacroblockHeader& header);
// COD, then for a coded macroblock its header with the vector differences;
// the first vector's predictor, and block 3's of four vectors, are marked in
// the layout for macroblock `index`.
int32_t Write_Inter_MB_Header(BitWriter* writer, PictureLayout* layout, int32_t index, const MacroblockHeader& header);
