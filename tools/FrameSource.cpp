// Choice of the input reader of h263enc and of scaling to the coded size.
#include "FrameSource.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "FrameReader.h"
#include "LibavInput.h"
#include "Options.h"
#include "ReadAhead.h"

namespace {

// Compares the text after the last dot, in lower case, with the list, so entries must be lower
// case and without the dot: "FILM.Y4M" matches "y4m". A slash after that dot means the dot belongs
// to a folder, so "clips.v2/film" has no extension.
bool Has_Extension(const std::string& path, std::initializer_list<const char*> extensions) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : extensions) {
        if (extension == e) return true;
    }
    return false;
}

// Whether the path is read by the raw and YUV4MPEG2 reader: standard input,
// the raw and .y4m names, pipes and devices without another extension
// (which cannot be looked into without consuming them), and regular files
// that begin like a .y4m stream.
bool Is_Plain_Input(const std::string& path) {
    if (path == "-" || Has_Extension(path, {"yuv", "raw", "i420", "y4m"})) return true;
    struct stat info {};
    // A path that cannot be examined, like a directory or a file that fails to open below, counts
    // as plain, so FrameReader::Open is what meets the problem.
    if (stat(path.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) {
        const size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = base.rfind('.');
        // A name such as "video0", ".fifo" or "pipe." has no extension and is plain; a FIFO called
        // "clip.mp4" is not.
        return dot == std::string::npos || dot == 0 || dot + 1 == base.size();
    }
    char signature[10] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return true;
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    std::fclose(file);
    // A file shorter than the ten signature bytes is no match. The probe uses its own handle, so
    // the reader later starts from the first byte.
    return got == sizeof signature && std::memcmp(signature, "YUV4MPEG2 ", sizeof signature) == 0;
}

std::string Size_Text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::unique_ptr<FrameSource> Open_Source(const Options& o, std::string* error) {
    std::unique_ptr<FrameSource> source;
    // The order matters: for plain input Have_Libav() is not called, and with the loader that call
    // is what opens the module. Without the libraries, a given -s makes an otherwise unrecognised
    // file count as raw.
    const bool plain = Is_Plain_Input(o.input) || (!Have_Libav() && o.width != 0);
    if (plain) {
        auto reader = std::make_unique<FrameReader>();
        const bool scaled_raw = o.input_width != 0;
        if (!reader->Open(o.input, scaled_raw ? o.input_width : o.width, scaled_raw ? o.input_height : o.height,
                          error)) {
            return nullptr;
        }
        // Only Open finds out whether the stream carries its own header, so this conflict cannot
        // be checked earlier.
        if (reader->Is_Y4m() && scaled_raw) {
            *error = "--input-size is for raw input; '" + o.input + "' is a YUV4MPEG2 stream with its own size";
            return nullptr;
        }
        source = std::move(reader);
    } else if (Have_Libav()) {
        if (o.input_width != 0) {
            *error = "--input-size is for raw input; '" + o.input + "' is read with its own size";
            return nullptr;
        }
        source = Open_Libav_Source(o.input, error);
        if (source == nullptr) return nullptr;
    } else {
        *error = "cannot read '" + o.input + "': this h263enc was built without FFmpeg's libraries and reads only"
                 " raw yuv420p (with -s) and .y4m";
        return nullptr;
    }

    // A width of 0 means no -s was given, and the input's own size is then the coded size. Raw
    // 352x288 input with -s 176x144 is opened at 352x288 and scaled below.
    const int32_t width = o.width != 0 ? o.width : source->Width();
    const int32_t height = o.width != 0 ? o.height : source->Height();
    if (Source_Format_Of(width, height) < 0) {
        *error = "the input is " + Size_Text(width, height) +
                 ", which the encoder does not take: give -s sqcif (128x96), qcif (176x144), cif (352x288)"
                 " or 176x120 to scale it";
        return nullptr;
    }
    if (width != source->Width() || height != source->Height()) {
        if (!Have_Libav()) {
            *error = "scaling " + Size_Text(source->Width(), source->Height()) + " input to " +
                     Size_Text(width, height) + " needs FFmpeg's libraries, which this h263enc was built without";
            return nullptr;
        }
        source = Scale_Source(std::move(source), width, height, error);
        if (source == nullptr) return nullptr;
    }
    // Pipes, FIFOs and devices are read on the coding thread, where a stop
    // signal cuts a read that waits for input short.
    if (!o.read_ahead || !ReadAhead::Suits(o.input)) return source;
    // The limit counts from the start of the input, skipped frames included: start 100 and 50
    // frames give 150. Widening start first keeps the sum from overflowing 32 bits.
    const int64_t limit = o.frames > 0 ? int64_t{o.start} + o.frames : -1;
    // Wrapping comes last, so decoding and scaling both happen inside the reads that ReadAhead
    // makes.
    return std::make_unique<ReadAhead>(std::move(source), limit);
}
