// Frames of raw planar yuv420p or of a YUV4MPEG2 stream, read from a file or
// from standard input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FrameSource.h"

class FrameReader : public FrameSource {
public:
    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    ~FrameReader() override;

    // Opens path ("-": standard input). A YUV4MPEG2 stream is recognised by
    // its signature and takes its size and frame rate from its header; raw
    // input needs width and height (0 when not given).
    bool Open(const std::string& path, int32_t width, int32_t height, std::string* error);

    // An input that ends inside a frame is an Error.
    Result Read(uint8_t* frame, std::string* error) override;

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    bool Is_Y4m() const { return y4m_; }
    // The .y4m header's frame rate; unknown for raw input.
    Rational Rate() const override { return rate_; }
    // Complete frames from the current position on; -1 when the input is a
    // pipe and cannot be measured before it is read.
    int64_t Frames_Left() const override { return frames_left_; }

private:
    enum class Line { Read, End, Partial, Too_Long, Failed };
    bool Read_Y4m_Header(std::string* error);
    Line Read_Line(std::string* line, size_t limit);
    bool Read_Bytes(uint8_t* data, size_t count, size_t* got);
    void Count_Frames();
    Result Read_Failure(std::string* error);

    FILE* file_ = nullptr;
    bool owns_file_ = false;
    std::string name_;
    std::vector<uint8_t> pushback_;  // signature bytes read ahead from raw input
    std::vector<uint8_t> scratch_;
    bool y4m_ = false;
    bool direct_ = false;  // raw frames read from the descriptor, past stdio
    int32_t width_ = 0;
    int32_t height_ = 0;
    Rational rate_;
    size_t frame_bytes_ = 0;
    int64_t frames_left_ = -1;
    int64_t frames_read_ = 0;
};
