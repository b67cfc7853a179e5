// The two records of one encoder, their creation and release. The context
// holds the records each subsystem owns (rate control, motion field and
// search state, bit writer, picture geometry, run statistics) and the
// picture state of the frame driver; the setup holds what creation fixes.
#pragma once
#include <cstdint>

#include "bitstream/BitWriter.h"
#include "bitstream/RtpPacketiser.h"
#include "encoder/FrameStore.h"
#include "encoder/QualityCoder.h"
#include "encoder/Statistics.h"
#include "include/vxh263enc.h"
#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/MotionVectorField.h"
#include "ratecontrol/RateControl.h"
#include "transform/TransformKernels.h"

// The macroblock offset tables are sized for CIF with room to spare.
constexpr int32_t kOffsetRows = 20;
constexpr int32_t kOffsetCols = 24;

struct EncoderSetup {
    int32_t chroma_switch;
    int32_t source_format;
    int32_t max_output_bytes;
    int32_t coefficient_limit;
    int32_t first_frame_pending;

    // Pixel kernels chosen at creation for this CPU; written again only by
    // Limit_Cpu_Flags, before the first frame.
    MotionKernels motion_kernels;
    TransformKernels transform_kernels;
};

struct EncoderContext {
    int32_t stats_text;
    int32_t psnr_enabled;
    int32_t key_frame_interval;
    int32_t refresh_period;
    int32_t advanced_prediction;
    int32_t overlap_picture;    // the inter picture being coded uses advanced prediction
    int32_t overlap_cost_hint;  // of the last inter picture: bits a twentieth of which
                                // advanced prediction is reckoned to save, less
                                // what its headers for the uncoded ones cost
    int32_t unrestricted_mv;
    int32_t chroma_coding;

    // Picture layer of the picture being coded.
    int32_t tr;
    int32_t ptype;
    int32_t pquant;
    int32_t block_quant;
    int32_t dquant_change;

    int32_t refresh_count[kMaxMbRows][kMaxMbCols];

    PictureGeometry geometry;

    int32_t picture_count;
    int32_t pingPong;
    FrameStore sourcePictures[2];
    FrameStore reconPictures[2];
    FrameStore* currentSource;
    FrameStore* currentRecon;
    FrameStore* reference;
    int32_t lumaMbOffset[kOffsetRows][kOffsetCols];
    int32_t chromaMbOffset[kOffsetRows][kOffsetCols];

    int32_t frame_bytes;        // internal: W * H * 3 / 2
    int32_t input_frame_bytes;  // what H263GetFrameSize returns
    uint8_t* inputCopy;

    EncoderParams* params;  // the caller's block, written at close only

    int32_t mb_x;
    int32_t mb_y;
    MotionSearchState search;
    MotionField motion;

    RateControl rc;
    RunStatistics stats;

    BitWriter writer;
    // Where the macroblocks of the last picture start, for the packetiser.
    PictureLayout picture_layout;

    EncoderSetup* setup;

    int32_t frames_dropped;

    // Extensions set through H263SetOption. The three requests may be
    // written by any thread while a picture is coded: they are touched only
    // through the atomic helpers below, and taken once per picture.
    int32_t force_intra_request;  // 1: code the next picture intra
    int32_t gob_request;          // GOB header spacing from the next picture on, 0: none
    int32_t bit_rate_request;     // kbit/s to take at the next picture, 0: none pending
    // Fixed before the first frame.
    int32_t plus_header;               // version 2 picture header (format 3)
    int32_t tr_clock;                  // TR in 1001/30000 s from the frame number and frame_rate
    int32_t accurate_idct;             // reconstruction with an accurate inverse transform
    int32_t quality_mode;              // decisions aimed at quality per bit
    QualitySnapshot quality_snapshot;  // an inter picture's state before its first attempt

    // Picture state of the extensions.
    int32_t cadence_start;         // picture_count of the intra picture the key-frame cadence counts from
    int32_t gob_spacing;           // GOB header spacing in force for the picture being coded
    int32_t gob_header_row;        // 1 while the macroblock row being coded began with a GOB header
    int32_t gfid;                  // GFID of the picture being coded
    int32_t gfid_ptype;            // PTYPE of the last picture that carried GOB headers, -1: none yet
    H263PictureInfo picture_info;  // the last coded picture
};

// Atomic access to the option requests, shared between the caller's
// threads and the encoding thread.
inline void Store_Request(int32_t* request, int32_t value) { __atomic_store_n(request, value, __ATOMIC_RELEASE); }
inline int32_t Load_Request(const int32_t* request) { return __atomic_load_n(request, __ATOMIC_ACQUIRE); }
inline int32_t Take_Request(int32_t* request) { return __atomic_exchange_n(request, 0, __ATOMIC_ACQ_REL); }

// Creation: returns the new context, or nullptr (nothing left allocated)
// when a parameter is out of range or memory runs out.
EncoderContext* Create_Encoder_Context(EncoderParams* params);
// 0 when every parameter is within the encoder's limits; otherwise 1 and,
// when reason is not null and size > 0, one line naming the first field out
// of range and its allowed range (cut to size - 1 characters, terminated).
int32_t Check_Encoder_Params(const EncoderParams* params, char* reason = nullptr, int32_t size = 0);
// Allowed range of bit_rate_kbps for a rate-control mode, input frame rate
// and frame step; creation and H263SetOption both test against it.
void Bit_Rate_Limits(int32_t rc_mode, int32_t frame_rate, int32_t frame_inc, int32_t* low, int32_t* high);
EncoderSetup* Build_Encoder_Setup(const EncoderParams* params);
int32_t Alloc_Picture_Buffers(EncoderContext* ctx);
// The macroblock offset tables from the geometry's strides.
void Set_Macroblock_Offsets(EncoderContext* ctx);
void Free_Encoder_Setup(EncoderSetup* setup);
void Free_Encoder_Context(EncoderContext* ctx);
// Tests only: the kernel tables of a new encoder chosen again as if the CPU
// had only the flags in `allowed` of those it has, so that the same streams
// can be checked at every instruction-set level. Never exported.
void Limit_Cpu_Flags(EncoderContext* ctx, uint32_t allowed);

// Geometry of source formats 0 to 3.
struct FormatGeometry {
    int32_t width;
    int32_t height;
    int32_t input_frame_bytes;
    int32_t max_output_bytes;
    int32_t picture_bit_limit;  // per-picture bit limit of inter pictures
    int32_t ptype_intra;
};
extern const FormatGeometry kFormats[4];
