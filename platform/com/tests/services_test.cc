// Per-thread error information, result texts, the HKEY_CLASSES_ROOT view of the settings
// store, apartments and activation failures, and the registration command's refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kvcom/com.h"

namespace {

namespace registry = kv::com::registry;

// The BSTR stays the caller's to free.
std::string Text(BSTR b) {
  std::string out;
  kv::com::Utf8FromBstr(b, &out);
  return out;
}

// Makes an error object with the given description and installs it for this thread.
void SetThreadError(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(u"Test"));
  IErrorInfo* info = nullptr;
  // The description is written through ICreateErrorInfo, but the thread slot takes an IErrorInfo,
  // so the same object is asked for its other interface.
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(SetErrorInfo(0, info), S_OK);
  // SetErrorInfo holds a reference of its own, so both local ones are dropped here and the slot
  // alone keeps the object alive.
  info->Release();
  create->Release();
}

std::string TakeThreadError() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return "<none>";
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = Text(description);
  SysFreeString(description);
  info->Release();
  return text;
}

TEST(ErrorInfo, BelongsToTheThreadThatSetItAndIsTakenByTheRead) {
  SetThreadError(u"main thread");
  std::string seen_by_other;
  std::thread other([&] {
    seen_by_other = TakeThreadError();
    SetThreadError(u"left behind at thread end");  // released when the thread ends
  });
  // The join comes before seen_by_other is read, so the two threads never touch the string at
  // once.
  other.join();
  EXPECT_EQ(seen_by_other, "<none>");
  EXPECT_EQ(TakeThreadError(), "main thread");
  EXPECT_EQ(TakeThreadError(), "<none>") << "a read clears the slot";

  SetThreadError(u"first");
  SetThreadError(u"second");  // replaces (and releases) the first
  EXPECT_EQ(TakeThreadError(), "second");
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
}

TEST(ErrorInfo, ResultTextsNameTheCodes) {
  EXPECT_STREQ(kvcom_hresult_text(DISP_E_TYPEMISMATCH), "Type mismatch.");
  EXPECT_STREQ(kvcom_hresult_text(E_FAIL), "Unspecified error.");
  EXPECT_STREQ(kvcom_hresult_text(0x12345678), "Unknown error");
}

