// End-to-end runs through the public functions.
#include "support/EndToEnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "support/Rewrap.h"
#include "support/TestSupport.h"

// Drives an encoder over a list of frames, then has FFmpeg decode the stream for comparison with
// what the encoder reconstructed. Each coded picture appends one entry to every per-picture
// vector, so index i means the same picture in all of them. Check_Decode relies on that when it
// pairs decoded picture i with recon[i] and coded_input[i]. The remaining functions supply the
// test clips and locate start codes within a picture.
EncodedRun Encode_Run(EncoderParams params, const std::vector<std::vector<uint8_t>>& frames, bool follow_pace,
                      const BeforeFrame& before) {
    EncodedRun run;
    const H263Handle h = H263InitEncoder(&params);
    // A failed creation gives an empty run of size 0 x 0, so callers have to check the picture
    // count themselves.
    if (h == 0) return run;
    const EncoderContext* ctx = Handle_Lookup(h);
    run.width = ctx->geometry.width;
    run.height = ctx->geometry.height;
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    size_t next = 0;
    while (next < frames.size()) {
        int32_t count = 0;
        // Cleared before each call, so that a call that writes no text records an empty string and
        // not the previous picture's.
        text[0] = 0;
        if (before) before(h, run.picture_bytes.size(), next);
        H263EncodeFrame(frames[next].data(), out.data(), &count, text.data(), h);
        run.stream.insert(run.stream.end(), out.begin(), out.begin() + count);
        run.picture_bytes.push_back(count);
        run.recon.push_back(Picture_To_Frame(*ctx->currentRecon, *ctx));
        run.coded_input.push_back(frames[next]);
        run.text.emplace_back(text.data());
        run.info.emplace_back();
        H263GetPictureInfo(h, &run.info.back());
        run.frame_index.push_back(next);
        // With 2 frames reported dropped after frame 5, the next one coded is frame 8.
        next += 1 + (follow_pace ? H263getFramesDropped(h) : 0);
    }
    text[0] = 0;
    H263CloseEncoder(text.data(), h);
    run.text.emplace_back(text.data());
    return run;
}

namespace {
// The source at the internal size: format 3 gains its 8 constant rows.
std::vector<uint8_t> Internal_Source(const std::vector<uint8_t>& input, int32_t w, int32_t h) {
    const size_t luma = static_cast<size_t>(w) * h;
    // Only format 3 gets past this: 176 x 120 input holds 31680 bytes, while 176 x 128 needs
    // 33792.
    if (input.size() == luma * 3 / 2) return input;
    const int32_t in_h = h - 8;
    // The fill leaves the added rows at luma 0 and chroma 128. The planes start at different
    // offsets on each side: the last one at 26400 in the input but 28160 here.
    std::vector<uint8_t> out(luma * 3 / 2, 128);
    std::memset(out.data(), 0, luma);
    std::memcpy(out.data(), input.data(), static_cast<size_t>(w) * in_h);
    const size_t in_chroma = static_cast<size_t>(w / 2) * (in_h / 2);
    std::memcpy(out.data() + luma, input.data() + static_cast<size_t>(w) * in_h, in_chroma);
    std::memcpy(out.data() + luma + luma / 4, input.data() + static_cast<size_t>(w) * in_h + in_chroma, in_chroma);
    return out;
}
}  // namespace

DecodeCheck Check_Decode(const EncodedRun& run, bool strict) {
    DecodeCheck check;
    std::vector<std::vector<uint8_t>> decoded;
    const bool rewrap = run.height == 128 && !(run.info.size() && run.info[0].plus_header);
    check.decoded = Decode_With_Ffmpeg(rewrap ? Rewrap_Stream(run.stream, run.picture_bytes) : run.stream,
                                       run.width, run.height, &decoded, &check.log, strict);
    check.frames = decoded.size();
    // Pictures missing from the decode are not counted as mismatches, so callers must also compare
    // `frames`. With none decoded, the loop and its division by n never run and min_recon_psnr
    // stays at 1e9.
    const size_t n = std::min(decoded.size(), run.recon.size());
    for (size_t i = 0; i < n; i++) {
        double psnr[3];
        Frame_Psnr(decoded[i].data(), run.recon[i].data(), run.width, run.height, psnr);
        check.min_recon_psnr = std::min({check.min_recon_psnr, psnr[0], psnr[1], psnr[2]});
        for (size_t k = 0; k < decoded[i].size() && k < run.recon[i].size(); k++) {
            const int32_t d = std::abs(decoded[i][k] - run.recon[i][k]);
            if (d != 0) check.recon_mismatches++;
            check.recon_peak = std::max(check.recon_peak, d);
        }
        const std::vector<uint8_t> source = Internal_Source(run.coded_input[i], run.width, run.height);
        Frame_Psnr(decoded[i].data(), source.data(), run.width, run.height, psnr);
        for (int p = 0; p < 3; p++) check.mean_source_psnr[p] += psnr[p] / n;
    }
    return check;
}

std::vector<std::vector<uint8_t>> Clip_For_Format(int32_t format, int32_t max_frames) {
    if (format == 2) return Read_Yuv_Frames(Test_Data_Path("foreman_cif.yuv"), 352, 288, max_frames);
    std::vector<std::vector<uint8_t>> frames = Read_Yuv_Frames(Test_Data_Path("foreman_qcif.yuv"), 176, 144, max_frames);
    for (auto& f : frames) {
        if (format == 0) f = Scale_Frame(f, 176, 144, 128, 96);
        if (format == 3) f = Crop_Frame(f, 176, 144, 120);
    }
    return frames;
}

std::vector<StartCode> Find_Start_Codes(const uint8_t* picture, size_t bytes) {
    std::vector<StartCode> codes;
    // The fields read below take 17 + 5 + 2 + 5 = 29 bits, hence the four bytes required from i.
    for (size_t i = 0; i + 4 <= bytes; i++) {
        if (picture[i] != 0 || picture[i + 1] != 0 || !(picture[i + 2] & 0x80)) continue;
        BitReader r{picture + i};
        r.Get(17);
        StartCode c;
        c.byte = i;
        // Third byte 0x8C is 1 00011 00: the end of the start code, GN 3, GFID 0. For GN 0 the two
        // fields after it hold the first 7 bits of TR instead.
        c.gn = r.Get(5);
        c.gfid = r.Get(2);
        c.gquant = r.Get(5);
        codes.push_back(c);
    }
    return codes;
}
