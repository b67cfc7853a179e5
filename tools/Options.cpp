// Command-line parsing of h263enc: one table of options, each number checked
// against the range the encoder accepts.
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

enum class Kind { Number, Text, Size, Flag };

struct OptionEntry {
    const char* name;  // long name without the leading "--"
    char short_name;   // 0 when there is none
    Kind kind;
    int32_t Options::*number;  // Kind::Number
    int64_t min, max;          // Kind::Number: the accepted range
    std::string Options::*text;  // Kind::Text
    bool Options::*flag;         // Kind::Flag
    bool flag_value;
};

constexpr int64_t kNoMax = INT32_MAX;

OptionEntry Number(const char* name, char short_name, int32_t Options::*field, int64_t min, int64_t max) {
    return {name, short_name, Kind::Number, field, min, max, nullptr, nullptr, false};
}
OptionEntry Text(const char* name, char short_name, std::string Options::*field) {
    return {name, short_name, Kind::Text, nullptr, 0, 0, field, nullptr, false};
}
OptionEntry Flag(const char* name, char short_name, bool Options::*field, bool value) {
    return {name, short_name, Kind::Flag, nullptr, 0, 0, nullptr, field, value};
}

// Upper limits beyond the encoder's own keep its 32-bit rate and frame
// arithmetic (bit rate x 1024 x 3, frame numbers) from overflowing.
const OptionEntry kOptions[] = {
    Text("output", 'o', &Options::output),
    {"size", 's', Kind::Size, nullptr, 0, 0, nullptr, nullptr, false},
    Number("rate-control", 'r', &Options::rate_control, 0, 2),
    Number("bitrate", 'b', &Options::bit_rate_kbps, 1, 100000),
    Number("fps", 'f', &Options::frame_rate, 1, 1000),
    Number("target-fps", 0, &Options::target_frame_rate, 1, 1000),
    Number("frame-skip", 0, &Options::frame_skip, 0, 1000),
    Number("keyint", 'k', &Options::key_frame_interval, 1, kNoMax),
    Number("refresh", 0, &Options::refresh_period, 1, kNoMax),
    Number("search-range", 0, &Options::search_range, 0, 15),
    Number("qp", 'q', &Options::initial_q, 1, 31),
    Number("qmin", 0, &Options::min_q, 1, 31),
    Number("qmax", 0, &Options::max_q, 1, 31),
    Number("coef-limit", 0, &Options::coefficient_limit, 0, 64),
    Flag("no-chroma", 0, &Options::chroma, false),
    Flag("psnr", 0, &Options::psnr, true),
    Number("start", 0, &Options::start, 0, 1000000000),
    Number("frames", 0, &Options::frames, 1, 1000000000),
    Text("stats", 0, &Options::stats_path),
    Text("csv", 0, &Options::csv_path),
    Flag("quiet", 0, &Options::quiet, true),
    Flag("help", 'h', &Options::help, true),
    Flag("version", 'V', &Options::version, true),
};

struct NamedSize {
    const char* name;
    int32_t width, height;
};
// Indexed by source format.
constexpr NamedSize kSizes[] = {{"sqcif", 128, 96}, {"qcif", 176, 144}, {"cif", 352, 288}, {"176x120", 176, 120}};

std::string Display_Name(const OptionEntry& entry) {
    return std::string("--") + entry.name;
}

bool Parse_Number(const OptionEntry& entry, const char* value, Options* options, std::string* error) {
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 10);
    const bool whole = *value != '\0' && *end == '\0' && errno == 0;
    if (!whole || parsed < entry.min || parsed > entry.max) {
        const std::string range = entry.max == kNoMax
                                      ? "at least " + std::to_string(entry.min)
                                      : "from " + std::to_string(entry.min) + " to " + std::to_string(entry.max);
        *error = Display_Name(entry) + " must be a whole number " + range + " (got '" + value + "')";
        return false;
    }
    options->*entry.number = static_cast<int32_t>(parsed);
    return true;
}

bool Parse_Size(const char* value, Options* options, std::string* error) {
    for (const NamedSize& size : kSizes) {
        if (std::strcmp(value, size.name) == 0) {
            options->width = size.width;
            options->height = size.height;
            return true;
        }
    }
    int width = 0, height = 0;
    char tail = 0;
    if (std::sscanf(value, "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 || height <= 0) {
        *error = std::string("--size takes WxH or sqcif, qcif, cif (got '") + value + "')";
        return false;
    }
    if (Source_Format_Of(width, height) < 0) {
        *error = Unsupported_Size_Message(width, height);
        return false;
    }
    options->width = width;
    options->height = height;
    return true;
}

bool Apply(const OptionEntry& entry, const char* value, Options* options, std::string* error) {
    switch (entry.kind) {
    case Kind::Number:
        return Parse_Number(entry, value, options, error);
    case Kind::Size:
        return Parse_Size(value, options, error);
    case Kind::Text:
        if (*value == '\0') {
            *error = Display_Name(entry) + " needs a file name";
            return false;
        }
        options->*entry.text = value;
        return true;
    case Kind::Flag:
        options->*entry.flag = entry.flag_value;
        return true;
    }
    return false;
}

const OptionEntry* Find_Long(const std::string& name) {
    for (const OptionEntry& entry : kOptions) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

const OptionEntry* Find_Short(char name) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.short_name != 0 && entry.short_name == name) return &entry;
    }
    return nullptr;
}

