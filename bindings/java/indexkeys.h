// The key values of an index lookup or of one end of an index range, made from a Java
// Object[]: one value per criterion of the index, each of its criterion's type.
#ifndef KORVANEJAVA_INDEXKEYS_H
#define KORVANEJAVA_INDEXKEYS_H

#include <jni.h>

#include "conversions.h"
#include "javatext.h"
#include "korvane.h"

namespace kvj {

// The description of an index, or false with the failure thrown.
bool IndexDescription(JNIEnv* env, KvContext* ctx, KvOid index, KvIndexDescription* out);

class IndexKeys {
 public:
  IndexKeys() = default;
  IndexKeys(const IndexKeys&) = delete;
  IndexKeys& operator=(const IndexKeys&) = delete;

  // Converts the first keys (as many as the index has criteria, fewer when the array is
  // shorter; none for a null array): a text criterion takes a String, any other the Java
  // form of its type. A null key stays a null pointer (no value for the criterion).
  // False with an exception thrown or pending.
  bool Convert(JNIEnv* env, const KvIndexDescription& index, jobjectArray keys);

  // One pointer per criterion; null beyond the keys converted.
  void** values() { return values_; }
  KvSize count() const { return count_; }

 private:
  ScalarSlot slots_[KV_MAX_CRITERIA] = {};
  JavaText texts_[KV_MAX_CRITERIA];
  void* values_[KV_MAX_CRITERIA] = {};
  KvSize count_ = 0;
};

}  // namespace kvj

#endif  // KORVANEJAVA_INDEXKEYS_H
