/* A plain C host: creates an encoder, codes grey frames, closes it. Built
 * in the tree and, by the tests of the installed library, by other
 * projects; its first line names the version and the first picture's size. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxh263enc.h"

int main(void) {
    if (H263GetVersion() != VXH263ENC_VERSION) {
        fprintf(stderr, "library version %x, header version %x\n", (unsigned)H263GetVersion(),
                (unsigned)VXH263ENC_VERSION);
        return 5;
    }
    EncoderParams p;
    memset(&p, 0, sizeof p);
    p.refresh_period = 9999;
    p.bit_rate_kbps = 20;
    p.frame_rate = 30;
    p.target_frame_rate = 30;
    p.last_frame = 9999;
    p.search_range = 15;
    p.source_format = 1;
    p.stats_text = 1;
    p.chroma_coding = 1;
    p.max_q = 31;
    p.min_q = 1;
    p.initial_q = 15;
    p.coefficient_limit = 63;
    p.rc_factor = 0x40000000;

    H263Handle h = H263InitEncoder(&p);
    if (h == 0) return 1;
    int32_t frame_size = H263GetFrameSize(h);
    int32_t out_size = H263GetMaxSizeOutputPerFrame(h);
    unsigned char *frame = malloc(frame_size);
    unsigned char *out = malloc(out_size);
    char text[H263_TEXT_BUFFER_SIZE];
    memset(frame, 128, frame_size);
    int32_t count = 0;
    for (int i = 0; i < 3; i++) {
        H263EncodeFrame(frame, out, &count, text, h);
        if (count <= 0 || count > out_size) return 2;
        /* An intra picture opens with the 22-bit picture start code. */
        if (i == 0 && (count < 4 || out[0] != 0 || out[1] != 0 || (out[2] & 0xfc) != 0x80)) return 6;
        if (i == 0) printf("vxh263enc %s: %d bytes\n", VXH263ENC_VERSION_STRING, (int)count);
    }
    H263CloseEncoder(text, h);
    if (frame_size != 38016 || out_size != 40960) return 3;
    if (strstr(p.speed_text, "Frames per second") == NULL) return 4;
    printf("%s\n%s\n", p.speed_text, p.bitrate_text);
    free(frame);
    free(out);
    return 0;
}
