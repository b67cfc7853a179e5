// An input frame for NativeEncoder.
package com.zarvo.media.codec.video.h263;

/** One raw planar YUV 4:2:0 frame: Y, then U, then V, rows packed. */
public class RawFrame {
    /** The frame's bytes, a byte[]. */
    public Object data;

    /**
     * A frame held in the given array.
     *
     * @param data the frame's bytes
     */
    public RawFrame(byte[] data) {
        this.data = data;
    }
}
