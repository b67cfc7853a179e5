// Command-line parsing of h263enc: one table of options, each value checked
// against the range the encoder accepts.
#include "Options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Selects which members of an OptionEntry count and what Apply does with the value. Parse_Options
// uses it too: a Flag takes no value, the other kinds require one.
enum class Kind { Number, Text, Flag, Custom };

// Parses the value of a Kind::Custom option; error gets the whole message.
using Parser = bool (*)(const std::string& value, Options* options, std::string* error);

// One command-line option. The pointers to members name the field of Options to write. The
// factories below set only the pointer their kind needs and the rest stay null, so a test such as
// entry->text == &Options::input is false for entries of other kinds.
struct OptionEntry {
    const char* name;  // long name without the leading "--"
    char short_name;   // 0 when there is none
    Kind kind;
    int32_t Options::*number = nullptr;  // Kind::Number
    int64_t min = 0, max = 0;            // Kind::Number: the accepted range
    std::string Options::*text = nullptr;  // Kind::Text
    bool Options::*flag = nullptr;         // Kind::Flag
    bool flag_value = false;
    Parser parse = nullptr;  // Kind::Custom
};

// Marks a number without an upper limit of its own: Parse_Number then says "at least" in its
// message instead of giving a range. The value still has to fit in int32_t.
constexpr int64_t kNoMax = INT32_MAX;
constexpr int64_t kMaxFrameRate = 1000;
// The library takes 1 to 100000 units of 1024 bit/s.
constexpr int64_t kMinBitRate = 512;
// This is 102400000 bit/s, which the messages and the help give as 102400k. The lower limit of 512
// bit/s is half a unit, the smallest rate that Kbps_Of rounds to 1 without its clamp.
constexpr int64_t kMaxBitRate = int64_t{100000} * 1024;

// min and max must lie within int32_t, because Parse_Number casts the checked value to that type.
OptionEntry Number(const char* name, char short_name, int32_t Options::*field, int64_t min, int64_t max) {
    OptionEntry e{name, short_name, Kind::Number};
    e.number = field;
    e.min = min;
    e.max = max;
    return e;
}
OptionEntry Text(const char* name, char short_name, std::string Options::*field) {
    OptionEntry e{name, short_name, Kind::Text};
    e.text = field;
    return e;
}
// value is what the option stores, so a pair such as --quality and --no-quality shares one field,
// and the later one on the command line wins.
OptionEntry Flag(const char* name, bool Options::*field, bool value, char short_name = 0) {
    OptionEntry e{name, short_name, Kind::Flag};
    e.flag = field;
    e.flag_value = value;
    return e;
}
// parse must set the whole message itself when it returns false, as Apply adds nothing to it.
OptionEntry Custom(const char* name, char short_name, Parser parse) {
    OptionEntry e{name, short_name, Kind::Custom};
    e.parse = parse;
    return e;
}

struct NamedSize {
    const char* name;
    int32_t width, height;
};
// Indexed by source format.
constexpr NamedSize kSizes[] = {{"sqcif", 128, 96}, {"qcif", 176, 144}, {"cif", 352, 288}, {"176x120", 176, 120}};

