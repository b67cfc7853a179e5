// Codes a QCIF clip through the C interface with the Java bridge's
// settings; writes the stream and, one line per picture, its sizes.
#include <cstdio>
#include <vector>

#include "support/TestSupport.h"
#include "include/vxh263enc.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s clip.yuv out.263 sizes.txt\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> frames = Read_Yuv_Frames(argv[1], 176, 144, 30);
    EncoderParams params = Default_Params(1);
    const H263Handle handle = H263InitEncoder(&params);
    // 38016 is 176 * 144 * 3 / 2, a QCIF picture with both chroma planes; the encoder must expect
    // just what each frame holds. The handle is tested before it is used to ask for the size.
    if (frames.size() != 30 || handle == 0 || H263GetFrameSize(handle) != 38016) {
        std::fprintf(stderr, "no encoder or no clip of 30 QCIF frames\n");
        return 1;
    }
    FILE* stream = std::fopen(argv[2], "wb");
    FILE* sizes = std::fopen(argv[3], "w");
    if (stream == nullptr || sizes == nullptr) {
        std::fprintf(stderr, "cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    // Sized once by the encoder's own maximum and reused for every picture.
    std::vector<uint8_t> output(H263GetMaxSizeOutputPerFrame(handle));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    for (const std::vector<uint8_t>& frame : frames) {
        int32_t count = 0;
        H263EncodeFrame(frame.data(), output.data(), &count, text.data(), handle);
        std::fwrite(output.data(), 1, count, stream);
        // Written even when count is 0, so line n of the sizes belongs to frame n of the clip.
        std::fprintf(sizes, "%d\n", count);
    }
    H263CloseEncoder(text.data(), handle);
    // fclose writes out what is still buffered, so a full disk may show only here.
    const bool written = std::fclose(stream) == 0 && std::fclose(sizes) == 0;
    return written ? 0 : 1;
}
