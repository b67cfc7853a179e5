/* vxh263enc GStreamer element: a GstVideoEncoder that codes I420 frames into
 * an H.263 stream through the public C interface of libvxh263enc. */
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/gstvideoencoder.h>
#include <string.h>

#include "vxh263enc.h"

#ifndef VXH263_GST_VERSION
#define VXH263_GST_VERSION "1.0.0"
#endif
/* GST_PLUGIN_DEFINE at the end of the file takes the plugin's source module from this name, so it
   has to be defined before that point. */
#define PACKAGE "vxh263enc"

/* The category is set up in class_init. GST_CAT_DEFAULT makes the plain logging macros, such as
   GST_WARNING_OBJECT, use it. */
GST_DEBUG_CATEGORY_STATIC(vxh263enc_debug);
#define GST_CAT_DEFAULT vxh263enc_debug

#define GST_TYPE_VXH263ENC (gst_vxh263enc_get_type())
/* Declares the type, its cast macros and its class structure. A final type cannot be subclassed,
   so the instance structure can stay private below. */
G_DECLARE_FINAL_TYPE(GstVxH263Enc, gst_vxh263enc, GST, VXH263ENC, GstVideoEncoder)

/* The command line's defaults. */
#define DEFAULT_RATE_CONTROL 0
#define DEFAULT_BITRATE 20
#define DEFAULT_QUANTIZER 15
#define DEFAULT_MIN_QUANTIZER 1
#define DEFAULT_MAX_QUANTIZER 31
#define DEFAULT_KEYFRAME_INTERVAL 0 /* an intra picture every 10 s of input */
#define DEFAULT_REFRESH 132
#define DEFAULT_SEARCH_RANGE 15
#define DEFAULT_COEFFICIENT_LIMIT 63
#define DEFAULT_CHROMA TRUE
#define DEFAULT_FRAME_SKIP 0
#define DEFAULT_TARGET_FPS 0
#define DEFAULT_FALLBACK_FPS 30
#define DEFAULT_GOB_HEADERS 0
#define DEFAULT_ACCURATE_IDCT TRUE
#define DEFAULT_QUALITY TRUE
#define DEFAULT_TR_CLOCK FALSE
#define DEFAULT_PLUS_HEADER TRUE
#define DEFAULT_UMV FALSE
#define DEFAULT_AP FALSE
#define DEFAULT_POST_STATS FALSE
#define DEFAULT_PSNR FALSE

/* The 32-bit float 2.0: the rate-control factor the command line passes. */
#define RC_FACTOR_BITS 0x40000000

enum {
    /* GObject does not allow property id 0, so real ids start at 1. A new id also needs a field, a
       default in init, a case in the setter and the getter, and an install call in class_init. */
    PROP_0,
    PROP_RATE_CONTROL,
    PROP_BITRATE,
    PROP_QUANTIZER,
    PROP_MIN_QUANTIZER,
    PROP_MAX_QUANTIZER,
    PROP_KEYFRAME_INTERVAL,
    PROP_REFRESH,
    PROP_SEARCH_RANGE,
    PROP_COEFFICIENT_LIMIT,
    PROP_CHROMA,
    PROP_FRAME_SKIP,
    PROP_TARGET_FPS,
    PROP_FALLBACK_FPS,
    PROP_GOB_HEADERS,
    PROP_ACCURATE_IDCT,
    PROP_QUALITY,
    PROP_TR_CLOCK,
    PROP_PLUS_HEADER,
    PROP_UMV,
    PROP_AP,
    PROP_POST_STATS,
    PROP_PSNR,
};

/* One element instance. The parent has to come first, because GObject casts rely on both
   structures sharing an address. The settings below are what the user asked for; Open_Encoder
   copies them into a fresh EncoderParams, so a change normally takes effect at the next open. */
struct _GstVxH263Enc {
    GstVideoEncoder parent;

    /* Properties; the lock guards them against the streaming thread. */
    GMutex lock;
    gint rate_control;
    gint bitrate;
    gint quantizer;
    gint min_quantizer;
    gint max_quantizer;
    /* 0 asks Open_Encoder to derive the interval from the frame rate. */
    gint keyframe_interval;
    gint refresh;
    gint search_range;
    gint coefficient_limit;
    gboolean chroma;
    gint frame_skip;
    /* 0 means the input rate. */
    gint target_fps;
    /* Used as the frame rate when the caps give none (0/1). */
    gint fallback_fps;
    gint gob_headers;
    gboolean accurate_idct;
    gboolean quality;
    gboolean tr_clock;
    gboolean plus_header;
    gboolean umv;
    gboolean ap;
    gboolean post_stats;
    gboolean psnr;

