// A virtual machine whose class path lacks com.korvane.sql.KvSQLException: the load hook
// names the missing class and the library cannot be loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "jvm_host.h"

namespace {

// What the calling process writes on its standard error while `run` runs.
template <typename Run>
std::string CaptureStderr(Run run) {
  char path[] = "/tmp/kvjload-XXXXXX";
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

TEST(LoadHook, RefusesToLoadWithoutTheSqlExceptionClass) {
  JNIEnv* env = kvtest::JvmHost::Start(KORVANE_JAR, KORVANEJAVA_DIR);
  ASSERT_NE(env, nullptr);
  // The virtual machine unloads a library whose load hook refuses, and this JDK then reads
  // the library's name from the freed link map; a reference of the test's own keeps it.
  void* kept = dlopen(KORVANEJAVA_PATH, RTLD_NOW);
  ASSERT_NE(kept, nullptr) << dlerror();
  // KvNative's initialiser loads the library.
  jclass native = nullptr;
  bool thrown = false;
  const std::string printed = CaptureStderr([&] {
    native = env->FindClass("com/korvane/KvNative");
    thrown = env->ExceptionCheck();
    env->ExceptionClear();
  });
  EXPECT_EQ(native, nullptr);
  EXPECT_TRUE(thrown) << "the library loaded";
  EXPECT_NE(printed.find("Error:Class not found:com/korvane/sql/KvSQLException\n"), std::string::npos) << printed;
  // The classes before it in the table were found: the class path is the one meant.
  EXPECT_EQ(printed.find("Error:Class not found:com/korvane/KvException"), std::string::npos) << printed;
}

}  // namespace
