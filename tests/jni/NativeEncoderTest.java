// NativeEncoder in a real JVM: the QCIF clip against the C API's stream,
// the encoder's lifecycle, the rejection of bad buffers and several
// encoders on several threads, several threads on one encoder.
package com.zarvo.media.codec.video.h263;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

public final class NativeEncoderTest {
    private static final int QCIF = 1;
    private static final int FRAME_BYTES = 176 * 144 * 3 / 2;
    private static final int OUTPUT_BYTES = 40960;
    private static final byte UNTOUCHED = 0x77;
    private static final int UNTOUCHED_LENGTH = -7;

    private static int failures;

    private static synchronized void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAIL: " + what);
        }
    }

    private static byte[] filled(int size) {
        byte[] bytes = new byte[size];
        Arrays.fill(bytes, UNTOUCHED);
        return bytes;
    }

    private static CodedBuffer freshOutput() {
        CodedBuffer out = new CodedBuffer(filled(OUTPUT_BYTES));
        out.length = UNTOUCHED_LENGTH;
        return out;
    }

    // Codes one frame into a fresh buffer; the picture's bytes, or null.
    private static byte[] encode(NativeEncoder encoder, byte[] frame, String what) {
        byte[] input = frame.clone();
        CodedBuffer out = freshOutput();
        boolean coded = encoder.encodeFrameNative(new RawFrame(input), out);
        check(coded, what + ": encodeFrameNative returns true");
        check(Arrays.equals(input, frame), what + ": input array unchanged");
        if (!coded || out.length <= 0 || out.length > OUTPUT_BYTES) {
            check(false, what + ": picture size " + out.length + " out of range");
            return null;
        }
        return Arrays.copyOf((byte[]) out.data, out.length);
    }

    // Codes the whole clip on a new encoder and compares every picture with
    // the reference; returns the pictures.
    private static List<byte[]> encodeClip(byte[][] frames, byte[][] reference, String run) {
        NativeEncoder encoder = new NativeEncoder();
        check(encoder.initNativeEncoder(QCIF), run + ": initNativeEncoder returns true");
        List<byte[]> stream = new ArrayList<>();
        int firstMismatch = -1;
        for (int i = 0; i < frames.length; i++) {
            byte[] picture = encode(encoder, frames[i], run + " frame " + i);
            if (firstMismatch < 0 && !Arrays.equals(picture, reference[i])) {
                firstMismatch = i;
            }
            if (picture != null) {
                stream.add(picture);
            }
        }
        check(firstMismatch < 0, run + ": picture " + firstMismatch + " differs from the C API's");
        check(encoder.closeNativeEncoder(), run + ": closeNativeEncoder returns true");
        return stream;
    }

    private static byte[] concat(List<byte[]> parts) {
        int size = 0;
        for (byte[] part : parts) {
            size += part.length;
        }
        byte[] all = new byte[size];
        int at = 0;
        for (byte[] part : parts) {
            System.arraycopy(part, 0, all, at, part.length);
            at += part.length;
        }
        return all;
    }

    // n bits from bit offset `first`, most significant first.
    private static int bits(byte[] bytes, int first, int n) {
        int value = 0;
        for (int i = first; i < first + n; i++) {
            value = (value << 1) | ((bytes[i >> 3] >> (7 - (i & 7))) & 1);
        }
        return value;
    }

    // PSC(22) TR(8) PTYPE(13) PQUANT(5); PTYPE bits 6-8 are the source
    // format, bit 9 the coding type (0 intra, 1 inter).
    private static void checkPictureHeader(byte[] picture, int codingType, String what) {
        check(bits(picture, 0, 22) == 0x20, what + ": starts with the picture start code");
        check(bits(picture, 30, 2) == 0b10, what + ": PTYPE starts with 1, 0");
        check(bits(picture, 35, 3) == 0b010, what + ": PTYPE source format QCIF");
        check(bits(picture, 38, 1) == codingType, what + ": PTYPE coding type " + codingType);
        check(bits(picture, 43, 5) == 15, what + ": PQUANT 15, got " + bits(picture, 43, 5));
    }

    private static void testClip(byte[][] frames, byte[][] reference, Path out, String ffmpeg)
            throws IOException, InterruptedException {
        List<byte[]> pictures = encodeClip(frames, reference, "clip");
        Files.write(out, concat(pictures));
        if (pictures.size() >= 2) {
            checkPictureHeader(pictures.get(0), 0, "first picture");
            checkPictureHeader(pictures.get(1), 1, "second picture");
        }

        if (ffmpeg.isEmpty() || !new File(ffmpeg).canExecute()) {
            System.out.println("ffmpeg not found: decoding skipped");
            return;
        }
        Path decoded = Paths.get(out + ".yuv");
        Process process = new ProcessBuilder(ffmpeg, "-v", "error", "-y", "-f", "h263", "-i", out.toString(),
                "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", decoded.toString())
                .inheritIO().start();
        check(process.waitFor(60, TimeUnit.SECONDS) && process.exitValue() == 0, "ffmpeg decodes the stream");
        long size = Files.exists(decoded) ? Files.size(decoded) : 0;
        check(size == (long) frames.length * FRAME_BYTES,
                "ffmpeg decodes " + frames.length + " frames, got " + size / FRAME_BYTES);
    }

    // encodeFrameNative returns false and writes into neither array.
    private static void checkRefused(NativeEncoder encoder, byte[] frame, String what) {
        byte[] input = frame.clone();
        CodedBuffer out = freshOutput();
        check(!encoder.encodeFrameNative(new RawFrame(input), out), what + ": encodeFrameNative returns false");
        check(Arrays.equals(input, frame), what + ": input array untouched");
        check(Arrays.equals((byte[]) out.data, filled(OUTPUT_BYTES)) && out.length == UNTOUCHED_LENGTH,
                what + ": output untouched");
    }

    private static void testLifecycle(byte[][] frames, byte[][] reference) {
        NativeEncoder fresh = new NativeEncoder();
        checkRefused(fresh, frames[0], "fresh instance");
        check(fresh.closeNativeEncoder(), "close on a fresh instance returns true");

        NativeEncoder closed = new NativeEncoder();
        closed.initNativeEncoder(QCIF);
        encode(closed, frames[0], "before close");
        check(closed.closeNativeEncoder(), "first close returns true");
        check(closed.closeNativeEncoder(), "second close returns true");
        checkRefused(closed, frames[1], "after close");

        NativeEncoder failed = new NativeEncoder();
        check(failed.initNativeEncoder(7), "initNativeEncoder with an unknown format returns true");
        checkRefused(failed, frames[0], "unknown format");
        check(failed.closeNativeEncoder(), "close after failed creation returns true");

        // A second init replaces the encoder by a new one: intra again.
        NativeEncoder again = new NativeEncoder();
        again.initNativeEncoder(QCIF);
        encode(again, frames[0], "first encoder");
        encode(again, frames[1], "first encoder");
        again.initNativeEncoder(QCIF);
        check(Arrays.equals(encode(again, frames[0], "second encoder"), reference[0]),
                "after a second init the first picture is the C API's first");
        check(Arrays.equals(encode(again, frames[1], "second encoder"), reference[1]),
                "after a second init the second picture is the C API's second");
        again.closeNativeEncoder();
    }

    // One bad call: the objects passed, the error expected and the words
    // its message must hold.
    private static final class BadCall {
        final String what;
        final Object in;
        final Object out;
        final Class<? extends Throwable> error;
        final String[] words;

        BadCall(String what, Object in, Object out, Class<? extends Throwable> error, String... words) {
            this.what = what;
            this.in = in;
            this.out = out;
            this.error = error;
            this.words = words;
        }
    }

    private static RawFrame frameHolding(Object data) {
        RawFrame frame = new RawFrame(null);
        frame.data = data;
        return frame;
    }

    private static CodedBuffer outputHolding(Object data) {
        CodedBuffer out = freshOutput();
        out.data = data;
        return out;
    }

    private static BadCall[] badCalls(byte[] frame) {
        Class<IllegalArgumentException> iae = IllegalArgumentException.class;
        String in = "in.data";
        String out = "out.data";
        String frameSize = Integer.toString(FRAME_BYTES);
        String outputSize = Integer.toString(OUTPUT_BYTES);
        return new BadCall[] {
            new BadCall("null input data", frameHolding(null), freshOutput(), iae, in, frameSize),
            new BadCall("input data not an array", frameHolding("frame"), freshOutput(), iae, in, frameSize),
            new BadCall("input data an int[]", frameHolding(new int[FRAME_BYTES]), freshOutput(), iae, in, frameSize),
            new BadCall("input one byte short", frameHolding(Arrays.copyOf(frame, FRAME_BYTES - 1)), freshOutput(),
                    iae, in, frameSize),
            new BadCall("empty input", frameHolding(new byte[0]), freshOutput(), iae, in, frameSize),
            new BadCall("null output data", new RawFrame(frame.clone()), outputHolding(null), iae, out, outputSize),
            new BadCall("output data not an array", new RawFrame(frame.clone()), outputHolding("picture"), iae, out,
                    outputSize),
            new BadCall("output one byte short", new RawFrame(frame.clone()), outputHolding(filled(OUTPUT_BYTES - 1)),
                    iae, out, outputSize),
            new BadCall("null input object", null, freshOutput(), iae, "in"),
            new BadCall("null output object", new RawFrame(frame.clone()), null, iae, "out"),
            new BadCall("input without a data field", "frame", freshOutput(), NoSuchFieldError.class, "data"),
            new BadCall("output without a length field", new RawFrame(frame.clone()),
                    new RawFrame(filled(OUTPUT_BYTES)), NoSuchFieldError.class, "length"),
        };
    }

    // The byte[] data of a frame or buffer object, copied; null otherwise.
    private static byte[] snapshot(Object holder) {
        Object data = holder instanceof RawFrame ? ((RawFrame) holder).data
                : holder instanceof CodedBuffer ? ((CodedBuffer) holder).data : null;
        return data instanceof byte[] ? ((byte[]) data).clone() : null;
    }

    private static void checkBadCall(NativeEncoder encoder, BadCall call) {
        byte[] inBefore = snapshot(call.in);
        byte[] outBefore = snapshot(call.out);
        Throwable thrown = null;
        try {
            encoder.encodeFrameNative(call.in, call.out);
        } catch (Throwable t) {
            thrown = t;
        }
        check(thrown != null && call.error.isInstance(thrown),
                call.what + ": throws " + call.error.getSimpleName() + ", got " + thrown);
        String message = thrown == null ? null : thrown.getMessage();
        for (String word : call.words) {
            check(message != null && message.contains(word),
                    call.what + ": message names " + word + ": " + message);
        }
        check(Arrays.equals(snapshot(call.in), inBefore), call.what + ": input array untouched");
        check(Arrays.equals(snapshot(call.out), outBefore), call.what + ": output array untouched");
        if (call.out instanceof CodedBuffer) {
            check(((CodedBuffer) call.out).length == UNTOUCHED_LENGTH, call.what + ": length untouched");
        }
    }

    // Each bad call comes before a good one, whose picture must be the one
    // the C API codes at that point of the clip.
    private static void testBadInput(byte[][] frames, byte[][] reference) {
        NativeEncoder encoder = new NativeEncoder();
        encoder.initNativeEncoder(QCIF);
        BadCall[] calls = badCalls(frames[0]);
        for (int i = 0; i < frames.length; i++) {
            if (i < calls.length) {
                checkBadCall(encoder, calls[i]);
            }
            check(Arrays.equals(encode(encoder, frames[i], "after bad call, frame " + i), reference[i]),
                    "after " + (i < calls.length ? calls[i].what : "the bad calls") + ": picture " + i
                            + " is the C API's");
        }
        encoder.closeNativeEncoder();
    }

    private static void testThreads(byte[][] frames, byte[][] reference) throws InterruptedException {
        Thread[] threads = new Thread[4];
        for (int t = 0; t < threads.length; t++) {
            String run = "thread " + t;
            threads[t] = new Thread(() -> {
                for (int pass = 0; pass < 3; pass++) {
                    encodeClip(frames, reference, run + " pass " + pass);
                }
            });
            threads[t].start();
        }
        for (Thread thread : threads) {
            thread.join();
        }
    }

    private static byte[][] readFrames(Path clip) throws IOException {
        byte[] all = Files.readAllBytes(clip);
        byte[][] frames = new byte[all.length / FRAME_BYTES][];
        for (int i = 0; i < frames.length; i++) {
            frames[i] = Arrays.copyOfRange(all, i * FRAME_BYTES, (i + 1) * FRAME_BYTES);
        }
        return frames;
    }

    // The C API's stream cut into its pictures by the sizes its report
    // gives ("picture BYTES ..." lines).
    private static byte[][] readPictures(Path stream, Path report) throws IOException {
        byte[] all = Files.readAllBytes(stream);
        List<byte[]> pictures = new ArrayList<>();
        int at = 0;
        for (String line : Files.readAllLines(report)) {
            if (line.startsWith("picture ")) {
                int size = Integer.parseInt(line.split(" ")[1]);
                pictures.add(Arrays.copyOfRange(all, at, at + size));
                at += size;
            }
        }
        return pictures.toArray(new byte[0][]);
    }

    private static int pictures(int[] coded) {
        synchronized (coded) {
            return coded[0];
        }
    }

    // Four threads on one instance while a fifth closes it: no crash, and
    // every call that says it coded a picture delivered a whole one.
    private static void testSharedInstance(byte[][] frames) throws InterruptedException {
        for (int run = 0; run < 3; run++) {
            NativeEncoder encoder = new NativeEncoder();
            encoder.initNativeEncoder(QCIF);
            int[] coded = new int[1];
            Thread[] threads = new Thread[4];
            for (int t = 0; t < threads.length; t++) {
                int first = t;
                threads[t] = new Thread(() -> {
                    for (int i = 0; i < 30; i++) {
                        CodedBuffer out = freshOutput();
                        if (encoder.encodeFrameNative(new RawFrame(frames[(first + i) % frames.length]), out)) {
                            byte[] picture = (byte[]) out.data;
                            check(out.length > 0 && out.length <= OUTPUT_BYTES && bits(picture, 0, 22) == 0x20,
                                    "shared instance: a coded call delivers a whole picture");
                            synchronized (coded) {
                                coded[0]++;
                            }
                        }
                    }
                });
                threads[t].start();
            }
            for (int wait = 0; wait < 10_000 && pictures(coded) < 10 + 30 * run; wait++) {
                Thread.sleep(0, 200_000);
            }
            check(encoder.closeNativeEncoder(), "close while other threads code returns true");
            for (Thread thread : threads) {
                thread.join();
            }
            check(encoder.closeNativeEncoder(), "second close after shared use returns true");
            System.out.println("shared instance run " + run + ": " + pictures(coded) + " of 120 pictures coded");
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 5) {
            System.err.println("usage: NativeEncoderTest clip.yuv reference.263 reference.txt out.263 ffmpeg");
            System.exit(2);
        }
        byte[][] frames = readFrames(Paths.get(args[0]));
        byte[][] reference = readPictures(Paths.get(args[1]), Paths.get(args[2]));
        if (frames.length != 30 || reference.length != frames.length) {
            System.err.println("FAIL: expected 30 frames and 30 reference pictures, got " + frames.length + " and "
                    + reference.length);
            System.exit(1);
        }
        testClip(frames, reference, Paths.get(args[3]), args[4]);
        testLifecycle(frames, reference);
        testBadInput(frames, reference);
        testThreads(frames, reference);
        testSharedInstance(frames);
        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
