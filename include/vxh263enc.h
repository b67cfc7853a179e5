/* vxh263enc: H.263 (1996) baseline video encoder, one picture per call.
 *
 * C interface of libvxh263enc.so. Every function is safe to call with a
 * handle that is 0, closed or never issued: it then does nothing and the
 * getters return 0.
 *
 * Handles: every new encoder takes the next value of one counter over 1 to
 * 2^32 - 1 that all encoders of the process share, so a value is issued
 * again only after every other value has been issued since (a value still
 * live when the counter comes round is passed over). A closed handle stays
 * dead until then, however many encoders are created or held open: a call
 * with it never reaches another encoder. At most 4096 encoders are live at
 * once; H263InitEncoder returns 0 beyond that.
 *
 * Threads: different encoders may be used from different threads at the
 * same time. Calls for one encoder are meant to come one after the other;
 * if calls from two threads do overlap, the encoder is never corrupted:
 * - H263EncodeFrame, H263setKeyFrameInterval, H263GetPictureInfo, the two
 *   RTP calls and H263SetOption with options 4 to 7 are refused at once
 *   while another of these calls is under way on the encoder:
 *   H263EncodeFrame then sets *count to 0 and writes nothing else,
 *   H263setKeyFrameInterval changes nothing, the others return -1;
 * - the getters of sizes, the key-frame interval and the dropped frames,
 *   and H263SetOption with options 1 to 3, work at any time, also while a
 *   picture is being coded;
 * - H263CloseEncoder makes the handle dead to every call made after it
 *   starts, waits for the calls already under way (at most one picture
 *   being coded) to return, then closes; a second close of the same handle
 *   returns at once and does nothing (the parameter block stays in use
 *   until the first close has returned). */
#ifndef VXH263ENC_H
#define VXH263ENC_H

#include <stdint.h>

/* Version of this header. H263GetVersion gives that of the library loaded
 * at run time, packed the same way as VXH263ENC_VERSION; a library of the
 * same major version serves every program built with this header. */
#define VXH263ENC_VERSION_MAJOR 1
#define VXH263ENC_VERSION_MINOR 0
#define VXH263ENC_VERSION_PATCH 0
#define VXH263ENC_VERSION_STRING "1.0.0"
#define VXH263ENC_VERSION \
    ((VXH263ENC_VERSION_MAJOR << 16) | (VXH263ENC_VERSION_MINOR << 8) | VXH263ENC_VERSION_PATCH)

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
    int32_t search_range;       /* motion search range in whole pixels, 0 to 15 (unrestricted vectors search
                                   the whole long range around the vector predictor instead) */
    int32_t source_format;      /* 0: 128x96, 1: 176x144, 2: 352x288, 3: 176x120 input coded as 176x128 */
    int32_t stats_text;         /* non-zero: write statistics text */
    int32_t psnr_enabled;       /* non-zero: measure the PSNR of every picture */
    int32_t advanced_prediction;/* 0 or 1: advanced prediction (H.263 Annex F): four vectors per macroblock
                                   where they pay, overlapped motion compensation of the luminance,
                                   vectors over the picture edges; chosen picture by picture (pictures
                                   mostly left as they were are coded without it, from the previous
                                   picture's figures); with the version 2 header (option 4)
                                   announced in OPPTYPE. Pictures are coded with the plain decisions
                                   even when the quality option (7) is set. Not-coded macroblocks are
                                   sent as INTER macroblocks without blocks, so that FFmpeg's decoder
                                   forms the same overlapped prediction */
    int32_t unrestricted_mv;    /* 0 or 1: unrestricted motion vectors (H.263 Annex D): vectors may point
                                   outside the picture, up to +-31.5 pixels within the long range around
                                   their predictor; not with the version 2 header (option 4) */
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
 * into text. While another thread codes a picture with the same encoder
 * the call is refused: *count becomes 0 and nothing else is written.
 * The input is only read, any alignment will do, and the encoder keeps no
 * pointer to it after the call. */
VXH263_API void H263EncodeFrame(const uint8_t *input, uint8_t *output, int32_t *count,
                                char *text, H263Handle handle);

/* Writes the last picture's line and the run's summary into text when
 * statistics text is on (up to H263_TEXT_BUFFER_SIZE characters), and the two
 * summary lines into the parameter block's text areas whatever the switch;
 * then releases the encoder. The handle is dead afterwards; a picture that
 * another thread is coding with it is finished first. */
VXH263_API void H263CloseEncoder(char *text, H263Handle handle);