// WxH with whole numbers, or one of the names above.
bool Parse_Dimensions(const std::string& value, int32_t* width, int32_t* height) {
    for (const NamedSize& size : kSizes) {
        if (value == size.name) {
            *width = size.width;
            *height = size.height;
            return true;
        }
    }
    // Splits at the first x, so 176x144 gives 176 and 144, while 1x2x3 fails because its rest,
    // 2x3, is not a whole number.
    const size_t x = value.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !Parse_Int(value.substr(0, x), 1, 16384, &w) ||
        !Parse_Int(value.substr(x + 1), 1, 16384, &h)) {
        return false;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

// Parses into locals so that a refused size leaves Options untouched. Syntax comes first, then the
// list of coded sizes: 640x480 parses but has no source format, and gets the message that names
// the sizes which do.
bool Parse_Size(const std::string& value, Options* o, std::string* error) {
    int32_t width = 0, height = 0;
    if (!Parse_Dimensions(value, &width, &height)) {
        *error = "--size takes WxH or sqcif, qcif, cif (got '" + value + "')";
        return false;
    }
    if (Source_Format_Of(width, height) < 0) {
        *error = Unsupported_Size_Message(width, height);
        return false;
    }
    o->width = width;
    o->height = height;
    return true;
}

// Sizes other than the coded ones pass here, since raw input of this size is scaled to -s. Both
// sides must be even because yuv420p halves the chroma planes in each direction.
bool Parse_Input_Size(const std::string& value, Options* o, std::string* error) {
    if (!Parse_Dimensions(value, &o->input_width, &o->input_height) || o->input_width % 2 != 0 ||
        o->input_height % 2 != 0) {
        *error = "--input-size takes WxH with even numbers up to 16384 (got '" + value + "')";
        return false;
    }
    return true;
}

bool Parse_Bit_Rate_Option(const std::string& value, Options* o, std::string* error) {
    int64_t bits = 0;
    if (!Parse_Bit_Rate(value, &bits) || bits < kMinBitRate || bits > kMaxBitRate) {
        *error = "--bitrate takes bit/s, or k and M for 1000 and 1000000 bit/s, from 512 to 102400k (got '" +
                 value + "')";
        if (Parse_Bit_Rate(value, &bits) && bits > 0 && bits < kMinBitRate) *error += "; for kbit/s write " + value + "k";
        return false;
    }
    o->bit_rate = bits;
    return true;
}

bool Parse_Rate_Option(const char* name, const std::string& value, Rational* rate, std::string* error) {
    if (!Parse_Rate(value, kMaxFrameRate, rate)) {
        *error = std::string(name) + " takes frames per second up to 1000: N, N/M or a decimal such as 29.97 (got '" +
                 value + "')";
        return false;
    }
    // Tests the whole number the rate rounds to, which must not be 0: 0.5 rounds away from zero to
    // 1 and passes, 0.49 rounds to 0 and is refused.
    if (std::lround(rate->Value()) < 1) {
        *error = std::string(name) + " must be at least 0.5 frames per second (got '" + value + "')";
        return false;
    }
    return true;
}

// N[,N...] ascending input frame numbers.
bool Parse_Intra_At(const std::string& value, Options* o, std::string* error) {
    size_t pos = 0;
    // The <= gives one more pass when pos equals the length, so an empty value or a trailing comma
    // yields an empty item, which Parse_Int refuses. After the last item pos is the length plus 1
    // and the loop ends.
    while (pos <= value.size()) {
        // For 10,20 the first find gives 2. The second finds nothing, and min turns npos into the
        // length 5, so the item is 20.
        const size_t comma = std::min(value.find(',', pos), value.size());
        int64_t frame = 0;
        // Comparing with back() demands strictly rising numbers, so 10,10 is refused. The list is
        // not cleared between uses, so a second --intra-at must continue above the last frame of
        // the first.
        if (!Parse_Int(value.substr(pos, comma - pos), 0, 1000000000, &frame) ||
            (!o->intra_at.empty() && frame <= o->intra_at.back())) {
            *error = "--intra-at takes ascending input frame numbers separated by commas (got '" + value + "')";
            return false;
        }
        o->intra_at.push_back(frame);
        pos = comma + 1;
    }
    return true;
}

// FRAME:RATE[,FRAME:RATE...], frames ascending, rates as for --bitrate.
bool Parse_Bitrate_At(const std::string& value, Options* o, std::string* error) {
    size_t pos = 0;
    // Walks the items as Parse_Intra_At does, with the same refusal of empty ones and the same
    // carry-over when the option is repeated.
    while (pos <= value.size()) {
        const size_t comma = std::min(value.find(',', pos), value.size());
        const std::string item = value.substr(pos, comma - pos);
        const size_t colon = item.find(':');
        RateChange change{0, 0};
        // 300:48k splits into frame 300 and 48000 bit/s. The missing colon is tested first, so the
        // position is used only when there is one.
        if (colon == std::string::npos || !Parse_Int(item.substr(0, colon), 0, 1000000000, &change.frame) ||
            !Parse_Bit_Rate(item.substr(colon + 1), &change.bits_per_second) ||
            change.bits_per_second < kMinBitRate || change.bits_per_second > kMaxBitRate ||
            (!o->bitrate_at.empty() && change.frame <= o->bitrate_at.back().frame)) {
            *error = "--bitrate-at takes FRAME:RATE[,FRAME:RATE...] with ascending frames and rates as for"
                     " --bitrate, such as 300:48k (got '" + value + "')";
            return false;
        }
        o->bitrate_at.push_back(change);
        pos = comma + 1;
    }
    return true;
}

// Upper limits beyond the encoder's own keep its 32-bit rate and frame
// arithmetic (bit rate x 1024 x 3, frame numbers) from overflowing.
const OptionEntry kOptions[] = {
    Text("input", 'i', &Options::input),
    Text("output", 'o', &Options::output),
    Text("format", 'f', &Options::format),
    Custom("size", 's', Parse_Size),
    Custom("input-size", 0, Parse_Input_Size),
    Number("rc", 0, &Options::rate_control, 0, 2),
    Number("rate-control", 0, &Options::rate_control, 0, 2),
    Custom("bitrate", 'b', Parse_Bit_Rate_Option),
    Custom("bitrate-at", 0, Parse_Bitrate_At),
    Custom("fps", 'r',
           [](const std::string& v, Options* o, std::string* e) { return Parse_Rate_Option("--fps", v, &o->frame_rate, e); }),
    Custom("target-fps", 0,
           [](const std::string& v, Options* o, std::string* e) {
               return Parse_Rate_Option("--target-fps", v, &o->target_frame_rate, e);
           }),
    Number("frame-skip", 0, &Options::frame_skip, 0, 1000),
    Number("keyint", 'g', &Options::key_frame_interval, 1, kNoMax),
    Number("refresh", 0, &Options::refresh_period, 1, kNoMax),
    Number("search-range", 0, &Options::search_range, 0, 15),
    Number("qp", 'q', &Options::initial_q, 1, 31),
    Number("qmin", 0, &Options::min_q, 1, 31),
    Number("qmax", 0, &Options::max_q, 1, 31),
    Number("coef-limit", 0, &Options::coefficient_limit, 0, 64),
    Flag("no-chroma", &Options::chroma, false),
    Flag("psnr", &Options::psnr, true),
    Custom("intra-at", 0, Parse_Intra_At),
    Number("gob", 0, &Options::gob_interval, 0, 17),
    Flag("tr-clock", &Options::tr_clock, true),
    Flag("reserved-format", &Options::reserved_format, true),
    Flag("umv", &Options::unrestricted_mv, true),
    Flag("ap", &Options::advanced_prediction, true),
    Flag("accurate-idct", &Options::accurate_idct, true),
    Flag("no-accurate-idct", &Options::accurate_idct, false),
    Flag("quality", &Options::quality, true),
    Flag("no-quality", &Options::quality, false),
    Flag("library-defaults", &Options::library_defaults, true),
    Number("start", 0, &Options::start, 0, 1000000000),
    Number("frames", 0, &Options::frames, 1, 1000000000),
    Text("stats", 0, &Options::stats_path),
    Text("csv", 0, &Options::csv_path),
    Text("rtp", 0, &Options::rtp),
    Number("payload", 0, &Options::rtp_payload, 2190, 4629),
    Number("mtu", 0, &Options::mtu, 3, 65495),
    Text("sdp", 0, &Options::sdp_path),
    Number("rtcp-port", 0, &Options::rtcp_port, 1, 65535),
    Flag("quiet", &Options::quiet, true),
    Flag("no-read-ahead", &Options::read_ahead, false),
    Flag("help", &Options::help, true, 'h'),
    Flag("version", &Options::version, true, 'V'),
};

// Gives messages the long name even when the short one was typed: -q 40 is reported as --qp.
std::string Display_Name(const OptionEntry& entry) {
    return std::string("--") + entry.name;
}

bool Parse_Number(const OptionEntry& entry, const std::string& value, Options* options, std::string* error) {
    int64_t parsed = 0;
    if (!Parse_Int(value, entry.min, entry.max, &parsed)) {
        const std::string range = entry.max == kNoMax
                                      ? "at least " + std::to_string(entry.min)
                                      : "from " + std::to_string(entry.min) + " to " + std::to_string(entry.max);
        *error = Display_Name(entry) + " must be a whole number " + range + " (got '" + value + "')";
        return false;
    }
    options->*entry.number = static_cast<int32_t>(parsed);
    return true;
}

// Stores one option in Options. value may be null for a Flag, which does not read it; the other
// kinds do, and Parse_Options makes sure they have one. Options are applied in command-line order,
// so of a number given twice the last one stays.
bool Apply(const OptionEntry& entry, const char* value, Options* options, std::string* error) {
    switch (entry.kind) {
    case Kind::Number:
        return Parse_Number(entry, value, options, error);
    case Kind::Custom:
        return entry.parse(value, options, error);
    case Kind::Text:
        // An empty text, as from --output=, is refused because an empty string in Options means
        // not given.
        if (*value == '\0') {
            *error = Display_Name(entry) + " needs a value";
            return false;
        }
        options->*entry.text = value;
        return true;
    case Kind::Flag:
        options->*entry.flag = entry.flag_value;
        // Takes effect at this point of the command line: --quality --library-defaults ends with
        // quality off, the other order with it on. The refresh and key-frame defaults are left to
        // Settle, where an explicit --refresh or --keyint wins in either order.
        if (entry.flag == &Options::library_defaults) {
            // Later flags may turn any of these on again.
            options->accurate_idct = false;
            options->quality = false;
            options->reserved_format = true;
        }
        return true;
    }
    return false;
}

// Matches the full name only, without abbreviations. The result points into the static table, so
// the caller must not free it; null means unknown.
const OptionEntry* Find_Long(const std::string& name) {
    for (const OptionEntry& entry : kOptions) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

const OptionEntry* Find_Short(char name) {
    for (const OptionEntry& entry : kOptions) {
        // Entries without a short form hold 0, and the first test keeps them from ever matching.
        if (entry.short_name != 0 && entry.short_name == name) return &entry;
    }
    return nullptr;
}

// Settings that are valid alone but not together, and options that would
// have no effect.
// The streaming options name a part of --rtp.
bool Check_Rtp_Combination(const Options& o, std::string* error) {
    if (!o.rtp.empty()) {
        // The table can only bound --payload to 2190 to 4629; the two values allowed are picked
        // out here.
        if (o.rtp_payload != 4629 && o.rtp_payload != 2190) {
            *error = "--payload takes 4629 (RFC 4629) or 2190 (RFC 2190), got " + std::to_string(o.rtp_payload);
            return false;
        }
        return true;
    }
    // Whether an option was given is told by its value differing from the default, so 1400 and
    // 4629 must match the initial values in Options. The first one found, in this order, is named
    // in the message.
    const char* alone = !o.sdp_path.empty() ? "--sdp" : o.rtcp_port != 0 ? "--rtcp-port"
                        : o.mtu != 1400 ? "--mtu" : o.rtp_payload != 4629 ? "--payload" : nullptr;
    if (alone == nullptr) return true;
    *error = std::string(alone) + " needs --rtp HOST:PORT";
    return false;
}

bool Check_Combination(const Options& o, std::string* error) {
    // 0 means not given, so the two are compared here only when both are set. Settle compares
    // again once the defaults 1 and 31 are in place.
    if (o.min_q != 0 && o.max_q != 0 && o.min_q > o.max_q) {
        *error = "--qmin (" + std::to_string(o.min_q) + ") must not be above --qmax (" + std::to_string(o.max_q) + ")";
        return false;
    }
    if (o.input_width != 0 && o.width == 0) {
        *error = "--input-size needs -s for the size to scale to";
        return false;
    }
    // Help and version need no input or output, so the checks below are skipped. The ones above
    // still apply.
    if (o.help || o.version) return true;
    if (o.input.empty()) {
        *error = "no input given (a video file, .yuv, .y4m, or - for standard input); see --help";
        return false;
    }
    if (o.output.empty() && o.rtp.empty()) {
        *error = "no output given: -o FILE (or -o - for standard output), or --rtp HOST:PORT";
        return false;
    }
    if (!Check_Rtp_Combination(o, error)) return false;
    return true;
}

}  // namespace

// The format number is the index into kSizes, so 352x288 gives 2. The order of that table must
// stay, and the bound of 4 must follow its length.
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

// Adding half a unit before the division rounds to the nearest: 64000 + 512 = 64512, which is
// exactly 63 units. Rates below 512 would give 0 and are raised to 1.
int32_t Kbps_Of(int64_t bits_per_second) {
    return static_cast<int32_t>(std::max<int64_t>(1, (bits_per_second + 512) / 1024));
}

// Walks argv once, applying each option as it is met, and checks combinations only at the end. It
// stops at the first error, and options then keeps what was stored before it. options must arrive
// with its default values, which the later checks use to tell what was given.
bool Parse_Options(int argc, char** argv, Options* options, std::string* error) {
    bool only_files = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const OptionEntry* entry = nullptr;
        const char* value = nullptr;
        bool has_inline_value = false;
        // A lone - is a file name (standard input), and after -- everything is one, even with a
        // leading dash. An empty argument also lands here, since arg[0] is then the terminating
        // null.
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
            // For --qp=10 the equals sign is at index 4, so the name is the 2 characters from
            // index 2. Later equals signs belong to the value.
            entry = Find_Long(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = argv[i] + equals + 1;
                has_inline_value = true;
            }
        } else {
            entry = Find_Short(arg[1]);
            // Everything after the letter is the value, so -q10 works, while -hV is not two flags
            // but -h with a value, which is refused below.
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
            // Takes the next argument whatever it looks like, so that -o - works. The increment
            // keeps the loop from reading it again as a file name.
            value = argv[++i];
        }
        // Covers -i or --input after an input was already given; the file-name branch above covers
        // the other order.
        if (entry->text == &Options::input && !options->input.empty()) {
            *error = "more than one input given ('" + options->input + "' and '" + value + "')";
            return false;
        }
        if (!Apply(*entry, value, options, error)) return false;
    }
    return Check_Combination(*options, error);
}

