// H263Encoder in a real JVM: the cases of encoder_cases.txt against the C
// interface's streams and reports, refused blocks against its reasons, the
// encoder's lifecycle and bad calls, requests from other threads, threads
// sharing one encoder, and the release of an encoder never closed.
package com.zarvo.media.codec.video.h263;

import java.nio.ByteBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

public final class H263EncoderTest {
    private static int failures;

    private static synchronized void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAIL: " + what);
        }
    }

    // ---- the shared cases ----

    private static final class Call {
        final int frame;
        final String name;
        final int value;

        Call(int frame, String name, int value) {
            this.frame = frame;
            this.name = name;
            this.value = value;
        }
    }

    private static final class Case {
        String name;
        String clip = "qcif";
        int frames = -1;
        String buffers = "array";
        final H263Encoder.Params params = new H263Encoder.Params();
        final List<Call> calls = new ArrayList<>();
    }

    private static void setField(H263Encoder.Params p, String field, String value) {
        if (field.equals("rc_factor")) {
            p.rcFactor = Float.parseFloat(value);
            return;
        }
        int v = Integer.parseInt(value);
        switch (field) {
            case "rate_control": p.rateControl = v; break;
            case "frame_skip": p.frameSkip = v; break;
            case "key_frame_interval": p.keyFrameInterval = v; break;
            case "refresh_period": p.refreshPeriod = v; break;
            case "bit_rate_kbps": p.bitRateKbps = v; break;
            case "frame_rate": p.frameRate = v; break;
            case "target_frame_rate": p.targetFrameRate = v; break;
            case "first_frame": p.firstFrame = v; break;
            case "last_frame": p.lastFrame = v; break;
            case "search_range": p.searchRange = v; break;
            case "source_format": p.sourceFormat = v; break;
            case "stats_text": p.statsText = v != 0; break;
            case "psnr_enabled": p.psnr = v != 0; break;
            case "advanced_prediction": p.advancedPrediction = v != 0; break;
            case "unrestricted_mv": p.unrestrictedMv = v != 0; break;
            case "chroma_coding": p.chromaCoding = v != 0; break;
            case "max_q": p.maxQ = v; break;
            case "min_q": p.minQ = v; break;
            case "initial_q": p.initialQ = v; break;
            case "coefficient_limit": p.coefficientLimit = v; break;
            default: throw new IllegalArgumentException("unknown field " + field);
        }
    }

    private static Case parseCase(String line) {
        String[] words = line.trim().split("\\s+");
        Case c = new Case();
        c.name = words[0];
        for (int i = 1; i < words.length; i++) {
            int eq = words[i].indexOf('=');
            String key = eq < 0 ? words[i] : words[i].substring(0, eq);
            String value = eq < 0 ? "1" : words[i].substring(eq + 1);
            if (key.startsWith("@")) {
                int colon = key.indexOf(':');
                c.calls.add(new Call(Integer.parseInt(key.substring(1, colon)), key.substring(colon + 1),
                        Integer.parseInt(value)));
            } else if (key.equals("clip")) {
                c.clip = value;
            } else if (key.equals("frames")) {
                c.frames = Integer.parseInt(value);
            } else if (key.equals("buffers")) {
                c.buffers = value;
            } else {
                setField(c.params, key, value);
            }
        }
        return c;
    }

    // 0 when the call was accepted, -1 when it threw as a refusal does.
    private static int apply(H263Encoder encoder, Call call) {
        try {
            switch (call.name) {
                case "force_intra": encoder.forceKeyFrame(); break;
                case "gob_headers": encoder.setGobHeaders(call.value); break;
                case "bit_rate_kbps": encoder.setBitRate(call.value); break;
                case "plus_header": encoder.setPlusHeader(call.value != 0); break;
                case "tr_clock": encoder.setTrClock(call.value != 0); break;
                case "accurate_idct": encoder.setAccurateIdct(call.value != 0); break;
                case "quality": encoder.setQualityMode(call.value != 0); break;
                case "key_frame_interval": encoder.setKeyFrameInterval(call.value); break;
                default: throw new AssertionError("unknown call " + call.name);
            }
            return 0;
        } catch (IllegalArgumentException | IllegalStateException e) {
            return -1;
        }
    }

    private static byte[][] clip(Path dir, String name) throws Exception {
        if (name.equals("cif")) {
            return readFrames(dir.resolve("foreman_cif.yuv"), 352 * 288 * 3 / 2);
        }
        byte[][] frames = readFrames(dir.resolve("foreman_qcif.yuv"), 176 * 144 * 3 / 2);
        if (name.equals("qcif120")) {
            for (int i = 0; i < frames.length; i++) {
                frames[i] = cropTo120Rows(frames[i]);
            }
        }
        return frames;
    }

    // The top 176x120 of a QCIF frame: the first rows of each plane.
    private static byte[] cropTo120Rows(byte[] qcif) {
        byte[] out = new byte[176 * 120 * 3 / 2];
        System.arraycopy(qcif, 0, out, 0, 176 * 120);
        System.arraycopy(qcif, 176 * 144, out, 176 * 120, 88 * 60);
        System.arraycopy(qcif, 176 * 144 + 88 * 72, out, 176 * 120 + 88 * 60, 88 * 60);
        return out;
    }

    private static byte[][] readFrames(Path path, int frameBytes) throws Exception {
        byte[] all = Files.readAllBytes(path);
        byte[][] frames = new byte[all.length / frameBytes][];
        for (int i = 0; i < frames.length; i++) {
            frames[i] = Arrays.copyOfRange(all, i * frameBytes, (i + 1) * frameBytes);
        }
        return frames;
    }

    // Codes one frame the way the case passes buffers; the picture's bytes.
    private static byte[] encodeAs(H263Encoder encoder, byte[] frame, String buffers) {
        int bound = encoder.getMaxOutputSize();
        switch (buffers) {
            case "direct": {
                ByteBuffer in = ByteBuffer.allocateDirect(frame.length + 3);
                in.position(3);
                in.put(frame).position(3);
                ByteBuffer out = ByteBuffer.allocateDirect(bound + 7);
                out.position(7);
                int size = encoder.encode(in, out);
                check(in.position() == 3 + frame.length && out.position() == 7 + size, "direct buffers advance");
                byte[] picture = new byte[size];
                out.position(7);
                out.get(picture);
                return picture;
            }
            case "heap": {
                byte[] inArray = new byte[frame.length + 5];
                System.arraycopy(frame, 0, inArray, 5, frame.length);
                ByteBuffer in = ByteBuffer.wrap(inArray, 5, frame.length).slice();
                ByteBuffer out = ByteBuffer.allocate(bound + 9);
                out.position(9);
                int size = encoder.encode(in, out);
                check(in.position() == frame.length && out.position() == 9 + size, "heap buffers advance");
                return Arrays.copyOfRange(out.array(), 9, 9 + size);
            }
            default: {
                byte[] inArray = new byte[frame.length + 2];
                System.arraycopy(frame, 0, inArray, 2, frame.length);
                byte[] out = new byte[bound + 4];
                int size = encoder.encode(inArray, 2, out, 4);
                return Arrays.copyOfRange(out, 4, 4 + size);
            }
        }
    }

    // n bits from bit offset `first`, most significant first.
    private static int bits(byte[] bytes, int first, int n) {
        int value = 0;
        for (int i = first; i < first + n; i++) {
            value = (value << 1) | ((bytes[i >> 3] >> (7 - (i & 7))) & 1);
        }
        return value;
    }

    // PTYPE's coding type (0 intra, 1 inter) of a picture with a plain
    // header; -1 for the extended (PLUSPTYPE) form.
    private static int codingType(byte[] picture) {
        return bits(picture, 35, 3) == 0b111 ? -1 : bits(picture, 38, 1);
    }

    private static String infoLine(H263Encoder.PictureInfo info) {
        if (info == null) {
            return "none";
        }
        return (info.intra ? 1 : 0) + " " + info.quant + " " + info.bits + " " + info.temporalReference + " "
                + info.frameNumber + " " + (info.plusHeader ? 1 : 0) + " " + info.gobHeaders;
    }

    private static int forcedIntraChecked;

    private static void runCase(Case c, Path refDir, Path clipDir) throws Exception {
        String what = "case " + c.name;
        List<String> expected = Files.readAllLines(refDir.resolve(c.name + ".txt"));
        byte[] reference = Files.readAllBytes(refDir.resolve(c.name + ".263"));
        byte[][] frames = clip(clipDir, c.clip);
        if (c.frames >= 0 && c.frames < frames.length) {
            frames = Arrays.copyOf(frames, c.frames);
        }
        List<String> lines = new ArrayList<>();
        List<byte[]> pictures = new ArrayList<>();
        H263Encoder encoder = new H263Encoder(c.params);
        try {
            int nextCall = 0;
            boolean intraRequested = false;
            for (int i = 0; i < frames.length; i += 1 + encoder.getFramesDropped()) {
                for (; nextCall < c.calls.size() && c.calls.get(nextCall).frame <= i; nextCall++) {
                    Call call = c.calls.get(nextCall);
                    int result = apply(encoder, call);
                    intraRequested |= call.name.equals("force_intra") && result == 0;
                    lines.add("call " + i + " " + call.name + " " + call.value + " " + result);
                }
                byte[] picture = encodeAs(encoder, frames[i], c.buffers);
                pictures.add(picture);
                H263Encoder.PictureInfo info = encoder.getPictureInfo();
                lines.add("picture " + picture.length + " " + infoLine(info));
                if (info != null) {
                    check(info.bytes == picture.length, what + " frame " + i + ": the report's size is the picture's");
                }
                if (intraRequested) {
                    check(info != null && info.intra, what + " frame " + i + ": forceKeyFrame gives an intra picture");
                    check(codingType(picture) != 1, what + " frame " + i + ": PTYPE of the forced picture is intra");
                    forcedIntraChecked++;
                    intraRequested = false;
                }
            }
            check(encoder.getClosingStatistics() == null, what + ": no closing text before close");
        } finally {
            encoder.close();
        }
        check(encoder.getBitRateSummary() != null && !encoder.getBitRateSummary().isEmpty(),
                what + ": closing writes the bit-rate line");
        check(lines.equals(expected), what + ": calls and reports equal the C interface's\n  java: " + lines
                + "\n  C:    " + expected);
        int at = 0;
        boolean same = true;
        for (byte[] picture : pictures) {
            same &= at + picture.length <= reference.length
                    && Arrays.equals(picture, Arrays.copyOfRange(reference, at, at + picture.length));
            at += picture.length;
        }
        check(same && at == reference.length, what + ": the stream equals the C interface's");
    }

    private static void badBlock(Case c, Path refDir) throws Exception {
        String reason = null;
        for (String line : Files.readAllLines(refDir.resolve(c.name + ".txt"))) {
            if (line.startsWith("reason ")) {
                reason = line.substring("reason ".length());
            }
        }
        check(reason != null, c.name + ": the C interface refuses the block");
        try {
            new H263Encoder(c.params).close();
            check(false, c.name + ": creation throws");
        } catch (IllegalArgumentException e) {
            String message = e.getMessage();
            check(message != null && !message.isEmpty(), c.name + ": the exception gives a reason");
            if (reason != null && !reason.isEmpty()) {
                check(reason.equals(message), c.name + ": the reason is the C interface's: " + message + " / " + reason);
            }
        }
    }

    private static void testCases(Path casesFile, Path refDir, Path clipDir) throws Exception {
        int run = 0;
        for (String line : Files.readAllLines(casesFile)) {
            if (line.isBlank() || line.startsWith("#")) {
                continue;
            }
            Case c = parseCase(line);
            if (c.name.startsWith("bad_")) {
                badBlock(c, refDir);
            } else {
                runCase(c, refDir, clipDir);
            }
            run++;
        }
        check(run >= 10, "the case file holds the cases");
        System.out.println(run + " cases, " + forcedIntraChecked + " forced intra pictures checked");
    }

    // ---- lifecycle and bad calls ----

    private static void expectThrows(Class<? extends Throwable> type, Runnable call, String what) {
        Throwable thrown = null;
        try {
            call.run();
        } catch (Throwable t) {
            thrown = t;
        }
        check(type.isInstance(thrown), what + ": throws " + type.getSimpleName() + ", got " + thrown);
    }

    private static void testLifecycle(byte[][] frames, byte[] firstPicture) {
        H263Encoder encoder = new H263Encoder(new H263Encoder.Params());
        check(encoder.getFrameSize() == 38016 && encoder.getMaxOutputSize() == 40960, "QCIF sizes");
        check(encoder.getKeyFrameInterval() == 10000, "derived key-frame interval 10000");
        check(encoder.getPictureInfo() == null, "no picture report before the first picture");
        encoder.setKeyFrameInterval(5);
        check(encoder.getKeyFrameInterval() == 5, "key-frame interval set to 5");
        expectThrows(IllegalArgumentException.class, () -> encoder.setKeyFrameInterval(0), "key-frame interval 0");
        expectThrows(IllegalStateException.class, () -> encoder.setBitRate(64), "bit rate in mode 0");

        byte[] out = new byte[40960];
        Arrays.fill(out, (byte) 0x55);
        byte[] untouched = out.clone();
        byte[] shortFrame = Arrays.copyOf(frames[0], 38015);
        Object[][] bad = {
            {NullPointerException.class, (Runnable) () -> encoder.encode(null, out), "null frame"},
            {IllegalArgumentException.class, (Runnable) () -> encoder.encode(shortFrame, out), "short frame"},
            {IllegalArgumentException.class, (Runnable) () -> encoder.encode(frames[0], new byte[40959]),
                "short output"},
            {IllegalArgumentException.class, (Runnable) () -> encoder.encode(frames[0], 0, out, 1),
                "output short from its offset"},
            {IndexOutOfBoundsException.class, (Runnable) () -> encoder.encode(frames[0], -1, out, 0),
                "negative offset"},
            {IndexOutOfBoundsException.class, (Runnable) () -> encoder.encode(frames[0], 0, out, 40961),
                "offset past the end"},
            {ReadOnlyBufferException.class,
                (Runnable) () -> encoder.encode(ByteBuffer.wrap(frames[0]), ByteBuffer.allocate(40960).asReadOnlyBuffer()),
                "read-only output"},
            {IllegalArgumentException.class,
                (Runnable) () -> encoder.encode(ByteBuffer.wrap(frames[0]).asReadOnlyBuffer(), ByteBuffer.wrap(out)),
                "read-only heap frame"},
            {IllegalArgumentException.class,
                (Runnable) () -> encoder.encode(ByteBuffer.allocateDirect(38016),
                        ByteBuffer.allocateDirect(40960).position(1)),
                "direct output with too little room"},
        };
        for (Object[] b : bad) {
            @SuppressWarnings("unchecked")
            Class<? extends Throwable> type = (Class<? extends Throwable>) b[0];
            expectThrows(type, (Runnable) b[1], (String) b[2]);
        }
        check(Arrays.equals(out, untouched), "bad calls write nothing");
        check(encoder.getPictureInfo() == null, "bad calls code nothing");
        ByteBuffer readOnlyDirect = ByteBuffer.allocateDirect(38016).put(frames[0]).flip().asReadOnlyBuffer();
        int size = encoder.encode(readOnlyDirect, ByteBuffer.wrap(out));
        check(Arrays.equals(Arrays.copyOf(out, size), firstPicture),
                "after the bad calls, a read-only direct frame gives the C interface's first picture");
        check(encoder.getStatistics().isEmpty(), "the first picture writes no statistics text");
        encoder.encode(frames[1], out);
        check(!encoder.getStatistics().isEmpty(), "the second call reports the first picture");
        expectThrows(IllegalStateException.class, () -> encoder.setTrClock(true), "TR clock after the first frame");
        expectThrows(IllegalStateException.class, () -> encoder.setPlusHeader(false),
                "version 2 header after the first frame");

        encoder.close();
        check(encoder.isClosed(), "isClosed after close");
        String closing = encoder.getClosingStatistics();
        encoder.close();
        check(closing != null && closing.equals(encoder.getClosingStatistics()), "a second close changes nothing");
        check(encoder.getSpeedSummary() != null && encoder.getBitRateSummary() != null, "closing lines kept");
        Runnable[] afterClose = {
            () -> encoder.encode(frames[2], out), () -> encoder.forceKeyFrame(), () -> encoder.setGobHeaders(1),
            () -> encoder.getFramesDropped(), () -> encoder.getPictureInfo(), () -> encoder.getStatistics(),
            () -> encoder.setKeyFrameInterval(3), () -> encoder.getMaxOutputSize(),
        };
        for (int i = 0; i < afterClose.length; i++) {
            expectThrows(IllegalStateException.class, afterClose[i], "call " + i + " after close");
        }

        H263Encoder.Params skip = new H263Encoder.Params();
        skip.frameSkip = 2;
        try (H263Encoder skipping = new H263Encoder(skip)) {
            for (int i = 0; i < 3; i++) {
                skipping.encode(frames[3 * i], out);
            }
            check(skipping.getFramesDropped() == 6, "frame skip 2: three pictures drop 6 frames");
            check(skipping.getFramesDropped() == 0, "frames dropped restart at 0");
        }
    }

    // ---- threads ----

    // A request made from another thread while frames are coded is never
    // lost: the first picture started after it returned is intra, or one
    // in progress while it was made.
    private static void testRequestsFromAnotherThread(byte[][] frames) throws Exception {
        H263Encoder.Params params = new H263Encoder.Params();
        params.rateControl = 1;
        params.bitRateKbps = 64;
        try (H263Encoder encoder = new H263Encoder(params)) {
            int pictures = 200;
            boolean[] intra = new boolean[pictures + 2];
            AtomicInteger started = new AtomicInteger();
            Thread coder = new Thread(() -> {
                byte[] out = new byte[encoder.getMaxOutputSize()];
                try {
                    for (int i = 0; i < pictures; i++) {
                        started.incrementAndGet();
                        encoder.encode(frames[i % frames.length], out);
                        intra[i + 1] = encoder.getPictureInfo().intra;  // pictures counted from 1
                        Thread.sleep(0, 500_000);  // several pictures between two requests
                    }
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                } catch (RuntimeException e) {
                    check(false, "coding while requests come in throws " + e);
                }
            });
            coder.start();
            List<int[]> windows = new ArrayList<>();
            while (started.get() < pictures - 2 && coder.isAlive()) {
                int before = started.get();
                encoder.forceKeyFrame();
                int after = started.get();
                windows.add(new int[] {before, after});
                Thread.sleep(2);
            }
            coder.join();
            // The picture counted in `before` may not have taken its
            // requests yet, so it can serve this one; the one after `after`
            // started once the request was stored, so it is the last that can.
            int lost = 0;
            for (int[] w : windows) {
                boolean served = w[1] + 1 > pictures;  // no picture left to serve it
                for (int p = Math.max(w[0], 1); p <= w[1] + 1 && p <= pictures; p++) {
                    served |= intra[p];
                }
                lost += served ? 0 : 1;
            }
            check(windows.size() > 10 && lost == 0, lost + " of " + windows.size() + " key-frame requests lost");
            System.out.println(windows.size() + " key-frame requests from another thread, none lost");
        }
    }

    // Four threads code on one encoder while a fifth closes it: every call
    // gives a whole picture or says the encoder is closed.
    private static void testSharedEncoder(byte[][] frames) throws Exception {
        H263Encoder encoder = new H263Encoder(new H263Encoder.Params());
        AtomicInteger coded = new AtomicInteger();
        AtomicInteger refused = new AtomicInteger();
        Thread[] threads = new Thread[4];
        for (int t = 0; t < threads.length; t++) {
            int first = t;
            threads[t] = new Thread(() -> {
                byte[] out = new byte[40960];
                for (int i = 0; i < 40; i++) {
                    try {
                        int size = encoder.encode(frames[(first + i) % frames.length], out);
                        check(size > 0 && bits(out, 0, 22) == 0x20, "a shared encoder codes whole pictures");
                        coded.incrementAndGet();
                        encoder.forceKeyFrame();
                        encoder.getFramesDropped();
                    } catch (IllegalStateException e) {
                        refused.incrementAndGet();
                    } catch (RuntimeException e) {
                        check(false, "a shared encoder throws " + e);
                    }
                }
            });
            threads[t].start();
        }
        for (int wait = 0; wait < 10_000 && coded.get() < 20; wait++) {
            Thread.sleep(1);
        }
        encoder.close();
        for (Thread thread : threads) {
            thread.join();
        }
        check(coded.get() >= 20 && coded.get() + refused.get() >= 160 - 4,
                "shared encoder: " + coded + " pictures, " + refused + " refusals after close");
    }

    // ---- release after collection ----

    private static void testCollected(byte[][] frames) throws Exception {
        long before = EncoderCleaner.released();
        dropEncoder(frames[0]);
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (EncoderCleaner.released() == before && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(10);
        }
        check(EncoderCleaner.released() > before, "an encoder never closed is released after collection");
    }

    private static void dropEncoder(byte[] frame) {
        H263Encoder encoder = new H263Encoder(new H263Encoder.Params());
        encoder.encode(frame, new byte[encoder.getMaxOutputSize()]);
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 3) {
            System.err.println("usage: H263EncoderTest encoder_cases.txt reference_dir clip_dir");
            System.exit(2);
        }
        Path refDir = Paths.get(args[1]);
        Path clipDir = Paths.get(args[2]);
        testCases(Paths.get(args[0]), refDir, clipDir);
        byte[][] frames = clip(clipDir, "qcif");
        byte[] reference = Files.readAllBytes(refDir.resolve("defaults.263"));
        int firstSize = Integer.parseInt(Files.readAllLines(refDir.resolve("defaults.txt")).get(0).split(" ")[1]);
        testLifecycle(frames, Arrays.copyOf(reference, firstSize));
        testRequestsFromAnotherThread(frames);
        testSharedEncoder(frames);
        testCollected(frames);
        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
