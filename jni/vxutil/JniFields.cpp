// Field access by name: GetObjectClass and GetFieldID on every call, so
// any class that declares the field will do.
#include "JniFields.h"

#include <cstdio>

namespace {

// The field's id, or nullptr with a Java exception pending.
jfieldID Find_Field(JNIEnv* env, jobject object, const char* name, const char* signature) {
    if (object == nullptr) {
        char message[160];
        std::snprintf(message, sizeof message, "field %s of a null object", name);
        jclass npe = env->FindClass("java/lang/NullPointerException");
        if (npe != nullptr) {
            env->ThrowNew(npe, message);
            env->DeleteLocalRef(npe);
        }
        return nullptr;
    }
    jclass cls = env->GetObjectClass(object);
    jfieldID field = env->GetFieldID(cls, name, signature);  // NoSuchFieldError when absent
    env->DeleteLocalRef(cls);
    return field;
}

}  // namespace

extern "C" jint GetIntField(JNIEnv* env, jobject object, const char* name) {
    jfieldID field = Find_Field(env, object, name, "I");
    return field != nullptr ? env->GetIntField(object, field) : 0;
}

extern "C" void SetIntField(JNIEnv* env, jobject object, const char* name, jint value) {
    jfieldID field = Find_Field(env, object, name, "I");
    if (field != nullptr) {
        env->SetIntField(object, field, value);
    }
}

extern "C" jobject GetObjectField(JNIEnv* env, jobject object, const char* name, const char* signature) {
    jfieldID field = Find_Field(env, object, name, signature);
    return field != nullptr ? env->GetObjectField(object, field) : nullptr;
}