// Settings that are valid alone but not together.
bool Check_Combination(const Options& options, std::string* error) {
    if (options.rate_control == 1 && options.key_frame_interval == 1) {
        *error = "--keyint must be at least 2 in rate-control mode 1";
        return false;
    }
    if (options.min_q > options.max_q) {
        *error = "--qmin (" + std::to_string(options.min_q) + ") must not be above --qmax (" +
                 std::to_string(options.max_q) + ")";
        return false;
    }
    if (!options.help && !options.version) {
        if (options.input.empty()) {
            *error = "no input given (a .yuv or .y4m file, or - for standard input); see --help";
            return false;
        }
        if (options.output.empty()) {
            *error = "no output given: -o FILE (or -o - for standard output)";
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t Source_Format_Of(int32_t width, int32_t height) {
    for (int32_t format = 0; format < 4; format++) {
        if (kSizes[format].width == width && kSizes[format].height == height) return format;
    }
    return -1;
}

std::string Unsupported_Size_Message(int32_t width, int32_t height) {
    return "unsupported frame size " + std::to_string(width) + "x" + std::to_string(height) +
           ": the encoder takes 128x96 (sqcif), 176x144 (qcif), 352x288 (cif) or 176x120";
}

bool Parse_Options(int argc, char** argv, Options* options, std::string* error) {
    bool only_files = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const OptionEntry* entry = nullptr;
        const char* value = nullptr;
        bool has_inline_value = false;
        if (only_files || arg == "-" || arg[0] != '-') {
            if (!options->input.empty()) {
                *error = "more than one input given ('" + options->input + "' and '" + arg + "')";
                return false;
            }
            options->input = arg;
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            entry = Find_Long(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = argv[i] + equals + 1;
                has_inline_value = true;
            }
        } else {
            entry = Find_Short(arg[1]);
            if (arg.size() > 2) {
                value = argv[i] + 2;
                has_inline_value = true;
            }
        }
        if (entry == nullptr) {
            *error = "unknown option '" + arg + "'; see --help";
            return false;
        }
        if (entry->kind == Kind::Flag) {
            if (has_inline_value) {
                *error = "option '" + Display_Name(*entry) + "' takes no value";
                return false;
            }
        } else if (!has_inline_value) {
            if (i + 1 >= argc) {
                *error = "option '" + arg + "' needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!Apply(*entry, value, options, error)) return false;
    }
    return Check_Combination(*options, error);
}

void Print_Help(FILE* out) {
    std::fputs(
        "Usage: h263enc [options] INPUT -o OUTPUT\n"
        "Encodes raw yuv420p or YUV4MPEG2 (.y4m) video into a raw H.263 stream.\n"
        "INPUT and OUTPUT may be - for standard input and output.\n"
        "\n"
        "Input and output:\n"
        "  -o, --output FILE       H.263 stream to write (play it with: ffplay -f h263 FILE)\n"
        "  -s, --size SIZE         size of raw input: sqcif (128x96), qcif (176x144),\n"
        "                          cif (352x288) or 176x120; .y4m input carries its own\n"
        "      --start N           skip the first N input frames (default 0)\n"
        "      --frames N          encode at most N input frames (default: all)\n"
        "      --stats FILE        write the encoder's statistics text\n"
        "      --csv FILE          write one row per coded picture: frame, type, bytes,\n"
        "                          quantiser, and PSNR with --psnr\n"
        "      --quiet             no progress line and no summary\n"
        "\n"
        "Rate control:\n"
        "  -r, --rate-control M    0 fixed quantiser, 1 quantiser steered by a virtual\n"
        "                          buffer, 2 quantiser scaling with frame dropping (default 0)\n"
        "  -b, --bitrate KBPS      target bit rate in kbit/s of 1024 bits, 1-100000 (default 20)\n"
        "  -f, --fps N             input frame rate, 1-1000 (default: the .y4m header's, else 30)\n"
        "      --target-fps N      coded pictures per second aimed at by mode 2, 1-1000\n"
        "                          (default: the input frame rate)\n"
        "      --frame-skip N      input frames left out between coded pictures, 0-1000\n"
        "                          (default 0); mode 2 drops further frames itself\n"
        "  -q, --qp N              quantiser of the first picture, and of every picture\n"
        "                          in mode 0, 1-31 (default 15)\n"
        "      --qmin N            lowest quantiser of mode 2, 1-31 (default 1)\n"
        "      --qmax N            highest quantiser of mode 2, 1-31 (default 31)\n"
        "\n"
        "Coding:\n"
        "  -k, --keyint N          coded pictures from one intra picture to the next, >= 1,\n"
        "                          >= 2 in mode 1 (default: only the first picture is intra)\n"
        "      --refresh N         code each macroblock intra at least once in N inter\n"
        "                          pictures, >= 1 (default 9999)\n"
        "      --search-range N    motion search range in pixels, 0-15 (default 15)\n"
        "      --coef-limit N      zig-zag positions examined in inter blocks, 0-64 (default 63)\n"
        "      --no-chroma         send the colour planes as flat grey\n"
        "      --psnr              measure the PSNR of every picture\n"
        "\n"
        "  -h, --help              this text\n"
        "  -V, --version           the version\n"
        "\n"
        "Numbers may follow as the next argument or after '=' (--qp=10, -q10).\n"
        "176x120 input is coded as 176x128 pictures in a picture format that H.263 reserves;\n"
        "standard decoders do not read it.\n",
        out);
}
