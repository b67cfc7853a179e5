// H.263 encoder of libvxh263enc.so with every setting of the C interface.
package com.zarvo.media.codec.video.h263;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.nio.ByteBuffer;
import java.nio.ReadOnlyBufferException;
import java.util.Objects;

/**
 * Codes raw YUV 4:2:0 frames into H.263 pictures, one picture per call, with
 * every parameter of the native encoder and its run-time controls (key
 * frames on demand, GOB headers, bit-rate changes).
 *
 * <p>Create one from a {@link Params} object, call {@link #encode} once per
 * frame and {@link #close} at the end (try-with-resources does it). An
 * encoder that is never closed is released once it has been collected, but
 * native memory does not make the JVM collect, so close what you create.
 * When no encoder can be had, creation asks for one collection and tries
 * again; a JVM run with {@code -XX:+DisableExplicitGC} ignores that request.
 *
 * <p>Calls on one encoder should come from one thread at a time: they are
 * safe from several threads (each waits for the one in progress, and a
 * close waits for an encode), but their order is then up to the threads.
 * {@link #forceKeyFrame}, {@link #setBitRate} and {@link #setGobHeaders} are
 * meant to be called from any thread, such as a network receiver's: they do
 * not wait for an encode in progress and take effect at the next picture.
 * Different encoders share nothing.
 */
public final class H263Encoder implements AutoCloseable {
    static {
        System.loadLibrary("vxh263enc");
    }

    /** Source format 0: 128x96 frames. */
    public static final int FORMAT_SQCIF = 0;
    /** Source format 1: 176x144 frames. */
    public static final int FORMAT_QCIF = 1;
    /** Source format 2: 352x288 frames. */
    public static final int FORMAT_CIF = 2;
    /** Source format 3: 176x120 frames, coded as 176x128 pictures. */
    public static final int FORMAT_176X120 = 3;

    /**
     * RTP payload format of {@link #packetise}: RFC 4629 (H263-1998 and
     * H263-2000), 2-byte payload headers; payload sizes of at least 3 bytes.
     */
    public static final int RTP_RFC4629 = 4629;
    /**
     * RTP payload format of {@link #packetise}: RFC 2190 (H263, payload type
     * 34), mode A and mode B payload headers; payload sizes of at least 11
     * bytes. Pictures with the version 2 header are refused.
     */
    public static final int RTP_RFC2190 = 2190;

    // Options of the C interface; the numbers are its ABI.
    private static final int OPTION_FORCE_INTRA = 1;
    private static final int OPTION_GOB_HEADERS = 2;
    private static final int OPTION_BIT_RATE_KBPS = 3;
    private static final int OPTION_PLUS_HEADER = 4;
    private static final int OPTION_TR_CLOCK = 5;
    private static final int OPTION_ACCURATE_IDCT = 6;
    private static final int OPTION_QUALITY = 7;

    // Queries of nativeQuery.
    private static final int QUERY_FRAME_SIZE = 0;
    private static final int QUERY_OUTPUT_BOUND = 1;
    private static final int QUERY_FRAMES_DROPPED = 2;
    private static final int QUERY_KEY_FRAME_INTERVAL = 3;