    /* Encoder state, touched by the streaming thread only (and by the
     * property setters through H263SetOption, which any thread may call). */
    H263Handle handle;
    /* Owned here and kept while the handle is open. Close_Encoder still reads the summary texts
       from it after closing, so it is freed last. */
    EncoderParams* params;
    /* Our own reference, needed to map input frames. NULL means that no format has been set, and
       handle_frame then refuses to work. */
    GstVideoCodecState* input_state;
    /* Index into the size tables below. It is kept together with fps so that handle_frame can
       reopen the encoder after an end of stream without new caps. */
    gint source_format;
    gint fps;
    gdouble fps_exact;  /* the caps' rate, 0 when variable */
    gint frame_bytes;
    /* Input picture with its planes packed without padding, frame_bytes long. */
    guint8* frame;
    gint out_bound;
    /* Coded picture, reused for each frame; its bytes are copied into an output buffer before the
       next call. */
    guint8* out;
    char* text;
    gint to_skip;            /* input frames the encoder leaves out before the next picture */
    gboolean intra_pending;  /* a key unit asked for on a frame that was left out */
};

/* Generates gst_vxh263enc_get_type and the gst_vxh263enc_parent_class pointer through which
   finalize and propose_allocation chain up. */
G_DEFINE_TYPE(GstVxH263Enc, gst_vxh263enc, GST_TYPE_VIDEO_ENCODER)

/* The four input sizes, in the order of source_format. */
static const gint kWidths[4] = {128, 176, 352, 176};
/* Entries 1 and 3 share the width 176, so only the height tells them apart. */
static const gint kHeights[4] = {96, 144, 288, 120};

/* One structure per size instead of lists of widths and heights, since lists would also admit
   mixtures such as 128x288. The sizes must match the two tables above. Rates start at 0/1 so that
   variable-rate input is accepted. */
#define SINK_CAPS                                                                      \
    "video/x-raw, format=(string)I420, width=(int)128, height=(int)96, "               \
    "framerate=(fraction)[0/1, MAX]; "                                                 \
    "video/x-raw, format=(string)I420, width=(int)176, height=(int)144, "              \
    "framerate=(fraction)[0/1, MAX]; "                                                 \
    "video/x-raw, format=(string)I420, width=(int)352, height=(int)288, "              \
    "framerate=(fraction)[0/1, MAX]; "                                                 \
    "video/x-raw, format=(string)I420, width=(int)176, height=(int)120, "              \
    "framerate=(fraction)[0/1, MAX]"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SINK_CAPS));

/* Both versions are offered here; set_format fixes one of them for the stream. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h263, variant=(string)itu, h263version=(string){ h263, h263p }"));

/* Returns the index of an exact match of both dimensions, or -1. */
static gint Source_Format(gint width, gint height) {
    for (gint i = 0; i < 4; i++) {
        if (kWidths[i] == width && kHeights[i] == height) return i;
    }
    return -1;
}

/* Releases the encoder and its buffers without posting anything, for failed opens and for
   finalize. Each member is reset as it is freed, so a second call does nothing. input_state stays,
   because reopening after an end of stream needs it. */
static void Free_Encoder(GstVxH263Enc* self) {
    if (self->handle != 0) {
        /* When Open_Encoder gives up after an option was refused, text has not been allocated yet
           and is passed as NULL. */
        H263CloseEncoder(self->text, self->handle);
        self->handle = 0;
    }
    g_free(self->params);
    self->params = NULL;
    g_free(self->frame);
    self->frame = NULL;
    g_free(self->out);
    self->out = NULL;
    g_free(self->text);
    self->text = NULL;
}

/* Does nothing when posting is off or the text is empty, so callers need not test either. The
   structure holds its own copy of the string, so the caller may reuse or free text at once. */
