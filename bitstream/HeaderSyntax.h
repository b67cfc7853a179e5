// Picture header and macroblock headers of intra and inter pictures.
#pragma once
#include <cstdint>

#include "base/MacroblockTypes.h"
#include "bitstream/BitWriter.h"
#include "bitstream/CodeTables.h"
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

// The codes Write_Inter_MB_Header writes, each handed to put(code, length)
// (1 to 13 bits, code in the low bits), the layout marked alike: for a
// coder that writes the header and the blocks after it in one run.
template <typename Put>
inline void Put_Inter_MB_Header(Put put, PictureLayout* layout, int32_t index, const MacroblockHeader& header) {
    const int32_t type = header.type;
    const int32_t cbpc = header.cbpc;
    const int32_t cbpy = header.cbpy;
    const bool known = type >= MB_INTER && type <= MB_INTRA_Q;
    const bool predicted = type == MB_INTER || type == MB_INTER_Q || type == MB_INTER4V;
    const bool not_coded = predicted && cbpc == 0 && cbpy == 0 && header.zero_vector;
    put(not_coded ? 1u : 0u, 1);  // COD
    if (not_coded) return;
    if (known) put(kMcbpcInter[type * 4 + cbpc].code, kMcbpcInter[type * 4 + cbpc].length);
    // Inter macroblocks code the flags inverted.
    const VlcEntry& flags = kCbpy[predicted ? 15 - cbpy : cbpy];
    put(flags.code, flags.length);
    // DQUANT follows CBPY for the +Q types only. A change outside -2..2 has
    // no 2-bit code and is not written.
    if (known && kHasDquant[type] && header.dquant >= -2 && header.dquant <= 2)
        put(static_cast<uint32_t>(kDquantCode[header.dquant + 2]), 2);
    if (predicted && header.vector_count == 4)
        Mark_Vector_Predictor(layout, index, header.predictor[0][0], header.predictor[0][1], header.predictor[2][0],
                              header.predictor[2][1]);
    else if (predicted && header.vector_count > 0)
        Mark_Vector_Predictor(layout, index, header.predictor[0][0], header.predictor[0][1]);
    // Each component's difference in half pixels, folded into the 64 MVD
    // codes (d and d +- 64 share a code; decoders wrap the sum back).
    for (int32_t k = 0; k < header.vector_count; k++) {
        for (int32_t c = 0; c < 2; c++) {
            const VlcEntry& mvd = kMvd[static_cast<uint32_t>(header.vector[k][c] - header.predictor[k][c] + 32) & 63u];
            put(mvd.code, mvd.length);
        }
    }
}