VXH263_API int32_t H263GetFrameSize(H263Handle handle);
VXH263_API int32_t H263GetMaxSizeOutputPerFrame(H263Handle handle);
/* Source frames left out since the last call; the count restarts at 0. */
VXH263_API int32_t H263getFramesDropped(H263Handle handle);
VXH263_API int32_t H263getKeyFrameInterval(H263Handle handle);
/* Takes effect at the next frame; a value below 1 (below 2 in rate-control
 * mode 1) is ignored, and so is a call while another thread codes a
 * picture with the encoder. */
VXH263_API void H263setKeyFrameInterval(int32_t interval, H263Handle handle);
VXH263_API int32_t H263getPreferredFrameRate(void);
VXH263_API int32_t H263getPreferredKeyFrameInterval(void);
VXH263_API int32_t H263getSupportedMaxFrameRate(void);
/* The pixel kernels the encoders of this process run with, chosen from the
 * processor when an encoder is created: "c" (plain C++), "sse2", "avx2" or
 * "avx512" on x86, "neon" on 64-bit Arm. Every set gives the same bytes; the text is
 * constant and needs no handle, and any thread may ask. */
VXH263_API const char *H263GetKernelSet(void);
/* The library's version: (major << 16) | (minor << 8) | patch, as
 * VXH263ENC_VERSION of the header it was built with. Needs no handle; any
 * thread may ask at any time. */
VXH263_API uint32_t H263GetVersion(void);


/* ---- Extensions ------------------------------------------------------
 * Nothing below changes a byte of the stream unless the caller asks for
 * it: an encoder on which no option is set codes exactly as before. */

/* Options of H263SetOption. The numbers are part of the ABI. */
/* Value 1: the next picture is coded intra; the key-frame cadence restarts
 * there, and rate control treats it as a key frame of the cadence. May be
 * set from any thread, also while another thread encodes: a request that
 * arrives during an encode applies to the picture after it. */
#define H263_OPTION_FORCE_INTRA 1
/* Value 0 (none, the default) or N from 1 to the number of GOBs - 1 (the
 * number of macroblock rows): from the next picture on, every GOB whose
 * number is a multiple of N (never GOB 0) starts with a GOB header: GBSC
 * on a byte boundary, GN, GFID, GQUANT. Vectors are predicted as if the
 * row above such a header were outside the picture. Any thread, any time. */
#define H263_OPTION_GOB_HEADERS 2
/* Target bit rate in kbit/s (1024 bit/s) within the creation limits, for
 * rate-control modes 1 and 2 (refused in mode 0); from the next picture,
 * with the virtual buffer keeping its fill ratio. Any thread, any time. */
#define H263_OPTION_BIT_RATE_KBPS 3
/* Value 0 or 1, before the first frame, source format 3 only: pictures carry
 * a version 2 header (PLUSPTYPE, custom format 176x128, 12:11 pixels). */
#define H263_OPTION_PLUS_HEADER 4
/* Value 0 or 1, before the first frame: TR counts time in units of
 * 1001/30000 s from the frame number and frame_rate, rounded to the
 * nearest unit (15 fps input steps by 2). */
#define H263_OPTION_TR_CLOCK 5
/* Value 0 or 1, before the first frame: every reconstruction (intra and
 * inter blocks) uses an IEEE 1180 accurate inverse transform, the integer
 * one of FFmpeg's H.263 decoder, so that the encoder's reference pictures
 * and its PSNR are what such a decoder shows. */
#define H263_OPTION_ACCURATE_IDCT 6
/* Value 0 or 1, before the first frame: decisions aim at the best quality
 * per bit, with the same syntax: every macroblock of an inter picture is
 * judged not coded, INTER or INTRA by squared error plus the real bits,
 * levels are chosen by a trellis, coded blocks that do not pay for their
 * bits are dropped, and the motion search weighs vector bits. Pictures are
 * held to H.263's limit (64 kbit up to QCIF, 256 kbit for CIF, intra
 * pictures too) by coding them again at the finest coarser quantiser that
 * fits, so a finer quantiser never gives a worse picture. In rate-control
 * mode 2 the buffer starts empty and steers the budget, and frames are
 * dropped only when it overflows. */
#define H263_OPTION_QUALITY 7

/* Sets one option; returns 0 when applied, -1 when refused (dead handle,
 * unknown option, value out of range, an option allowed only before the
 * first frame, or one of options 4 to 7 while another thread codes a
 * picture with the encoder). A refused call changes nothing. Options 1 to 3
 * are stored atomically and taken at the start of the next picture. */
