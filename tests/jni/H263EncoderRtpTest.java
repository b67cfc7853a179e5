// H263Encoder.packetise in a real JVM: every picture of a QCIF clip, with
// GOB headers, in both payload formats, rebuilt bit-exactly from payloads
// within the size and the bounds; refusals throw and write nothing.
package com.zarvo.media.codec.video.h263;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;

public final class H263EncoderRtpTest {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAIL: " + what);
        }
    }

    // The picture again from its payloads (RFC 4629: P bit puts back the
    // start code's zero bytes; RFC 2190: a payload that starts within a byte
    // completes the last byte of the one before).
    static byte[] rebuild(int format, byte[] data, int[] sizes, int count) {
        byte[] out = new byte[data.length + 2 * count];
        int n = 0, at = 0;
        for (int i = 0; i < count; i++) {
            int start = at, end = at + sizes[i];
            at = end;
            if (format == H263Encoder.RTP_RFC4629) {
                if ((data[start] & 0x04) != 0) {
                    out[n++] = 0;
                    out[n++] = 0;
                }
                for (int k = start + 2; k < end; k++) out[n++] = data[k];
                continue;
            }
            int header = (data[start] & 0x80) != 0 ? 8 : 4;
            int sbit = (data[start] >> 3) & 7, ebit = data[start] & 7;
            int k = start + header;
            if (sbit != 0) {
                int mask = 0xFF >> sbit;
                out[n - 1] = (byte) ((out[n - 1] & ~mask) | (data[k++] & mask));
            }
            while (k < end) out[n++] = data[k++];
            if (ebit != 0) out[n - 1] = (byte) (out[n - 1] & (0xFF << ebit));
        }
        return Arrays.copyOf(out, n);
    }

    static void expectRefused(Runnable call, String what) {
        try {
            call.run();
            check(false, what + ": refused");
        } catch (IllegalArgumentException expected) {
            check(expected.getMessage() != null, what + ": with a message");
        }
    }

    public static void main(String[] args) throws Exception {
        byte[] clip = Files.readAllBytes(Paths.get(args[0]));
        H263Encoder.Params params = new H263Encoder.Params(H263Encoder.FORMAT_QCIF);
        params.initialQ = 4;
        H263Encoder encoder = new H263Encoder(params);
        encoder.setGobHeaders(2);
        int frameBytes = encoder.getFrameSize();
        byte[] picture = new byte[encoder.getMaxOutputSize() + 5];
        for (int f = 0; f < 5; f++) {
            int size = encoder.encode(Arrays.copyOfRange(clip, f * frameBytes, (f + 1) * frameBytes), 0, picture, 5);
            byte[] coded = Arrays.copyOfRange(picture, 5, 5 + size);
            for (int format : new int[] {H263Encoder.RTP_RFC4629, H263Encoder.RTP_RFC2190}) {
                for (int mtu : new int[] {format == H263Encoder.RTP_RFC4629 ? 3 : 11, 200, 1400}) {
                    String what = "frame " + f + ", format " + format + ", payload " + mtu;
                    byte[] payloads = new byte[encoder.getMaxPacketBytes(format, mtu)];
                    int[] sizes = new int[encoder.getMaxPackets(format, mtu)];
                    int count = encoder.packetise(format, picture, 5, size, mtu, payloads, sizes);
                    check(count >= (size + mtu - 1) / mtu, what + ": enough payloads");
                    boolean within = true;
                    for (int i = 0; i < count; i++) within &= sizes[i] <= mtu && sizes[i] > 0;
                    check(within, what + ": every payload within the size");
                    check(Arrays.equals(rebuild(format, payloads, sizes, count), coded), what + ": rebuilt exactly");
                }
            }
            if (f == 4) {
                byte[] payloads = new byte[100000];
                int[] sizes = new int[1000];
                byte[] before = payloads.clone();
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC4629, picture, 5, size - 1, 1400, payloads, sizes),
                              "a truncated picture");
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC4629, picture, 4, size, 1400, payloads, sizes),
                              "a picture at the wrong offset");
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC2190, picture, 5, size, 10, payloads, sizes),
                              "a payload size below 11");
                expectRefused(() -> encoder.packetise(7, picture, 5, size, 1400, payloads, sizes), "an unknown format");
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC4629, picture, 5, size, 1400, payloads, new int[1]),
                              "too few sizes");
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC4629, picture, -1, size, 1400, payloads, sizes),
                              "a negative offset");
                expectRefused(() -> encoder.packetise(H263Encoder.RTP_RFC4629, null, 0, size, 1400, payloads, sizes),
                              "a null picture");
                expectRefused(() -> encoder.getMaxPackets(H263Encoder.RTP_RFC4629, 2), "a bound for payloads of 2 bytes");
                check(Arrays.equals(payloads, before), "a refusal at the first check writes nothing");
            }
        }
        encoder.close();
        try {
            encoder.getMaxPackets(H263Encoder.RTP_RFC4629, 1400);
            check(false, "a closed encoder refuses");
        } catch (IllegalStateException expected) {
            // closed
        }
        if (failures > 0) {
            System.err.println(failures + " failures");
            System.exit(1);
        }
        System.out.println("H263EncoderRtpTest: all passed");
    }
}
