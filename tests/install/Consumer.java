// A Java program of another project: codes one QCIF frame through the
// installed jar and native libraries, and checks the jar's version.
import com.zarvo.media.codec.video.h263.H263Encoder;

public final class Consumer {
    public static void main(String[] args) {
        String version = H263Encoder.class.getPackage().getImplementationVersion();
        if (!args[0].equals(version)) {
            throw new AssertionError("jar version " + version + ", expected " + args[0]);
        }
        try (H263Encoder enc = new H263Encoder(new H263Encoder.Params(H263Encoder.FORMAT_QCIF))) {
            byte[] frame = new byte[176 * 144 * 3 / 2];
            for (int i = 0; i < frame.length; i++) frame[i] = (byte) (i * 7 % 251);
            byte[] out = new byte[enc.getMaxOutputSize()];
            int size = enc.encode(frame, out);
            // An intra picture opens with the 22-bit picture start code.
            if (size < 4 || out[0] != 0 || out[1] != 0 || (out[2] & 0xfc) != 0x80) {
                throw new AssertionError("no picture: " + size + " bytes");
            }
            System.out.println("vxh263enc " + version + ": " + size + " bytes");
        }
    }
}