static void Post_Stats(GstVxH263Enc* self, const char* text) {
    if (!self->post_stats || text == NULL || text[0] == '\0') return;
    GstStructure* s = gst_structure_new("vxh263enc-stats", "text", G_TYPE_STRING, text, NULL);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* Closes the encoder, posting the last picture's line and the summary. */
static void Close_Encoder(GstVxH263Enc* self) {
    if (self->handle != 0) {
        /* Emptied first, so that an old line is not posted again if closing writes nothing. */
        self->text[0] = '\0';
        H263CloseEncoder(self->text, self->handle);
        /* Cleared here so that Free_Encoder does not close the same handle again. */
        self->handle = 0;
        Post_Stats(self, self->text);
        if (self->post_stats) {
            /* The two summary texts are read after the close and before Free_Encoder releases
               params. */
            gchar* summary = g_strdup_printf("%s\n%s\n", self->params->speed_text, self->params->bitrate_text);
            Post_Stats(self, summary);
            g_free(summary);
        }
    }
    Free_Encoder(self);
}

/* Rounds a frame rate to the nearest whole number from 1 to 1000. 30000/1001 gives (30000 + 500) /
   1001 = 30, and 1/5 gives 0, raised to 1. A missing rate such as 0/1 gives the fallback. The sum
   is made in 64 bits because num + den / 2 can exceed an int. */
static gint Rounded_Rate(gint num, gint den, gint fallback) {
    if (num <= 0 || den <= 0) return fallback;
    const gint64 rate = ((gint64)num + den / 2) / den;
    return (gint)CLAMP(rate, 1, 1000);
}

/* Ten seconds of input in the pictures the encoder codes of it, as the
 * command line counts them: the coded rate (mode 2's target, else the input
 * rate) over the frames left out between pictures. */
static gint Default_Keyframe_Interval(gdouble coded_rate, gint frame_skip) {
    /* At 30 pictures per second and no skip this is 300; at 25 with a skip of 2 it is 250 / 3,
       rounded to 83. The lower limit of 2 matters for very slow input: 0.1 per second would give
       1. */
    const gint64 pictures = (gint64)(10.0 * coded_rate / (frame_skip + 1) + 0.5);
    return (gint)CLAMP(pictures, 2, G_MAXINT32);
}

/* Turns the current settings into a running encoder: copy, check, create, switch options on,
   allocate buffers. No encoder may be open on entry, since the members are overwritten without
   being freed. On failure it posts an element error and leaves the handle at 0 with nothing
   allocated. fps_exact must be set before the call. */
static gboolean Open_Encoder(GstVxH263Enc* self, gint format, gint fps) {
    EncoderParams* p = g_new0(EncoderParams, 1);
    /* Held only while the settings are copied. That gives one consistent set, and the error
       messages further down are posted without the lock. */
    g_mutex_lock(&self->lock);
    p->rate_control = self->rate_control;
    p->frame_skip = self->frame_skip;
    /* The exact rate is preferred to the rounded one. In mode 2 a target rate replaces both, as it
       decides how many pictures ten seconds give. */
    gdouble coded_rate = self->fps_exact > 0 ? self->fps_exact : fps;
    if (self->rate_control == 2 && self->target_fps > 0) coded_rate = self->target_fps;
    p->key_frame_interval = self->keyframe_interval > 0 ? self->keyframe_interval
                                                        : Default_Keyframe_Interval(coded_rate, self->frame_skip);
    p->refresh_period = self->refresh;
    p->bit_rate_kbps = self->bitrate;
    p->frame_rate = fps;
    /* Without a target, the input rate is the target. */
    p->target_frame_rate = self->target_fps > 0 ? self->target_fps : fps;
    /* A stream has no known length: the range the Java bridge declares. */
    p->first_frame = 0;
    p->last_frame = 9999;
    p->search_range = self->search_range;
    p->source_format = format;
    p->stats_text = self->post_stats ? 1 : 0;
    p->psnr_enabled = self->psnr ? 1 : 0;
    p->advanced_prediction = self->ap ? 1 : 0;
    p->unrestricted_mv = self->umv ? 1 : 0;
    p->chroma_coding = self->chroma ? 1 : 0;
    p->max_q = self->max_quantizer;
    p->min_q = self->min_quantizer;
    p->initial_q = self->quantizer;
    p->coefficient_limit = self->coefficient_limit;
    p->rc_factor = RC_FACTOR_BITS;
    /* The switch counts only for 176x120 input, format 3. set_format applies the same condition to
       choose the caps, and the two must stay alike. */
    const gboolean plus = self->plus_header && format == 3;
    /* These are not part of EncoderParams. They are copied under the lock here and applied as
       options once the encoder exists. */
    const gboolean tr_clock = self->tr_clock, accurate = self->accurate_idct, quality = self->quality;
    const gint gobs = self->gob_headers;
    g_mutex_unlock(&self->lock);

    char reason[256];
    /* A nonzero result means refused, and reason then supplies the detail of the error. p does not
       belong to self yet, so it is freed directly. */
    if (H263CheckParams(p, reason, sizeof reason) != 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("Invalid encoder settings"), ("%s", reason));
        g_free(p);
        return FALSE;
    }
    /* From here on self owns p, and Free_Encoder cleans up every later failure. */
    self->params = p;
    self->handle = H263InitEncoder(p);
    if (self->handle == 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("The encoder could not be created"), (NULL));
        Free_Encoder(self);
        return FALSE;
    }
    /* Pairs each option with the name of its property, so that a refusal can be reported in terms
       the user knows. */
    struct {
        gint option, value;
        const char* name;
    } options[] = {
        {H263_OPTION_PLUS_HEADER, plus, "plus-header"},
        {H263_OPTION_TR_CLOCK, tr_clock, "tr-clock"},
        {H263_OPTION_ACCURATE_IDCT, accurate, "accurate-idct"},
        {H263_OPTION_QUALITY, quality, "quality"},
        {H263_OPTION_GOB_HEADERS, gobs, "gob-headers"},
    };
    for (guint i = 0; i < G_N_ELEMENTS(options); i++) {
        /* Off is every encoder's default: only a switch that is on needs the call. */
        if (options[i].value == 0) continue;
        if (H263SetOption(self->handle, options[i].option, options[i].value) != 0) {
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("The encoder refused %s=%d", options[i].name, options[i].value),
                              (NULL));
            Free_Encoder(self);
            return FALSE;
        }
    }
    self->source_format = format;
    self->fps = fps;
    /* The buffer sizes come from the encoder just created, so they have to be asked for anew at
       each open. */
    self->frame_bytes = H263GetFrameSize(self->handle);
    self->frame = g_malloc(self->frame_bytes);
    self->out_bound = H263GetMaxSizeOutputPerFrame(self->handle);
    self->out = g_malloc(self->out_bound);
    /* Zeroed, so it reads as an empty string from the start. */
    self->text = g_malloc0(4 * H263_TEXT_BUFFER_SIZE);
    /* A new encoder begins a new sequence, so skip counts and key unit requests left from the old
       one no longer apply. */
    self->to_skip = 0;
    self->intra_pending = FALSE;
    return TRUE;
}

