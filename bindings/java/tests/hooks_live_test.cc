// The library as the virtual machine loads it: its load hook, its exports against the
// natives korvane.jar declares, and the test host's own watch on JNI warnings.
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "java_fixture.h"

namespace kvjtest {
namespace {

// The names of the functions a shared object exports (defined, global, default visibility).
std::set<std::string> ExportedFunctions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& s = symbols[k];
      if (s.st_shndx != SHN_UNDEF && ELF64_ST_BIND(s.st_info) == STB_GLOBAL && ELF64_ST_TYPE(s.st_info) == STT_FUNC) {
        names.insert(strings + s.st_name);
      }
    }
  }
  return names;
}

using HooksTest = JavaTest;

TEST_F(HooksTest, LoadHookAnswersVersionOnePointTwo) {
  void* library = dlopen(KORVANEJAVA_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "KvNative's class initialiser loaded the library";
  auto on_load = reinterpret_cast<jint (*)(JavaVM*, void*)>(dlsym(library, "JNI_OnLoad"));
  ASSERT_NE(on_load, nullptr);
  EXPECT_EQ(on_load(kvtest::JvmHost::Vm(), nullptr), 0x10002);
  dlclose(library);
  // The table it filled again still serves the natives.
  EXPECT_EQ(kv().Call<jint>("getMajorVersion"), 7);
  EXPECT_EQ(kv().Call<jint>("getMinorVersion"), 0);
}

TEST_F(HooksTest, ExportsAreTheHooksAndTheDeclaredNatives) {
  kvtest::JavaClass sql(env(), "com/korvane/KvSQLNative");
  std::set<std::string> expected = {"JNI_OnLoad", "JNI_OnUnload"};
  for (const auto& [name, signature] : kv().natives()) expected.insert("Java_com_korvane_KvNative_" + name);
  for (const auto& [name, signature] : sql.natives()) expected.insert("Java_com_korvane_KvSQLNative_" + name);
  EXPECT_EQ(kv().natives().size(), 120u);
  EXPECT_EQ(sql.natives().size(), 30u);
  EXPECT_EQ(ExportedFunctions(KORVANEJAVA_PATH), expected);

  // The Java types the natives are declared with fix their argument sizes (4 bytes per int,
  // boolean or reference, 8 per long).
  const std::map<std::string, std::string> signatures = {
      {"connectDatabase", "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"},
      {"getListElements", "(IIIILjava/lang/Object;JJ)I"},
      {"setListElements", "(IIIILjava/lang/Object;IJZ)V"},
      {"openIndexObjectsStream", "(IIII[Ljava/lang/Object;[Ljava/lang/Object;I)I"},
      {"getInstancesNumber", "(II)J"},
  };
  for (const auto& [name, signature] : signatures) EXPECT_EQ(kv().Signature(name), signature) << name;
  EXPECT_EQ(sql.Signature("execDirect"), "(IILjava/lang/String;)I");
  EXPECT_EQ(sql.Signature("setCurrent"), "(IIJ)V");
  EXPECT_EQ(sql.Signature("getParamListElements"), "(IIIILjava/lang/Object;II)I");
}

TEST_F(HooksTest, HostCatchesJniWarnings) {
  const int before = kvtest::JvmHost::Warnings();
  {
    kvtest::JvmHost::ExpectWarnings expected;
    // An exception left unchecked before the next JNI call.
    jclass missing = env()->FindClass("com/korvane/NoSuchClass");
    EXPECT_EQ(missing, nullptr);
    env()->GetVersion();
    env()->ExceptionClear();
  }
  EXPECT_GT(kvtest::JvmHost::Warnings(), before);
}

}  // namespace
}  // namespace kvjtest
