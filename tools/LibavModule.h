// The boundary between h263enc and its FFmpeg module. The module holds all
// the code that uses FFmpeg's libraries (decoded input, scaling,
// containers); the tool opens it only when an input or output needs it, so
// a run on raw input and raw output neither loads nor relocates them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "FrameSource.h"
#include "PictureSink.h"

// What the module uses of the tool: its signal state and temporary files.
struct LibavHost {
    int (*stop_signal)();
    int (*register_temporary)(const char* path);
    void (*release_temporary)(int slot);
};

// What the tool uses of the module.
struct LibavModule {
    std::unique_ptr<FrameSource> (*open_source)(const std::string& path, std::string* error);
    std::unique_ptr<FrameSource> (*scale_source)(std::unique_ptr<FrameSource> source, int32_t width, int32_t height,
                                                 std::string* error);
    std::unique_ptr<PictureSink> (*make_container_sink)(const std::string& path, const std::string& format,
                                                        std::string* error);
    std::string (*versions)();
};

// The module's one exported function, found by this name.
#define H263ENC_LIBAV_ENTRY "H263enc_Libav_Entry"
using LibavEntryFn = const LibavModule* (*)(const LibavHost* host);
