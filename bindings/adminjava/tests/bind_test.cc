// Binding with a class path that lacks KvDBASiloInfo: the message, the result, and no
// class bound after it. (Plain JNI calls: reflection over the class would need the
// missing class.)
#include <gtest/gtest.h>

#include "jvm_host.h"

namespace {

TEST(AdminBind, AMissingClassEndsTheBinding) {
  JNIEnv* env = kvtest::JvmHost::Start(KORVANEPLRN_JAR, KORVANEPLRN_DIR);
  ASSERT_NE(env, nullptr);
  kvtest::LocalFrame frame(env);
  jclass adm = env->FindClass("com/korvane/dba/jkvsadm/KvDBAJkvsadm");
  ASSERT_NE(adm, nullptr);
  jmethodID bind = env->GetStaticMethodID(adm, "bind", "()Z");
  jmethodID config_info = env->GetStaticMethodID(adm, "jkvsadm_db_config_info",
                                                 "(Ljava/lang/String;)Lcom/korvane/dba/jkvsadm/KvDBAConfigInfo;");
  ASSERT_TRUE(bind != nullptr && config_info != nullptr);

  jboolean bound = JNI_TRUE;
  const std::string printed = kvtest::CaptureStderr([&] { bound = env->CallStaticBooleanMethod(adm, bind); });
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_FALSE(bound);
  EXPECT_EQ(printed, "Counldn't bind class silo_info to com/korvane/dba/jkvsadm/KvDBASiloInfo\n");

  // A native whose classes are not bound fails plainly instead of using them.
  jobject info = nullptr;
  const std::string again = kvtest::CaptureStderr(
      [&] { info = env->CallStaticObjectMethod(adm, config_info, env->NewStringUTF("x")); });
  EXPECT_EQ(info, nullptr);
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  ASSERT_NE(thrown, nullptr);
  EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/IllegalStateException")));
  EXPECT_EQ(again, "Counldn't bind class silo_info to com/korvane/dba/jkvsadm/KvDBASiloInfo\n");
}

}  // namespace
