// Raw yuv420p and YUV4MPEG2 input for h263enc.
#include "FrameReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Options.h"

namespace {

constexpr char kY4mSignature[] = "YUV4MPEG2 ";
constexpr size_t kSignatureBytes = sizeof(kY4mSignature) - 1;
// Longer header lines than these are taken as a damaged stream.
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameLine = 1024;

// Colour spaces that are 4:2:0 with 8-bit samples; they differ only in
// chroma siting, which the encoder does not use.
constexpr const char* kColourSpaces420[] = {"420", "420jpeg", "420mpeg2", "420paldv"};

bool Ends_With(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = text[text.size() - n + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

bool Parse_Positive(const std::string& text, int32_t* value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return *value > 0;
}

bool Parse_Ratio(const std::string& text, int32_t* num, int32_t* den) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && Parse_Positive(text.substr(0, colon), num) &&
           Parse_Positive(text.substr(colon + 1), den);
}

}  // namespace

FrameReader::~FrameReader() {
    if (owns_file_) std::fclose(file_);
}

bool FrameReader::Open(const std::string& path, int32_t width, int32_t height, std::string* error) {
    name_ = path == "-" ? "standard input" : "'" + path + "'";
    if (path == "-") {
        file_ = stdin;
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            *error = "cannot open " + name_ + ": " + std::strerror(errno);
            return false;
        }
        owns_file_ = true;
    }
    struct stat info {};
    if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = "cannot read " + name_ + ": it is a directory";
        return false;
    }

    uint8_t signature[kSignatureBytes];
    size_t got = 0;
    if (!Read_Bytes(signature, kSignatureBytes, &got)) {
        *error = "cannot read " + name_ + ": " + std::strerror(errno);
        return false;
    }
    y4m_ = got == kSignatureBytes && std::memcmp(signature, kY4mSignature, kSignatureBytes) == 0;
    if (y4m_) {
        if (!Read_Y4m_Header(error)) return false;
        if (width != 0 && (width != width_ || height != height_)) {
            *error = "--size " + std::to_string(width) + "x" + std::to_string(height) + " does not match the " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " of " + name_;
            return false;
        }
    } else {
        if (Ends_With(path, ".y4m")) {
            *error = name_ + " is not a YUV4MPEG2 stream: it does not begin with \"YUV4MPEG2 \"";
            return false;
        }
        if (width == 0) {
            *error = "raw input " + name_ + " needs its size: -s sqcif, qcif, cif or 176x120";
            return false;
        }
        width_ = width;
        height_ = height;
        pushback_.assign(signature, signature + got);
    }
    frame_bytes_ = static_cast<size_t>(width_) * height_ * 3 / 2;
    scratch_.resize(frame_bytes_);
    Count_Frames();
    return true;
}

bool FrameReader::Read_Y4m_Header(std::string* error) {
    std::string line;
    bool at_end = false;
    if (!Read_Line(&line, kMaxHeaderLine, &at_end) || at_end) {
        *error = "cannot read the YUV4MPEG2 header of " + name_ + ": it is incomplete or too long";
        return false;
    }
    std::string colour = "420jpeg";
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        bool good = true;
        switch (token[0]) {
        case 'W': good = Parse_Positive(value, &width_); break;
        case 'H': good = Parse_Positive(value, &height_); break;
        case 'F': good = Parse_Ratio(value, &rate_num_, &rate_den_); break;
        case 'C': colour = value; break;
        default: break;  // interlacing, aspect ratio and extensions do not matter here
        }
        if (!good) {
            *error = "cannot read the YUV4MPEG2 header of " + name_ + ": bad field '" + token + "'";
            return false;
        }
    }
    if (width_ == 0 || height_ == 0) {
        *error = "cannot read the YUV4MPEG2 header of " + name_ + ": it gives no frame size (W and H)";
        return false;
    }
    bool supported = false;
    for (const char* name : kColourSpaces420) supported = supported || colour == name;
    if (!supported) {
        *error = name_ + " has colour space C" + colour + "; only 4:2:0 with 8-bit samples is supported" +
                 " (C420, C420jpeg, C420mpeg2, C420paldv)";
        return false;
    }
    if (Source_Format_Of(width_, height_) < 0) {
        *error = name_ + ": " + Unsupported_Size_Message(width_, height_);
        return false;
    }
    return true;
}

bool FrameReader::Read_Bytes(uint8_t* data, size_t count, size_t* got) {
    size_t taken = std::min(count, pushback_.size());
    if (taken > 0) {
        std::memcpy(data, pushback_.data(), taken);
        pushback_.erase(pushback_.begin(), pushback_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    taken += std::fread(data + taken, 1, count - taken, file_);
    *got = taken;
    return !std::ferror(file_);
}

// A line up to '\n' (not stored). at_end: the input ended before any byte.
bool FrameReader::Read_Line(std::string* line, size_t limit, bool* at_end) {
    line->clear();
    *at_end = false;
    for (;;) {
        const int c = std::fgetc(file_);
        if (c == '\n') return true;
        if (c == EOF) {
            *at_end = line->empty() && !std::ferror(file_);
            partial_bytes_ = line->size();
            return false;
        }
        if (line->size() >= limit) return false;
        line->push_back(static_cast<char>(c));
    }
}

void FrameReader::Count_Frames() {
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const off_t start = ftello(file_);
    if (start < 0) return;
    if (!y4m_) {
        const int64_t left = static_cast<int64_t>(info.st_size - start) + static_cast<int64_t>(pushback_.size());
        frames_left_ = left / static_cast<int64_t>(frame_bytes_);
        return;
    }
    int64_t count = 0;
    std::string line;
    bool at_end = false;
    while (Read_Line(&line, kMaxFrameLine, &at_end) && line.compare(0, 5, "FRAME") == 0 &&
           fseeko(file_, static_cast<off_t>(frame_bytes_), SEEK_CUR) == 0 && ftello(file_) <= info.st_size) {
        count++;
    }
    frames_left_ = count;
    partial_bytes_ = 0;
    std::clearerr(file_);
    if (fseeko(file_, start, SEEK_SET) != 0) frames_left_ = -1;
}

FrameReader::Result FrameReader::Read(uint8_t* frame, std::string* error) {
    partial_bytes_ = 0;
    uint8_t* target = frame != nullptr ? frame : scratch_.data();
    size_t header_bytes = 0;
    if (y4m_) {
        std::string line;
        bool at_end = false;
        if (!Read_Line(&line, kMaxFrameLine, &at_end)) {
            if (at_end || (partial_bytes_ > 0 && !std::ferror(file_))) return Result::End;
            *error = "cannot read " + name_ + ": a frame header is too long or unreadable";
            return Result::Error;
        }
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            *error = "cannot read " + name_ + ": expected a FRAME header, found '" + line.substr(0, 20) + "'";
            return Result::Error;
        }
        header_bytes = line.size() + 1;
    }
    size_t got = 0;
    if (!Read_Bytes(target, frame_bytes_, &got)) {
        *error = "cannot read " + name_ + ": " + std::strerror(errno);
        return Result::Error;
    }
    if (got < frame_bytes_) {
        partial_bytes_ = header_bytes + got;
        return Result::End;
    }
    if (frames_left_ > 0) frames_left_--;
    return Result::Frame;
}
