// Binding of the administration tool's classes, the lock, failures and texts.
#include "native_support.h"

#include <cstdio>
#include <cstring>

namespace adminjava {
namespace {

// Adjacent literals join, so KVADM_PACKAGE "KvDBADbInfo" becomes one class path. In a signature
// that path still needs its L and semicolon, which KVADM_STRING already contains.
#define KVADM_PACKAGE "com/korvane/dba/jkvsadm/"
#define KVADM_STRING "Ljava/lang/String;"

// One row of the table below, whose rows must stand in the order of BoundClass because that value
// is the index. The class is held by a global reference, which also keeps the constructor's ID
// valid across calls. The short name serves only the error message.
struct ClassBinding {
  const char* path;
  const char* short_name;
  const char* constructor;
  jclass cls;
  jmethodID init;
};

// clang-format off
ClassBinding bindings[kBoundClasses] = {
    {"java/lang/Integer", "integer", "(I)V", nullptr, nullptr},
    {"java/lang/String", "string", "()V", nullptr, nullptr},
    {"java/util/Date", "date", "(J)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAException", "exc", "(I" KVADM_STRING ")V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAServerInfo$Version", "version", "(BBB)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAServerInfo", "server_info",
     "(L" KVADM_PACKAGE "KvDBAServerInfo$Version;L" KVADM_PACKAGE "KvDBAServerInfo$Version;II"
     KVADM_STRING KVADM_STRING KVADM_STRING KVADM_STRING ")V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAConfigInfo", "config_info", "(ZIIZZZ)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBASiloInfo", "silo_info", "(I" KVADM_STRING KVADM_STRING "II)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBADbInfo", "db_info", "(" KVADM_STRING "I)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAPortmonInfo", "pm_info", "(" KVADM_STRING KVADM_STRING KVADM_STRING KVADM_STRING ")V",
     nullptr, nullptr},
    {KVADM_PACKAGE "KvDBATransactionInfo", "tran_info", "(I" KVADM_STRING KVADM_STRING "IJJIIII)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBASaveTimeInfo", "stime_info", "(" KVADM_STRING "I)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAUserInfo", "user_info", "(" KVADM_STRING "IZ)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAConnectionInfo", "conn_info", "(" KVADM_STRING KVADM_STRING "II" KVADM_STRING "II)V",
     nullptr, nullptr},
    {KVADM_PACKAGE "KvDBABackupSliceInfo", "slice_info", "(" KVADM_STRING "III" KVADM_STRING ")V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBAReplicationInfo", "repl_info",
     "(" KVADM_STRING KVADM_STRING KVADM_STRING KVADM_STRING "IZ)V", nullptr, nullptr},
    {KVADM_PACKAGE "KvDBASystemInfo", "system_info", "(" KVADM_STRING "II" KVADM_STRING "IIIII)V", nullptr, nullptr},
};
// clang-format on

jfieldID mirror_field = nullptr;
// True only after a complete pass of BindClasses; read and written under NativeLock when reached
// through NativeScope.
bool bound = false;

// Appends the UTF-16 units of one code point.
void PutUnit(std::u16string* out, uint32_t point) {
  // Beyond U+FFFF a surrogate pair is needed. For U+1F600 the rest is 0xF600: its upper bits 0x3D
  // give 0xD83D and its lower ten bits 0x200 give 0xDE00.
  if (point >= 0x10000) {
    point -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(point));
  }
}

// UTF-8 to UTF-16; a byte that does not start a well-formed sequence stands for itself.
std::u16string Utf16Of(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    if (lead < 0x80) extra = 0;
    // The mask keeps the payload bits of the lead byte, and each following byte adds six. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    uint32_t point = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    bool good = true;
    for (int i = 1; i <= extra; ++i) {
      // The closing NUL fails this test too, so a sequence cut off by the end of the text is never
      // read past it.
      if ((p[i] & 0xC0) != 0x80) {
        good = false;
        break;
      }
      point = (point << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 AF for 0x2F, as well as surrogates and values above
    // U+10FFFF. The lead byte then stands alone and reading resumes at the next byte: E9 followed
    // by 'a' gives U+00E9 and 'a'.
    if (!good || (extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point < 0xE000)) {
      extra = 0;
      point = lead;
    }
    PutUnit(&out, point);
    p += 1 + extra;
  }
  return out;
}

}  // namespace

// Recursive because a native already inside a NativeScope may build a JavaText, which opens
// another scope on the same thread to throw its refusal. The static is created safely on first
// use.
std::recursive_mutex& NativeLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool BindClasses(JNIEnv* env) {
  bound = false;
  for (ClassBinding& binding : bindings) {
    jclass local = env->FindClass(binding.path);
    if (local == nullptr) {
      // The failed lookup leaves a Java exception pending, which must be cleared before further
      // JNI calls; NativeScope throws its own instead.
      env->ExceptionClear();
      std::fprintf(stderr, "Counldn't bind class %s to %s\n", binding.short_name, binding.path);
      return false;
    }
    // After a failed pass the next one starts over from the first row. Classes already held keep
    // their global reference, so repeated attempts do not pile up references.
    if (binding.cls == nullptr) binding.cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    binding.init = env->GetMethodID(binding.cls, "<init>", binding.constructor);
    if (binding.init == nullptr) {
      env->ExceptionClear();
      std::fprintf(stderr, "Counldn't bind class constructor %s%s\n", binding.path, binding.constructor);
      return false;
    }
    // This class alone also needs a field ID, since "mpath" is reached as a field.
    if (&binding == &bindings[kSiloInfo]) {
      mirror_field = env->GetFieldID(binding.cls, "mpath", KVADM_STRING);
      if (mirror_field == nullptr) {
        env->ExceptionClear();
        std::fprintf(stderr, "Counldn't bind class constructor %s%s\n", binding.path, "mpath");
        return false;
      }
    }
  }
  bound = true;
  return true;
}

// These lookups do no checks: before a successful binding they may give null, and the index must
// be below kBoundClasses.
jclass ClassOf(BoundClass which) { return bindings[which].cls; }
jmethodID ConstructorOf(BoundClass which) { return bindings[which].init; }
jfieldID SiloMirrorField() { return mirror_field; }

// lock_ is declared before ready_, so the lock is already held when `bound` is read and the
// classes are bound.
NativeScope::NativeScope(JNIEnv* env) : lock_(NativeLock()), ready_(bound || BindClasses(env)) {
  if (!ready_) {
    jclass state = env->FindClass("java/lang/IllegalStateException");
    // If even this class is not found, the failed lookup leaves its own exception pending, so the
    // caller sees one either way.
    if (state != nullptr) env->ThrowNew(state, "the administration classes cannot be bound");
  }
}

void Throw(JNIEnv* env, KvStatus status) {
  char text[2048];
  kvsadm_status_text(status, text);
  // Cuts to 255 bytes, not characters. A UTF-8 sequence split by the cut does no harm, as NewText
  // then takes its remaining bytes one by one.
  text[255] = '\0';
  Throw(env, status, text);
}

void Throw(JNIEnv* env, KvStatus status, const char* text) {
  jstring message = NewText(env, text);
  // Null comes either from a null text, and then nothing is thrown, or from a failed NewString,
  // whose exception is already pending.
  if (message == nullptr) return;
  // The arguments travel through C varargs, so the status must be cast to exactly the jint that
  // the constructor's signature names.
  auto exception = static_cast<jthrowable>(New(env, kException, static_cast<jint>(status), message));
  if (exception != nullptr) env->Throw(exception);
  env->DeleteLocalRef(message);
  if (exception != nullptr) env->DeleteLocalRef(exception);
}

bool Check(JNIEnv* env, KvStatus status) {
  if (KV_STS_SUCCESS(status)) return true;
  Throw(env, status);
  return false;
}

JavaText::JavaText(JNIEnv* env, jstring text) {
  if (text == nullptr) return;
  // Set before the refusals, so a refused text still reports has() as true and differs from a null
  // string, for which ok() stays true.
  present_ = true;
  if (env->ExceptionCheck()) {
    refused_ = true;
    return;
  }
  const jsize length = env->GetStringLength(text);
  std::u16string units(static_cast<size_t>(length), u'\0');
  // Copies the raw UTF-16 units, so nothing has to be released. GetStringUTFChars would give
  // modified UTF-8, which writes U+0000 and characters beyond U+FFFF differently.
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  if (units.find(u'\0') != std::u16string::npos) {
    refused_ = true;
    NativeScope scope(env);  // the exception's class is bound
    if (scope.ready()) Throw(env, STS_KORVANE_OUTOFRANGE, "invalid string");
    return;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t point = units[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Joins a pair and steps over its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. A surrogate without its partner passes unchanged into the three-byte form.
      point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (point < 0x80) {
      text_ += static_cast<char>(point);
    } else if (point < 0x800) {
      // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
      text_ += static_cast<char>(0xC0 | (point >> 6));
      text_ += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      text_ += static_cast<char>(0xE0 | (point >> 12));
      text_ += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      // U+1F600 becomes F0 9F 98 80.
      text_ += static_cast<char>(0xF0 | (point >> 18));
      text_ += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
}

jstring NewText(JNIEnv* env, const char* text) {
  if (text == nullptr) return nullptr;
  const std::u16string units = Utf16Of(text);
  // Built from UTF-16 with an explicit length, because NewStringUTF expects modified UTF-8 rather
  // than the plain UTF-8 used here.
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

DbName::DbName(JNIEnv* env, jstring name, bool current) : name_(env, name), ok_(false) {
  // The refusal has been thrown by JavaText already, or an earlier exception is pending, so
  // nothing more is thrown.
  if (!name_.ok()) return;
  const KvStatus status = kvsadm_check_dbname(name_.has() ? name_.c_str() : nullptr);
  if (!Check(env, status)) return;
  // Comes after the check, so a rejected name never replaces the current database.
  if (current) kvsadm_set_current_db(name_.c_str());
  ok_ = true;
}

}  // namespace adminjava