VXH263_API int32_t H263SetOption(H263Handle handle, int32_t option, int32_t value);

/* Returns 0 when H263InitEncoder would accept params, else -1 and, when
 * reason is not NULL and size > 0, a one-line reason naming the field and
 * its allowed range, cut to size - 1 characters and zero-terminated. */
VXH263_API int32_t H263CheckParams(const EncoderParams *params, char *reason, int32_t size);

/* The last coded picture of an encoder. */
typedef struct H263PictureInfo {
    int32_t valid;        /* 1 once a picture has been coded, else 0 and the rest 0 */
    int32_t intra;        /* 1: intra picture */
    int32_t quant;        /* PQUANT of the picture */
    int32_t bits;         /* bits of the picture, stuffing included */
    int32_t bytes;        /* bytes of the picture (what *count received) */
    int32_t tr;           /* temporal reference as coded, 0 to 255 */
    int32_t frame_number; /* source frame number the picture was coded from: the
                             first frame is 0, frames left out are counted */
    int32_t plus_header;  /* 1: version 2 (PLUSPTYPE) picture header */
    int32_t gob_headers;  /* GOB header spacing in force for the picture, 0: none */
} H263PictureInfo;

/* Fills info about the last coded picture; returns 0, or -1 (info left
 * untouched) for a dead handle, a NULL info, or while another thread codes
 * a picture with the encoder. */
VXH263_API int32_t H263GetPictureInfo(H263Handle handle, H263PictureInfo *info);

/* ---- RTP packetiser --------------------------------------------------
 * Splits one coded picture into RTP payloads, each with its payload header
 * and at most max_payload bytes (the 12-byte RTP header not counted). The
 * payloads go back to back into the caller's buffer; nothing is allocated.
 * The picture must be the last one the handle's encoder coded, as
 * H263EncodeFrame delivered it, and is packetised before the next frame is
 * coded: the encoder keeps where each of its macroblocks starts. */

/* RFC 4629 (H263-1998, H263-2000): a packet begins at the picture start
 * code or a GOB header where it can (P bit set, the start code's two zero
 * bytes left out) and holds as many whole GOBs as fit; a GOB larger than a
 * packet goes on in follow-on packets cut at byte boundaries. Payloads of
 * at least 3 bytes. */
#define H263_RTP_RFC4629 4629
/* RFC 2190 (H263, static payload type 34): mode A packets at the picture
 * start or a GOB header, holding as many whole GOBs as fit; where a GOB does
 * not fit, mode B packets at macroblock boundaries (GOB number, macroblock
 * address, quantiser and vector predictor of their first macroblock; of one
 * with four vectors, the predictors of its blocks 1 and 3). A
 * single macroblock larger than a packet is cut at byte boundaries into
 * mode B packets that repeat its fields. Pictures with the version 2 header
 * are refused. Payloads of at least 11 bytes (header and picture header). */
#define H263_RTP_RFC2190 2190

/* The most payloads one picture of the handle's encoder can give in this
 * format and payload size, and, when max_bytes is not NULL, the most bytes
 * they take together; -1 for a dead handle, an unknown format, a payload
 * size below the format's least or above 65535, or while another thread
 * codes a picture with the encoder. */
VXH263_API int32_t H263RtpPacketBound(H263Handle handle, int32_t format, int32_t max_payload, int32_t *max_bytes);

/* Packetises picture (size bytes). Payload i has sizes[i] bytes and starts
 * where payload i - 1 ended, payload 0 at the start of payloads; the last
 * one ends the picture (the RTP marker goes on it). Returns the number of
 * payloads, or -1 when refused: a dead handle, the encoder in use by
 * another thread (as for H263GetPictureInfo), a NULL buffer, an unknown
 * format, a payload size out of range, a picture that is not the encoder's
 * last (other size, other header, start codes missing where the encoder
 * wrote them, a version 2 header with RFC 2190), or buffers too small
 * (payloads_size bytes, max_packets sizes; H263RtpPacketBound gives what
 * always suffices). Nothing outside the given buffers is read or written;
 * after a refusal their contents are unspecified. */
VXH263_API int32_t H263RtpPacketise(H263Handle handle, int32_t format, const uint8_t *picture, int32_t size,
                                    int32_t max_payload, uint8_t *payloads, int32_t payloads_size,
                                    int32_t *sizes, int32_t max_packets);

#ifdef __cplusplus
}
#endif

#endif
