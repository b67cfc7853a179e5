// libFuzzer target: the input picks parameter blocks (in range and out of
// range), frame contents, key-frame interval changes and the order of every
// public call, live and dead handles alike, on up to two encoders at once,
// and calls that a second thread makes on an encoder while the first codes
// with it. Any broken promise of the public interface traps, and so does a
// picture whose counted bits were not all delivered.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "include/vxh263enc.h"

namespace {

#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) __builtin_trap(); \
    } while (0)

constexpr int32_t kInputBytes[4] = {18432, 38016, 152064, 31680};
constexpr int32_t kOutputBound[4] = {40960, 40960, 160000, 40960};
constexpr int32_t kWidth[4] = {128, 176, 352, 176};
constexpr int32_t kHeight[4] = {96, 144, 288, 120};
// Cost of coding one frame of each format, and what one input may spend:
// eight sub-QCIF frames, or two CIF frames (enough for an inter picture).
constexpr int32_t kFrameCost[4] = {1, 2, 4, 2};
constexpr int32_t kFrameBudget = 8;

// Values around the edges of what creation accepts.
constexpr int32_t kEdgeValues[] = {INT32_MIN, -65536, -2, -1, 0, 1, 2, 3, 7, 14, 15, 16, 30, 31, 32,
                                   63, 64, 65, 99, 132, 255, 256, 9999, 65535, 699050, 699051, INT32_MAX};
// Bit patterns of rate-control factors: 2.0, 0.5, 1e-45, -2.0, +inf, NaN, 1e30, 1.5e30, 0.
constexpr int32_t kFactorBits[] = {0x40000000, 0x3F000000, 0x00000001, static_cast<int32_t>(0xC0000000u),
                                   0x7F800000, 0x7FC00000, 0x7149F2CA, 0x7197D2F3, 0};

// Bridge-like values for a format, then a few fields replaced.
EncoderParams Derive_Params(FuzzedDataProvider& in) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    // CIF costs four times as much; it comes up less often.
    const uint8_t format_pick = in.ConsumeIntegral<uint8_t>();
    int32_t values[21] = {0, 0, 0, 9999, 20, 30, 30, 0, 9999, 15, format_pick % 7 == 6 ? 2 : format_pick % 3 == 2 ? 3 : format_pick % 2,
                          1, 0, 0, 0, 1, 31, 1, 15, 63, 0x40000000};
    const int32_t changes = in.ConsumeIntegralInRange<int32_t>(0, 6);
    for (int32_t i = 0; i < changes; i++) {
        const int32_t field = in.ConsumeIntegralInRange<int32_t>(0, 20);
        switch (in.ConsumeIntegralInRange<int32_t>(0, 3)) {
            case 0:
                values[field] = in.ConsumeIntegralInRange<int32_t>(0, 31);
                break;
            case 1:
                values[field] = kEdgeValues[in.ConsumeIntegralInRange<size_t>(0, sizeof kEdgeValues / sizeof(int32_t) - 1)];
                break;
            case 2:
                values[field] = in.ConsumeIntegral<int32_t>();
                break;
            default:
                values[20] = kFactorBits[in.ConsumeIntegralInRange<size_t>(0, sizeof kFactorBits / sizeof(int32_t) - 1)];
                break;
        }
    }
    // Noise at the finest quantiser is what stresses the output bound.
    if (in.ConsumeBool()) values[18] = 1;
    // The motion modes, alone and together.
    if (in.ConsumeBool()) {
        const int32_t modes = in.ConsumeIntegralInRange<int32_t>(0, 3);
        values[13] = modes & 1;  // advanced_prediction
        values[14] = modes >> 1;  // unrestricted_mv
    }
    std::memcpy(&p.rate_control, values, sizeof values);
    return p;
}

