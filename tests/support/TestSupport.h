// Helpers shared by the tests: parameter blocks, encoder contexts made
// through the normal creation path, clips, FFmpeg decoding and PSNR.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/EncoderContext.h"
#include "include/vxh263enc.h"

// The values the Java bridge passes, with the given source format.
EncoderParams Default_Params(int32_t format);

struct ContextDeleter {
    void operator()(EncoderContext* ctx) const;
};
using ContextPtr = std::unique_ptr<EncoderContext, ContextDeleter>;
// A context created exactly as H263InitEncoder creates one (no handle).
ContextPtr Make_Context(EncoderParams* params);

// The flag sets of the instruction-set levels above the plain one that
// this CPU has, lowest first.
std::vector<uint32_t> Fast_Cpu_Levels();

// Path of a file in tests/data.
std::string Test_Data_Path(const std::string& name);
// Frames of a raw yuv420p clip, each width * height * 3 / 2 bytes.
std::vector<std::vector<uint8_t>> Read_Yuv_Frames(const std::string& path, int32_t width, int32_t height,
                                                  int32_t max_frames);
// The frame scaled by nearest sample to another size (plane by plane).
std::vector<uint8_t> Scale_Frame(const std::vector<uint8_t>& frame, int32_t width, int32_t height,
                                 int32_t new_width, int32_t new_height);
// The top new_height rows of every plane.
std::vector<uint8_t> Crop_Frame(const std::vector<uint8_t>& frame, int32_t width, int32_t height,
                                int32_t new_height);

// True when an ffmpeg binary was found at configure time.
bool Have_Ffmpeg();
// Decodes a raw H.263 stream with FFmpeg into yuv420p frames of the given
// size; returns false when FFmpeg fails. `strict` has FFmpeg check the
// stream as strictly as it can, stop at the first error and log warnings too.
bool Decode_With_Ffmpeg(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                        std::vector<std::vector<uint8_t>>* frames, std::string* log = nullptr, bool strict = false);

// PSNR of one plane (99.99 when identical), planes of w x h samples with
// the given strides.
double Plane_Psnr(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int32_t w, int32_t h);
// PSNR of Y, U and V of two packed yuv420p frames of width x height.
void Frame_Psnr(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, double psnr[3]);
// The picture area of a bordered picture as a packed yuv420p frame.
std::vector<uint8_t> Picture_To_Frame(const FrameStore& picture, const EncoderContext& ctx);
