// Texts between Java and the client interface. Java strings are UTF-16; the client's texts
// are NUL-terminated UTF-8. The bridge converts both ways itself (a text is never handed
// to the virtual machine's modified-UTF-8 functions unchecked); what is ill formed on
// either side becomes U+FFFD, as Java's own charset conversions do. A Java string holding
// U+0000 is refused: no C text holds it whole.
#ifndef KORVANEJAVA_JAVATEXT_H
#define KORVANEJAVA_JAVATEXT_H

#include <jni.h>

#include <cstddef>
#include <string>

namespace kvj {

// No bound: the whole string.
constexpr size_t kWholeString = static_cast<size_t>(-1);

// The C text of one Java string argument.
class JavaText {
 public:
  JavaText() = default;
  JavaText(const JavaText&) = delete;
  JavaText& operator=(const JavaText&) = delete;

  // The text, or null for a null Java string.
  const char* c_str() const { return null_ ? nullptr : text_.c_str(); }
  char* data() { return null_ ? nullptr : text_.data(); }

 private:
  friend const char* kvj_string(JNIEnv* env, jstring s, JavaText* buffer, size_t bound);
  std::string text_;
  bool null_ = true;
};

// Converts the first `bound` UTF-16 characters of s (fewer when the cut would split a
// surrogate pair) into buffer and returns its text; null for a null string, and null
// with a Java exception pending when the virtual machine refuses the characters or the
// characters hold U+0000, which no C text holds (KvException OUTOFRANGE, "invalid
// string"). Tell the two apart with ExceptionCheck.
const char* kvj_string(JNIEnv* env, jstring s, JavaText* buffer, size_t bound);

// A new Java string of the UTF-8 text of `size` bytes (the text up to its NUL when size
// is kWholeString); null for a null text, or with the virtual machine's exception pending.
jstring NewJavaString(JNIEnv* env, const char* text, size_t size = kWholeString);
// A new Java string of `units` UTF-16 characters.
jstring NewJavaStringUtf16(JNIEnv* env, const char16_t* text, size_t units);

// Bounds, in UTF-16 characters, of the strings the natives pass on.
constexpr size_t kHostBound = 1025;
constexpr size_t kNameBound = 257;  // databases, schema names, entry-point keys
constexpr size_t kUserBound = 32;   // user names and passwords
constexpr size_t kPrefixBound = 21;
constexpr size_t kVersionBound = 29;
constexpr size_t kTypeNameBound = 65;
constexpr size_t kErrorPrefixBound = 1025;

}  // namespace kvj

#endif  // KORVANEJAVA_JAVATEXT_H