// Expects settings with its default values, since the bit rate and the quantiser limits are
// written only when given. The mode is settled first because the checks and the key-frame interval
// depend on it. On failure settings may be partly filled.
bool Settle(const Options& o, const Rational& input_rate, Settings* s, std::string* error) {
    // -1 means --rc was absent, and only then does a bit rate select mode 1. An explicit --rc
    // stands, so --rc 2 -b 64k is mode 2.
    s->rate_control = o.rate_control >= 0 ? o.rate_control : (o.bit_rate > 0 ? 1 : 0);
    const bool mode2 = s->rate_control == 2;
    if (s->rate_control == 0 && o.bit_rate > 0) {
        *error = "--bitrate has no effect with --rc 0 (fixed quantiser); leave out --rc or give 1 or 2";
        return false;
    }
    // --bitrate-at does not select a mode by itself, so without -b or --rc it is refused instead
    // of being ignored.
    if (s->rate_control == 0 && !o.bitrate_at.empty()) {
        *error = "--bitrate-at needs rate-control mode 1 or 2 (give --bitrate, or --rc 1 or 2)";
        return false;
    }
    // When several of these are given the message names one: --target-fps before --qmin before
    // --qmax.
    if (!mode2 && (o.min_q != 0 || o.max_q != 0 || o.target_frame_rate.Known())) {
        *error = std::string(o.target_frame_rate.Known() ? "--target-fps" : o.min_q != 0 ? "--qmin" : "--qmax") +
                 " is used by rate-control mode 2 only (give --rc 2)";
        return false;
    }
    if (o.bit_rate > 0) s->bit_rate_kbps = Kbps_Of(o.bit_rate);
    s->frame_rate = o.frame_rate.Known() ? o.frame_rate : input_rate.Known() ? input_rate : Rational{30, 1};
    // -r was checked while parsing, but the input's own rate was not, so the range is tested here.
    // The test is on the rounded rate: 1000.4 still passes as 1000.
    const long rounded = std::lround(s->frame_rate.Value());
    if (rounded < 1 || rounded > kMaxFrameRate) {
        *error = "the input's frame rate of " + Rate_Text(s->frame_rate) +
                 " fps is outside 0.5 to 1000; give one with -r";
        return false;
    }
    s->target_frame_rate = o.target_frame_rate.Known() ? o.target_frame_rate : s->frame_rate;
    if (o.min_q != 0) s->min_q = o.min_q;
    if (o.max_q != 0) s->max_q = o.max_q;
    if (s->min_q > s->max_q) {
        *error = "--qmin (" + std::to_string(s->min_q) + ") must not be above --qmax (" + std::to_string(s->max_q) + ")";
        return false;
    }
    // Only an interval the user gave can be 1, as the one computed below is at least 2. 0 means
    // not given and passes.
    if (s->rate_control == 1 && o.key_frame_interval == 1) {
        *error = "--keyint must be at least 2 in rate-control mode 1";
        return false;
    }
    s->key_frame_interval = o.key_frame_interval;
    if (s->key_frame_interval == 0 && !o.library_defaults) {
        // Ten seconds of input, in the pictures the encoder codes of it.
        const Rational& coded = mode2 ? s->target_frame_rate : s->frame_rate;
        // Each coded picture uses up frame_skip + 1 input frames, so 30 fps with --frame-skip 1
        // gives 10 * 30 / 2 = 150. 30000/1001 without a skip gives 299.7, rounded to 300 below.
        const double pictures = 10.0 * coded.Value() / (o.frame_skip + 1);
        // The floor of 2 matters for low rates and long skips: 30 fps with --frame-skip 1000 gives
        // 300 / 1001, which rounds to 0. It also keeps to the mode 1 minimum checked above.
        s->key_frame_interval = static_cast<int32_t>(std::max(2L, std::lround(pictures)));
    }
    // An explicit --refresh wins over both defaults, wherever --library-defaults stands on the
    // command line.
    s->refresh_period = o.refresh_period != 0 ? o.refresh_period : o.library_defaults ? 9999 : 132;
    return true;
}

