// Native side of com.zarvo.media.codec.video.h263.H263Encoder: the whole
// parameter block, frames in byte[] or direct ByteBuffer, the options and
// the reports of the C interface. Refusals become Java exceptions.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BridgedEncoders.h"
#include "vxh263enc.h"

namespace {

// Runs the encoder for Java callers that name it by a 64-bit id. nativeCreate hands the id out,
// LiveCall turns it back into a locked record for the later calls, and nativeClose retires it. The
// lock lasts until the entry point returns, so calls on one encoder follow one another, apart from
// the three run-time options in nativeSetOption. An exception thrown here is only pending: the
// native code still has to return, with a filler such as 0 or null that Java does not get to see.
constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr const char* kIllegalState = "java/lang/IllegalStateException";

// H263Encoder.Params.toArray(): the 21 parameters in the block's order.
constexpr jsize kParamCount = 21;

// Queries of nativeQuery, as H263Encoder numbers them.
enum Query : jint { kFrameSize = 0, kOutputBound = 1, kFramesDropped = 2, kKeyFrameInterval = 3 };

// Reads v[0] to v[20] without a length check, so the caller must supply all 21 values. Ranges are
// not checked here either; Create_Bridged does that. The block starts zeroed, so its text areas
// are empty strings until something is written to them.
EncoderParams Params_From(const jint* v) {
    EncoderParams p{};
    p.rate_control = v[0];
    p.frame_skip = v[1];
    p.key_frame_interval = v[2];
    p.refresh_period = v[3];
    p.bit_rate_kbps = v[4];
    p.frame_rate = v[5];
    p.target_frame_rate = v[6];
    p.first_frame = v[7];
    p.last_frame = v[8];
    p.search_range = v[9];
    p.source_format = v[10];
    p.stats_text = v[11];
    p.psnr_enabled = v[12];
    p.advanced_prediction = v[13];
    p.unrestricted_mv = v[14];
    p.chroma_coding = v[15];
    p.max_q = v[16];
    p.min_q = v[17];
    p.initial_q = v[18];
    p.coefficient_limit = v[19];
    p.rc_factor = v[20];
    return p;
}

// A Java string of the encoder's text (ASCII; anything else becomes '?',
// so the modified UTF-8 that NewStringUTF reads is always well formed).
jstring Text_To_String(JNIEnv* env, const char* text, size_t capacity) {
    char ascii[kBridgeTextBytes];
    size_t n = 0;
    // Stops at a zero byte, at the end of `text`, or with one place left for the terminator, so at
    // most 4999 characters come out. The capacity test stands before the read of text[n], which
    // keeps an unterminated text from being read past its end.
    for (; n + 1 < sizeof ascii && n < capacity && text[n] != 0; n++) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        // Works byte by byte: a character stored as the two bytes C3 A9 becomes two question
        // marks.
        ascii[n] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    ascii[n] = 0;
    return env->NewStringUTF(ascii);
}

// The record of a live id, locked for this call; throws when it is closed.
class LiveCall {
public:
    // An unknown id and a closed encoder end the same way, since LockedRecord is not live in
    // either case. The constructor may block behind an encode on another thread, and an encoder
    // closed during that wait is noticed because the open flag is read under the lock.
    LiveCall(JNIEnv* env, jlong id) : locked_(Find_By_Id(static_cast<uint64_t>(id))) {
        if (!locked_.live()) Throw_Java(env, kIllegalState, "the encoder is closed");
    }
    explicit operator bool() const { return locked_.live(); }
    // Valid only after the bool test has passed; for an unknown id the pointer is null.
    BridgedEncoder* operator->() const { return locked_.operator->(); }

private:
    LockedRecord locked_;
};

// Where a buffer argument's bytes are: a byte[] (copied through the
// record's staging buffer) or a direct ByteBuffer (used in place).
struct BufferArg {
    // After a successful Resolve_Buffer exactly one of the two is set, and callers test `array` to
    // choose between copying and working in place.
    jbyteArray array = nullptr;
    uint8_t* address = nullptr;
};

// Resolves `buffer` and checks that `length` bytes from `offset` are at
// least `needed`; false with an IllegalArgumentException pending otherwise.
bool Resolve_Buffer(JNIEnv* env, jobject buffer, jint offset, jint length, int32_t needed, const char* name,
                    BufferArg* arg) {
    char message[200];
    if (buffer == nullptr) {
        std::snprintf(message, sizeof message, "%s is null", name);
        Throw_Java(env, kIllegalArgument, message);
        return false;
    }
    jclass byte_array = env->FindClass("[B");
    // FindClass has left its own exception pending, so none is thrown here.
    if (byte_array == nullptr) return false;
    const bool is_array = env->IsInstanceOf(buffer, byte_array);
    env->DeleteLocalRef(byte_array);
    jlong capacity = 0;
    if (is_array) {
        arg->array = static_cast<jbyteArray>(buffer);
        capacity = env->GetArrayLength(arg->array);
    } else {
        // For an object that is not a direct buffer JNI answers with a null address or a capacity
        // of -1, which the test below turns into an exception.
        arg->address = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
        capacity = env->GetDirectBufferCapacity(buffer);
        if (arg->address == nullptr || capacity < 0) {
            std::snprintf(message, sizeof message, "%s: a byte[] or a direct ByteBuffer is needed", name);
            Throw_Java(env, kIllegalArgument, message);
            return false;
        }
    }
    // The sum is taken in 64 bits: offset 2147483647 with length 1 gives 2147483648 and is
    // refused, where a 32-bit sum would overflow. With a capacity of 100, offset 10 and length 90
    // just fit.
    if (offset < 0 || length < 0 || jlong{offset} + length > capacity) {
        std::snprintf(message, sizeof message, "%s: %d bytes from %d lie outside its %lld", name, (int)length,
                      (int)offset, static_cast<long long>(capacity));
        Throw_Java(env, kIllegalArgument, message);
        return false;
    }
    // Compared with the length the caller declared, not with the capacity: a large buffer passed
    // with a short length is refused.
    if (length < needed) {
        std::snprintf(message, sizeof message, "%s: at least %d bytes are needed, got %d", name, (int)needed,
                      (int)length);
        Throw_Java(env, kIllegalArgument, message);
        return false;
    }
    // Only a direct buffer is moved on to its offset. For a byte[] the address stays null and the
    // region copies take the offset themselves.
    if (arg->address != nullptr) arg->address += offset;
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeCreate(JNIEnv* env, jclass,
                                                                                         jintArray values) {
    // The length must match exactly before the copy into the fixed array v. A longer block is
    // refused too, so a Java side with a different parameter list fails here.
    if (values == nullptr || env->GetArrayLength(values) != kParamCount) {
        Throw_Java(env, kIllegalArgument, "the parameter block needs 21 values");
        return 0;
    }
    jint v[kParamCount];
    env->GetIntArrayRegion(values, 0, kParamCount, v);
    // Zeroed so that an empty first byte can stand for "no reason given" below.
    char reason[256] = {};
    BridgedPtr record;
    // `true` asks for the staging buffers that nativeEncode needs for byte[] arguments.
    switch (Create_Bridged(env, Params_From(v), true, reason, sizeof reason, &record)) {
        case CreateResult::created:
            // The local reference ends with this return, but the table's own reference keeps the
            // record until it is closed by id.
            return static_cast<jlong>(record->id);
        case CreateResult::bad_params:
            Throw_Java(env, kIllegalArgument, reason[0] != 0 ? reason : "the encoder parameters are out of range");
            return 0;
        case CreateResult::no_encoder:
            // Releasing collected encoders runs Java code that may have thrown. That exception is
            // kept, as JNI does not allow a new throw on top of a pending one.
            if (!env->ExceptionCheck()) {
                Throw_Java(env, kIllegalState,
                           "no encoder could be created: the process holds as many encoders as it can, "
                           "or memory ran out");
            }
            return 0;
    }
    return 0;
}

JNIEXPORT jint JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeEncode(
    JNIEnv* env, jclass, jlong id, jobject in, jint in_offset, jint in_length, jobject out, jint out_offset,
    jint out_length) {
    LiveCall call(env, id);
    if (!call) return 0;
    const int32_t frame_bytes = H263GetFrameSize(call->handle);
    const int32_t bound = H263GetMaxSizeOutputPerFrame(call->handle);
    BufferArg input, output;
    // The output must have room for the largest possible picture, however small this one turns
    // out, so a short buffer is refused before anything is coded. Evaluation stops at the first
    // failure, which leaves a single exception pending.
    if (!Resolve_Buffer(env, in, in_offset, in_length, frame_bytes, "the input frame", &input) ||
        !Resolve_Buffer(env, out, out_offset, out_length, bound, "the output buffer", &output)) {
        return 0;
    }
    if (input.array != nullptr) {
        // Copies one frame even when in_length is larger, because the staging buffer holds no
        // more. The range was checked above, so the copy cannot run outside the array.
        env->GetByteArrayRegion(input.array, in_offset, frame_bytes, reinterpret_cast<jbyte*>(call->input.get()));
        input.address = call->input.get();
    }
    // With a byte[] the picture goes to staging first, so a refused frame leaves the Java array
    // untouched.
    uint8_t* target = output.array != nullptr ? call->output.get() : output.address;
    int32_t count = 0;
    // Cleared first, so that nativeStatistics does not return an earlier frame's text when this
    // call writes none.
    call->text[0] = 0;
    H263EncodeFrame(input.address, target, &count, call->text, call->handle);
    // The count started at 0, so a call that leaves it alone is treated as a refusal.
    if (count <= 0) {
        Throw_Java(env, kIllegalState, "the encoder refused the frame");
        return 0;
    }
    if (output.array != nullptr) {
        env->SetByteArrayRegion(output.array, out_offset, count, reinterpret_cast<const jbyte*>(target));
    }
    return count;
}

JNIEXPORT jint JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeSetOption(JNIEnv* env, jclass,
                                                                                           jlong id, jint option,
                                                                                           jint value) {
    if (option == H263_OPTION_FORCE_INTRA || option == H263_OPTION_GOB_HEADERS ||
        option == H263_OPTION_BIT_RATE_KBPS) {
        // Not behind an encode in progress: the record reference keeps the
        // handle's record, and the encoder refuses the handle once closed.
        BridgedPtr record = Find_By_Id(static_cast<uint64_t>(id));
        const int32_t result = record ? H263SetOption(record->handle, option, value) : -1;
        // The open flag separates two failures: a live encoder that refuses the value returns its
        // result without an exception, while a closed or unknown one throws. The flag is read
        // after the call, so a close that came in between is reported as well.
        if (result != 0 && (record == nullptr || !record->open.load())) {
            Throw_Java(env, kIllegalState, "the encoder is closed");
        }
        return result;
    }
    LiveCall call(env, id);
    // Other options wait for an encode in progress. The -1 for a closed encoder comes with
    // LiveCall's exception; a refusal by the encoder itself comes without one.
    return call ? H263SetOption(call->handle, option, value) : -1;
}

JNIEXPORT jint JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeQuery(JNIEnv* env, jclass, jlong id,
                                                                                       jint what) {
    LiveCall call(env, id);
    if (!call) return 0;
    switch (what) {
        case kFrameSize: return H263GetFrameSize(call->handle);
        case kOutputBound: return H263GetMaxSizeOutputPerFrame(call->handle);
        case kFramesDropped: return H263getFramesDropped(call->handle);
        case kKeyFrameInterval: return H263getKeyFrameInterval(call->handle);
        default: Throw_Java(env, kIllegalArgument, "unknown query"); return 0;
    }
}

JNIEXPORT void JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeSetKeyFrameInterval(
    JNIEnv* env, jclass, jlong id, jint interval) {
    LiveCall call(env, id);
    if (call) H263setKeyFrameInterval(interval, call->handle);
}

JNIEXPORT jintArray JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativePictureInfo(JNIEnv* env,
                                                                                                  jclass, jlong id) {
    LiveCall call(env, id);
    if (!call) return nullptr;
    H263PictureInfo info{};
    // Null without an exception means there is no valid picture information; for a closed encoder
    // LiveCall has thrown.
    if (H263GetPictureInfo(call->handle, &info) != 0 || !info.valid) return nullptr;
    // Java receives bare numbers, so their order is part of the interface.
    const jint fields[] = {info.intra, info.quant, info.bits, info.bytes, info.tr,
                           info.frame_number, info.plus_header, info.gob_headers};
    const jsize n = static_cast<jsize>(sizeof fields / sizeof fields[0]);
    jintArray result = env->NewIntArray(n);
    if (result != nullptr) env->SetIntArrayRegion(result, 0, n, fields);
    return result;
}

JNIEXPORT jstring JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeStatistics(JNIEnv* env, jclass,
                                                                                               jlong id) {
    LiveCall call(env, id);
    // Copied while the lock is held, so no encode can be rewriting the text meanwhile.
    return call ? Text_To_String(env, call->text, sizeof call->text) : nullptr;
}

JNIEXPORT jobjectArray JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativeClose(JNIEnv* env, jclass,
                                                                                               jlong id) {
    BridgedPtr closed;
    // Closing a second time gives null and no exception. `closed` holds a reference of its own,
    // which keeps the texts read below in memory after the record has left the table.
    if (!Close_By_Id(static_cast<uint64_t>(id), &closed)) return nullptr;
    jclass string_class = env->FindClass("java/lang/String");
    if (string_class == nullptr) return nullptr;
    jobjectArray texts = env->NewObjectArray(3, string_class, nullptr);
    env->DeleteLocalRef(string_class);
    const struct {
        const char* text;
        size_t capacity;
    } parts[] = {{closed->text, sizeof closed->text},
                 {closed->params.speed_text, sizeof closed->params.speed_text},
                 {closed->params.bitrate_text, sizeof closed->params.bitrate_text}};
    // When the array could not be allocated the loop is skipped and null is returned with the
    // exception pending.
    for (jsize i = 0; texts != nullptr && i < 3; i++) {
        jstring part = Text_To_String(env, parts[i].text, parts[i].capacity);
        if (part == nullptr) return nullptr;
        env->SetObjectArrayElement(texts, i, part);
        env->DeleteLocalRef(part);
    }
    return texts;
}

JNIEXPORT jintArray JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativePacketBound(
    JNIEnv* env, jclass, jlong id, jint format, jint max_payload) {
    LiveCall call(env, id);
    if (!call) return nullptr;
    int32_t bytes = 0;
    const int32_t packets = H263RtpPacketBound(call->handle, format, max_payload, &bytes);
    if (packets <= 0) {
        Throw_Java(env, kIllegalArgument,
                   "RTP payloads: the format is 4629 or 2190, the payload size at least 3 (4629) or 11 (2190) "
                   "and at most 65535 bytes");
        return nullptr;
    }
    const jint fields[] = {packets, bytes};
    jintArray result = env->NewIntArray(2);
    if (result != nullptr) env->SetIntArrayRegion(result, 0, 2, fields);
    return result;
}

JNIEXPORT jint JNICALL Java_com_zarvo_media_codec_video_h263_H263Encoder_nativePacketise(
    JNIEnv* env, jclass, jlong id, jint format, jbyteArray picture, jint offset, jint size, jint max_payload,
    jbyteArray payloads, jintArray sizes) {
    LiveCall call(env, id);
    if (!call) return 0;
    if (picture == nullptr || payloads == nullptr || sizes == nullptr) {
        Throw_Java(env, kIllegalArgument, "RTP payloads: the picture, payload and size arrays must not be null");
        return 0;
    }
    const jsize picture_length = env->GetArrayLength(picture);
    if (offset < 0 || size < 0 || jlong{offset} + size > picture_length) {
        Throw_Java(env, kIllegalArgument, "RTP payloads: the picture lies outside its array");
        return 0;
    }
    // Lengths are read now because ordinary JNI calls are not allowed once the arrays are held.
    const jsize capacity = env->GetArrayLength(payloads);
    const jsize max_packets = env->GetArrayLength(sizes);
    // The arrays are used in place; nothing else is called while they are held.
    auto* in = static_cast<uint8_t*>(env->GetPrimitiveArrayCritical(picture, nullptr));
    // Each array is requested only if the one before was obtained, so a non-null `counts` means
    // that all three are held.
    auto* out = in ? static_cast<uint8_t*>(env->GetPrimitiveArrayCritical(payloads, nullptr)) : nullptr;
    auto* counts = out ? static_cast<jint*>(env->GetPrimitiveArrayCritical(sizes, nullptr)) : nullptr;
    int32_t result = -1;
    if (counts != nullptr)
        result = H263RtpPacketise(call->handle, format, in + offset, size, max_payload, out, capacity, counts, max_packets);
    if (counts != nullptr) env->ReleasePrimitiveArrayCritical(sizes, counts, 0);
    // On failure JNI_ABORT drops a copy instead of writing it back; if the VM handed out the array
    // itself, bytes already written stay. The picture is only read, so it is released that way in
    // either case.
    if (out != nullptr) env->ReleasePrimitiveArrayCritical(payloads, out, result > 0 ? 0 : JNI_ABORT);
    if (in != nullptr) env->ReleasePrimitiveArrayCritical(picture, in, JNI_ABORT);
    // The pointer serves only as a flag here. Throwing has to wait until all three arrays are
    // released.
    if (counts == nullptr) return 0;  // OutOfMemoryError pending
    if (result <= 0) {
        Throw_Java(env, kIllegalArgument,
                   "RTP payloads refused: not the encoder's last picture, a format or payload size not allowed, "
                   "or arrays too small for the payloads");
        return 0;
    }
    return result;
}

}  // extern "C"
