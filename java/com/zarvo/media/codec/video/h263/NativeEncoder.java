// H.263 encoder of libvxh263enc.so, one native encoder per instance.
package com.zarvo.media.codec.video.h263;

import java.lang.ref.Cleaner;

/**
 * Codes raw YUV 4:2:0 frames into H.263 pictures, one picture per call, at a
 * fixed quantiser of 15 with only the first picture intra. Calls on one
 * instance should not overlap (they are safe, but a close on one thread
 * ends what another thread codes); different instances may be used from
 * different threads. An instance that is never closed releases its encoder
 * once it has been collected. {@link H263Encoder} offers every setting of
 * the encoder.
 */
public class NativeEncoder {
    static {
        System.loadLibrary("vxh263enc");
    }

    /** Handle of the native encoder, 0 when there is none; kept by the native side. */
    private int nativeData;

    /** Closes the encoder once this object is collected; replaced at each creation. */
    private Cleaner.Cleanable cleanable;

    /** Creates an instance that holds no encoder until {@link #initNativeEncoder}. */
    public NativeEncoder() {}

    /**
     * Creates the encoder, closing one this instance still holds.
     *
     * @param format 0: 128x96, 1: 176x144, 2: 352x288, 3: 176x120 frames
     *     coded as 176x128 pictures
     * @return true; if creation failed, {@link #encodeFrameNative} returns false
     */
    public native boolean initNativeEncoder(int format);

    /**
     * Codes one frame.
     *
     * @param in an object whose {@code Object data} field holds the frame as
     *     a byte[] (Y, then U, then V, rows packed), such as a {@link RawFrame}
     * @param out an object whose {@code Object data} field holds a byte[]
     *     large enough for any picture (40960 bytes, 160000 for 352x288) and
     *     whose {@code int length} field receives the picture's size, such as
     *     a {@link CodedBuffer}; the picture is written from the array's start
     * @return true when a picture was coded, false when there is no encoder
     * @throws IllegalArgumentException when a data field is null, not a
     *     byte[] or too short; nothing is then coded or written
     */
    public native boolean encodeFrameNative(Object in, Object out);

    /**
     * Releases the encoder, if any, after an encode in progress on another
     * thread has ended.
     *
     * @return true, also when there was no encoder
     */
    public native boolean closeNativeEncoder();

    // Called by initNativeEncoder for each encoder it creates. The previous
    // registration's encoder is closed already; cleaning it just drops it.
    private void track(long id) {
        Cleaner.Cleanable previous = cleanable;
        cleanable = EncoderCleaner.track(this, id);
        if (previous != null) {
            previous.clean();
        }
    }
}
