// RTP payloads of one coded picture, payload headers included: RFC 4629
// (H263-1998 and H263-2000) and RFC 2190 (H263, payload type 34). The
// picture coders leave a mark where every macroblock and GOB header starts;
// the packetiser reads those marks and the picture's own header bits.
#pragma once
#include <cstdint>

#include "bitstream/BitWriter.h"

constexpr int32_t kRtpFormat4629 = 4629;
constexpr int32_t kRtpFormat2190 = 2190;
// The least payload size: a payload header and one byte of picture data;
// for RFC 2190 the picture header as well, which mode B cannot begin in.
constexpr int32_t kRtpMinPayload4629 = 3;
constexpr int32_t kRtpMinPayload2190 = 11;
// Nothing larger travels in one UDP datagram.
constexpr int32_t kRtpMaxPayload = 65535;

constexpr int32_t kLayoutMaxMbs = 396;  // CIF, the largest format
constexpr int32_t kLayoutMaxGobs = 18;
constexpr uint32_t kNoGobHeader = 0xFFFFFFFFu;
constexpr int32_t kLayoutMaxBytes = 160000;  // the CIF output bound

// Where a macroblock starts and what an RFC 2190 mode B header says of it.
struct MacroblockMark {
    uint32_t bit;   // first bit of the macroblock, counted from the picture start code
    uint8_t quant;  // quantiser in force for it
    int8_t pred_x;  // predictor of its first vector, half pixels; 0 when it codes no vector
    int8_t pred_y;
    int8_t pred3_x;  // with four vectors, the predictor of the third (lower-left block); else 0
    int8_t pred3_y;
};

// The macroblock and GOB layout of the last coded picture. One GOB is one
// macroblock row in every format of this encoder.
struct PictureLayout {
    MacroblockMark mb[kLayoutMaxMbs];  // raster order
    uint32_t gob_bit[kLayoutMaxGobs];  // first bit of each GOB header, kNoGobHeader where none
    int32_t mb_cols;
    int32_t mb_rows;
    int32_t source_code;    // source format bits of PTYPE: 1 sub-QCIF, 2 QCIF, 3 CIF, 6 176x128
    int32_t max_bytes;      // output bound of the format
    int32_t picture_bytes;  // bytes of the picture the marks describe; 0 before the first
};

// Bit position of the writer within the picture: bytes already delivered,
// complete staging bytes, then the bits of the byte being filled.
inline uint32_t Bit_Position(const BitWriter& w) {
    return 8u * static_cast<uint32_t>(w.output_bytes + w.byte_pos) + static_cast<uint32_t>(8 - w.bits_free);
}

// A macroblock starts at the writer's position; the first one of a
// picture clears the GOB header marks of the one before.
inline void Mark_Macroblock(PictureLayout* layout, const BitWriter& w, int32_t index, int32_t quant) {
    if (index == 0)
        for (uint32_t& g : layout->gob_bit) g = kNoGobHeader;
    layout->mb[index] = MacroblockMark{Bit_Position(w), static_cast<uint8_t>(quant), 0, 0, 0, 0};
}

// The predictor of the first vector a macroblock codes, in half pixels, and
// of its third with four vectors.
inline void Mark_Vector_Predictor(PictureLayout* layout, int32_t index, int32_t pred_x, int32_t pred_y,
                                  int32_t pred3_x = 0, int32_t pred3_y = 0) {
    layout->mb[index].pred_x = static_cast<int8_t>(pred_x);
    layout->mb[index].pred_y = static_cast<int8_t>(pred_y);
    layout->mb[index].pred3_x = static_cast<int8_t>(pred3_x);
    layout->mb[index].pred3_y = static_cast<int8_t>(pred3_y);
}

// A GOB header starts at the writer's position (after the stuffing that
// aligns it).
inline void Mark_Gob_Header(PictureLayout* layout, const BitWriter& w, int32_t gob) {
    if (gob > 0 && gob < kLayoutMaxGobs) layout->gob_bit[gob] = Bit_Position(w);
}

// The caller's buffers: payloads go back to back into data, and the size
// of each into sizes.
struct RtpPayloads {
    uint8_t* data;
    int32_t capacity;
    int32_t* sizes;
    int32_t max_packets;
};

// Splits picture (size bytes, the picture layout describes) into payloads of
// at most max_payload bytes. Returns the number of payloads, or -1 when the
// picture does not match the layout, a size is out of range or the buffers
// are too small; nothing is read or written outside the given buffers.
int32_t Packetise_Rtp(const PictureLayout& layout, int32_t format, const uint8_t* picture, int32_t size,
                      int32_t max_payload, const RtpPayloads& out);

// The most payloads any picture of the layout's format gives, and the most
// bytes they take (through max_bytes); -1 for an unknown format or a
// payload size out of range.
int32_t Rtp_Packet_Bound(const PictureLayout& layout, int32_t format, int32_t max_payload, int32_t* max_bytes);
