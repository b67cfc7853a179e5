// An output buffer for NativeEncoder.
package com.zarvo.media.codec.video.h263;

/** Receives one coded picture: its bytes from the start of data, its size in length. */
public class CodedBuffer {
    /** A byte[] large enough for any picture of the encoder's format. */
    public Object data;
    /** Bytes of the last picture coded into data. */
    public int length;

    /**
     * A buffer coding into the given array.
     *
     * @param data room for any picture of the encoder's format
     */
    public CodedBuffer(byte[] data) {
        this.data = data;
    }
}
