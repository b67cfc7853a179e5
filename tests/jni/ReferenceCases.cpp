// The C interface's results for the cases of encoder_cases.txt: for each
// case NAME, NAME.263 (the stream) and NAME.txt, one line per picture
// ("picture BYTES INTRA QUANT BITS TR FRAME PLUS GOB", or "picture BYTES
// none" without a report), per call ("call FRAME NAME VALUE RESULT") and,
// for a refused block, "reason TEXT".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "include/vxh263enc.h"
#include "support/TestSupport.h"

namespace {

// One "@FRAME:NAME=VALUE" word of a case line. Run_Case walks the calls with a single cursor, so
// they take effect in the order written: with "@5:quality=3 @2:gob_headers=1" the second waits
// behind the first until frame 5.
struct Call {
    int frame;
    std::string name;
    int value;
};

struct Case {
    std::string name;
    std::string clip = "qcif";
    // -1 keeps the whole clip; 0 codes no picture at all.
    int frames = -1;
    EncoderParams params = Default_Params(1);
    std::vector<Call> calls;
};

// Returns false for an unknown field, which makes Parse_Case reject the line. Text that is not a
// number is no error: strtof and atoi turn it into 0.
bool Set_Field(EncoderParams* p, const std::string& field, const std::string& value) {
    if (field == "rc_factor") {
        const float factor = std::strtof(value.c_str(), nullptr);
        // The field takes the float's bit pattern, not its converted value; going through atoi
        // like the others would lose the fraction.
        std::memcpy(&p->rc_factor, &factor, sizeof factor);
        return true;
    }
    // Built anew on each call because the pointers lead into *p; a static map would keep writing
    // to the first case's parameters.
    const std::map<std::string, int32_t*> fields = {
        {"rate_control", &p->rate_control},       {"frame_skip", &p->frame_skip},
        {"key_frame_interval", &p->key_frame_interval}, {"refresh_period", &p->refresh_period},
        {"bit_rate_kbps", &p->bit_rate_kbps},     {"frame_rate", &p->frame_rate},
        {"target_frame_rate", &p->target_frame_rate}, {"first_frame", &p->first_frame},
        {"last_frame", &p->last_frame},           {"search_range", &p->search_range},
        {"source_format", &p->source_format},     {"stats_text", &p->stats_text},
        {"psnr_enabled", &p->psnr_enabled},       {"advanced_prediction", &p->advanced_prediction},
        {"unrestricted_mv", &p->unrestricted_mv}, {"chroma_coding", &p->chroma_coding},
        {"max_q", &p->max_q},                     {"min_q", &p->min_q},
        {"initial_q", &p->initial_q},             {"coefficient_limit", &p->coefficient_limit},
    };
    auto found = fields.find(field);
    if (found == fields.end()) return false;
    *found->second = std::atoi(value.c_str());
    return true;
}

// Splits the line at white space: the first word is the name, which also becomes the stem of the
// output files, and the rest are settings, calls, "clip" and "frames".
bool Parse_Case(const std::string& line, Case* c) {
    std::istringstream words(line);
    words >> c->name;
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        // A word without "=" counts as switched on: "psnr_enabled" reads as "psnr_enabled=1".
        const std::string value = eq == std::string::npos ? "1" : word.substr(eq + 1);
        if (key[0] == '@') {
            const size_t colon = key.find(':');
            // For "@12:quality=5" the key is "@12:quality": atoi starts after the "@" and stops at
            // the colon, giving frame 12, name "quality" and value 5.
            c->calls.push_back({std::atoi(key.c_str() + 1), key.substr(colon + 1), std::atoi(value.c_str())});
        } else if (key == "clip") {
            c->clip = value;
        } else if (key == "frames") {
            // The word "buffers" is accepted and has no effect here.
            c->frames = std::atoi(value.c_str());
        } else if (key != "buffers" && !Set_Field(&c->params, key, value)) {
            std::fprintf(stderr, "%s: unknown word %s\n", c->name.c_str(), word.c_str());
            return false;
        }
    }
    return true;
}