/* Called by the base class for new input caps. It checks the size, works out the rates, replaces
   the encoder and then announces the output caps. The old encoder is closed, with its statistics
   posted, even if the size is the same, so the stream starts afresh. */
static gboolean gst_vxh263enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
    GstVxH263Enc* self = GST_VXH263ENC(encoder);
    const GstVideoInfo* info = &state->info;
    const gint format = Source_Format(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info));
    if (format < 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Unsupported size %dx%d", GST_VIDEO_INFO_WIDTH(info),
                                                 GST_VIDEO_INFO_HEIGHT(info)),
                          ("the sizes are 128x96, 176x144, 352x288 and 176x120"));
        return FALSE;
    }
    g_mutex_lock(&self->lock);
    const gint fallback = self->fallback_fps;
    const gboolean plus = self->plus_header && format == 3;
    g_mutex_unlock(&self->lock);
    const gint fps = Rounded_Rate(GST_VIDEO_INFO_FPS_N(info), GST_VIDEO_INFO_FPS_D(info), fallback);
    /* Kept beside the rounded fps because the default keyframe interval is worked out from the
       exact value. It has to be set before Open_Encoder reads it. */
    self->fps_exact = GST_VIDEO_INFO_FPS_N(info) > 0 && GST_VIDEO_INFO_FPS_D(info) > 0
                          ? (gdouble)GST_VIDEO_INFO_FPS_N(info) / GST_VIDEO_INFO_FPS_D(info)
                          : 0;

    Close_Encoder(self);
    if (!Open_Encoder(self, format, fps)) return FALSE;

    if (self->input_state) gst_video_codec_state_unref(self->input_state);
    /* The base class owns the state it passes in, so holding on to it takes a reference. */
    self->input_state = gst_video_codec_state_ref(state);

    /* 176x120 input is coded as 176x128 pictures. */
    const gint coded_height = format == 3 ? 128 : GST_VIDEO_INFO_HEIGHT(info);
    /* Plain H.263 or the version with the extended picture header, by the same condition as the
       option set in Open_Encoder. */
    GstCaps* caps = gst_caps_new_simple("video/x-h263", "variant", G_TYPE_STRING, "itu", "h263version",
                                        G_TYPE_STRING, plus ? "h263p" : "h263", NULL);
    /* Takes over caps and copies the remaining video information from the input state. The
       returned reference is released below. */
    GstVideoCodecState* out = gst_video_encoder_set_output_state(encoder, caps, state);
    GST_VIDEO_INFO_HEIGHT(&out->info) = coded_height;
    /* Variable-rate input gives 0/1. The output then declares the rate the encoder was told, for
       example 30/1 with the default fallback. */
    if (GST_VIDEO_INFO_FPS_N(&out->info) == 0) {
        GST_VIDEO_INFO_FPS_N(&out->info) = fps;
        GST_VIDEO_INFO_FPS_D(&out->info) = 1;
    }
    gst_video_codec_state_unref(out);
    /* Sends the caps downstream, so the changes to the output state have to be finished before
       this call. */
    return gst_video_encoder_negotiate(encoder);
}

/* Packs the planes of a mapped I420 frame row by row into self->frame. */
static void Pack_Frame(GstVxH263Enc* self, GstVideoFrame* vframe) {
    /* For 176x144 the three planes take 25344 + 6336 + 6336 = 38016 bytes, written one after the
       other. self->frame must hold them all, so the frame mapped here has to be of the size the
       encoder was opened with. */
    guint8* dst = self->frame;
    for (gint plane = 0; plane < 3; plane++) {
        /* In I420 each component has a plane of its own, so one index serves as both component and
           plane number. */
        const gint width = GST_VIDEO_FRAME_COMP_WIDTH(vframe, plane);
        const gint height = GST_VIDEO_FRAME_COMP_HEIGHT(vframe, plane);
        /* The stride may be larger than the width. Only width bytes of each row are copied, which
           keeps padding out of the encoder's input. */
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(vframe, plane);
        const guint8* src = GST_VIDEO_FRAME_PLANE_DATA(vframe, plane);
        for (gint y = 0; y < height; y++) {
            memcpy(dst, src + (gsize)y * stride, width);
            dst += width;
        }
    }
}

/* Codes one input frame, or finishes it without output while the encoder is skipping. The method
   owns the reference to frame: finish_frame takes it over on success, and each error path has to
   release it. */
