// Raw yuv420p and YUV4MPEG2 input for h263enc.
#include "FrameReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "Signals.h"

namespace {

// Reads 4:2:0 frames one at a time from a raw or YUV4MPEG2 stream, either a named file or standard
// input. Open takes the first bytes to tell the two formats apart; in raw input they already
// belong to the first frame, so they go into pushback_, which Read_Bytes empties before it turns
// to the file. Open must succeed before Read is called, because it settles the frame size, the
// scratch buffer and the way of reading. Stream headers and FRAME lines go through Read_Line,
// picture data through Read_Bytes.
constexpr char kY4mSignature[] = "YUV4MPEG2 ";
// Leaves out the terminating zero, which the stream does not contain; the space after the name is
// part of the match.
constexpr size_t kSignatureBytes = sizeof(kY4mSignature) - 1;
// Longer lines than these are taken as a damaged stream.
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameLine = 1024;

// Colour spaces that are 4:2:0 with 8-bit samples; they differ only in
// chroma siting, which the encoder does not use.
constexpr const char* kColourSpaces420[] = {"420", "420jpeg", "420mpeg2", "420paldv"};

// Only text is lowered before comparing, so suffix must be given in lower case: "CLIP.Y4M" matches
// ".y4m".
bool Ends_With(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = text[text.size() - n + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
    }
    return true;
}

bool Parse_Dimension(const std::string& text, int32_t* value) {
    int64_t parsed = 0;
    if (!Parse_Int(text, 1, 16384, &parsed)) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

// Takes the form "30000:1001". The colon is required, and rate is written only when both numbers
// parse.
bool Parse_Ratio(const std::string& text, Rational* rate) {
    const size_t colon = text.find(':');
    int64_t num = 0, den = 0;
    if (colon == std::string::npos || !Parse_Int(text.substr(0, colon), 1, INT32_MAX, &num) ||
        !Parse_Int(text.substr(colon + 1), 1, INT32_MAX, &den)) {
        return false;
    }
    *rate = Reduce(num, den);
    return true;
}

}  // namespace

FrameReader::~FrameReader() {
    // Standard input is not owned and stays open.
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
    // Input shorter than the signature counts as raw.
    y4m_ = got == kSignatureBytes && std::memcmp(signature, kY4mSignature, kSignatureBytes) == 0;
    if (y4m_) {
        if (!Read_Y4m_Header(error)) return false;
    } else {
        // Without this check a damaged .y4m file would be coded as raw picture data.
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
    // One full luma plane and two chroma planes of a quarter each: 176x144 gives 25344 * 3 / 2 =
    // 38016 bytes.
    frame_bytes_ = static_cast<size_t>(width_) * height_ * 3 / 2;
    scratch_.resize(frame_bytes_);
    Count_Frames();
    // Raw frames of a regular file are read with read(2) from the stream's
    // position on: one call a frame instead of stdio's whole blocks and a
    // buffered rest.
    if (!y4m_ && S_ISREG(info.st_mode)) {
        // Stdio has usually read ahead, so the descriptor stands further on than the stream's
        // logical position; lseek brings it back. From then on picture data must not be read
        // through stdio, whose buffer no longer matches. If either call fails, direct_ is not
        // turned on here and fread is used.
        const off_t position = ftello(file_);
        direct_ = position >= 0 && lseek(fileno(file_), position, SEEK_SET) == position;
    }
    return true;
}

// Open has already consumed the signature, so the line starts at the first field, as in "W176 H144
// F25:1 C420jpeg". Each field is one letter followed by its value.
bool FrameReader::Read_Y4m_Header(std::string* error) {
    std::string line;
    const Line got = Read_Line(&line, kMaxHeaderLine);
    if (got == Line::Too_Long) {
        *error = "cannot read the YUV4MPEG2 header of " + name_ + ": its line is longer than " +
                 std::to_string(kMaxHeaderLine) + " bytes";
        return false;
    }
    if (got != Line::Read) {
        *error = "cannot read the YUV4MPEG2 header of " + name_ + ": it ends before its line does";
        return false;
    }
    // Stands when the header has no C field, and passes the colour space check below.
    std::string colour = "420jpeg";
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        // Repeated spaces give empty tokens, which have no letter to switch on.
        if (token.empty()) continue;
        const std::string value = token.substr(1);
        bool good = true;
        switch (token[0]) {
        case 'W': good = Parse_Dimension(value, &width_); break;
        case 'H': good = Parse_Dimension(value, &height_); break;
        case 'F': good = Parse_Ratio(value, &rate_); break;
        case 'C': colour = value; break;
        default: break;  // interlacing, aspect ratio and extensions do not matter here
        }
        if (!good) {
            *error = "cannot read the YUV4MPEG2 header of " + name_ + ": bad field '" + token + "'";
            return false;
        }
    }
    // Parse_Dimension accepts nothing below 1, so a 0 here means the field was missing.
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
    // With an odd size the chroma planes round up and the frame size formula no longer fits: 5x5
    // needs 25 + 2 * 9 = 43 bytes, but 25 * 3 / 2 gives 37.
    if (width_ % 2 != 0 || height_ % 2 != 0) {
        *error = name_ + ": a 4:2:0 frame of " + std::to_string(width_) + "x" + std::to_string(height_) +
                 " has an odd size";
        return false;
    }
    return true;
}

// Returns false only on a read error. The end of the input is a success with *got below count, so
// callers must compare the two.
bool FrameReader::Read_Bytes(uint8_t* data, size_t count, size_t* got) {
    size_t taken = std::min(count, pushback_.size());
    if (taken > 0) {
        std::memcpy(data, pushback_.data(), taken);
        pushback_.erase(pushback_.begin(), pushback_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (!direct_) {
        taken += std::fread(data + taken, 1, count - taken, file_);
        *got = taken;
        return !std::ferror(file_);
    }
    // read may deliver less than asked, so it is repeated until the count is reached or it returns
    // 0 at the end. An interrupted call is not retried here; errno is left for Read_Failure to
    // judge.
    while (taken < count) {
        const ssize_t n = read(fileno(file_), data + taken, count - taken);
        if (n < 0) {
            *got = taken;
            return false;
        }
        if (n == 0) break;
        taken += static_cast<size_t>(n);
    }
    *got = taken;
    return true;
}

// A line up to '\n', which is not stored, nor a '\r' before it.
FrameReader::Line FrameReader::Read_Line(std::string* line, size_t limit) {
    line->clear();
    for (;;) {
        const int c = std::fgetc(file_);
        if (c == '\n') {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return Line::Read;
        }
        if (c == EOF) {
            if (std::ferror(file_)) return Line::Failed;
            // Tells a clean end between lines from a stream cut off inside one.
            return line->empty() ? Line::End : Line::Partial;
        }
        // Tested after the newline, so a line of exactly limit characters is still accepted.
        if (line->size() >= limit) return Line::Too_Long;
        line->push_back(static_cast<char>(c));
    }
}

// Sets frames_left_ for regular files and leaves it alone for pipes and the like. The stream
// position is restored after a scan, as reading starts from there.
void FrameReader::Count_Frames() {
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const off_t start = ftello(file_);
    if (start < 0) return;
    if (!y4m_) {
        // The signature bytes lie before start but belong to the first frame, so they are added
        // back. The division drops an incomplete last frame.
        const int64_t left = static_cast<int64_t>(info.st_size - start) + static_cast<int64_t>(pushback_.size());
        frames_left_ = left / static_cast<int64_t>(frame_bytes_);
        return;
    }
    // Counted up to the end, or left unknown where the stream is damaged, so
    // that reading reports the damage where it is.
    int64_t count = 0;
    std::string line;
    Line got = Line::Read;
    // Seeking past the end of a file succeeds, so the position is compared with the file size to
    // catch a cut-off last frame. The loop then stops with got still at Read, and the count
    // becomes -1.
    while ((got = Read_Line(&line, kMaxFrameLine)) == Line::Read && line.compare(0, 5, "FRAME") == 0 &&
           fseeko(file_, static_cast<off_t>(frame_bytes_), SEEK_CUR) == 0 && ftello(file_) <= info.st_size) {
        count++;
    }
    frames_left_ = got == Line::End ? count : -1;
    // An error flag left by the scan would make Read_Bytes report failure on later good reads.
    std::clearerr(file_);
    if (fseeko(file_, start, SEEK_SET) != 0) frames_left_ = -1;
}

// Must be called straight after the failed read, while errno still holds its cause. EINTR counts
// as an interruption only if a stop signal has arrived; otherwise it is reported as an error.
FrameSource::Result FrameReader::Read_Failure(std::string* error) {
    if (errno == EINTR && Stop_Signal() != 0) return Result::Interrupted;
    *error = "cannot read " + name_ + ": " + std::strerror(errno);
    return Result::Error;
}

// A null frame skips one picture: its bytes are still read, into scratch_, so the stream advances
// and pipes work too.
FrameSource::Result FrameReader::Read(uint8_t* frame, std::string* error) {
    uint8_t* target = frame != nullptr ? frame : scratch_.data();
    const std::string where = name_ + " at frame " + std::to_string(frames_read_);
    size_t header_bytes = 0;
    if (y4m_) {
        std::string line;
        switch (Read_Line(&line, kMaxFrameLine)) {
        case Line::Read: break;
        case Line::End: return Result::End;
        case Line::Failed: return Read_Failure(error);
        case Line::Too_Long:
            *error = "cannot read " + where + ": its FRAME line is longer than " + std::to_string(kMaxFrameLine) +
                     " bytes";
            return Result::Error;
        case Line::Partial:
            *error = where + " ends inside the FRAME line";
            return Result::Error;
        }
        // Parameters may follow FRAME after a space and are ignored; "FRAMES" is refused.
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            *error = "cannot read " + where + ": expected a FRAME header, found '" + line.substr(0, 20) + "'";
            return Result::Error;
        }
        header_bytes = line.size() + 1;
    }
    size_t got = 0;
    if (!Read_Bytes(target, frame_bytes_, &got)) return Read_Failure(error);
    // Nothing read is a normal end for raw input only. After a FRAME line header_bytes is above 0,
    // so missing data falls through to the error below.
    if (got == 0 && header_bytes == 0) return Result::End;
    if (got < frame_bytes_) {
        *error = where + " ends inside the frame: " + std::to_string(got) + " of its " +
                 std::to_string(frame_bytes_) + " bytes";
        return Result::Error;
    }
    frames_read_++;
    // Leaves an unknown count of -1 as it is.
    if (frames_left_ > 0) frames_left_--;
    return Result::Frame;
}
