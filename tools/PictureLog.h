// What h263enc records about each coded picture: the picture header's type
// and quantiser, the PSNR from the encoder's statistics lines, the CSV rows
// and the run's totals.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

class OutputFile;

// Type ('I' or 'P', from PTYPE's picture coding type bit) and PQUANT of the
// picture header at the start of data; false when there is no header.
bool Parse_Picture_Header(const uint8_t* data, int32_t bytes, char* type, int32_t* quantiser);

// The three values of the first "PSNR = [y u v]" in text; false if none.
bool Parse_Psnr(const char* text, double psnr[3]);

class PictureLog {
public:
    // csv may be nullptr; with_psnr adds the three PSNR columns. Without
    // with_text the encoder writes no statistics lines, and no picture
    // waits for one.
    PictureLog(OutputFile* csv, bool with_psnr, bool with_text = true)
        : csv_(csv), with_psnr_(with_psnr), with_text_(with_text) {}

    bool Write_Csv_Header(std::string* error);
    // A picture the encoder has just coded from the given input frame;
    // type 'I' or 'P'.
    void Add_Picture(int64_t frame, char type, int32_t bytes, int32_t quantiser);
    // Text the encoder wrote in a call. Its statistics lines arrive one call
    // late: each per-picture line completes the oldest picture not yet
    // completed and gives it its CSV row.
    bool Take_Text(const char* text, std::string* error);

    int64_t Pictures() const { return pictures_; }
    int64_t Intra_Pictures() const { return intra_pictures_; }
    int64_t Total_Bytes() const { return total_bytes_; }
    // Pictures still waiting for their statistics line.
    size_t Pending() const { return pending_.size(); }

private:
    struct Picture {
        int64_t frame;
        char type;
        int32_t bytes;
        int32_t quantiser;
    };
    bool Complete(const char* line, std::string* error);

    OutputFile* csv_;
    bool with_psnr_;
    bool with_text_;
    std::deque<Picture> pending_;
    int64_t pictures_ = 0;
    int64_t intra_pictures_ = 0;
    int64_t total_bytes_ = 0;
};
