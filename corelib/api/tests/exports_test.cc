// The names libkorvane.so exports for the client interface are exactly those its header
// declares: nothing missing, nothing misspelt or mangled, no internal call leaking out.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "korvane.h"

namespace exports_test {

// Collects the names that must be exported: those listed by hand plus the explicit-context name of
// each row flagged X. An interface call added outside the table must be added to the list too, or
// the test reports it as undeclared.
std::set<std::string> DeclaredNames() {
  std::set<std::string> names = {"KvCtxAllocateContext",
                                 "KvCtxGetContextFromOffset",
                                 "KvCtxSetConnectionOption",
                                 "KvCtxGetConnectionOption",
                                 "KvMFree",
                                 "KvAllocateConnection",
                                 "KvFreeConnection",
                                 "KvSetConnectionOption",
                                 "KvGetConnectionOption",
                                 "KvConnectDatabase",
                                 "KvDisconnectDatabase",
                                 "KvCurrentConnection",
                                 "KvSetCurrentConnection",
                                 "KvNoCurrentConnection"};
#define KV_NAME_X(name) names.insert(#name);
#define KV_NAME_H(name)
// The flag selects the macro, so an X row inserts its name and an H row nothing. The
// current-connection name is ignored here.
#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) KV_NAME_##flag(ctx_name)
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) KV_NAME_##flag(ctx_name)
#include "korvane_calls.def"
#undef KV_CALL
#undef KV_CALL_VA
#undef KV_NAME_X
#undef KV_NAME_H
  return names;
}

// The opposite selection, names that must stay hidden: H rows now insert and X rows do not. This
// is why the helper macros are undefined between the two functions.
std::set<std::string> InternalNames() {
  std::set<std::string> names = {"KvCurrentContext", "KvSwitchCurrentContext", "KvCtxConnectionOption",
                                 "KvConnectionStateName"};
#define KV_NAME_X(name)
#define KV_NAME_H(name) names.insert(#name);
#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) KV_NAME_##flag(ctx_name)
// The worker of a variadic row is internal whatever the flag, so it is inserted even when the
// public name is exported.
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  KV_NAME_##flag(ctx_name) names.insert(#worker);
#include "korvane_calls.def"
#undef KV_CALL
#undef KV_CALL_VA
#undef KV_NAME_X
#undef KV_NAME_H
  return names;
}

// Subsystem names: the explicit-context prefixes, the identifier forms and the calls on
// connection numbers.
bool IsInterfaceName(const std::string& name) {
  static const std::set<std::string> kNumberCalls = {"KvAllocateConnection",  "KvFreeConnection",
                                                     "KvSetConnectionOption", "KvGetConnectionOption",
                                                     "KvConnectDatabase",     "KvDisconnectDatabase",
                                                     "KvCurrentConnection",   "KvSetCurrentConnection",
                                                     "KvNoCurrentConnection", "KvMFree"};
  // rfind() with position 0 is a prefix test: "KvCtxGetValue" matches, while "KvGetValue" does not
  // and so is never reported as undeclared.
  return name.rfind("KvCtx", 0) == 0 || kNumberCalls.count(name) != 0;
}

TEST(ExportsTest, LibraryExportsTheHeadersInterfaceNames) {
  const std::string command = std::string("nm -D --defined-only ") + KORVANE_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    // The address is skipped and not counted, so a defined symbol gives 2 conversions; types other
    // than 'T', such as data, are passed over.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type == 'T') exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0) << "nm failed";
  // With an empty set the checks for leaked names would pass without testing anything.
  ASSERT_FALSE(exported.empty());

  const std::set<std::string> declared = DeclaredNames();
  for (const std::string& name : declared) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
  // The reverse direction is limited to interface names, because the library also exports
  // functions of lower layers that this header's table does not list.
  for (const std::string& name : exported) {
    if (IsInterfaceName(name)) {
      EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
    }
  }
  for (const std::string& name : InternalNames()) EXPECT_FALSE(exported.count(name)) << name << " leaks out";
  // What the lower layers export comes through as well.
  for (const char* name : {"KvError", "KvTypeToString", "KvStringToType", "kvs_connect", "sts_msg"}) {
    // These names lie outside IsInterfaceName(), so they are checked one by one.
    EXPECT_TRUE(exported.count(name)) << name;
  }
}

}  // namespace exports_test
