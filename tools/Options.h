// Command line of h263enc: the options, their ranges and the help text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Numbers.h"

// A bit-rate change at an input frame (--bitrate-at).
struct RateChange {
    int64_t frame;
    int64_t bits_per_second;
};

struct Options {
    std::string input;       // path, or "-" for standard input
    std::string output;      // path, or "-" for standard output
    std::string format;      // -f; empty: from the output's name
    std::string stats_path;  // empty: no statistics file
    std::string csv_path;    // empty: no CSV file

    int32_t width = 0;  // -s: the coded size; 0 when not given
    int32_t height = 0;
    int32_t input_width = 0;  // --input-size: the size of raw input when it differs
    int32_t input_height = 0;

    // Rate control. -1 and 0 mark what was not given.
    int32_t rate_control = -1;  // -1: 0, or 1 when a bit rate is given
    int64_t bit_rate = 0;       // bit/s; 0: none given (the library then gets 20 kbit/s)
    Rational frame_rate;        // unknown: the input's, else 30
    Rational target_frame_rate; // unknown: the frame rate
    int32_t frame_skip = 0;
    int32_t initial_q = 15;
    int32_t min_q = 0;  // 0: 1
    int32_t max_q = 0;  // 0: 31

    // Coding.
    int32_t key_frame_interval = 0;  // 0: ten seconds of input
    int32_t refresh_period = 0;      // 0: 132
    int32_t search_range = 15;
    int32_t coefficient_limit = 63;
    bool chroma = true;
    bool psnr = false;

    // Library extensions.
    std::vector<int64_t> intra_at;  // input frame numbers, ascending
    std::vector<RateChange> bitrate_at;  // ascending frames
    int32_t gob_interval = 0;
    bool tr_clock = false;
    bool reserved_format = false;  // 176x120 without the version 2 header
    bool unrestricted_mv = false;
    bool advanced_prediction = false;
    bool accurate_idct = true;
    bool quality = true;
    bool library_defaults = false;

    // Streaming (--rtp); the rest only with it.
    std::string rtp;          // HOST:PORT; empty: no RTP
    int32_t rtp_payload = 4629;
    int32_t mtu = 1400;
    std::string sdp_path;
    int32_t rtcp_port = 0;    // 0: no feedback

    int32_t start = 0;    // input frames skipped before the first coded one
    int32_t frames = -1;  // input frames to encode at most; -1: all
    bool quiet = false;
    bool read_ahead = true;  // regular files read on a thread of their own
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

// What the options leave to the input or to the tool's defaults, settled once
// the input is open: the rate-control mode, the rates and the intervals.
struct Settings {
    int32_t rate_control = 0;
    int32_t bit_rate_kbps = 20;  // units of 1024 bit/s, as the library takes it
    Rational frame_rate;
    Rational target_frame_rate;
    int32_t key_frame_interval = 0;
    int32_t refresh_period = 0;
    int32_t min_q = 1;
    int32_t max_q = 31;
};
// input_rate: the input's own frame rate, unknown when it has none.
bool Settle(const Options& options, const Rational& input_rate, Settings* settings, std::string* error);
// The library's rate unit (1024 bit/s) nearest to bits_per_second.
int32_t Kbps_Of(int64_t bits_per_second);

void Print_Help(FILE* out);
