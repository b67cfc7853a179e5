/* vxh263enc: H.263 (1996) baseline video encoder, one picture per call.
 *
 * C interface of libvxh263enc.so. Every function is safe to call with a
 * handle that is 0, closed or never issued: it then does nothing and the
 * getters return 0. Calls for one encoder must not overlap; different
 * encoders may be used from different threads at the same time. */
#ifndef VXH263ENC_H
#define VXH263ENC_H

#include <stdint.h>

#if defined(_WIN32)
#define VXH263_API __declspec(dllexport)
#else
#define VXH263_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Names one encoder; 0 names none. */
typedef uint32_t H263Handle;

/* Size of each of the two text areas of EncoderParams, terminating zero
 * included; the encoder never writes more than this into either. */
#define H263_PARAMS_TEXT_SIZE 500
/* Characters, terminating zero included, that H263EncodeFrame and
 * H263CloseEncoder write at most into their text buffer. */
#define H263_TEXT_BUFFER_SIZE 1000

/* Parameter block. The caller keeps it valid from H263InitEncoder until
 * H263CloseEncoder has returned: the two summary lines are written into
 * speed_text and bitrate_text at close. The 21 parameters are read once,
 * at creation. */
typedef struct EncoderParams {
    char speed_text[H263_PARAMS_TEXT_SIZE];
    char bitrate_text[H263_PARAMS_TEXT_SIZE];
    int32_t rate_control;       /* 0 fixed quantiser, 1 buffer-steered, 2 average-quantiser scaling with frame dropping */
    int32_t frame_skip;         /* source frames left out between two coded pictures, >= 0 */
    int32_t key_frame_interval; /* coded pictures from one intra picture to the next; 0: derive from the frame range */
    int32_t refresh_period;     /* forced intra refresh period of each macroblock, >= 1 */
    int32_t bit_rate_kbps;      /* target bit rate in units of 1024 bit/s */
    int32_t frame_rate;         /* frames per second of the input, >= 1 */
    int32_t target_frame_rate;  /* coded pictures per second assumed by mode 2, >= 1 */
    int32_t first_frame;        /* number of the first frame of the sequence */
    int32_t last_frame;         /* number of the last frame of the sequence */
    int32_t search_range;       /* motion search range in whole pixels, 0 to 15 */
    int32_t source_format;      /* 0: 128x96, 1: 176x144, 2: 352x288, 3: 176x120 input coded as 176x128 */
    int32_t stats_text;         /* non-zero: write statistics text */
    int32_t psnr_enabled;       /* non-zero: measure the PSNR of every picture */
    int32_t advanced_prediction;/* must be 0 */
    int32_t unrestricted_mv;    /* must be 0 */
    int32_t chroma_coding;      /* non-zero: code chroma; 0: send flat mid-grey chroma */
    int32_t max_q;              /* upper quantiser bound of mode 2, 1 to 31 */
    int32_t min_q;              /* lower quantiser bound of mode 2, 1 to 31 */
    int32_t initial_q;          /* quantiser of the first picture and of mode 0, 1 to 31 */
    int32_t coefficient_limit;  /* zig-zag positions examined in inter blocks, 0 to 64 */
    int32_t rc_factor;          /* bit pattern of a 32-bit float: rate-control tuning factor */
} EncoderParams;

#ifdef __cplusplus
static_assert(sizeof(EncoderParams) == 1084, "EncoderParams layout");
#else
_Static_assert(sizeof(EncoderParams) == 1084, "EncoderParams layout");
#endif

/* Creates an encoder; returns its handle, or 0 when the parameters are out
 * of range or memory runs out. */
VXH263_API H263Handle H263InitEncoder(EncoderParams *params);

/* Codes one input frame of H263GetFrameSize bytes (planar Y, U, V) into one
 * picture written from the start of output, which must hold at least
 * H263GetMaxSizeOutputPerFrame bytes; *count receives its byte count. When
 * statistics text is on, up to H263_TEXT_BUFFER_SIZE characters are written
 * into text. */
VXH263_API void H263EncodeFrame(const uint8_t *input, uint8_t *output, int32_t *count,
                                char *text, H263Handle handle);

/* Writes the last picture's line and the run's summary into text when
 * statistics text is on (up to H263_TEXT_BUFFER_SIZE characters), and the two
 * summary lines into the parameter block's text areas whatever the switch;
 * then releases the encoder. The handle is dead afterwards. */
VXH263_API void H263CloseEncoder(char *text, H263Handle handle);

VXH263_API int32_t H263GetFrameSize(H263Handle handle);
VXH263_API int32_t H263GetMaxSizeOutputPerFrame(H263Handle handle);
/* Source frames left out since the last call; the count restarts at 0. */
VXH263_API int32_t H263getFramesDropped(H263Handle handle);
VXH263_API int32_t H263getKeyFrameInterval(H263Handle handle);
/* Takes effect at the next frame; a value below 1 (below 2 in rate-control
 * mode 1) is ignored. */
VXH263_API void H263setKeyFrameInterval(int32_t interval, H263Handle handle);
VXH263_API int32_t H263getPreferredFrameRate(void);
VXH263_API int32_t H263getPreferredKeyFrameInterval(void);
VXH263_API int32_t H263getSupportedMaxFrameRate(void);

#ifdef __cplusplus
}
#endif

#endif
