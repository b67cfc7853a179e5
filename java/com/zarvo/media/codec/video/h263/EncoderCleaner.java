// Releases the native encoders of objects collected without being closed.
package com.zarvo.media.codec.video.h263;

import java.lang.ref.Cleaner;
import java.util.concurrent.TimeUnit;

/**
 * The package's Cleaner: each {@link NativeEncoder} and {@link H263Encoder}
 * that holds a native encoder is registered here, and the encoder is closed
 * once its object has been collected. The native side calls {@link #track}
 * when it creates an encoder for an object and {@link #reclaim} when no
 * encoder can be created, since native memory alone never makes the JVM
 * collect.
 */
final class EncoderCleaner {
    private static final Cleaner CLEANER = Cleaner.create();
    // How long reclaim waits for the Cleaner to release what a collection found.
    private static final long RECLAIM_WAIT_NANOS = TimeUnit.SECONDS.toNanos(2);
    private static final long SETTLE_MILLIS = 20;

    private static final Object LOCK = new Object();
    private static long released;   // encoders released by the Cleaner, under LOCK
    private static long sentinels;  // sentinel objects the Cleaner has seen, under LOCK
    private static long reclaims;   // calls of reclaim, under LOCK

    private EncoderCleaner() {}

    /** Closes the native encoder of a bridge id; false when it was closed already. */
    private static native boolean release(long id);

    /** The Cleaner's action: holds the id only, never the object it cleans for. */
    private static final class Release implements Runnable {
        private final long id;

        Release(long id) {
            this.id = id;
        }

        @Override
        public void run() {
            if (!release(id)) {
                return;
            }
            synchronized (LOCK) {
                released++;
                LOCK.notifyAll();
            }
        }
    }

    /** Arranges for the encoder {@code id} to be closed once {@code owner} is collected. */
    static Cleaner.Cleanable track(Object owner, long id) {
        return CLEANER.register(owner, new Release(id));
    }

    /** Encoders the Cleaner has closed so far (not counting those closed before). */
    static long released() {
        synchronized (LOCK) {
            return released;
        }
    }

    /** Times the native side has asked for collected encoders to be released. */
    static long reclaims() {
        synchronized (LOCK) {
            return reclaims;
        }
    }

    /**
     * Runs a collection and waits, a bounded time, until the Cleaner has
     * worked through what it found: a sentinel collected with the rest marks
     * that the collection's references have reached the Cleaner, and the wait
     * then lasts while releases keep coming.
     */
    static void reclaim() {
        long seen;
        synchronized (LOCK) {
            seen = sentinels;
            reclaims++;
        }
        CLEANER.register(new Object(), () -> {
            synchronized (LOCK) {
                sentinels++;
                LOCK.notifyAll();
            }
        });
        System.gc();
        long deadline = System.nanoTime() + RECLAIM_WAIT_NANOS;
        try {
            synchronized (LOCK) {
                while (sentinels == seen && System.nanoTime() < deadline) {
                    LOCK.wait(SETTLE_MILLIS);
                }
                long count = released - 1;
                while (released != count && System.nanoTime() < deadline) {
                    count = released;
                    LOCK.wait(SETTLE_MILLIS);
                }
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
