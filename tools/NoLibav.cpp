// The h263enc built without FFmpeg's libraries: raw and YUV4MPEG2 input and
// raw H.263 output only.
#include "LibavInput.h"
#include "PictureSink.h"

// Stands in for the functions that need FFmpeg's libraries. Each factory ignores its sources and
// sizes, sets error and returns a null pointer, so the caller has a message to show; Have_Libav
// and Libav_Versions report that nothing is built in.
std::unique_ptr<FrameSource> Open_Libav_Source(const std::string& path, std::string* error) {
    *error = "cannot read '" + path + "': this h263enc was built without FFmpeg's libraries";
    return nullptr;
}

std::unique_ptr<FrameSource> Scale_Source(std::unique_ptr<FrameSource>, int32_t, int32_t, std::string* error) {
    *error = "scaling needs FFmpeg's libraries, which this h263enc was built without";
    return nullptr;
}

std::unique_ptr<PictureSink> Make_Container_Sink(const std::string&, const std::string& format, std::string* error) {
    *error = "the " + format + " format needs FFmpeg's libraries, which this h263enc was built without";
    return nullptr;
}

bool Have_Libav() {
    return false;
}

std::string Libav_Versions() {
    return "";
}