uint32_t Next_Random(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Fills a frame of the format: flat, noise, a tiled snippet of the input,
// the previous frame moved, a checkerboard of extremes, or a gradient.
void Fill_Frame(FuzzedDataProvider& in, int32_t format, std::vector<uint8_t>* frame) {
    std::vector<uint8_t>& f = *frame;
    const int32_t w = kWidth[format];
    const int32_t h = kHeight[format];
    const uint8_t kind = in.ConsumeIntegralInRange<uint8_t>(0, 5);
    const uint8_t a = in.ConsumeIntegral<uint8_t>();
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    switch (kind) {
        case 0:
            std::memset(f.data(), a, f.size());
            break;
        case 1: {
            uint32_t state = (uint32_t{a} << 8 | b) + 1;
            for (uint8_t& v : f) v = static_cast<uint8_t>(Next_Random(&state) >> 24);
            break;
        }
        case 2: {
            std::vector<uint8_t> snippet = in.ConsumeBytes<uint8_t>(1 + a % 64);
            if (snippet.empty()) snippet.push_back(b);
            for (size_t i = 0; i < f.size(); i++) f[i] = snippet[i % snippet.size()];
            break;
        }
        case 3: {
            // Luma moves by (dx, dy); chroma keeps its samples.
            const int32_t dx = a % 33 - 16;
            const int32_t dy = b % 33 - 16;
            std::vector<uint8_t> old(f.begin(), f.begin() + static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    const int32_t sx = (x + dx + w) % w;
                    const int32_t sy = (y + dy + h) % h;
                    f[static_cast<size_t>(y) * w + x] = old[static_cast<size_t>(sy) * w + sx];
                }
            break;
        }
        case 4: {
            const int32_t cell = 1 + a % 16;
            for (size_t i = 0; i < f.size(); i++) {
                const int32_t x = static_cast<int32_t>(i % w);
                const int32_t y = static_cast<int32_t>(i / w);
                f[i] = ((x / cell + y / cell) & 1) ? 255 : 0;
            }
            break;
        }
        default:
            for (size_t i = 0; i < f.size(); i++)
                f[i] = static_cast<uint8_t>(a + (i % w) * (b % 8) + (i / w) * (b / 32));
            break;
    }
}

struct Encoder {
    H263Handle handle = 0;
    H263Handle dead = 0;  // the last handle this slot closed
    EncoderParams* params = nullptr;
    int32_t format = 0;
    int32_t frames = 0;
    std::vector<uint8_t> frame;
};

void Check_Text(const std::vector<char>& text, size_t size) {
    FUZZ_CHECK(std::memchr(text.data(), '\0', size) != nullptr);
}

void Open(FuzzedDataProvider& in, Encoder* e) {
    EncoderParams wanted = Derive_Params(in);
    // The check and creation agree, and the reason is one bounded line.
    char reason[64];
    const int32_t reason_size = in.ConsumeIntegralInRange<int32_t>(1, sizeof reason);
    std::memset(reason, 'x', sizeof reason);
    const int32_t checked = H263CheckParams(&wanted, reason, reason_size);
    FUZZ_CHECK(std::memchr(reason, '\0', static_cast<size_t>(reason_size)) != nullptr);
    FUZZ_CHECK(reason_size == sizeof reason || reason[reason_size] == 'x');
    FUZZ_CHECK(reason_size == 1 || (checked == 0) == (reason[0] == 0));
    // Heap block of its exact size, so that a stray write past it is seen.
    e->params = new EncoderParams(wanted);
    e->handle = H263InitEncoder(e->params);
    FUZZ_CHECK((e->handle != 0) == (checked == 0));
    if (e->handle == 0) {
        delete e->params;
        e->params = nullptr;
        return;
    }
    e->format = wanted.source_format;
    FUZZ_CHECK(e->format >= 0 && e->format <= 3);
    FUZZ_CHECK(H263GetFrameSize(e->handle) == kInputBytes[e->format]);
    FUZZ_CHECK(H263GetMaxSizeOutputPerFrame(e->handle) == kOutputBound[e->format]);
    FUZZ_CHECK(H263getKeyFrameInterval(e->handle) >= 1);
    e->frames = 0;
    e->frame.assign(static_cast<size_t>(kInputBytes[e->format]), 0);
}

void Close(FuzzedDataProvider& in, Encoder* e) {
    std::vector<char> text(H263_TEXT_BUFFER_SIZE, 'x');
    const bool with_text = in.ConsumeBool();
    H263CloseEncoder(with_text ? text.data() : nullptr, e->handle);
    if (with_text && e->params->stats_text) Check_Text(text, text.size());
    Check_Text(std::vector<char>(e->params->speed_text, e->params->speed_text + H263_PARAMS_TEXT_SIZE),
               H263_PARAMS_TEXT_SIZE);
    Check_Text(std::vector<char>(e->params->bitrate_text, e->params->bitrate_text + H263_PARAMS_TEXT_SIZE),
               H263_PARAMS_TEXT_SIZE);
    delete e->params;
    e->params = nullptr;
    e->dead = e->handle;
    e->handle = 0;
}

void Encode(FuzzedDataProvider& in, Encoder* e, int32_t* budget) {
    Fill_Frame(in, e->format, &e->frame);
    const int32_t bound = kOutputBound[e->format];
    std::vector<uint8_t> output(static_cast<size_t>(bound));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE, 'x');
    const bool with_text = in.ConsumeIntegralInRange<uint8_t>(0, 7) != 0;
    int32_t count = -1;
    H263EncodeFrame(e->frame.data(), output.data(), &count, with_text ? text.data() : nullptr, e->handle);
    FUZZ_CHECK(count >= 7 && count <= bound);
    // Every picture starts with the 22-bit start code.
    FUZZ_CHECK(output[0] == 0 && output[1] == 0 && (output[2] & 0xFC) == 0x80);
    // Every bit the picture counts was delivered: nothing was cut off.
    FUZZ_CHECK(Handle_Lookup(e->handle)->writer.picture_bits == 8 * count);
    if (with_text && e->params->stats_text && e->frames > 0) Check_Text(text, text.size());
    e->frames++;
    *budget -= kFrameCost[e->format];
}