    /**
     * The encoder's parameters, one public field for each parameter of the
     * native parameter block. A new object holds the values that
     * {@link NativeEncoder} uses, with {@link #FORMAT_QCIF}: fixed quantiser
     * 15, one intra picture at the start, no PSNR, statistics text on. The
     * encoder reads the fields once, when it is created; changing them later
     * changes nothing.
     */
    public static final class Params {
        /** Rate control: 0 fixed quantiser, 1 buffer-steered quantiser, 2 average-quantiser scaling with frame dropping. Default 0. */
        public int rateControl = 0;
        /** Source frames left out between two coded pictures, at least 0. Default 0. */
        public int frameSkip = 0;
        /** Coded pictures from one intra picture to the next (at least 2 in mode 1); 0 derives it from the frame range. Default 0. */
        public int keyFrameInterval = 0;
        /** Each macroblock is coded intra at least once in this many pictures, at least 1. Default 9999. */
        public int refreshPeriod = 9999;
        /** Target bit rate in units of 1024 bit/s, used by rate-control modes 1 and 2. Default 20. */
        public int bitRateKbps = 20;
        /** Frames per second of the input, at least 1. Default 30. */
        public int frameRate = 30;
        /** Coded pictures per second that rate-control mode 2 aims at, at least 1. Default 30. */
        public int targetFrameRate = 30;
        /** Number of the first frame of the sequence, used in the statistics. Default 0. */
        public int firstFrame = 0;
        /** Number of the last frame of the sequence, used in the statistics and to derive the key-frame interval. Default 9999. */
        public int lastFrame = 9999;
        /** Motion search range in whole pixels, 0 to 15. Default 15. */
        public int searchRange = 15;
        /** One of the FORMAT_ constants. Default {@link #FORMAT_QCIF}. */
        public int sourceFormat = FORMAT_QCIF;
        /** Write the statistics text of every picture ({@link H263Encoder#getStatistics}). Default true. */
        public boolean statsText = true;
        /** Measure the PSNR of every picture, reported in the statistics text. Default false. */
        public boolean psnr = false;
        /** Advanced prediction; the encoder refuses it. Default false. */
        public boolean advancedPrediction = false;
        /** Unrestricted motion vectors; the encoder refuses them. Default false. */
        public boolean unrestrictedMv = false;
        /** Code the chroma planes; false sends them as flat mid-grey. Default true. */
        public boolean chromaCoding = true;
        /** Upper quantiser bound of rate-control mode 2, 1 to 31. Default 31. */
        public int maxQ = 31;
        /** Lower quantiser bound of rate-control mode 2, 1 to 31. Default 1. */
        public int minQ = 1;
        /** Quantiser of the first picture, and of every picture in mode 0, 1 to 31. Default 15. */
        public int initialQ = 15;
        /** Zig-zag positions examined in inter blocks, 0 to 64. Default 63. */
        public int coefficientLimit = 63;
        /** Tuning factor of rate control in modes 1 and 2. Default 2.0. */
        public float rcFactor = 2.0f;

        /** Parameters with the defaults listed at each field. */
        public Params() {}

        /**
         * Parameters with the defaults and the given source format.
         *
         * @param sourceFormat one of the FORMAT_ constants
         */
        public Params(int sourceFormat) {
            this.sourceFormat = sourceFormat;
        }

        // The 21 parameters in the order of the native block.
        private int[] toArray() {
            return new int[] {
                rateControl, frameSkip, keyFrameInterval, refreshPeriod, bitRateKbps, frameRate,
                targetFrameRate, firstFrame, lastFrame, searchRange, sourceFormat, statsText ? 1 : 0,
                psnr ? 1 : 0, advancedPrediction ? 1 : 0, unrestrictedMv ? 1 : 0, chromaCoding ? 1 : 0, maxQ,
                minQ, initialQ, coefficientLimit, Float.floatToRawIntBits(rcFactor),
            };
        }
    }

    /** What the encoder reports about the last picture it coded. */
    public static final class PictureInfo {
        /** True for an intra picture. */
        public final boolean intra;
        /** The picture's quantiser (PQUANT). */
        public final int quant;
        /** Bits of the picture, stuffing included. */
        public final int bits;
        /** Bytes of the picture, what {@link H263Encoder#encode} returned. */
        public final int bytes;
        /** Temporal reference as coded, 0 to 255. */
        public final int temporalReference;
        /** Number of the source frame the picture was coded from. */
        public final int frameNumber;
        /** True when the picture carries a version 2 (PLUSPTYPE) header. */
        public final boolean plusHeader;
        /** GOB header spacing in force for the picture, 0 for none. */
        public final int gobHeaders;

        private PictureInfo(int[] v) {
            intra = v[0] != 0;
            quant = v[1];
            bits = v[2];
            bytes = v[3];
            temporalReference = v[4];
            frameNumber = v[5];
            plusHeader = v[6] != 0;
            gobHeaders = v[7];
        }

        @Override
        public String toString() {
            return (intra ? "intra" : "inter") + " picture of frame " + frameNumber + ": TR " + temporalReference
                    + ", quantiser " + quant + ", " + bytes + " bytes" + (plusHeader ? ", version 2 header" : "")
                    + (gobHeaders != 0 ? ", GOB headers every " + gobHeaders : "");
        }
    }