// The result goes into the log and does not fail the case: -2 for a name missing from the table,
// otherwise what H263SetOption returns.
int32_t Apply(const Call& call, H263Handle handle) {
    const std::map<std::string, int32_t> options = {
        {"force_intra", H263_OPTION_FORCE_INTRA},   {"gob_headers", H263_OPTION_GOB_HEADERS},
        {"bit_rate_kbps", H263_OPTION_BIT_RATE_KBPS}, {"plus_header", H263_OPTION_PLUS_HEADER},
        {"tr_clock", H263_OPTION_TR_CLOCK},         {"accurate_idct", H263_OPTION_ACCURATE_IDCT},
        {"quality", H263_OPTION_QUALITY},
    };
    // The setter's outcome is read back through the getter: 0 when the interval took hold, -1 when
    // it did not.
    if (call.name == "key_frame_interval") {
        H263setKeyFrameInterval(call.value, handle);
        return H263getKeyFrameInterval(handle) == call.value ? 0 : -1;
    }
    auto found = options.find(call.name);
    return found == options.end() ? -2 : H263SetOption(handle, found->second, call.value);
}

// Names other than "cif" and "qcif120", misspelt ones included, give the plain QCIF clip.
std::vector<std::vector<uint8_t>> Clip(const std::string& name) {
    if (name == "cif") return Read_Yuv_Frames(Test_Data_Path("foreman_cif.yuv"), 352, 288, 10);
    std::vector<std::vector<uint8_t>> frames = Read_Yuv_Frames(Test_Data_Path("foreman_qcif.yuv"), 176, 144, 30);
    if (name == "qcif120") {
        for (auto& frame : frames) frame = Crop_Frame(frame, 176, 144, 120);
    }
    return frames;
}

bool Run_Case(Case& c, const std::string& dir) {
    std::ofstream log(dir + "/" + c.name + ".txt");
    char reason[256] = {};
    if (H263CheckParams(&c.params, reason, sizeof reason) != 0) {
        log << "reason " << reason << "\n";
        // A refused block passes only if H263InitEncoder refuses it too; such a case leaves a log
        // and no stream file.
        return H263InitEncoder(&c.params) == 0;
    }
    const H263Handle handle = H263InitEncoder(&c.params);
    std::vector<std::vector<uint8_t>> frames = Clip(c.clip);
    if (handle == 0 || frames.empty()) return false;
    // Only ever shortens the clip: growing it would append empty frames, which have no samples to
    // code.
    if (c.frames >= 0 && static_cast<size_t>(c.frames) < frames.size()) frames.resize(c.frames);
    std::ofstream stream(dir + "/" + c.name + ".263", std::ios::binary);
    std::vector<uint8_t> output(H263GetMaxSizeOutputPerFrame(handle));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    size_t next_call = 0;
    // Frames the encoder reports as dropped are stepped over: after frame 4 with 2 dropped, the
    // next one coded is 7.
    for (size_t i = 0; i < frames.size(); i += 1 + H263getFramesDropped(handle)) {
        // "<=" rather than "==" because a call's frame may be skipped: one meant for 5 is then
        // made, and logged, at 7. Calls beyond the last coded frame are neither made nor logged.
        for (; next_call < c.calls.size() && c.calls[next_call].frame <= static_cast<int>(i); next_call++) {
            const Call& call = c.calls[next_call];
            log << "call " << i << " " << call.name << " " << call.value << " " << Apply(call, handle) << "\n";
        }
        int32_t count = 0;
        H263EncodeFrame(frames[i].data(), output.data(), &count, text.data(), handle);
        stream.write(reinterpret_cast<const char*>(output.data()), count);
        H263PictureInfo info{};
        log << "picture " << count;
        if (H263GetPictureInfo(handle, &info) == 0 && info.valid) {
            log << " " << info.intra << " " << info.quant << " " << info.bits << " " << info.tr << " "
                << info.frame_number << " " << info.plus_header << " " << info.gob_headers << "\n";
        } else {
            log << " none\n";
        }
    }
    H263CloseEncoder(text.data(), handle);
    return stream.good() && log.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s encoder_cases.txt out_dir\n", argv[0]);
        return 2;
    }
    std::ifstream cases(argv[1]);
    std::string line;
    int failed = 0, run = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A fresh Case for each line, so no setting carries over to the next.
        Case c;
        // A line that does not parse is not run, yet it counts as a failed case.
        if (!Parse_Case(line, &c) || !Run_Case(c, argv[2])) {
            std::fprintf(stderr, "case %s failed\n", c.name.c_str());
            failed++;
        }
        run++;
    }
    std::printf("%d cases, %d failed\n", run, failed);
    // An unreadable or empty case list runs nothing and must not pass for success, hence run > 0.
    return run > 0 && failed == 0 ? 0 : 1;
}