static GstFlowReturn gst_vxh263enc_handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
    GstVxH263Enc* self = GST_VXH263ENC(encoder);
    if (self->input_state == NULL) {
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    /* A stream that goes on after an end of stream starts a new sequence. */
    if (self->handle == 0 && !Open_Encoder(self, self->source_format, self->fps)) {
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_ERROR;
    }
    /* Noted before the skip test below, so that a request on a skipped frame is not lost. */
    if (GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame)) self->intra_pending = TRUE;

    /* Frames the encoder leaves out are finished without output; a key unit
     * asked for on one of them goes to the next picture. */
    if (self->to_skip > 0) {
        /* With to_skip at 2, the next two frames end here and the third is coded. Finishing a
           frame that has no output buffer makes the base class drop it. */
        self->to_skip--;
        return gst_video_encoder_finish_frame(encoder, frame);
    }

    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
        gst_video_codec_frame_unref(frame);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not map the input frame"), (NULL));
        return GST_FLOW_ERROR;
    }
    Pack_Frame(self, &vframe);
    /* The encoder reads the packed copy, so the input buffer need not stay mapped while it works. */
    gst_video_frame_unmap(&vframe);

    if (self->intra_pending) {
        /* Has to come before the encode call it is meant for. The flag is cleared at once, so one
           request forces one picture. */
        H263SetOption(self->handle, H263_OPTION_FORCE_INTRA, 1);
        self->intra_pending = FALSE;
    }
    int32_t bytes = 0;
    /* Emptied so that the text of the picture before is not posted a second time. */
    self->text[0] = '\0';
    H263EncodeFrame(self->frame, self->out, &bytes, self->text, self->handle);
    Post_Stats(self, self->text);
    /* Asked after each coded picture, because the number can change from one picture to the next.
       The frames counted here never reach H263EncodeFrame. */
    self->to_skip = H263getFramesDropped(self->handle);
    /* Skipped frames have already returned above, so a call that yields no bytes is a failure and
       not a dropped frame. */
    if (bytes <= 0) {
        gst_video_codec_frame_unref(frame);
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("The encoder coded no picture"), (NULL));
        return GST_FLOW_ERROR;
    }

    H263PictureInfo info;
    /* The mark follows what the encoder really coded, not what was asked for, so its own periodic
       intra pictures become sync points as well. If the information is not available, the frame is
       not marked. */
    if (H263GetPictureInfo(self->handle, &info) == 0 && info.valid && info.intra) {
        GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
    } else {
        GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
    }
    /* The buffer belongs to the frame from here on. The bytes are copied because self->out is
       overwritten by the next picture. */
    frame->output_buffer = gst_video_encoder_allocate_output_buffer(encoder, bytes);
    gst_buffer_fill(frame->output_buffer, 0, self->out, bytes);
    return gst_video_encoder_finish_frame(encoder, frame);
}

/* At the end of a stream the encoder is closed, so that its last statistics
 * are posted before the end of stream travels on. */
static GstFlowReturn gst_vxh263enc_finish(GstVideoEncoder* encoder) {
    /* input_state, source_format and fps are kept, which is what lets handle_frame open a new
       encoder if more frames arrive. */
    Close_Encoder(GST_VXH263ENC(encoder));
    return GST_FLOW_OK;
}

/* Unlike finish, this also drops the input state, so frames are refused until set_format has run
   again. If finish has already closed the encoder, nothing is posted twice. */
static gboolean gst_vxh263enc_stop(GstVideoEncoder* encoder) {
    GstVxH263Enc* self = GST_VXH263ENC(encoder);
    Close_Encoder(self);
    if (self->input_state) gst_video_codec_state_unref(self->input_state);
    self->input_state = NULL;
    return TRUE;
}

static gboolean gst_vxh263enc_propose_allocation(GstVideoEncoder* encoder, GstQuery* query) {
    /* Tells upstream that buffers may carry a GstVideoMeta with their own strides and offsets.
       That works because the frame is mapped with gst_video_frame_map and Pack_Frame honours each
       plane's stride. */
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
    return GST_VIDEO_ENCODER_CLASS(gst_vxh263enc_parent_class)->propose_allocation(encoder, query);
}

/* Stores a setting under the lock, which stays held for the calls to H263SetOption as well. Most
   values wait for the next Open_Encoder; only the bit rate and the GOB header spacing are passed
   on to a running encoder. GObject has already fitted the value to the range given at
   installation. */