    private final long id;  // the bridge's name of the native encoder
    private final Cleaner.Cleanable cleanable;
    private final int rateControlMode;
    private final int frameSize;
    private final Object closeLock = new Object();
    private volatile boolean started;  // a picture has been coded
    private volatile boolean closed;
    private String[] closingTexts;  // under closeLock: close text, speed line, bit-rate line

    /**
     * Creates an encoder.
     *
     * @param params the parameters; read now and not kept
     * @throws IllegalArgumentException when a parameter is out of range; the
     *     message names the field and its allowed range
     * @throws IllegalStateException when no encoder can be had: the process
     *     holds as many encoders as it can (collected ones are released and
     *     creation is tried again first), or memory ran out
     */
    public H263Encoder(Params params) {
        Objects.requireNonNull(params, "params");
        rateControlMode = params.rateControl == 1 || params.rateControl == 2 ? params.rateControl : 0;
        id = nativeCreate(params.toArray());
        try {
            cleanable = EncoderCleaner.track(this, id);
        } catch (Throwable t) {
            nativeClose(id);
            throw t;
        }
        frameSize = query(QUERY_FRAME_SIZE);
    }

    /**
     * Codes one frame into one picture.
     *
     * @param frame the frame, {@link #getFrameSize} bytes from its start: Y,
     *     then U, then V, rows packed
     * @param output receives the picture from its start; it must hold at
     *     least {@link #getMaxOutputSize} bytes
     * @return the picture's size in bytes
     * @throws IllegalArgumentException when an array is too short; nothing is
     *     then coded or written
     * @throws IllegalStateException when the encoder is closed
     */
    public int encode(byte[] frame, byte[] output) {
        return encode(frame, 0, output, 0);
    }

    /**
     * Codes one frame into one picture, from and to the given offsets.
     *
     * @param frame holds the frame, {@link #getFrameSize} bytes from
     *     {@code frameOffset}
     * @param frameOffset where the frame starts
     * @param output receives the picture from {@code outputOffset}; it must
     *     hold at least {@link #getMaxOutputSize} bytes from there
     * @param outputOffset where the picture is written
     * @return the picture's size in bytes
     * @throws IndexOutOfBoundsException when an offset lies outside its array
     * @throws IllegalArgumentException when an array is too short from its
     *     offset; nothing is then coded or written
     * @throws IllegalStateException when the encoder is closed
     */
    public int encode(byte[] frame, int frameOffset, byte[] output, int outputOffset) {
        Objects.checkIndex(frameOffset, Objects.requireNonNull(frame, "frame").length + 1);
        Objects.checkIndex(outputOffset, Objects.requireNonNull(output, "output").length + 1);
        return encodeAt(frame, frameOffset, frame.length - frameOffset, output, outputOffset,
                output.length - outputOffset);
    }

    /**
     * Codes one frame into one picture, between buffers: direct buffers are
     * read and written in place, others through their arrays. The frame is
     * read from {@code frame}'s position, whose position then advances by
     * {@link #getFrameSize}; the picture is written at {@code output}'s
     * position, which then advances by the picture's size.
     *
     * @param frame holds the frame in its remaining bytes
     * @param output receives the picture; at least {@link #getMaxOutputSize}
     *     bytes must remain
     * @return the picture's size in bytes
     * @throws IllegalArgumentException when too few bytes remain, or a
     *     buffer is neither direct nor backed by an accessible array;
     *     nothing is then coded or written
     * @throws ReadOnlyBufferException when {@code output} is read-only
     * @throws IllegalStateException when the encoder is closed
     */
    public int encode(ByteBuffer frame, ByteBuffer output) {
        Objects.requireNonNull(frame, "frame");
        if (Objects.requireNonNull(output, "output").isReadOnly()) {
            throw new ReadOnlyBufferException();
        }
        int size = encodeAt(bufferBase(frame, "frame"), bufferOffset(frame), frame.remaining(),
                bufferBase(output, "output"), bufferOffset(output), output.remaining());
        frame.position(frame.position() + frameSize);
        output.position(output.position() + size);
        return size;
    }

