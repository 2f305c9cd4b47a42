// The Java virtual machine of a test process, and calls of Java static methods from tests.
//
// A process can create one virtual machine only (a second JNI_CreateJavaVM fails even after
// DestroyJavaVM), so the host makes it once, on first use, and keeps it for the life of
// the process. It runs with -Xcheck:jni; every message the virtual machine prints goes
// through a hook that fails the running test on "WARNING in native method" (a JNI rule
// broken by native code), unless the test expects such a warning.
//
//   JNIEnv* env = kvtest::JvmHost::Start(KORVANE_JAR, KORVANEJAVA_DIR);
//   kvtest::JavaClass kv(env, "com/korvane/KvNative");
//   jint c = kv.Call<jint>("allocateContext");
//   if (kv.thrown()) ... kv.thrown()->status ...
//
// Header-only, for every test binary that hosts Java (link the JVM library, see FindJNI).
#ifndef KORVANE_TESTS_SUPPORT_JVM_HOST_H
#define KORVANE_TESTS_SUPPORT_JVM_HOST_H

#include <gtest/gtest.h>
#include <jni.h>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kvtest {

class JvmHost {
 public:
  // The virtual machine, created by the first call with the class path and the library
  // path (and extra options); later calls return it as it is. Null when it cannot be made.
  // Benchmarks leave out -Xcheck:jni (check_jni false), which slows every JNI call.
  static JNIEnv* Start(const std::string& class_path, const std::string& library_path,
                       const std::vector<std::string>& extra_options = {}, bool check_jni = true) {
    if (vm_ == nullptr) Create(class_path, library_path, extra_options, check_jni);
    return Env();
  }

  // The calling thread's environment (the thread is attached on first use).
  static JNIEnv* Env() {
    if (vm_ == nullptr) return nullptr;
    JNIEnv* env = nullptr;
    if (vm_->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) == JNI_EDETACHED) {
      vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    }
    return env;
  }

  static JavaVM* Vm() { return vm_; }

  // The "WARNING in native method" messages seen so far.
  static int Warnings() { return warnings_.load(); }

  // While one lives, native-method warnings are counted but fail no test.
  class ExpectWarnings {
   public:
    ExpectWarnings() { ++expecting_; }
    ~ExpectWarnings() { --expecting_; }
    ExpectWarnings(const ExpectWarnings&) = delete;
    ExpectWarnings& operator=(const ExpectWarnings&) = delete;
  };

 private:
  static void Create(const std::string& class_path, const std::string& library_path,
                     const std::vector<std::string>& extra_options, bool check_jni) {
    std::vector<std::string> texts = {"-Djava.class.path=" + class_path, "-Djava.library.path=" + library_path,
                                      "-Xmx256m", "-Xss2m"};
    if (check_jni) texts.push_back("-Xcheck:jni");
    texts.insert(texts.end(), extra_options.begin(), extra_options.end());
    std::vector<JavaVMOption> options;
    for (std::string& text : texts) options.push_back({text.data(), nullptr});
    options.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&Print)});
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm_, reinterpret_cast<void**>(&env), &args) != JNI_OK) vm_ = nullptr;
  }

  // Everything the virtual machine prints comes here.
  static jint JNICALL Print(FILE* stream, const char* format, va_list args) {
    char text[4096];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::fputs(text, stream);
    if (std::strstr(text, "WARNING in native method") != nullptr) {
      ++warnings_;
      if (expecting_.load() == 0) ADD_FAILURE() << "the virtual machine warns: " << text;
    }
    return n;
  }

  static inline JavaVM* vm_ = nullptr;
  static inline std::atomic<int> warnings_{0};
  static inline std::atomic<int> expecting_{0};
};

// What the process writes on its standard error while `run` runs (the load hooks and
// KvPError write there).
template <typename Run>
std::string CaptureStderr(Run run) {
  char path[] = "/tmp/kvjstderr-XXXXXX";
  const int file = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return text;
}

// Local references made by a test are dropped with the frame.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env, jint capacity = 256) : env_(env) { env_->PushLocalFrame(capacity); }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

// What a Java call threw: the exception's class, message and (for classes with
// getStatus) its status.
struct JavaThrown {
  std::string class_name;
  std::string message;
  std::optional<int> status;
};

// The static methods of one class, called by name; the signatures come from reflection,
// and each argument is converted to its parameter's type.
class JavaClass {
 public:
  JavaClass(JNIEnv* env, const char* name) : env_(env) {
    cls_ = env_->FindClass(name);
    if (cls_ == nullptr) {
      TakeException();
      ADD_FAILURE() << "no class " << name << ": " << (thrown_ ? thrown_->class_name : "");
      return;
    }
    cls_ = static_cast<jclass>(env_->NewGlobalRef(cls_));
    ReadMethods();
  }
  JavaClass(const JavaClass&) = delete;
  JavaClass& operator=(const JavaClass&) = delete;
  ~JavaClass() {
    if (cls_ != nullptr) env_->DeleteGlobalRef(cls_);
  }