static void gst_vxh263enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstVxH263Enc* self = GST_VXH263ENC(object);
    g_mutex_lock(&self->lock);
    switch (id) {
        case PROP_RATE_CONTROL: self->rate_control = g_value_get_int(value); break;
        /* Mode 0 uses a fixed quantiser, so there the new rate is only stored. If the encoder
           refuses it, the property still keeps the new value and the next open will use it. */
        case PROP_BITRATE:
            self->bitrate = g_value_get_int(value);
            /* The one setting that follows the stream while it plays. */
            if (self->handle != 0 && self->rate_control != 0 &&
                H263SetOption(self->handle, H263_OPTION_BIT_RATE_KBPS, self->bitrate) != 0) {
                GST_WARNING_OBJECT(self, "the encoder refused a bit rate of %d kbit/s", self->bitrate);
            }
            break;
        case PROP_QUANTIZER: self->quantizer = g_value_get_int(value); break;
        case PROP_MIN_QUANTIZER: self->min_quantizer = g_value_get_int(value); break;
        case PROP_MAX_QUANTIZER: self->max_quantizer = g_value_get_int(value); break;
        case PROP_KEYFRAME_INTERVAL: self->keyframe_interval = g_value_get_int(value); break;
        case PROP_REFRESH: self->refresh = g_value_get_int(value); break;
        case PROP_SEARCH_RANGE: self->search_range = g_value_get_int(value); break;
        case PROP_COEFFICIENT_LIMIT: self->coefficient_limit = g_value_get_int(value); break;
        case PROP_CHROMA: self->chroma = g_value_get_boolean(value); break;
        case PROP_FRAME_SKIP: self->frame_skip = g_value_get_int(value); break;
        case PROP_TARGET_FPS: self->target_fps = g_value_get_int(value); break;
        case PROP_FALLBACK_FPS: self->fallback_fps = g_value_get_int(value); break;
        case PROP_GOB_HEADERS:
            self->gob_headers = g_value_get_int(value);
            /* Passed on in every rate-control mode. Zero is sent too, as it has to turn off
               headers that are already on, whereas Open_Encoder can leave zero out on a new
               encoder. */
            if (self->handle != 0 &&
                H263SetOption(self->handle, H263_OPTION_GOB_HEADERS, self->gob_headers) != 0) {
                GST_WARNING_OBJECT(self, "the encoder refused gob-headers=%d", self->gob_headers);
            }
            break;
        case PROP_ACCURATE_IDCT: self->accurate_idct = g_value_get_boolean(value); break;
        case PROP_QUALITY: self->quality = g_value_get_boolean(value); break;
        case PROP_TR_CLOCK: self->tr_clock = g_value_get_boolean(value); break;
        case PROP_PLUS_HEADER: self->plus_header = g_value_get_boolean(value); break;
        case PROP_UMV: self->umv = g_value_get_boolean(value); break;
        case PROP_AP: self->ap = g_value_get_boolean(value); break;
        case PROP_POST_STATS: self->post_stats = g_value_get_boolean(value); break;
        case PROP_PSNR: self->psnr = g_value_get_boolean(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    g_mutex_unlock(&self->lock);
}

/* Returns the settings as stored, not the values derived from them: an automatic keyframe-interval
   reads as 0, and so does a target-fps that follows the input. */
static void gst_vxh263enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstVxH263Enc* self = GST_VXH263ENC(object);
    g_mutex_lock(&self->lock);
    switch (id) {
        case PROP_RATE_CONTROL: g_value_set_int(value, self->rate_control); break;
        case PROP_BITRATE: g_value_set_int(value, self->bitrate); break;
        case PROP_QUANTIZER: g_value_set_int(value, self->quantizer); break;
        case PROP_MIN_QUANTIZER: g_value_set_int(value, self->min_quantizer); break;
        case PROP_MAX_QUANTIZER: g_value_set_int(value, self->max_quantizer); break;
        case PROP_KEYFRAME_INTERVAL: g_value_set_int(value, self->keyframe_interval); break;
        case PROP_REFRESH: g_value_set_int(value, self->refresh); break;
        case PROP_SEARCH_RANGE: g_value_set_int(value, self->search_range); break;
        case PROP_COEFFICIENT_LIMIT: g_value_set_int(value, self->coefficient_limit); break;
        case PROP_CHROMA: g_value_set_boolean(value, self->chroma); break;
        case PROP_FRAME_SKIP: g_value_set_int(value, self->frame_skip); break;
        case PROP_TARGET_FPS: g_value_set_int(value, self->target_fps); break;
        case PROP_FALLBACK_FPS: g_value_set_int(value, self->fallback_fps); break;
        case PROP_GOB_HEADERS: g_value_set_int(value, self->gob_headers); break;
        case PROP_ACCURATE_IDCT: g_value_set_boolean(value, self->accurate_idct); break;
        case PROP_QUALITY: g_value_set_boolean(value, self->quality); break;
        case PROP_TR_CLOCK: g_value_set_boolean(value, self->tr_clock); break;
        case PROP_PLUS_HEADER: g_value_set_boolean(value, self->plus_header); break;
        case PROP_UMV: g_value_set_boolean(value, self->umv); break;
        case PROP_AP: g_value_set_boolean(value, self->ap); break;
        case PROP_POST_STATS: g_value_set_boolean(value, self->post_stats); break;
        case PROP_PSNR: g_value_set_boolean(value, self->psnr); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    g_mutex_unlock(&self->lock);
}

static void gst_vxh263enc_finalize(GObject* object) {
    GstVxH263Enc* self = GST_VXH263ENC(object);
    /* Free_Encoder and not Close_Encoder, so that no message is posted from an object that is
       being destroyed. */
    Free_Encoder(self);
    if (self->input_state) gst_video_codec_state_unref(self->input_state);
    g_mutex_clear(&self->lock);
    /* The parent's finalize comes last, since the instance must not be touched after it. */
    G_OBJECT_CLASS(gst_vxh263enc_parent_class)->finalize(object);
}

/* Sets the defaults by hand, because the properties are not construct properties and GObject does
   not apply their declared defaults. Both places use the same DEFAULT_ names so that they agree.
   The remaining members rely on GObject zeroing the instance: handle 0 and NULL pointers mean that
   nothing is open. */
static void gst_vxh263enc_init(GstVxH263Enc* self) {
    g_mutex_init(&self->lock);
    self->rate_control = DEFAULT_RATE_CONTROL;
    self->bitrate = DEFAULT_BITRATE;
    self->quantizer = DEFAULT_QUANTIZER;
    self->min_quantizer = DEFAULT_MIN_QUANTIZER;
    self->max_quantizer = DEFAULT_MAX_QUANTIZER;
    self->keyframe_interval = DEFAULT_KEYFRAME_INTERVAL;
    self->refresh = DEFAULT_REFRESH;
    self->search_range = DEFAULT_SEARCH_RANGE;
    self->coefficient_limit = DEFAULT_COEFFICIENT_LIMIT;
    self->chroma = DEFAULT_CHROMA;
    self->frame_skip = DEFAULT_FRAME_SKIP;
    self->target_fps = DEFAULT_TARGET_FPS;
    self->fallback_fps = DEFAULT_FALLBACK_FPS;
    self->gob_headers = DEFAULT_GOB_HEADERS;
    self->accurate_idct = DEFAULT_ACCURATE_IDCT;
    self->quality = DEFAULT_QUALITY;
    self->tr_clock = DEFAULT_TR_CLOCK;
    self->plus_header = DEFAULT_PLUS_HEADER;
    self->umv = DEFAULT_UMV;
    self->ap = DEFAULT_AP;
    self->post_stats = DEFAULT_POST_STATS;
    self->psnr = DEFAULT_PSNR;
}

/* For settings read only when an encoder is opened. The flag documents that they should be changed
   in READY or below; the setter does not enforce it. */
#define SETUP_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)
/* For the two settings that the setter hands to a running encoder. */
#define PLAYING_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)

/* The name also serves as the nickname. The flags include G_PARAM_STATIC_STRINGS, so GLib keeps
   the pointers and the strings must live as long as the program, as literals do. */
static void Install_Int(GObjectClass* klass, guint id, const char* name, const char* blurb, gint min, gint max,
                        gint def, GParamFlags flags) {
    g_object_class_install_property(klass, id, g_param_spec_int(name, name, blurb, min, max, def, flags));
}

/* Every switch gets the setup flags, since none of them is passed on to a running encoder. */
static void Install_Bool(GObjectClass* klass, guint id, const char* name, const char* blurb, gboolean def) {
    g_object_class_install_property(klass, id, g_param_spec_boolean(name, name, blurb, def, SETUP_FLAGS));
}

static void gst_vxh263enc_class_init(GstVxH263EncClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstVideoEncoderClass* venc = GST_VIDEO_ENCODER_CLASS(klass);

    /* The accessors have to be in place before any property is installed, because GObject rejects
       a readable or writable property whose class lacks them. */
    gobject->set_property = gst_vxh263enc_set_property;
    gobject->get_property = gst_vxh263enc_get_property;
    gobject->finalize = gst_vxh263enc_finalize;

    /* The limits in these calls cover one property at a time. How the values fit together is
       judged only when H263CheckParams sees the full set in Open_Encoder. */
    Install_Int(gobject, PROP_RATE_CONTROL, "rate-control",
                "0: fixed quantiser, 1: buffer-steered quantiser, 2: average-quantiser scaling with frame dropping",
                0, 2, DEFAULT_RATE_CONTROL, SETUP_FLAGS);
    Install_Int(gobject, PROP_BITRATE, "bitrate",
                "Target bit rate in kbit/s (1024 bit/s) of rate-control modes 1 and 2; may change while playing", 1,
                100000, DEFAULT_BITRATE, PLAYING_FLAGS);
    Install_Int(gobject, PROP_QUANTIZER, "quantizer", "Quantiser of the first picture, and of every picture in mode 0",
                1, 31, DEFAULT_QUANTIZER, SETUP_FLAGS);
    Install_Int(gobject, PROP_MIN_QUANTIZER, "min-quantizer", "Lowest quantiser of mode 2", 1, 31,
                DEFAULT_MIN_QUANTIZER, SETUP_FLAGS);
    Install_Int(gobject, PROP_MAX_QUANTIZER, "max-quantizer", "Highest quantiser of mode 2", 1, 31,
                DEFAULT_MAX_QUANTIZER, SETUP_FLAGS);
    /* 0 is a request for the automatic interval and never reaches the encoder, because
       Open_Encoder replaces it with a computed one. */
    Install_Int(gobject, PROP_KEYFRAME_INTERVAL, "keyframe-interval",
                "Pictures from one intra picture to the next (at least 2 in mode 1); 0: every 10 seconds of input",
                0, G_MAXINT32, DEFAULT_KEYFRAME_INTERVAL, SETUP_FLAGS);
    Install_Int(gobject, PROP_REFRESH, "refresh",
                "Intra refresh: each macroblock is coded intra at least once in this many inter pictures", 1, 9999,
                DEFAULT_REFRESH, SETUP_FLAGS);
    Install_Int(gobject, PROP_SEARCH_RANGE, "search-range", "Motion search range in whole pixels", 0, 15,
                DEFAULT_SEARCH_RANGE, SETUP_FLAGS);
    Install_Int(gobject, PROP_COEFFICIENT_LIMIT, "coefficient-limit",
                "Zig-zag positions examined in inter blocks", 0, 64, DEFAULT_COEFFICIENT_LIMIT, SETUP_FLAGS);
    Install_Bool(gobject, PROP_CHROMA, "chroma", "Code chroma (off: flat mid-grey chroma)", DEFAULT_CHROMA);
    /* A larger skip also shortens the automatic keyframe interval counted in pictures, so that it
       still spans ten seconds of input. */
    Install_Int(gobject, PROP_FRAME_SKIP, "frame-skip", "Input frames left out between two coded pictures", 0,
                1000, DEFAULT_FRAME_SKIP, SETUP_FLAGS);
    Install_Int(gobject, PROP_TARGET_FPS, "target-fps",
                "Pictures per second aimed at by rate-control mode 2; 0: the input rate", 0, 1000,
                DEFAULT_TARGET_FPS, SETUP_FLAGS);
    Install_Int(gobject, PROP_FALLBACK_FPS, "fallback-fps",
                "Frame rate the encoder assumes for variable-rate input (framerate=0/1)", 1, 1000,
                DEFAULT_FALLBACK_FPS, SETUP_FLAGS);
    Install_Int(gobject, PROP_GOB_HEADERS, "gob-headers",
                "GOB headers on every GOB whose number is a multiple of N (0: none); may change while playing", 0,
                17, DEFAULT_GOB_HEADERS, PLAYING_FLAGS);
    Install_Bool(gobject, PROP_ACCURATE_IDCT, "accurate-idct",
                 "Reconstruct with an IEEE 1180 inverse transform that matches common decoders",
                 DEFAULT_ACCURATE_IDCT);
    Install_Bool(gobject, PROP_QUALITY, "quality", "Decisions aimed at the best quality per bit (off: the plain ones)",
                 DEFAULT_QUALITY);
    Install_Bool(gobject, PROP_TR_CLOCK, "tr-clock",
                 "Temporal reference counts time in units of 1001/30000 s instead of pictures", DEFAULT_TR_CLOCK);
    Install_Bool(gobject, PROP_PLUS_HEADER, "plus-header",
                 "176x120 input: a version 2 picture header (176x128 custom format) that decoders read",
                 DEFAULT_PLUS_HEADER);
    Install_Bool(gobject, PROP_UMV, "umv", "Unrestricted motion vectors", DEFAULT_UMV);
    Install_Bool(gobject, PROP_AP, "ap", "Advanced prediction: four vectors and overlapped motion compensation",
                 DEFAULT_AP);
    Install_Bool(gobject, PROP_POST_STATS, "post-stats",
                 "Post the encoder's statistics text as element messages named vxh263enc-stats (field text)",
                 DEFAULT_POST_STATS);
    Install_Bool(gobject, PROP_PSNR, "psnr", "Measure the PSNR of every picture (reported in the statistics text)",
                 DEFAULT_PSNR);

    /* The base class creates its pads from the templates named sink and src, so both names have to
       stay as they are. */
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "vxh263enc H.263 encoder", "Codec/Encoder/Video",
                                          "Encodes I420 video into an H.263 stream", "vxh263enc developers");

    /* There is no start method: an encoder is first opened by set_format, once the size and rate
       are known. GST_DEBUG_FUNCPTR only registers the function names for readable logs. */
    venc->set_format = GST_DEBUG_FUNCPTR(gst_vxh263enc_set_format);
    venc->handle_frame = GST_DEBUG_FUNCPTR(gst_vxh263enc_handle_frame);
    venc->finish = GST_DEBUG_FUNCPTR(gst_vxh263enc_finish);
    venc->stop = GST_DEBUG_FUNCPTR(gst_vxh263enc_stop);
    venc->propose_allocation = GST_DEBUG_FUNCPTR(gst_vxh263enc_propose_allocation);

    GST_DEBUG_CATEGORY_INIT(vxh263enc_debug, "vxh263enc", 0, "vxh263enc H.263 encoder");
}

/* Registers the element under the name used in pipeline descriptions. Secondary rank lets
   automatic selection prefer encoders of primary rank. A FALSE result makes loading the plugin
   fail. */
static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "vxh263enc", GST_RANK_SECONDARY, GST_TYPE_VXH263ENC);
}

/* The bare name vxh263enc becomes part of the exported entry symbol, which GStreamer works out
   from the file name of the library, so the two have to match. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vxh263enc, "H.263 encoder element of vxh263enc", plugin_init,
                  VXH263_GST_VERSION, "Proprietary", "vxh263enc", "vxh263enc")
