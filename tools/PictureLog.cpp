// Per-picture records of h263enc and the CSV file made from them.
#include "PictureLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OutputFile.h"

namespace {

// Bit positions in the picture header, counted from the first bit of PSC:
// PSC 22 bits, TR 8, PTYPE 13, PQUANT 5.
constexpr int32_t kPtypeStart = 30;
// Bit 9 counts from one, so its position is 30 + 8 = 38.
constexpr int32_t kCodingTypeBit = kPtypeStart + 8;  // PTYPE bit 9: 0 intra, 1 inter
// PQUANT takes bits 43 to 47, which end with the sixth byte; hence kHeaderBytes.
constexpr int32_t kPquantStart = kPtypeStart + 13;
constexpr int32_t kHeaderBytes = 6;

// Reads the most significant bit first: position 38 is in byte 4 (38 >> 3), shifted right by 7 - 6
// = 1. The caller checks that data is long enough.
uint32_t Read_Bits(const uint8_t* data, int32_t position, int32_t count) {
    uint32_t value = 0;
    for (int32_t i = position; i < position + count; i++) {
        value = (value << 1) | ((data[i >> 3] >> (7 - (i & 7))) & 1u);
    }
    return value;
}

}  // namespace

bool Parse_Picture_Header(const uint8_t* data, int32_t bytes, char* type, int32_t* quantiser) {
    // The start code is sixteen zero bits followed by 100000, so its 22 bits read as 0x20. The
    // length is tested first because the reads reach into byte 5.
    if (bytes < kHeaderBytes || Read_Bits(data, 0, 22) != 0x20) return false;
    *type = Read_Bits(data, kCodingTypeBit, 1) ? 'P' : 'I';
    *quantiser = static_cast<int32_t>(Read_Bits(data, kPquantStart, 5));
    return true;
}

bool Parse_Psnr(const char* text, double psnr[3]) {
    const char* at = std::strstr(text, "PSNR = [");
    if (at == nullptr) return false;
    const char* cursor = at + 8;
    for (int i = 0; i < 3; i++) {
        char* end = nullptr;
        psnr[i] = std::strtod(cursor, &end);
        // strtod leaves end at cursor when it finds no number; values parsed before that stay in
        // psnr.
        if (end == cursor) return false;
        cursor = end;
    }
    return true;
}

bool PictureLog::Write_Csv_Header(std::string* error) {
    if (csv_ == nullptr) return true;
    return csv_->Write(with_psnr_ ? "frame,type,bytes,quantiser,psnr_y,psnr_u,psnr_v\n"
                                  : "frame,type,bytes,quantiser\n",
                       error);
}

void PictureLog::Add_Picture(int64_t frame, char type, int32_t bytes, int32_t quantiser) {
    const Picture picture{frame, type, bytes, quantiser};
    // Only statistics lines take pictures off the queue, so without them it would grow for the
    // whole run.
    if (with_text_) pending_.push_back(picture);
    pictures_++;
    intra_pictures_ += picture.type == 'I';
    total_bytes_ += bytes;
}

bool PictureLog::Take_Text(const char* text, std::string* error) {
    // Per-picture lines are the ones that begin with '['.
    for (const char* line = text; *line != '\0';) {
        if (*line == '[' && !Complete(line, error)) return false;
        const char* newline = std::strchr(line, '\n');
        if (newline == nullptr) break;
        line = newline + 1;
    }
    return true;
}

bool PictureLog::Complete(const char* line, std::string* error) {
    // A line with no picture waiting is skipped, not treated as an error.
    if (pending_.empty()) return true;
    const Picture picture = pending_.front();
    // Taken off even without a CSV file, so that Pending still falls with each line.
    pending_.pop_front();
    if (csv_ == nullptr) return true;

    char row[160];
    int length = std::snprintf(row, sizeof row, "%lld,%c,%d,%d", static_cast<long long>(picture.frame),
                               picture.type, picture.bytes, picture.quantiser);
    if (with_psnr_) {
        // The line is cut at its end, or the search could find the PSNR of a later picture.
        const char* end = std::strchr(line, '\n');
        const std::string text = end != nullptr ? std::string(line, end) : std::string(line);
        double psnr[3] = {0, 0, 0};
        if (!Parse_Psnr(text.c_str(), psnr)) {
            *error = "the encoder's statistics line for frame " + std::to_string(picture.frame) + " has no PSNR";
            return false;
        }
        length += std::snprintf(row + length, sizeof row - length, ",%.2f,%.2f,%.2f", psnr[0], psnr[1], psnr[2]);
    }
    // Overwrites the terminating zero; the row is written by length and does not need it.
    row[length++] = '\n';
    return csv_->Write(row, static_cast<size_t>(length), error);
}