// Calls that name no live encoder must change nothing they are given.
void Call_Dead(FuzzedDataProvider& in, H263Handle handle) {
    std::vector<uint8_t> frame(static_cast<size_t>(kInputBytes[2]), 0);
    std::vector<uint8_t> output(16, 0xAA);
    std::vector<char> text(16, 'x');
    int32_t count = -1;
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 4)) {
        case 0:
            H263EncodeFrame(frame.data(), output.data(), &count, text.data(), handle);
            FUZZ_CHECK(count == -1 && output[0] == 0xAA && text[0] == 'x');
            break;
        case 1:
            H263CloseEncoder(text.data(), handle);
            FUZZ_CHECK(text[0] == 'x');
            break;
        case 2:
            FUZZ_CHECK(H263GetFrameSize(handle) == 0 && H263GetMaxSizeOutputPerFrame(handle) == 0);
            break;
        case 3:
            H263setKeyFrameInterval(5, handle);
            FUZZ_CHECK(H263getKeyFrameInterval(handle) == 0);
            FUZZ_CHECK(H263SetOption(handle, H263_OPTION_FORCE_INTRA, 1) == -1);
            break;
        default: {
            FUZZ_CHECK(H263getFramesDropped(handle) == 0);
            H263PictureInfo info;
            info.valid = 7;
            FUZZ_CHECK(H263GetPictureInfo(handle, &info) == -1 && info.valid == 7);
            break;
        }
    }
}

// A picture as an encode from one of two overlapping threads gets it: a
// whole picture, refused with a count of 0 and nothing written, or (after a
// close from the other thread) nothing at all.
void Check_Overlapped_Encode(const std::vector<uint8_t>& output, int32_t count, int32_t bound, bool may_be_dead) {
    if (count == 0 || (may_be_dead && count == -1)) {
        FUZZ_CHECK(output[0] == 0xAA);
        return;
    }
    FUZZ_CHECK(count >= 7 && count <= bound);
    FUZZ_CHECK(output[0] == 0 && output[1] == 0 && (output[2] & 0xFC) == 0x80);
}

