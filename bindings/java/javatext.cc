// Java strings to and from the client's UTF-8 texts.
#include "javatext.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "failures.h"
#include "kvplatform/utf.h"

namespace kvj {

const char* kvj_string(JNIEnv* env, jstring s, JavaText* buffer, size_t bound) {
  buffer->null_ = true;
  buffer->text_.clear();
  if (s == nullptr) return nullptr;
  const size_t length = static_cast<size_t>(env->GetStringLength(s));
  // One character past the bound is read too, so that the cut can see a pair it would split.
  const size_t read = bound < length ? bound + 1 : length;
  std::u16string units(read, u'\0');
  static_assert(sizeof(jchar) == sizeof(char16_t));
  env->GetStringRegion(s, 0, static_cast<jsize>(read), reinterpret_cast<jchar*>(units.data()));
  if (env->ExceptionCheck()) {
    std::fputs("Exception Occured in kvj_string\n", stderr);
    return nullptr;
  }
  const size_t kept = kv::platform::CutUtf16(units, bound);
  const std::u16string_view whole = std::u16string_view(units).substr(0, kept);
  // The client's texts end at their first NUL: a U+0000 would cut the text there without
  // a word, so the string is refused.
  if (whole.find(u'\0') != std::u16string_view::npos) {
    ThrowConversion(env, STS_KORVANE_OUTOFRANGE, kInvalidString);
    return nullptr;
  }
  buffer->text_ = kv::platform::Utf16ToUtf8Replacing(whole);
  buffer->null_ = false;
  return buffer->text_.c_str();
}

jstring NewJavaStringUtf16(JNIEnv* env, const char16_t* text, size_t units) {
  if (units > static_cast<size_t>(std::numeric_limits<jsize>::max())) units = std::numeric_limits<jsize>::max();
  return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(units));
}

jstring NewJavaString(JNIEnv* env, const char* text, size_t size) {
  if (text == nullptr) return nullptr;
  if (size == kWholeString) size = std::strlen(text);
  const std::u16string units = kv::platform::Utf8ToUtf16Replacing(std::string_view(text, size));
  return NewJavaStringUtf16(env, units.data(), units.size());
}

}  // namespace kvj