  jclass cls() const { return cls_; }
  // Names of the declared native methods, and every method's JNI signature.
  const std::map<std::string, std::string>& natives() const { return natives_; }
  std::string Signature(const std::string& method) const {
    auto found = methods_.find(method);
    return found == methods_.end() ? std::string() : found->second.signature;
  }

  // Calls a static method. R is the Java result's C type (void, jint, jobject ...).
  template <typename R, typename... A>
  R Call(const char* method, A... arguments) {
    thrown_.reset();
    auto found = methods_.find(method);
    if (found == methods_.end()) {
      ADD_FAILURE() << "no method " << method;
      return R();
    }
    const Method& m = found->second;
    if (m.parameters.size() != sizeof...(A)) {
      ADD_FAILURE() << method << " takes " << m.parameters.size() << " arguments";
      return R();
    }
    jvalue values[sizeof...(A) + 1] = {};
    size_t i = 0;
    ((Convert(m.parameters[i], arguments, &values[i], method), ++i), ...);
    return Invoke<R>(m.id, values);
  }

  // The value of a JNI call that may throw, its exception checked: a test's own JNI calls
  // must not throw (the exception is reported and cleared).
  template <typename T>
  T Checked(T value) {
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      ADD_FAILURE() << "a JNI call of the test threw";
    }
    return value;
  }

  // The exception the last call threw (taken and cleared), if any.
  const std::optional<JavaThrown>& thrown() const { return thrown_; }

  // A Java string of UTF-16 text, a local reference.
  jstring String(const std::u16string& text) {
    return env_->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
  }
  jstring String(const char* ascii) {
    std::u16string text;
    for (const char* p = ascii; *p != 0; ++p) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return String(text);
  }
  // The UTF-16 text of a Java string as UTF-8 ("<null>" for null).
  std::string Text(jobject s) {
    if (s == nullptr) return "<null>";
    const char* chars = Checked(env_->GetStringUTFChars(static_cast<jstring>(s), nullptr));
    std::string out = chars != nullptr ? chars : "";
    if (chars != nullptr) env_->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
    return out;
  }
  // The UTF-16 characters of a Java string.
  std::u16string Units(jobject s) {
    if (s == nullptr) return u"";
    std::u16string out(static_cast<size_t>(env_->GetStringLength(static_cast<jstring>(s))), u'\0');
    env_->GetStringRegion(static_cast<jstring>(s), 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar*>(out.data()));
    return Checked(out);
  }

 private:
  struct Method {
    jmethodID id = nullptr;
    std::vector<char> parameters;  // JNI type letters ('L' for any reference)
    std::string signature;
  };

  static char Letter(const std::string& type_name, std::string* signature) {
    static const std::map<std::string, std::pair<char, const char*>> kPrimitives = {
        {"int", {'I', "I"}},   {"long", {'J', "J"}},  {"boolean", {'Z', "Z"}}, {"byte", {'B', "B"}},
        {"char", {'C', "C"}},  {"short", {'S', "S"}}, {"float", {'F', "F"}},   {"double", {'D', "D"}},
        {"void", {'V', "V"}}};
    auto found = kPrimitives.find(type_name);
    if (found != kPrimitives.end()) {
      *signature += found->second.second;
      return found->second.first;
    }
    std::string slashed = type_name;
    for (char& ch : slashed) {
      if (ch == '.') ch = '/';
    }
    *signature += slashed[0] == '[' ? slashed : "L" + slashed + ";";
    return 'L';
  }

  std::string ClassName(jobject cls) {
    jclass class_class = env_->GetObjectClass(cls);
    jmethodID get_name = Checked(env_->GetMethodID(class_class, "getName", "()Ljava/lang/String;"));
    auto name = Checked(static_cast<jstring>(env_->CallObjectMethod(cls, get_name)));
    std::string out = Text(name);
    env_->DeleteLocalRef(name);
    env_->DeleteLocalRef(class_class);
    return out;
  }

  void ReadMethods() {
    LocalFrame frame(env_);
    jclass class_class = Checked(env_->FindClass("java/lang/Class"));
    jclass method_class = Checked(env_->FindClass("java/lang/reflect/Method"));
    jclass modifier_class = Checked(env_->FindClass("java/lang/reflect/Modifier"));
    jmethodID declared =
        Checked(env_->GetMethodID(class_class, "getDeclaredMethods", "()[Ljava/lang/reflect/Method;"));
    jmethodID get_name = Checked(env_->GetMethodID(method_class, "getName", "()Ljava/lang/String;"));
    jmethodID get_parameters = Checked(env_->GetMethodID(method_class, "getParameterTypes", "()[Ljava/lang/Class;"));
    jmethodID get_return = Checked(env_->GetMethodID(method_class, "getReturnType", "()Ljava/lang/Class;"));
    jmethodID get_modifiers = Checked(env_->GetMethodID(method_class, "getModifiers", "()I"));
    jmethodID is_native = Checked(env_->GetStaticMethodID(modifier_class, "isNative", "(I)Z"));
    auto methods = static_cast<jobjectArray>(env_->CallObjectMethod(cls_, declared));
    if (TakeException()) return;
    const jsize n = env_->GetArrayLength(methods);
    for (jsize i = 0; i < n; ++i) {
      LocalFrame each(env_, 32);
      jobject method = Checked(env_->GetObjectArrayElement(methods, i));
      Method m;
      m.id = env_->FromReflectedMethod(method);
      const std::string name = Text(Checked(env_->CallObjectMethod(method, get_name)));
      auto parameters = Checked(static_cast<jobjectArray>(env_->CallObjectMethod(method, get_parameters)));
      m.signature = "(";
      for (jsize k = 0; k < env_->GetArrayLength(parameters); ++k) {
        m.parameters.push_back(Letter(ClassName(Checked(env_->GetObjectArrayElement(parameters, k))), &m.signature));
      }
      m.signature += ")";
      Letter(ClassName(Checked(env_->CallObjectMethod(method, get_return))), &m.signature);
      const jint modifiers = Checked(env_->CallIntMethod(method, get_modifiers));
      if (Checked(env_->CallStaticBooleanMethod(modifier_class, is_native, modifiers))) natives_[name] = m.signature;
      methods_[name] = m;
    }
  }

  template <typename A>
  static void Convert(char letter, A argument, jvalue* out, const char* method) {
    if constexpr (std::is_pointer_v<A> || std::is_null_pointer_v<A>) {
      if (letter != 'L') ADD_FAILURE() << method << ": a reference given for a primitive parameter";
      if constexpr (std::is_null_pointer_v<A>) {
        out->l = nullptr;
      } else {
        out->l = reinterpret_cast<jobject>(argument);
      }
    } else {
      switch (letter) {
        case 'I': out->i = static_cast<jint>(argument); break;
        case 'J': out->j = static_cast<jlong>(argument); break;
        case 'Z': out->z = argument ? JNI_TRUE : JNI_FALSE; break;
        case 'B': out->b = static_cast<jbyte>(argument); break;
        case 'C': out->c = static_cast<jchar>(argument); break;
        case 'S': out->s = static_cast<jshort>(argument); break;
        case 'F': out->f = static_cast<jfloat>(argument); break;
        case 'D': out->d = static_cast<jdouble>(argument); break;
        default: ADD_FAILURE() << method << ": a number given for a reference parameter";
      }
    }
  }

  template <typename R>
  R Invoke(jmethodID id, const jvalue* values) {
    if constexpr (std::is_void_v<R>) {
      env_->CallStaticVoidMethodA(cls_, id, values);
      TakeException();
    } else {
      R result{};
      if constexpr (std::is_pointer_v<R>) {
        result = static_cast<R>(env_->CallStaticObjectMethodA(cls_, id, values));
      } else if constexpr (std::is_same_v<R, jboolean>) {
        result = env_->CallStaticBooleanMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jbyte>) {
        result = env_->CallStaticByteMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jchar>) {
        result = env_->CallStaticCharMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jshort>) {
        result = env_->CallStaticShortMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jint>) {
        result = env_->CallStaticIntMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jlong>) {
        result = env_->CallStaticLongMethodA(cls_, id, values);
      } else if constexpr (std::is_same_v<R, jfloat>) {
        result = env_->CallStaticFloatMethodA(cls_, id, values);
      } else {
        static_assert(std::is_same_v<R, jdouble>, "a Java result type");
        result = env_->CallStaticDoubleMethodA(cls_, id, values);
      }
      TakeException();
      return result;
    }
  }

  // Takes a pending exception into thrown_; true when there was one.
  bool TakeException() {
    if (!env_->ExceptionCheck()) return false;
    jthrowable exception = env_->ExceptionOccurred();
    env_->ExceptionClear();
    JavaThrown t;
    jclass cls = env_->GetObjectClass(exception);
    t.class_name = ClassName(cls);
    jclass throwable = Checked(env_->FindClass("java/lang/Throwable"));
    jmethodID get_message = Checked(env_->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;"));
    auto message = Checked(static_cast<jstring>(env_->CallObjectMethod(exception, get_message)));
    t.message = message != nullptr ? Text(message) : "";
    jmethodID get_status = env_->GetMethodID(cls, "getStatus", "()I");
    if (get_status != nullptr) {
      t.status = Checked(env_->CallIntMethod(exception, get_status));
    } else {
      env_->ExceptionClear();  // NoSuchMethodError: an exception without a status
    }
    if (message != nullptr) env_->DeleteLocalRef(message);
    env_->DeleteLocalRef(throwable);
    env_->DeleteLocalRef(cls);
    env_->DeleteLocalRef(exception);
    thrown_ = t;
    return true;
  }

  JNIEnv* env_;
  jclass cls_ = nullptr;
  std::map<std::string, Method> methods_;
  std::map<std::string, std::string> natives_;
  std::optional<JavaThrown> thrown_;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_JVM_HOST_H
