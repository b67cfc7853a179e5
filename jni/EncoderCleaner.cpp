// Native side of com.zarvo.media.codec.video.h263.EncoderCleaner: closes
// the encoder of a Java object that was collected without being closed.
#include <jni.h>

#include "BridgedEncoders.h"

// False when the encoder was closed already: an id is never reused, so a
// stale one names nothing.
extern "C" JNIEXPORT jboolean JNICALL Java_com_zarvo_media_codec_video_h263_EncoderCleaner_release(JNIEnv*, jclass,
                                                                                                     jlong id) {
    return Close_By_Id(static_cast<uint64_t>(id), nullptr) ? JNI_TRUE : JNI_FALSE;
}
