// Command line of h263enc: the options, their ranges and the help text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct Options {
    std::string input;       // path, or "-" for standard input
    std::string output;      // path, or "-" for standard output
    std::string stats_path;  // empty: no statistics file
    std::string csv_path;    // empty: no CSV file

    int32_t width = 0;  // from --size; 0 when not given
    int32_t height = 0;

    // Encoder settings. The defaults are the values the Java bridge passes.
    int32_t rate_control = 0;
    int32_t bit_rate_kbps = 20;      // units of 1024 bit/s
    int32_t frame_rate = 0;          // 0: from the .y4m header, else 30
    int32_t target_frame_rate = 0;   // 0: the frame rate
    int32_t frame_skip = 0;
    int32_t key_frame_interval = 0;  // 0: derived from the frame range
    int32_t refresh_period = 9999;
    int32_t search_range = 15;
    int32_t initial_q = 15;
    int32_t min_q = 1;
    int32_t max_q = 31;
    int32_t coefficient_limit = 63;
    bool chroma = true;
    bool psnr = false;

    int32_t start = 0;    // input frames skipped before the first coded one
    int32_t frames = -1;  // input frames to encode at most; -1: all
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Frame sizes the encoder takes, as source formats 0 to 3; -1 for any other.
int32_t Source_Format_Of(int32_t width, int32_t height);
// The one-line message for a frame size the encoder does not take.
std::string Unsupported_Size_Message(int32_t width, int32_t height);

// Reads the command line into options. A bad command line gives false and a
// one-line message naming the option and, for numbers, the valid range.
bool Parse_Options(int argc, char** argv, Options* options, std::string* error);

void Print_Help(FILE* out);
