// Index key values from Java arrays.
#include "indexkeys.h"

#include <algorithm>

#include "failures.h"
#include "hooks.h"
#include "natives.h"
#include "typecodes.h"

namespace kvj {

bool IndexDescription(JNIEnv* env, KvContext* ctx, KvOid index, KvIndexDescription* out) {
  return Succeeded(env, KvCtx_GetIndexInfo(ctx, index, nullptr, out, nullptr, nullptr));
}

bool IndexKeys::Convert(JNIEnv* env, const KvIndexDescription& index, jobjectArray keys) {
  // Reset first and set only at the end, so a failed conversion leaves count() at 0 even though
  // some values are already in place.
  count_ = 0;
  if (keys == nullptr) return true;
  // The clamp keeps i inside the member arrays, which hold KV_MAX_CRITERIA entries. With 3
  // criteria and 5 keys, n is 3 and the last two keys are ignored; with 2 keys, n is 2.
  const KvSize criteria = static_cast<KvSize>(std::clamp(index.criterion_count, 0, KV_MAX_CRITERIA));
  const KvSize given = static_cast<KvSize>(env->GetArrayLength(keys));
  const KvSize n = std::min(criteria, given);
  for (KvSize i = 0; i < n; ++i) {
    jobject key = env->GetObjectArrayElement(keys, static_cast<jsize>(i));
    if (env->ExceptionCheck()) return false;
    const KvType element = kvj_element_type(index.criteria[i].basic_type);
    bool ok = true;
    if (key == nullptr) {
      values_[i] = nullptr;
    } else if (IsText(element)) {
      // The cast to jstring below is unchecked, so the class is tested first.
      if (env->IsInstanceOf(key, Cached(kString).cls) != JNI_TRUE) {
        ThrowConversion(env, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
        ok = false;
      } else {
        // The pointer leads into texts_[i], so it is valid only as long as this object.
        values_[i] = const_cast<char*>(kvj_string(env, static_cast<jstring>(key), &texts_[i], kWholeString));
        ok = values_[i] != nullptr;
      }
    } else {
      ok = kvj_object_to_value(env, key, element, &slots_[i]);
      values_[i] = &slots_[i];
    }
    // Released before the result is tested, so a failed key is released too.
    if (key != nullptr) env->DeleteLocalRef(key);
    if (!ok) return false;
  }
  count_ = n;
  return true;
}

}  // namespace kvj