// The ranges and defaults in this text are typed out, not taken from kOptions or Options, so a
// change there needs one here as well.
void Print_Help(FILE* out) {
    std::fputs(
        "Usage: h263enc [options] INPUT -o OUTPUT\n"
        "Encodes video into H.263: a raw stream, or 3GP, MP4, Matroska or AVI.\n"
        "INPUT is a video file (read through FFmpeg's libraries), raw yuv420p (.yuv)\n"
        "or YUV4MPEG2 (.y4m); INPUT and OUTPUT may be - for standard input and output.\n"
        "Short options mean what they mean to ffmpeg.\n"
        "\n"
        "Input and output:\n"
        "  -i, --input FILE        the input (or give it without an option)\n"
        "  -o, --output FILE       the output; its format from the name: .263/.h263 raw,\n"
        "                          .3gp, .mp4, .mkv, .avi; - (standard output) raw\n"
        "  -f, --format NAME       h263 (raw), 3gp, mp4, matroska (mkv) or avi\n"
        "  -s, --size SIZE         the coded size: sqcif (128x96), qcif (176x144),\n"
        "                          cif (352x288) or 176x120. A video file or .y4m of\n"
        "                          another size is scaled to it (default: the input's\n"
        "                          own size when it is one of these); for raw input it\n"
        "                          is the input's size\n"
        "      --input-size WxH    raw input of this size, scaled to -s\n"
        "  -r, --fps RATE          input frame rate: N, N/M or decimal; 29.97, 23.976\n"
        "                          and 59.94 mean 30000/1001, 24000/1001, 60000/1001\n"
        "                          (default: the input's, else 30). Containers keep it\n"
        "                          exact; the encoder gets it rounded\n"
        "      --start N           skip the first N input frames (default 0)\n"
        "      --frames N          encode at most N input frames (default: all)\n"
        "      --stats FILE        write the encoder's statistics text\n"
        "      --csv FILE          write one row per coded picture: frame, type, bytes,\n"
        "                          quantiser, and PSNR with --psnr\n"
        "      --quiet             no progress line and no summary\n"
        "      --no-read-ahead     read the input on the coding thread (default: a\n"
        "                          regular file is read ahead on a thread of its own)\n"
        "\n"
        "Rate control:\n"
        "  -b, --bitrate RATE      target bit rate in bit/s, or with k or M (64k, 1.5M),\n"
        "                          512 to 102400k; the encoder counts in units of 1024\n"
        "                          bit/s and gets the nearest. Selects mode 1 unless\n"
        "                          --rc says otherwise\n"
        "      --rc, --rate-control M  0 fixed quantiser, 1 quantiser steered by a\n"
        "                          virtual buffer, 2 quantiser scaling with frame\n"
        "                          dropping (default 0, or 1 with -b); without -b modes\n"
        "                          1 and 2 aim at 20480 bit/s\n"
        "      --bitrate-at F:RATE[,F:RATE...]  change the target at input frame F\n"
        "                          (modes 1 and 2)\n"
        "      --target-fps RATE   coded pictures per second aimed at by mode 2\n"
        "                          (default: the input frame rate)\n"
        "      --frame-skip N      input frames left out between coded pictures, 0-1000\n"
        "                          (default 0); mode 2 drops further frames itself\n"
        "  -q, --qp N              quantiser of the first picture, and of every picture\n"
        "                          in mode 0, 1-31 (default 15)\n"
        "      --qmin N / --qmax N lowest / highest quantiser of mode 2 (default 1 / 31)\n"
        "\n"
        "Coding:\n"
        "  -g, --keyint N          coded pictures from one intra picture to the next,\n"
        "                          >= 1, >= 2 in mode 1 (default: 10 seconds of input,\n"
        "                          300 pictures at 30 fps)\n"
        "      --intra-at N[,N...] code these input frames as intra pictures; a frame\n"
        "                          that is left out passes it to the next coded one\n"
        "      --refresh N         code each macroblock intra at least once in N inter\n"
        "                          pictures, >= 1 (default 132, which H.263 asks for)\n"
        "      --gob N             a GOB header on every GOB whose number is a multiple\n"
        "                          of N (default 0: none)\n"
        "      --tr-clock          the temporal reference counts time (units of\n"
        "                          1001/30000 s) instead of frames\n"
        "      --search-range N    motion search range in pixels, 0-15 (default 15)\n"
        "      --coef-limit N      zig-zag positions examined in inter blocks, 0-64\n"
        "                          (default 63)\n"
        "      --umv               unrestricted motion vectors (Annex D)\n"
        "      --ap                advanced prediction (Annex F)\n"
        "      --no-chroma         send the colour planes as flat grey\n"
        "      --psnr              measure the PSNR of every picture\n"
        "\n"
        "Defaults of the tool that the library leaves off:\n"
        "      --no-accurate-idct  reconstruct with the library's own inverse DCT instead\n"
        "                          of the IEEE 1180 accurate one that decoders use\n"
        "                          (--accurate-idct: the default)\n"
        "      --no-quality        the library's own coding decisions instead of the\n"
        "                          rate-distortion ones (--quality: the default)\n"
        "      --reserved-format   176x120 input coded with the source-format code H.263\n"
        "                          reserves, which standard decoders do not read, instead\n"
        "                          of the version 2 header (176x128 pictures)\n"
        "      --library-defaults  all three above, --refresh 9999 and only the first\n"
        "                          picture intra: the stream the C interface gives;\n"
        "                          options after it change any of these again\n"
        "\n"
        "Streaming (RTP over UDP, paced at the input frame rate; -o may be given too):\n"
        "      --rtp HOST:PORT     send to HOST (numeric IPv4, [IPv6] or localhost),\n"
        "                          RTCP sender reports to PORT + 1, a BYE at the end\n"
        "      --payload 4629|2190 RFC 4629 (H263-2000, default) or RFC 2190 (H263,\n"
        "                          payload type 34; not with the version 2 header)\n"
        "      --mtu N             largest RTP payload in bytes, payload header included\n"
        "                          (default 1400)\n"
        "      --sdp FILE          write the session description (ffplay FILE plays it)\n"
        "      --rtcp-port N       listen on local UDP port N for the receiver's picture\n"
        "                          loss indications and full intra requests, answered\n"
        "                          with an intra picture (at most one a second)\n"
        "\n"
        "  -h, --help              this text\n"
        "  -V, --version           the version, and the formats this build handles\n"
        "\n"
        "Values may follow as the next argument or after '=' (--qp=10, -q10).\n"
        "The first SIGINT, SIGTERM or SIGHUP ends the run after the current picture and\n"
        "keeps what was coded (exit status 128 + the signal); a second one ends it at\n"
        "once.\n",
        out);
}