// A second thread makes up to four calls on the encoder while this one
// codes a frame with it; the input decides them all before it starts.
void Overlap(FuzzedDataProvider& in, Encoder* e, int32_t* budget) {
    struct OtherCall {
        uint8_t kind;
        int32_t value;
    };
    const H263Handle h = e->handle;
    const int32_t bound = kOutputBound[e->format];
    const int32_t cost = kFrameCost[e->format];
    std::vector<OtherCall> calls(in.ConsumeIntegralInRange<size_t>(1, 4));
    for (OtherCall& c : calls) {
        c.kind = in.ConsumeIntegralInRange<uint8_t>(0, 6);
        c.value = in.ConsumeIntegralInRange<int32_t>(-1, 12);
        if (c.kind == 0 && *budget >= 2 * cost)
            *budget -= cost;
        else if (c.kind == 0)
            c.kind = 1;
    }
    std::vector<uint8_t> other_frame(e->frame.size());
    Fill_Frame(in, e->format, &other_frame);
    Fill_Frame(in, e->format, &e->frame);
    const bool main_encodes = *budget >= cost;
    if (main_encodes) *budget -= cost;

    bool closed = false;
    int32_t other_coded = 0;
    std::atomic<bool> started{false};
    std::thread other([&] {
        std::vector<uint8_t> output(static_cast<size_t>(bound));
        started = true;
        for (const OtherCall& c : calls) {
            const int32_t live_size = closed ? 0 : kInputBytes[e->format];
            switch (c.kind) {
                case 0: {
                    output[0] = 0xAA;
                    int32_t count = -1;
                    H263EncodeFrame(other_frame.data(), output.data(), &count, nullptr, h);
                    Check_Overlapped_Encode(output, count, bound, closed);
                    if (count > 0) other_coded++;
                    break;
                }
                case 1:
                    FUZZ_CHECK(H263GetFrameSize(h) == live_size);
                    FUZZ_CHECK(H263getFramesDropped(h) >= 0);
                    break;
                case 2:
                    H263setKeyFrameInterval(c.value, h);
                    FUZZ_CHECK(closed ? H263getKeyFrameInterval(h) == 0 : H263getKeyFrameInterval(h) >= 1);
                    break;
                case 3: {
                    // Run-time requests go through whatever the other thread does.
                    const int32_t result = H263SetOption(h, H263_OPTION_FORCE_INTRA, 1);
                    FUZZ_CHECK(result == (closed ? -1 : 0));
                    H263SetOption(h, H263_OPTION_GOB_HEADERS, c.value);
                    H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 16 * c.value);
                    break;
                }
                case 4:
                    FUZZ_CHECK(H263SetOption(h, H263_OPTION_PLUS_HEADER + (c.value & 3), 1) == -1 || !closed);
                    break;
                case 5: {
                    H263PictureInfo info;
                    FUZZ_CHECK(H263GetPictureInfo(h, &info) == -1 || (!closed && (info.valid == 0 || info.bytes >= 7)));
                    break;
                }
                default:
                    H263CloseEncoder(nullptr, h);
                    closed = true;
                    break;
            }
        }
    });
    // Both threads start their calls at about the same time.
    while (!started) std::this_thread::yield();
    if (main_encodes) {
        std::vector<uint8_t> output(static_cast<size_t>(bound));
        output[0] = 0xAA;
        int32_t count = -1;
        H263EncodeFrame(e->frame.data(), output.data(), &count, nullptr, h);
        Check_Overlapped_Encode(output, count, bound, true);
        if (count > 0) e->frames++;
    }
    other.join();
    e->frames += other_coded;
    if (closed) {
        FUZZ_CHECK(H263GetFrameSize(h) == 0);
        delete e->params;
        e->params = nullptr;
        e->dead = h;
        e->handle = 0;
    } else {
        FUZZ_CHECK(H263GetFrameSize(h) == kInputBytes[e->format]);
    }
}

