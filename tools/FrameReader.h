// Input of h263enc: frames of raw planar yuv420p or of a YUV4MPEG2 stream,
// read from a file or from standard input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class FrameReader {
public:
    enum class Result { Frame, End, Error };

    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    ~FrameReader();

    // Opens path ("-": standard input). A YUV4MPEG2 stream is recognised by
    // its signature and takes its size and frame rate from its header; raw
    // input needs width and height (0 when not given).
    bool Open(const std::string& path, int32_t width, int32_t height, std::string* error);

    // Reads the next frame of Frame_Bytes() bytes into frame (nullptr: read
    // and drop it). End means no further complete frame; Partial_Bytes()
    // then tells how many bytes of an incomplete one were found.
    Result Read(uint8_t* frame, std::string* error);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    size_t Frame_Bytes() const { return frame_bytes_; }
    bool Is_Y4m() const { return y4m_; }
    // Frame rate of the .y4m header as a fraction; 0/0 when not given.
    int32_t Rate_Num() const { return rate_num_; }
    int32_t Rate_Den() const { return rate_den_; }
    // Complete frames from the current position on; -1 when the input is a
    // pipe and cannot be measured before it is read.
    int64_t Frames_Left() const { return frames_left_; }
    size_t Partial_Bytes() const { return partial_bytes_; }

private:
    bool Read_Y4m_Header(std::string* error);
    bool Read_Line(std::string* line, size_t limit, bool* at_end);
    bool Read_Bytes(uint8_t* data, size_t count, size_t* got);
    void Count_Frames();

    FILE* file_ = nullptr;
    bool owns_file_ = false;
    std::string name_;
    std::vector<uint8_t> pushback_;  // signature bytes read ahead from raw input
    std::vector<uint8_t> scratch_;
    bool y4m_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rate_num_ = 0;
    int32_t rate_den_ = 0;
    size_t frame_bytes_ = 0;
    int64_t frames_left_ = -1;
    size_t partial_bytes_ = 0;
};
