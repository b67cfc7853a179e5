// Where h263enc's coded pictures go: a raw H.263 stream, a container, or
// any other sink that implements this interface. The frame loop hands every
// picture to every sink in order and ends them all together.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Numbers.h"

struct StreamInfo {
    int32_t width = 0;  // of the coded picture (176x128 for 176x120 input)
    int32_t height = 0;
    Rational frame_rate;  // the input's, exact
};

struct CodedPicture {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    // The picture's time in input frame periods from the first coded
    // picture: frames left out and dropped count, so it is exact.
    int64_t frame = 0;
    bool intra = false;
};

class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual bool Start(const StreamInfo& info, std::string* error) = 0;
    virtual bool Write(const CodedPicture& picture, std::string* error) = 0;
    // Ends the stream at end_frame (in the units of CodedPicture::frame: the
    // input frames consumed) and flushes everything; nothing that exists is
    // replaced yet.
    virtual bool Finish(int64_t end_frame, std::string* error) = 0;
    // Gives finished outputs their names.
    virtual bool Commit(std::string* error) = 0;
    // Drops what was written; existing files stay as they were.
    virtual void Discard() = 0;
};

// The output format of -f, or from the name of the output: "h263" (raw,
// also for "-", devices and pipes), "3gp", "mp4", "matroska" or "avi".
bool Output_Format(const std::string& path, const std::string& format, std::string* name, std::string* error);
// A sink writing the file path in the format Output_Format gave.
std::unique_ptr<PictureSink> Make_File_Sink(const std::string& path, const std::string& format, std::string* error);
// A container through libavformat; nullptr with a message without it.
std::unique_ptr<PictureSink> Make_Container_Sink(const std::string& path, const std::string& format,
                                                 std::string* error);
