// Shared test helpers.
#include "support/TestSupport.h"

#include "base/CpuFeatures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Gives the encoder tests their inputs and measurements: a parameter block, a self-freeing
// context, and yuv420p clips that can be read, scaled, cropped, decoded by an external ffmpeg and
// compared by PSNR. Frames travel as packed byte vectors, and Planes_Of alone decides where the
// planes lie in them. An encoder picture has its own strides, so it goes through Picture_To_Frame
// before Frame_Psnr can compare it with a decoded frame.
EncoderParams Default_Params(int32_t format) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.rate_control = 0;
    p.frame_skip = 0;
    p.key_frame_interval = 0;
    p.refresh_period = 9999;
    p.bit_rate_kbps = 20;
    p.frame_rate = 30;
    p.target_frame_rate = 30;
    p.first_frame = 0;
    p.last_frame = 9999;
    p.search_range = 15;
    p.source_format = format;
    p.stats_text = 1;
    p.psnr_enabled = 0;
    p.advanced_prediction = 0;
    p.unrestricted_mv = 0;
    p.chroma_coding = 1;
    p.max_q = 31;
    p.min_q = 1;
    p.initial_q = 15;
    p.coefficient_limit = 63;
    p.rc_factor = 0x40000000;  // 2.0f
    return p;
}

void ContextDeleter::operator()(EncoderContext* ctx) const {
    // The writer is a member of the context, so its buffer must go while the context still exists.
    Free_Bit_Buffer(&ctx->writer);
    Free_Encoder_Context(ctx);
}

ContextPtr Make_Context(EncoderParams* params) { return ContextPtr(Create_Encoder_Context(params)); }

std::string Test_Data_Path(const std::string& name) { return std::string(VXH263_TEST_DATA_DIR) + "/" + name; }

std::vector<std::vector<uint8_t>> Read_Yuv_Frames(const std::string& path, int32_t width, int32_t height,
                                                  int32_t max_frames) {
    std::vector<std::vector<uint8_t>> frames;
    std::ifstream in(path, std::ios::binary);
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    while (static_cast<int32_t>(frames.size()) < max_frames) {
        std::vector<uint8_t> frame(size);
        // A short read ends the clip: a trailing partial frame is dropped, and a file that cannot
        // be opened gives no frames.
        if (!in.read(reinterpret_cast<char*>(frame.data()), size)) break;
        frames.push_back(std::move(frame));
    }
    return frames;
}

namespace {
// Offsets and sizes of the three planes of a packed yuv420p frame.
struct Planes {
    size_t offset[3];
    int32_t w[3];
    int32_t h[3];
};
Planes Planes_Of(int32_t width, int32_t height) {
    const size_t luma = static_cast<size_t>(width) * height;
    // For 176 x 144 the planes start at 0, 25344 and 31680. luma / 4 is the chroma plane size only
    // when width and height are both even.
    return Planes{{0, luma, luma + luma / 4}, {width, width / 2, width / 2}, {height, height / 2, height / 2}};
}
}  // namespace

std::vector<uint8_t> Scale_Frame(const std::vector<uint8_t>& frame, int32_t width, int32_t height,
                                 int32_t new_width, int32_t new_height) {
    const Planes from = Planes_Of(width, height);
    const Planes to = Planes_Of(new_width, new_height);
    std::vector<uint8_t> out(static_cast<size_t>(new_width) * new_height * 3 / 2);
    // Source positions round down: going from 144 to 288 rows, output rows 6 and 7 both take
    // source row 3.
    for (int p = 0; p < 3; p++)
        for (int32_t y = 0; y < to.h[p]; y++)
            for (int32_t x = 0; x < to.w[p]; x++)
                out[to.offset[p] + y * to.w[p] + x] =
                    frame[from.offset[p] + (y * from.h[p] / to.h[p]) * from.w[p] + x * from.w[p] / to.w[p]];
    return out;
}

std::vector<uint8_t> Crop_Frame(const std::vector<uint8_t>& frame, int32_t width, int32_t height,
                                int32_t new_height) {
    const Planes from = Planes_Of(width, height);
    const Planes to = Planes_Of(width, new_height);
    std::vector<uint8_t> out(static_cast<size_t>(width) * new_height * 3 / 2);
    // The width stays the same, so the kept rows of a plane are contiguous and one copy moves
    // them. new_height must not exceed height, or the copy runs into the next plane.
    for (int p = 0; p < 3; p++)
        std::memcpy(&out[to.offset[p]], &frame[from.offset[p]], static_cast<size_t>(to.w[p]) * to.h[p]);
    return out;
}