void Call_Live(FuzzedDataProvider& in, Encoder* e, int32_t* budget) {
    const H263Handle h = e->handle;
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 12)) {
        case 0: {
            const int32_t before = H263getKeyFrameInterval(h);
            const int32_t interval = in.ConsumeBool()
                                         ? kEdgeValues[in.ConsumeIntegralInRange<size_t>(0, sizeof kEdgeValues / sizeof(int32_t) - 1)]
                                         : in.ConsumeIntegralInRange<int32_t>(-3, 12);
            H263setKeyFrameInterval(interval, h);
            const int32_t after = H263getKeyFrameInterval(h);
            FUZZ_CHECK(after == interval || after == before);
            FUZZ_CHECK(after >= 1);
            break;
        }
        case 1:
            FUZZ_CHECK(H263getFramesDropped(h) >= 0);
            FUZZ_CHECK(H263getFramesDropped(h) == 0);
            break;
        case 2:
            FUZZ_CHECK(H263GetFrameSize(h) == kInputBytes[e->format]);
            FUZZ_CHECK(H263GetMaxSizeOutputPerFrame(h) == kOutputBound[e->format]);
            break;
        case 3:
            Close(in, e);
            break;
        case 4: {
            // Missing input, output or count: nothing happens.
            std::vector<uint8_t> output(static_cast<size_t>(kOutputBound[e->format]), 0xAA);
            int32_t count = -1;
            const uint8_t which = in.ConsumeIntegralInRange<uint8_t>(0, 2);
            H263EncodeFrame(which == 0 ? nullptr : e->frame.data(), which == 1 ? nullptr : output.data(),
                            which == 2 ? nullptr : &count, nullptr, h);
            FUZZ_CHECK(count == -1 && output[0] == 0xAA);
            break;
        }
        case 5: {
            const int32_t option = in.ConsumeIntegralInRange<int32_t>(-1, 8);
            const int32_t value = in.ConsumeBool()
                                      ? kEdgeValues[in.ConsumeIntegralInRange<size_t>(0, sizeof kEdgeValues / sizeof(int32_t) - 1)]
                                      : in.ConsumeIntegralInRange<int32_t>(-1, 20);
            const int32_t result = H263SetOption(h, option, value);
            FUZZ_CHECK(result == 0 || result == -1);
            break;
        }
        case 6: {
            H263PictureInfo info;
            FUZZ_CHECK(H263GetPictureInfo(h, &info) == 0);
            FUZZ_CHECK(info.valid == (e->frames > 0 ? 1 : 0));
            FUZZ_CHECK(info.bits == 8 * info.bytes && info.bytes <= kOutputBound[e->format]);
            FUZZ_CHECK(info.quant >= (info.valid ? 1 : 0) && info.quant <= 31 && info.tr >= 0 && info.tr <= 255);
            break;
        }
        case 7:
            Overlap(in, e, budget);
            break;
        default:
            if (*budget >= kFrameCost[e->format]) Encode(in, e, budget);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    FUZZ_CHECK(H263getPreferredFrameRate() == 15);
    FUZZ_CHECK(H263getPreferredKeyFrameInterval() == 20);
    FUZZ_CHECK(H263getSupportedMaxFrameRate() == -1);

    Encoder encoders[2];
    int32_t budget = kFrameBudget;
    while (in.remaining_bytes() > 0) {
        Encoder& e = encoders[in.ConsumeIntegralInRange<uint8_t>(0, 1)];
        const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 15);
        if (op == 0) {
            // A handle that was never issued, or one this slot has closed.
            const H263Handle stray = in.ConsumeBool() ? e.dead : in.ConsumeIntegral<uint32_t>();
            if (stray != encoders[0].handle && stray != encoders[1].handle) Call_Dead(in, stray);
        } else if (e.handle == 0) {
            Open(in, &e);
        } else {
            Call_Live(in, &e, &budget);
        }
    }
    for (Encoder& e : encoders)
        if (e.handle != 0) {
            H263CloseEncoder(nullptr, e.handle);
            delete e.params;
        }
    return 0;
}
