// A virtual machine whose class path lacks com.korvane.sql.KvSQLException: the load hook
// names the missing class and the library cannot be loaded.
#include <dlfcn.h>

#include <string>

#include "jvm_host.h"

namespace {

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
  const std::string printed = kvtest::CaptureStderr([&] {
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