bool Have_Ffmpeg() { return std::strlen(VXH263_FFMPEG) > 0 && access(VXH263_FFMPEG, X_OK) == 0; }

bool Decode_With_Ffmpeg(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                        std::vector<std::vector<uint8_t>>* frames, std::string* log, bool strict) {
    // mkdtemp overwrites the X's in place, hence a writable array; the unique directory keeps
    // parallel tests apart.
    char dir_template[] = "/tmp/vxh263_decode_XXXXXX";
    if (!mkdtemp(dir_template)) return false;
    const std::string dir = dir_template;
    const std::string in = dir + "/in.263", out = dir + "/out.yuv", err = dir + "/log.txt";
    {
        // The inner scope closes the stream, so the bytes are on disk before ffmpeg opens the
        // file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), stream.size());
    }
    // Strict runs log warnings, so they use the option that replaced -vsync.
    const std::string checks = strict ? " -v warning -err_detect bitstream+buffer+careful+compliant -xerror" : " -v error";
    // Passthrough stops ffmpeg from repeating or dropping frames to even out the timing, so output
    // frames can be matched to coded pictures.
    const std::string pace = strict ? " -fps_mode passthrough" : " -vsync passthrough";
    const std::string cmd = std::string(VXH263_FFMPEG) + " -nostdin" + checks + " -f h263 -i " + in +
                            pace + " -f rawvideo -pix_fmt yuv420p -y " + out + " 2> " + err;
    const int rc = std::system(cmd.c_str());
    if (log) {
        std::ifstream f(err);
        std::stringstream ss;
        ss << f.rdbuf();
        *log = ss.str();
    }
    frames->clear();
    // The raw output carries no size, so width and height must be those of the stream or the
    // frames are cut at the wrong places. On failure the list stays empty.
    if (rc == 0) *frames = Read_Yuv_Frames(out, width, height, 1 << 20);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    // rmdir removes only an empty directory, so the three files have to go first.
    rmdir(dir.c_str());
    return rc == 0;
}

double Plane_Psnr(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int32_t w, int32_t h) {
    uint64_t sse = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const int32_t d = a[y * a_stride + x] - b[y * b_stride + x];
            sse += static_cast<uint64_t>(d * d);
        }
    // Without this, identical planes would divide by zero below and give infinity.
    if (sse == 0) return 99.99;
    const double mse = static_cast<double>(sse) / (static_cast<double>(w) * h);
    // 65025 is 255 squared, the peak signal power; a mean squared error of 1 gives about 48.13 dB.
    return 10.0 * std::log10(65025.0 / mse);
}

void Frame_Psnr(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, double psnr[3]) {
    const Planes planes = Planes_Of(width, height);
    for (int p = 0; p < 3; p++)
        psnr[p] = Plane_Psnr(a + planes.offset[p], planes.w[p], b + planes.offset[p], planes.w[p], planes.w[p],
                             planes.h[p]);
}

std::vector<uint8_t> Picture_To_Frame(const FrameStore& picture, const EncoderContext& ctx) {
    const Planes planes = Planes_Of(ctx.geometry.width, ctx.geometry.height);
    std::vector<uint8_t> out(static_cast<size_t>(ctx.geometry.width) * ctx.geometry.height * 3 / 2);
    const uint8_t* src[3] = {picture.yPlane, picture.uPlane, picture.vPlane};
    const int32_t stride[3] = {ctx.geometry.luma_stride, ctx.geometry.chroma_stride, ctx.geometry.chroma_stride};
    // Rows are copied one at a time because the source stride may exceed the plane width; the
    // samples between rows are left out.
    for (int p = 0; p < 3; p++)
        for (int32_t y = 0; y < planes.h[p]; y++)
            std::memcpy(&out[planes.offset[p] + y * planes.w[p]], src[p] + y * stride[p], planes.w[p]);
    return out;
}

std::vector<uint32_t> Fast_Cpu_Levels() {
    std::vector<uint32_t> levels;
    const uint32_t cpu = Detect_Cpu_Flags();
    for (const CpuLevel& level : kCpuLevels) {
        // A level counts only if the CPU has every one of its flags, not just some. The plain
        // level, with no flags, would pass that test trivially and is excluded first.
        if (level.flags != 0 && (cpu & level.flags) == level.flags) levels.push_back(level.flags);
    }
    return levels;
}
