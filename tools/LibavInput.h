// Input through FFmpeg's libraries: any video file libavformat reads,
// decoded by libavcodec, and scaling of any input with libswscale. Without
// the libraries the functions refuse.
#pragma once
#include <memory>
#include <string>

#include "FrameSource.h"

std::unique_ptr<FrameSource> Open_Libav_Source(const std::string& path, std::string* error);
// source's frames scaled to width x height.
std::unique_ptr<FrameSource> Scale_Source(std::unique_ptr<FrameSource> source, int32_t width, int32_t height,
                                          std::string* error);
// The versions of the libraries it was built with.
std::string Libav_Versions();
