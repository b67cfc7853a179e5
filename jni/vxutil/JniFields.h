/* vxutil: reading and writing fields of Java objects by field name. */
#ifndef VXUTIL_JNIFIELDS_H
#define VXUTIL_JNIFIELDS_H

#include <jni.h>

#define VXUTIL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Each function looks the field up on the object's own class. When the
 * object is null or has no such field it returns 0 (or null, or stores
 * nothing) and leaves a Java exception pending: NullPointerException or
 * NoSuchFieldError. Callers test ExceptionCheck after every call. */
VXUTIL_API jint GetIntField(JNIEnv *env, jobject object, const char *name);
VXUTIL_API void SetIntField(JNIEnv *env, jobject object, const char *name, jint value);
/* signature is the field's declared type, e.g. "Ljava/lang/Object;". */
VXUTIL_API jobject GetObjectField(JNIEnv *env, jobject object, const char *name, const char *signature);

#ifdef __cplusplus
}
#endif

#endif
