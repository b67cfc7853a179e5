// Encodes a raw yuv420p clip straight through the C interface, as the
// yardstick for h263enc: same parameters in, same stream out.
//
//   capi_reference IN.yuv OUT.263 STATS.txt [field=value ...] [start=N] [frames=N] [optionN=value ...]
//
// Fields are those of EncoderParams; any not given is 0. optionN=value sets
// option N with H263SetOption before the first frame where the library
// offers it, as h263enc does with its defaults. Prints the input
// frame number of every coded picture, one a line, and writes every text the
// encoder produced into STATS.txt, the two summary lines last.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vxh263enc.h"

namespace {

struct Field {
    const char* name;
    int32_t EncoderParams::*slot;
};

const Field kFields[] = {
    {"rate_control", &EncoderParams::rate_control},
    {"frame_skip", &EncoderParams::frame_skip},
    {"key_frame_interval", &EncoderParams::key_frame_interval},
    {"refresh_period", &EncoderParams::refresh_period},
    {"bit_rate_kbps", &EncoderParams::bit_rate_kbps},
    {"frame_rate", &EncoderParams::frame_rate},
    {"target_frame_rate", &EncoderParams::target_frame_rate},
    {"first_frame", &EncoderParams::first_frame},
    {"last_frame", &EncoderParams::last_frame},
    {"search_range", &EncoderParams::search_range},
    {"source_format", &EncoderParams::source_format},
    {"stats_text", &EncoderParams::stats_text},
    {"psnr_enabled", &EncoderParams::psnr_enabled},
    {"chroma_coding", &EncoderParams::chroma_coding},
    {"max_q", &EncoderParams::max_q},
    {"min_q", &EncoderParams::min_q},
    {"initial_q", &EncoderParams::initial_q},
    {"coefficient_limit", &EncoderParams::coefficient_limit},
    {"rc_factor", &EncoderParams::rc_factor},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: capi_reference IN.yuv OUT.263 STATS.txt [field=value ...]\n");
        return 2;
    }
    EncoderParams params;
    std::memset(&params, 0, sizeof params);
    long start = 0, frames = -1;
    std::vector<std::pair<int32_t, int32_t>> options;
    for (int i = 4; i < argc; i++) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) return 2;
        const std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
        const int32_t value = static_cast<int32_t>(std::strtol(eq + 1, nullptr, 10));
        bool known = name == "start" || name == "frames";
        if (name.compare(0, 6, "option") == 0) {
            options.emplace_back(static_cast<int32_t>(std::strtol(name.c_str() + 6, nullptr, 10)), value);
            known = true;
        }
        if (name == "start") start = value;
        if (name == "frames") frames = value;
        for (const Field& field : kFields) {
            if (name == field.name) {
                params.*field.slot = value;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "capi_reference: unknown field %s\n", name.c_str());
            return 2;
        }
    }

    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    FILE* stats = std::fopen(argv[3], "wb");
    const H263Handle handle = H263InitEncoder(&params);
    if (in == nullptr || out == nullptr || stats == nullptr || handle == 0) {
        std::fprintf(stderr, "capi_reference: cannot start\n");
        return 1;
    }
    for (const auto& option : options) H263SetOption(handle, option.first, option.second);
    std::vector<uint8_t> frame(static_cast<size_t>(H263GetFrameSize(handle)));
    std::vector<uint8_t> picture(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(handle)));
    std::vector<char> text(8192);
    std::fseek(in, static_cast<long>(start * static_cast<long>(frame.size())), SEEK_SET);

    long index = 0;   // input frames read after start
    long next = 0;    // the next one the encoder takes
    while ((frames < 0 || index < frames) && std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
        if (index++ != next) continue;
        int32_t count = 0;
        text[0] = '\0';
        H263EncodeFrame(frame.data(), picture.data(), &count, text.data(), handle);
        std::fwrite(picture.data(), 1, static_cast<size_t>(count), out);
        std::fputs(text.data(), stats);
        std::printf("%ld\n", start + index - 1);
        next = index + H263getFramesDropped(handle);
    }
    text[0] = '\0';
    H263CloseEncoder(text.data(), handle);
    std::fprintf(stats, "%s%s\n%s\n", text.data(), params.speed_text, params.bitrate_text);
    std::fclose(in);
    std::fclose(out);
    std::fclose(stats);
    return 0;
}
