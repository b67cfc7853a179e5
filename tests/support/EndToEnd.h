// Encodes frames through the public functions, keeping the encoder's own
// reconstruction of every picture, for comparison with FFmpeg's decoding.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/vxh263enc.h"

struct EncodedRun {
    std::vector<uint8_t> stream;                    // all pictures back to back
    std::vector<int32_t> picture_bytes;             // per coded picture
    std::vector<std::vector<uint8_t>> recon;        // per coded picture, packed yuv420p at the internal size
    std::vector<std::vector<uint8_t>> coded_input;  // the input frame of each coded picture
    std::vector<std::string> text;                  // text buffer of each call, then the close text
    std::vector<H263PictureInfo> info;              // per coded picture
    std::vector<size_t> frame_index;                // per coded picture: index of its input frame
    int32_t width = 0, height = 0;                  // internal picture size
};

// Codes `frames` (input frames of the format's input size). With follow_pace
// the source frames that the encoder reports as dropped are left out, as a
// caller following its pace does. The encoder is closed at the end.
// `before` runs before each frame call, with the number of the picture
// about to be coded and the index of its input frame.
using BeforeFrame = std::function<void(H263Handle handle, size_t picture, size_t frame)>;
EncodedRun Encode_Run(EncoderParams params, const std::vector<std::vector<uint8_t>>& frames,
                      bool follow_pace = true, const BeforeFrame& before = nullptr);

struct DecodeCheck {
    bool decoded = false;
    std::string log;
    size_t frames = 0;
    double min_recon_psnr = 1e9;   // decoded against the encoder's reconstruction, worst plane
    size_t recon_mismatches = 0;   // samples where the decoded pictures and the reconstruction differ
    int32_t recon_peak = 0;        // the largest of those differences
    double mean_source_psnr[3] = {0, 0, 0};  // decoded against the source, per plane
};

// Decodes the run's stream with FFmpeg (pictures of the 176 x 128 format
// re-wrapped first, support/Rewrap.h, unless they carry the version 2
// header already) and compares every decoded picture
// with the reconstruction and the source.
// With `strict`, FFmpeg checks everything it can and logs warnings as well.
DecodeCheck Check_Decode(const EncodedRun& run, bool strict = false);

// Input frames of a clip for a source format: foreman scaled to sub-QCIF,
// as it is for QCIF and CIF, cropped to 176 x 120 for format 3.
std::vector<std::vector<uint8_t>> Clip_For_Format(int32_t format, int32_t max_frames);

// A start code found on a byte boundary of a picture: the picture start
// code (GN 0) or a GOB header.
struct StartCode {
    size_t byte;  // offset in the picture
    uint32_t gn, gfid, gquant;
};
// Every byte-aligned 17-bit start code of one picture, in stream order.
std::vector<StartCode> Find_Start_Codes(const uint8_t* picture, size_t bytes);
