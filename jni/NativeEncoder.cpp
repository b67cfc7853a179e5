// Native side of com.zarvo.media.codec.video.h263.NativeEncoder: one
// encoder per Java object, its handle kept in the object's int field
// nativeData, frames passed in the byte[] held by the `data` fields.
#include <jni.h>

#include <cstdint>
#include <cstdio>

#include "BridgedEncoders.h"
#include "vxh263enc.h"
#include "vxutil/JniFields.h"

namespace {

constexpr const char* kObjectSignature = "Ljava/lang/Object;";

// The bridge's fixed settings, with the given source format.
EncoderParams Bridge_Params(int32_t format) {
    EncoderParams params{};  // text areas zeroed
    params.rate_control = 0;
    params.frame_skip = 0;
    params.key_frame_interval = 0;  // derived from the frame range: 10000
    params.refresh_period = 9999;
    params.bit_rate_kbps = 20;
    params.frame_rate = 30;
    params.target_frame_rate = 30;
    params.first_frame = 0;
    params.last_frame = 9999;
    params.search_range = 15;
    params.source_format = format;
    params.stats_text = 1;
    params.psnr_enabled = 0;
    params.advanced_prediction = 0;
    params.unrestricted_mv = 0;
    params.chroma_coding = 1;
    params.max_q = 31;
    params.min_q = 1;
    params.initial_q = 15;
    params.coefficient_limit = 63;
    params.rc_factor = 0x40000000;  // the float 2.0
    return params;
}

// The handle travels through Java's int by its bit pattern.
jint Handle_To_Field(H263Handle handle) { return static_cast<jint>(handle); }
H263Handle Field_To_Handle(jint field) { return static_cast<H263Handle>(static_cast<uint32_t>(field)); }

// The handle in nativeData; 0 with a Java exception pending when the
// object has no such field.
H263Handle Handle_Of(JNIEnv* env, jobject self) {
    jint field = GetIntField(env, self, "nativeData");
    return env->ExceptionCheck() ? 0 : Field_To_Handle(field);
}

// The byte[] held by holder.data when it has at least min_bytes; else null
// with an IllegalArgumentException (or the field lookup's error) pending.
// holder_name names the argument in the message ("in", "out").
jbyteArray Byte_Array_Field(JNIEnv* env, jobject holder, const char* holder_name, int32_t min_bytes) {
    char message[200];
    if (holder == nullptr) {
        std::snprintf(message, sizeof message, "%s is null", holder_name);
        Throw_Java(env, "java/lang/IllegalArgumentException", message);
        return nullptr;
    }
    jobject data = GetObjectField(env, holder, "data", kObjectSignature);
    if (env->ExceptionCheck()) {
        return nullptr;
    }
    char got[64];
    if (data == nullptr) {
        std::snprintf(got, sizeof got, "got null");
    } else {
        jclass byte_array = env->FindClass("[B");
        if (byte_array == nullptr) {
            return nullptr;
        }
        bool is_bytes = env->IsInstanceOf(data, byte_array);
        env->DeleteLocalRef(byte_array);
        if (!is_bytes) {
            std::snprintf(got, sizeof got, "got an object that is not a byte[]");
        } else {
            jsize length = env->GetArrayLength(static_cast<jarray>(data));
            if (length >= min_bytes) {
                return static_cast<jbyteArray>(data);
            }
            std::snprintf(got, sizeof got, "got %d bytes", static_cast<int>(length));
        }
        env->DeleteLocalRef(data);
    }
    std::snprintf(message, sizeof message, "%s.data: a byte[] of at least %d bytes is needed, %s", holder_name,
                  static_cast<int>(min_bytes), got);
    Throw_Java(env, "java/lang/IllegalArgumentException", message);
    return nullptr;
}

// NativeEncoder.track(id): the encoder is closed once the object is
// collected. False with an exception pending when that fails.
bool Track_Owner(JNIEnv* env, jobject self, uint64_t id) {
    jclass cls = env->FindClass("com/zarvo/media/codec/video/h263/NativeEncoder");
    if (cls == nullptr) return false;
    jmethodID track = env->GetMethodID(cls, "track", "(J)V");
    if (track != nullptr) env->CallNonvirtualVoidMethod(self, cls, track, static_cast<jlong>(id));
    env->DeleteLocalRef(cls);
    return !env->ExceptionCheck();
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarvo_media_codec_video_h263_NativeEncoder_initNativeEncoder(
    JNIEnv* env, jobject self, jint format) {
    // An encoder still held by this object is closed, not leaked.
    H263Handle previous = Handle_Of(env, self);
    if (env->ExceptionCheck()) {
        return JNI_FALSE;
    }
    Close_By_Handle(previous);
    // A failed creation leaves 0 in nativeData; encoding then returns false.
    BridgedPtr record;
    Create_Bridged(env, Bridge_Params(format), false, nullptr, 0, &record);
    if (env->ExceptionCheck()) {  // raised while collected encoders were released
        return JNI_FALSE;
    }
    SetIntField(env, self, "nativeData", Handle_To_Field(record ? record->handle : 0));
    if (env->ExceptionCheck() || (record && !Track_Owner(env, self, record->id))) {
        if (record) Close_By_Id(record->id, nullptr);
        return JNI_FALSE;
    }
    return JNI_TRUE;
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarvo_media_codec_video_h263_NativeEncoder_encodeFrameNative(
    JNIEnv* env, jobject self, jobject in, jobject out) {
    // The record keeps the encoder alive for this call, also when another
    // thread closes the object meanwhile.
    BridgedPtr record = Find_By_Handle(Handle_Of(env, self));
    if (record == nullptr) {
        return JNI_FALSE;
    }
    // Every argument is checked before anything is coded or written.
    jbyteArray input = Byte_Array_Field(env, in, "in", H263GetFrameSize(record->handle));
    if (input == nullptr) {
        return JNI_FALSE;
    }
    jbyteArray output = Byte_Array_Field(env, out, "out", H263GetMaxSizeOutputPerFrame(record->handle));
    if (output == nullptr) {
        return JNI_FALSE;
    }
    GetIntField(env, out, "length");
    if (env->ExceptionCheck()) {
        return JNI_FALSE;
    }

    jbyte* input_bytes = env->GetByteArrayElements(input, nullptr);
    if (input_bytes == nullptr) {
        return JNI_FALSE;
    }
    jbyte* output_bytes = env->GetByteArrayElements(output, nullptr);
    if (output_bytes == nullptr) {
        env->ReleaseByteArrayElements(input, input_bytes, JNI_ABORT);
        return JNI_FALSE;
    }
    int32_t count = 0;
    {
        LockedRecord call(record);
        if (call.live()) {
            H263EncodeFrame(reinterpret_cast<const uint8_t*>(input_bytes), reinterpret_cast<uint8_t*>(output_bytes),
                            &count, call->text, call->handle);
        }
    }
    // A picture is never empty: 0 means the encoder was closed meanwhile
    // or refused the call, and nothing was coded.
    if (count <= 0) {
        env->ReleaseByteArrayElements(output, output_bytes, JNI_ABORT);
        env->ReleaseByteArrayElements(input, input_bytes, JNI_ABORT);
        return JNI_FALSE;
    }
    SetIntField(env, out, "length", count);
    env->ReleaseByteArrayElements(output, output_bytes, 0);          // copy the picture back
    env->ReleaseByteArrayElements(input, input_bytes, JNI_ABORT);  // the input stays as it was
    return JNI_TRUE;
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarvo_media_codec_video_h263_NativeEncoder_closeNativeEncoder(
    JNIEnv* env, jobject self) {
    H263Handle handle = Handle_Of(env, self);
    if (env->ExceptionCheck()) {
        return JNI_FALSE;
    }
    if (handle != 0) {
        Close_By_Handle(handle);
        SetIntField(env, self, "nativeData", 0);
    }
    return JNI_TRUE;
}