// Points KORVANE_REGISTRY at a small store file in a fresh temporary directory, so these tests
// neither read nor change the store the environment named before. TearDown puts the earlier
// setting back and removes the file and the directory.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kvcomregXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    store_ = dir_ + "/registry";
    // A setting outside the HKCR lines, there to show that key writes and deletes leave other
    // lines of the store untouched.
    std::ofstream(store_) << "KORVANE_HOME=/opt/k\n";
    old_ = std::getenv("KORVANE_REGISTRY") ? std::getenv("KORVANE_REGISTRY") : "";
    setenv("KORVANE_REGISTRY", store_.c_str(), 1);
  }
  void TearDown() override {
    setenv("KORVANE_REGISTRY", old_.c_str(), 1);
    // The file goes first because rmdir removes only an empty directory.
    std::remove(store_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Store() {
    std::stringstream all;
    all << std::ifstream(store_).rdbuf();
    return all.str();
  }
  std::string dir_, store_, old_;
};

TEST_F(RegistryTest, KeysValuesAndTreesAreLinesOfTheStore) {
  ASSERT_EQ(registry::SetKey("A.B", "Default"), S_OK);
  ASSERT_EQ(registry::SetKey("A.B\\Sub", "x"), S_OK);
  ASSERT_EQ(registry::SetNamedValue("A.B\\Sub", "Name", "v=1"), S_OK);
  // Shares the characters "A.B" without being below that key, so a plain prefix match in ListTree
  // or DeleteTree would wrongly take it in.
  ASSERT_EQ(registry::SetKey("A.BC", "sibling"), S_OK);
  ASSERT_EQ(registry::EnsureKey("A.B"), S_OK);  // keeps the default it has
  ASSERT_EQ(registry::EnsureKey("Root"), S_OK);
  // New entries are appended in the order they were written. A named value follows its key after a
  // bar, and the value "v=1" keeps its own equals sign, so the first one on the line is the
  // separator.
  EXPECT_EQ(Store(),
            "KORVANE_HOME=/opt/k\nHKCR\\A.B=Default\nHKCR\\A.B\\Sub=x\nHKCR\\A.B\\Sub|Name=v=1\n"
            "HKCR\\A.BC=sibling\nHKCR\\Root=\n");
  EXPECT_EQ(registry::ReadKey("a.b\\SUB"), "x") << "key paths ignore case";
  EXPECT_EQ(registry::ReadNamedValue("A.B\\Sub", "name"), "v=1");
  EXPECT_EQ(registry::ReadKey("A.B\\Missing"), std::nullopt);

  const std::vector<std::pair<std::string, std::string>> tree = {
      {"A.B", "Default"}, {"A.B\\Sub", "x"}, {"A.B\\Sub|Name", "v=1"}};
  EXPECT_EQ(registry::ListTree("A.B"), tree) << "the sibling A.BC is not under A.B";

  ASSERT_EQ(registry::DeleteTree("A.B"), S_OK);
  EXPECT_EQ(Store(), "KORVANE_HOME=/opt/k\nHKCR\\A.BC=sibling\nHKCR\\Root=\n");
  EXPECT_EQ(registry::DeleteTree("A.B"), S_OK) << "deleting what is not there succeeds";
  // The refused names would break the line format: an empty key, a line feed that would start a
  // new line, and a bar that already separates key from value name.
  EXPECT_EQ(registry::SetKey("", "x"), REGDB_E_WRITEREGDB);
  EXPECT_EQ(registry::SetKey("Bad\nKey", "x"), REGDB_E_WRITEREGDB);
  EXPECT_EQ(registry::SetNamedValue("A", "with|bar", "x"), REGDB_E_WRITEREGDB);

  // A store file that does not exist is reported as a read error, even though the call was a
  // write.
  setenv("KORVANE_REGISTRY", (dir_ + "/absent").c_str(), 1);
  EXPECT_EQ(registry::SetKey("A", "x"), REGDB_E_READREGDB);
}

// Walks activation through its failures in the order they are met: no apartment, class not
// registered, module not found, then a module that loads but has no class entry. Each step repairs
// the cause of the previous failure, so the order of the statements matters.
TEST_F(RegistryTest, ActivationNeedsAnApartmentAndARegisteredLoadableModule) {
  const GUID clsid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CO_E_NOTINITIALIZED);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // A repeated call with the same mode answers S_FALSE but still counts, so the test ends with two
  // CoUninitialize calls. The refused change of mode adds nothing to undo.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "apartments are per thread"; })
      .join();

  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  const std::string key = "CLSID\\" + kv::com::GuidToText(clsid) + "\\InprocServer32";
  ASSERT_EQ(registry::SetKey(key, dir_ + "/no-such-module.so"), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
  ASSERT_EQ(registry::SetKey(key, "libc.so.6"), S_OK);  // loads, but serves no classes
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CO_E_ERRORINDLL);
  EXPECT_EQ(object, nullptr);

  CLSID found{};
  // Stored as "My.Prog" and looked up as "my.prog", so the lookup must ignore case as key paths
  // do.
  ASSERT_EQ(registry::SetKey("My.Prog\\CLSID", kv::com::GuidToText(clsid)), S_OK);
  ASSERT_EQ(CLSIDFromProgID(u"my.prog", &found), S_OK);
  EXPECT_EQ(found, clsid);
  EXPECT_EQ(CLSIDFromProgID(u"Other.Prog", &found), CO_E_CLASSSTRING);
  CoUninitialize();
  CoUninitialize();
}

// Runs the registration command with arguments; its exit status.
int RunKvregsvr(const std::string& arguments) {
  // Output is discarded because the tests judge the exit status alone.
  const std::string command = std::string(KVREGSVR_PATH) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // A command ended by a signal gives -1, which cannot be mistaken for the expected refusal status
  // of 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Kvregsvr, RefusesBadCommandLinesAndModulesWithoutEntries) {
  // In order: no module named, an unknown option, two modules, a file that does not exist, and a
  // library that loads but lacks the registration entry.
  EXPECT_EQ(RunKvregsvr(""), 1);
  EXPECT_EQ(RunKvregsvr("-x module.so"), 1);
  EXPECT_EQ(RunKvregsvr("a.so b.so"), 1);
  EXPECT_EQ(RunKvregsvr("-s /nonexistent/module.so"), 1);
  EXPECT_EQ(RunKvregsvr("-u -s libc.so.6"), 1) << "a library without the entry is no server";
}

}  // namespace