    private static Object bufferBase(ByteBuffer buffer, String name) {
        if (buffer.isDirect()) {
            return buffer;
        }
        if (!buffer.hasArray()) {
            throw new IllegalArgumentException(name + ": a direct ByteBuffer or one with an accessible array is needed");
        }
        return buffer.array();
    }

    private static int bufferOffset(ByteBuffer buffer) {
        return buffer.isDirect() ? buffer.position() : buffer.arrayOffset() + buffer.position();
    }

    private int encodeAt(Object in, int inOffset, int inLength, Object out, int outOffset, int outLength) {
        try {
            int size = nativeEncode(id, in, inOffset, inLength, out, outOffset, outLength);
            started = true;
            return size;
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Makes the next picture an intra picture; the key-frame cadence then
     * restarts from it. Callable from any thread, also while another encodes;
     * requests made before the next picture all lead to that one picture.
     *
     * @throws IllegalStateException when the encoder is closed or refuses
     */
    public void forceKeyFrame() {
        if (setOption(OPTION_FORCE_INTRA, 1) != 0) {
            throw new IllegalStateException("the encoder refused the key-frame request");
        }
    }

    /**
     * Changes the target bit rate from the next picture on, in rate-control
     * modes 1 and 2. Callable from any thread.
     *
     * @param kbps the new target in units of 1024 bit/s, within the limits
     *     that creation applies to {@link Params#bitRateKbps}
     * @throws IllegalStateException when the encoder is closed, or codes at a
     *     fixed quantiser (rate-control mode 0)
     * @throws IllegalArgumentException when the value is out of range
     */
    public void setBitRate(int kbps) {
        if (rateControlMode == 0) {
            throw new IllegalStateException("the bit rate cannot change in rate-control mode 0 (fixed quantiser)");
        }
        if (setOption(OPTION_BIT_RATE_KBPS, kbps) != 0) {
            throw new IllegalArgumentException("bit rate " + kbps + " kbit/s refused: out of range");
        }
    }

    /**
     * Sets the GOB headers from the next picture on: every GOB whose number
     * is a multiple of {@code spacing} (never the first) starts with a GOB
     * header, a point where a decoder that lost data resynchronises.
     * Callable from any thread.
     *
     * @param spacing 0 for none (the default), or 1 to the number of GOBs
     *     (macroblock rows) minus 1
     * @throws IllegalStateException when the encoder is closed
     * @throws IllegalArgumentException when the spacing is out of range
     */
    public void setGobHeaders(int spacing) {
        if (setOption(OPTION_GOB_HEADERS, spacing) != 0) {
            throw new IllegalArgumentException("GOB header spacing " + spacing + " refused: out of range");
        }
    }

    /**
     * Carries the pictures in an H.263 version 2 header (PLUSPTYPE, custom
     * format 176x128) instead of the reserved source-format code, so that
     * standard decoders read them. Source format {@link #FORMAT_176X120}
     * only; before the first frame.
     *
     * @param on true for the version 2 header
     * @throws IllegalStateException when the encoder is closed or has coded
     *     a picture already
     * @throws IllegalArgumentException when the encoder refuses the setting
     */
    public void setPlusHeader(boolean on) {
        setBeforeFirstFrame(OPTION_PLUS_HEADER, on, "the version 2 header");
    }

    /**
     * Makes TR count time in units of 1001/30000 s from the frame number and
     * the frame rate, instead of counting frames, so that decoders that trust
     * TR play a 15 fps stream at 15 fps. Before the first frame.
     *
     * @param on true for TR as a clock
     * @throws IllegalStateException when the encoder is closed or has coded
     *     a picture already
     * @throws IllegalArgumentException when the encoder refuses the setting
     */
    public void setTrClock(boolean on) {
        setBeforeFirstFrame(OPTION_TR_CLOCK, on, "the TR clock");
    }

    /**
     * Reconstructs every block with an accurate (IEEE 1180) inverse
     * transform that matches common decoders, so that their pictures do not
     * drift from the encoder's. Before the first frame.
     *
     * @param on true for the accurate inverse transform
     * @throws IllegalStateException when the encoder is closed or has coded
     *     a picture already
     * @throws IllegalArgumentException when the encoder refuses the setting
     */
    public void setAccurateIdct(boolean on) {
        setBeforeFirstFrame(OPTION_ACCURATE_IDCT, on, "the accurate inverse transform");
    }

    /**
     * Makes the encoder's decisions aim at the best quality per bit, with
     * the same syntax. Before the first frame.
     *
     * @param on true for the quality decisions
     * @throws IllegalStateException when the encoder is closed or has coded
     *     a picture already
     * @throws IllegalArgumentException when the encoder refuses the setting
     */
    public void setQualityMode(boolean on) {
        setBeforeFirstFrame(OPTION_QUALITY, on, "the quality mode");
    }

    private void setBeforeFirstFrame(int option, boolean on, String what) {
        if (started) {
            throw new IllegalStateException(what + " can only be set before the first frame");
        }
        if (setOption(option, on ? 1 : 0) != 0) {
            if (started) {
                throw new IllegalStateException(what + " can only be set before the first frame");
            }
            throw new IllegalArgumentException(what + " is refused with this encoder's parameters");
        }
    }

    private int setOption(int option, int value) {
        try {
            return nativeSetOption(id, option, value);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    private int query(int what) {
        try {
            return nativeQuery(id, what);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Splits the last picture this encoder coded into RTP payloads, each
     * with its payload header and at most {@code maxPayload} bytes (the
     * 12-byte RTP header not counted), written back to back into
     * {@code payloads} from its start; {@code sizes[i]} receives the size of
     * payload i. The last payload ends the picture (it gets the RTP marker).
     * Call it before the next {@code encode}: the encoder keeps where each
     * macroblock of its last picture starts.
     *
     * @param format {@link #RTP_RFC4629} or {@link #RTP_RFC2190}
     * @param picture holds the picture as {@code encode} wrote it
     * @param offset where the picture starts in {@code picture}
     * @param size the picture's size, what {@code encode} returned
     * @param maxPayload largest payload in bytes, payload header included
     * @param payloads receives the payloads; {@link #getMaxPacketBytes} bytes always suffice
     * @param sizes receives the payload sizes; {@link #getMaxPackets} entries always suffice
     * @return the number of payloads
     * @throws IllegalArgumentException when the bytes are not the encoder's
     *     last picture (other size, damaged headers), the format or payload
     *     size is not allowed, or the arrays are too small
     * @throws IllegalStateException when the encoder is closed
     */
    public int packetise(int format, byte[] picture, int offset, int size, int maxPayload, byte[] payloads,
                         int[] sizes) {
        try {
            return nativePacketise(id, format, picture, offset, size, maxPayload, payloads, sizes);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * The most payloads {@link #packetise} gives for one picture of this
     * encoder in this format and payload size.
     *
     * @param format {@link #RTP_RFC4629} or {@link #RTP_RFC2190}
     * @param maxPayload largest payload in bytes, payload header included
     * @return the number of payloads at most
     * @throws IllegalArgumentException when the format or payload size is not allowed
     * @throws IllegalStateException when the encoder is closed
     */
    public int getMaxPackets(int format, int maxPayload) {
        return packetBound(format, maxPayload)[0];
    }

    /**
     * The most bytes the payloads of one picture of this encoder take
     * together in this format and payload size.
     *
     * @param format {@link #RTP_RFC4629} or {@link #RTP_RFC2190}
     * @param maxPayload largest payload in bytes, payload header included
     * @return the payload bytes at most
     * @throws IllegalArgumentException when the format or payload size is not allowed
     * @throws IllegalStateException when the encoder is closed
     */
    public int getMaxPacketBytes(int format, int maxPayload) {
        return packetBound(format, maxPayload)[1];
    }

    private int[] packetBound(int format, int maxPayload) {
        try {
            return nativePacketBound(id, format, maxPayload);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * What the encoder reports about the last picture it coded.
     *
     * @return the report, or null before the first picture
     * @throws IllegalStateException when the encoder is closed
     */
    public PictureInfo getPictureInfo() {
        try {
            int[] fields = nativePictureInfo(id);
            return fields == null ? null : new PictureInfo(fields);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Source frames the encoder has left out (frame skip, and the frames that
     * rate-control mode 2 drops) since the last call; the count restarts at
     * 0. A caller that follows the encoder's pace skips that many frames
     * before the next {@link #encode}.
     *
     * @return frames left out since the last call
     * @throws IllegalStateException when the encoder is closed
     */
    public int getFramesDropped() {
        return query(QUERY_FRAMES_DROPPED);
    }

    /**
     * The number of coded pictures from one intra picture to the next.
     *
     * @return the current key-frame interval
     * @throws IllegalStateException when the encoder is closed
     */
    public int getKeyFrameInterval() {
        return query(QUERY_KEY_FRAME_INTERVAL);
    }

    /**
     * Changes the key-frame interval from the next picture on.
     *
     * @param interval coded pictures from one intra picture to the next, at
     *     least 1 (at least 2 in rate-control mode 1)
     * @throws IllegalArgumentException when the interval is too small
     * @throws IllegalStateException when the encoder is closed
     */
    public void setKeyFrameInterval(int interval) {
        int least = rateControlMode == 1 ? 2 : 1;
        if (interval < least) {
            throw new IllegalArgumentException("key-frame interval " + interval + ": at least " + least + " is needed");
        }
        try {
            nativeSetKeyFrameInterval(id, interval);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * The size of one input frame: 18432, 38016, 152064 or 31680 bytes for
     * source formats 0 to 3.
     *
     * @return bytes of one input frame
     */
    public int getFrameSize() {
        return frameSize;
    }

    /**
     * The room an output buffer needs: no picture is larger.
     *
     * @return the output bound in bytes
     * @throws IllegalStateException when the encoder is closed
     */
    public int getMaxOutputSize() {
        return query(QUERY_OUTPUT_BOUND);
    }

    /**
     * The statistics text of the last {@link #encode} call: with
     * {@link Params#statsText} on, the report of the picture before it (the
     * first call reports nothing); empty otherwise.
     *
     * @return the text, possibly empty
     * @throws IllegalStateException when the encoder is closed
     */
    public String getStatistics() {
        try {
            return nativeStatistics(id);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * The statistics text that closing wrote: the report of the last picture
     * and the summary of the run, with {@link Params#statsText} on.
     *
     * @return the text, possibly empty; null before {@link #close}
     */
    public String getClosingStatistics() {
        return closingText(0);
    }

    /**
     * The speed summary line that closing wrote, whatever
     * {@link Params#statsText}.
     *
     * @return the line; null before {@link #close}
     */
    public String getSpeedSummary() {
        return closingText(1);
    }

    /**
     * The average-bit-rate summary line that closing wrote, whatever
     * {@link Params#statsText}.
     *
     * @return the line; null before {@link #close}
     */
    public String getBitRateSummary() {
        return closingText(2);
    }

    private String closingText(int which) {
        synchronized (closeLock) {
            return closingTexts == null ? null : closingTexts[which];
        }
    }

    /**
     * Whether {@link #close} has been called.
     *
     * @return true once the encoder is closed
     */
    public boolean isClosed() {
        return closed;
    }

    /**
     * Writes the closing statistics and releases the native encoder, after
     * an encode in progress on another thread has ended. Calling it again
     * does nothing.
     */
    @Override
    public void close() {
        synchronized (closeLock) {
            if (closed) {
                return;
            }
            closed = true;
            try {
                closingTexts = nativeClose(id);
            } finally {
                cleanable.clean();  // the encoder is closed: this only drops the registration
            }
        }
    }

    private static native long nativeCreate(int[] params);

    private static native int nativeEncode(long id, Object in, int inOffset, int inLength, Object out,
            int outOffset, int outLength);

    private static native int nativeSetOption(long id, int option, int value);

    private static native int nativeQuery(long id, int what);

    private static native void nativeSetKeyFrameInterval(long id, int interval);

    private static native int[] nativePictureInfo(long id);

    private static native String nativeStatistics(long id);

    private static native String[] nativeClose(long id);

    private static native int nativePacketise(long id, int format, byte[] picture, int offset, int size,
                                              int maxPayload, byte[] payloads, int[] sizes);

    private static native int[] nativePacketBound(long id, int format, int maxPayload);
}
