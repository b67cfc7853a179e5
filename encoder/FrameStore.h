// Bordered YUV 4:2:0 pictures, the input copy and the ping-pong roles.
#pragma once
#include <cstdint>

struct EncoderContext;

constexpr int32_t kLumaBorder = 16;
constexpr int32_t kChromaBorder = 8;
// With vectors that may leave the picture (unrestricted vectors, advanced
// prediction): 31.5 pixels beyond a block at the edge plus the interpolation
// and the widest kernel loads; chroma half of it.
constexpr int32_t kWideLumaBorder = 48;
constexpr int32_t kWideChromaBorder = 24;

// One bordered picture: three picture-area origins, then the three bordered
// plane starts (yBlock is also the start of the heap block).
struct FrameStore {
    uint8_t* yPlane;
    uint8_t* uPlane;
    uint8_t* vPlane;
    uint8_t* yBlock;
    uint8_t* uBlock;
    uint8_t* vBlock;
};

// Geometry of the pictures of one encoder.
struct PictureGeometry {
    int32_t width;
    int32_t height;
    int32_t luma_stride;    // width + 2 luma_border
    int32_t chroma_stride;  // width / 2 + 2 chroma_border
    int32_t luma_border;    // kLumaBorder, or kWideLumaBorder
    int32_t chroma_border;  // luma_border / 2
    int32_t chroma_width;
    int32_t chroma_height;
    int32_t mb_cols;
    int32_t mb_rows;
};

// The packed layout: the rows of each plane at the picture width, as the
// caller's frame has them, with spare rows above and below (and a few bytes
// more before and after each plane) for the reads just outside the picture
// that the search and prediction make for results they set aside. Only the
// default coding, which never uses a sample outside the picture, takes it.
constexpr int32_t kPackedLumaRows = 16;
constexpr int32_t kPackedChromaRows = 8;
constexpr int32_t kPackedSlack = 32;

// Bytes of one bordered picture: three bordered planes and 32 spare bytes.
int32_t Bordered_Picture_Bytes(int32_t width, int32_t height, int32_t luma_border = kLumaBorder);
// Points the six fields of `picture` into the block starting at `block`.
void Bind_Frame_Store(FrameStore* picture, uint8_t* block, int32_t width, int32_t height,
                      int32_t luma_border = kLumaBorder);

// Bytes of one picture in the packed layout; never more than the bordered one's.
int32_t Packed_Picture_Bytes(int32_t width, int32_t height);
// Points the six fields of `picture` into `block` in the packed layout.
void Bind_Packed_Frame_Store(FrameStore* picture, uint8_t* block, int32_t width, int32_t height);
// Rebinds the four pictures in the blocks they have, and the geometry and
// the macroblock offsets, to the packed layout. Before the first frame only.
void Adopt_Packed_Layout(EncoderContext* ctx);

// The caller's frame into the current source picture (in the packed layout
// one copy a plane): the rows a 176 x 120 input lacks come from the input
// copy, which keeps its creation values; nothing else of the copy is read
// or written. Copied rather than read in place: the copy's sequential pass
// brings a frame that is not in the cache in far faster than the coding's
// reads, macroblock by macroblock, would.
int32_t Fill_Current_Frame_From(EncoderContext* ctx, const uint8_t* input);
int32_t Pad_Reference_Frame(EncoderContext* ctx);
void Extend_Borders(const FrameStore* picture, const PictureGeometry* geometry);
// The previous reconstruction becomes the reference; the other pair is selected.
void Swap_Pictures(EncoderContext* ctx);
