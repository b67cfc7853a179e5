// Input of h263enc: a sequence of planar 4:2:0 frames of one size, from raw
// yuv420p, a YUV4MPEG2 stream or, with FFmpeg's libraries, any video file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Numbers.h"

struct Options;

class FrameSource {
public:
    enum class Result { Frame, End, Error, Interrupted };
    virtual ~FrameSource() = default;

    // Reads the next frame of Frame_Bytes() bytes into frame (nullptr: read
    // and drop it). End: no further frame; Error: error says why (a damaged
    // or truncated input, a read error); Interrupted: a stop signal came.
    virtual Result Read(uint8_t* frame, std::string* error) = 0;
    // Read into buffer, or into a buffer of the source's own; *frame points
    // at the frame until the next read.
    virtual Result Read_In_Place(uint8_t* buffer, const uint8_t** frame, std::string* error) {
        *frame = buffer;
        return Read(buffer, error);
    }
    // Asks a Read in progress on another thread to end soon (its result is
    // then not used); any thread may call it.
    virtual void Cancel() {}

    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // The input's own frame rate; unknown when it has none (raw input).
    virtual Rational Rate() const = 0;
    // Frames from the current position on; -1 when unknown.
    virtual int64_t Frames_Left() const = 0;

    size_t Frame_Bytes() const { return static_cast<size_t>(Width()) * Height() * 3 / 2; }
};

// Opens the input the options name, scaled to -s where it needs scaling.
std::unique_ptr<FrameSource> Open_Source(const Options& options, std::string* error);

// Whether the tool was built with FFmpeg's libraries (decoded input,
// scaling and containers), and their versions.
bool Have_Libav();
std::string Libav_Versions();
