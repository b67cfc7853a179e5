// Encoders dropped without a close: 10,000 NativeEncoders and 10,000
// H263Encoders, far more than the process can hold at once, then new ones
// that must still be created and code. Run with a young generation large
// enough that the JVM never collects on its own, so that only the bridge's
// collection when no encoder is left releases them.
package com.zarvo.media.codec.video.h263;

import java.lang.reflect.Field;
import java.util.Arrays;

public final class ReclaimTest {
    private static final int DROPPED = 10_000;
    private static final int SQCIF = 0;
    private static final int FRAME_BYTES = 128 * 96 * 3 / 2;
    private static final int OUTPUT_BYTES = 40960;

    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAIL: " + what);
        }
    }

    private static byte[] frame(int seed) {
        byte[] frame = new byte[FRAME_BYTES];
        for (int i = 0; i < frame.length; i++) {
            frame[i] = (byte) (i * 7 + seed * 13 + (i >> 7));
        }
        return frame;
    }

    private static boolean codes(NativeEncoder encoder, byte[] frame) {
        CodedBuffer out = new CodedBuffer(new byte[OUTPUT_BYTES]);
        return encoder.encodeFrameNative(new RawFrame(frame), out) && out.length > 0;
    }

    public static void main(String[] args) throws Exception {
        Field nativeData = NativeEncoder.class.getDeclaredField("nativeData");
        nativeData.setAccessible(true);
        byte[] frame = frame(1);
        long start = System.nanoTime();

        int failedNative = 0;
        for (int i = 0; i < DROPPED; i++) {
            NativeEncoder encoder = new NativeEncoder();
            encoder.initNativeEncoder(SQCIF);
            if (nativeData.getInt(encoder) == 0 || (i % 500 == 0 && !codes(encoder, frame))) {
                failedNative++;
            }
        }
        check(failedNative == 0, failedNative + " of " + DROPPED + " dropped NativeEncoders got no encoder");

        int failedJava = 0;
        byte[] out = new byte[OUTPUT_BYTES];
        for (int i = 0; i < DROPPED; i++) {
            try {
                H263Encoder encoder = new H263Encoder(new H263Encoder.Params(SQCIF));
                if (i % 500 == 0) {
                    encoder.encode(frame, out);
                }
            } catch (IllegalStateException e) {
                failedJava++;
            }
        }
        check(failedJava == 0, failedJava + " of " + DROPPED + " dropped H263Encoders got no encoder");
        check(EncoderCleaner.reclaims() > 0, "the bridge asked for collected encoders");
        check(EncoderCleaner.released() >= 2L * DROPPED - 2 * 4096,
                "collected encoders released: " + EncoderCleaner.released());

        NativeEncoder[] natives = new NativeEncoder[8];
        H263Encoder[] encoders = new H263Encoder[8];
        for (int i = 0; i < natives.length; i++) {
            natives[i] = new NativeEncoder();
            natives[i].initNativeEncoder(SQCIF);
            encoders[i] = new H263Encoder(new H263Encoder.Params(SQCIF));
        }
        byte[] first = null;
        for (int f = 0; f < 3; f++) {
            for (int i = 0; i < natives.length; i++) {
                check(codes(natives[i], frame(f)), "new NativeEncoder " + i + " codes frame " + f);
                int size = encoders[i].encode(frame(f), out);
                check(size > 0, "new H263Encoder " + i + " codes frame " + f);
                if (f == 0) {
                    byte[] picture = Arrays.copyOf(out, size);
                    check(first == null || Arrays.equals(first, picture), "new encoders code the same first picture");
                    first = picture;
                }
            }
        }
        for (int i = 0; i < natives.length; i++) {
            natives[i].closeNativeEncoder();
            encoders[i].close();
        }
        System.out.printf("%d encoders dropped, %d released by the Cleaner after %d collections, %.1f s%n",
                2 * DROPPED, EncoderCleaner.released(), EncoderCleaner.reclaims(),
                (System.nanoTime() - start) / 1e9);
        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
