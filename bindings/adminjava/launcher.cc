// kvLaunchPlrn: runs the administration tool's main class in a Java virtual machine
// created in this process.
#include <dlfcn.h>
#include <jni.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kMainClass[] = "com/korvane/dba/gui/PelorinFrame";
constexpr char kDefaultHome[] = "/opt/korvane";
constexpr size_t kOptionSize = 2048;

// Process-wide: the environment refers to the assignment, the virtual machine may keep
// the option texts.
char home_assignment[kOptionSize];
char option_texts[4][kOptionSize];

// The process's arguments after the program name.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    words.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// The installation directory: "-korvane_home DIR" as the only arguments (then also put
// into the environment), else KORVANE_HOME of the environment, else the default.
std::string HomeDirectory() {
  const std::vector<std::string> args = ProcessArguments();
  if (args.size() == 2 && strcasecmp(args[0].c_str(), "-korvane_home") == 0) {
    std::snprintf(home_assignment, sizeof home_assignment, "KORVANE_HOME=%s", args[1].c_str());
    putenv(home_assignment);
    return args[1];
  }
  const char* home = std::getenv("KORVANE_HOME");
  return home != nullptr ? home : kDefaultHome;
}

using CreateJavaVm = jint (*)(JavaVM**, void**, void*);

// JNI_CreateJavaVM of the Java runtime named by JAVA_HOME, else of the one this library
// was built with.
CreateJavaVm FindCreateJavaVm() {
  std::vector<std::string> candidates;
  if (const char* java_home = std::getenv("JAVA_HOME"); java_home != nullptr && java_home[0] != '\0') {
    candidates.push_back(std::string(java_home) + "/lib/server/libjvm.so");
  }
  candidates.push_back(KV_BUILD_JVM_LIBRARY);
  for (const std::string& path : candidates) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) continue;
    if (void* create = dlsym(library, "JNI_CreateJavaVM")) return reinterpret_cast<CreateJavaVm>(create);
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kvLaunchPlrn(void) {
  const std::string home = HomeDirectory();
  const char* h = home.c_str();
  std::snprintf(option_texts[0], kOptionSize, "-Djava.compiler=NONE");
  std::snprintf(option_texts[1], kOptionSize, "-Djava.class.path=%s/lib/korvane.jar:%s/lib/korvanePLRN.jar", h, h);
  std::snprintf(option_texts[2], kOptionSize, "-Djava.library.path=%s/bin:%s/lib", h, h);
  option_texts[3][0] = '\0';
  JavaVMOption options[4];
  for (int i = 0; i < 4; ++i) options[i] = {option_texts[i], nullptr};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_2;
  args.nOptions = 4;
  args.options = options;
  args.ignoreUnrecognized = JNI_TRUE;

  const CreateJavaVm create = FindCreateJavaVm();
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (create == nullptr || create(&vm, reinterpret_cast<void**>(&env), &args) < 0) return 1;
  jclass main_class = env->FindClass(kMainClass);
  jmethodID main = main_class != nullptr ? env->GetStaticMethodID(main_class, "main", "([Ljava/lang/String;)V") : nullptr;
  if (main == nullptr) {
    env->ExceptionClear();
    vm->DestroyJavaVM();
    return 1;
  }
  env->CallStaticVoidMethod(main_class, main, nullptr);
  // An exception out of main is not examined.
  env->ExceptionClear();
  vm->DestroyJavaVM();
  return 0;
}
