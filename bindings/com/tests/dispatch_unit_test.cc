// The object as an automation client sees it without a server: its dispatch table, name
// lookup, argument handling, failures as exceptions, type information and slot layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvcom/com.h"
#include "test_variants.h"
#include "kvnative.h"
#include "member_table.h"
#include "typeinfo.h"

namespace kv::korvanecom {
namespace {

using kvtest::Text;
using kvtest::Var;

// Drives the object in process through its own IDispatch, with no server in between. Each test
// gets a fresh object and a temporary directory; SetUp points KORVANE_LOG at that directory before
// it creates the object, and Log() reads kv.log back from there. Most calls go by DISPID through
// the Invoke helper, which turns the arguments round into the order IDispatch wants, while the
// tests of malformed calls build their DISPPARAMS themselves. The table from Members() is the
// yardstick for the virtual table slots and the type information, so both must keep its order.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kvcomobjXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The last argument replaces a value already in the environment, such as the directory of the
    // test before.
    setenv("KORVANE_LOG", dir_.c_str(), 1);
    ASSERT_EQ(KvNative::Create(IID_IKvNative, reinterpret_cast<void**>(&object_)), S_OK);
  }
  void TearDown() override {
    for (BSTR text : texts_) SysFreeString(text);
    // TearDown also runs after a failed assertion in SetUp, when there may be no object yet.
    if (object_ != nullptr) object_->Release();
    std::filesystem::remove_all(dir_);
  }

  // Invokes a member by DISPID with arguments given first to last.
  HRESULT Invoke(DISPID id, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr,
                 UINT* arg_error = nullptr, WORD flags = DISPATCH_METHOD) {
    // rgvarg runs last to first: {I4(1), I4(-3)} is passed with -3 at index 0 and 1 at index 1.
    // The copies are shallow, so a BSTR in them still belongs to whoever made the argument.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object_->Invoke(id, IID_NULL, 0, flags, &params, result, excep, arg_error);
  }
  static VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  }
  // A text argument; the test frees it.
  VARIANT Str(const char16_t* text) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(text);
    // texts_ owns the BSTR until TearDown. A test must not clear the VARIANT as well, or the text
    // would be freed twice.
    texts_.push_back(x.bstrVal);
    return x;
  }
  std::string Log() {
    std::stringstream all;
    // With no log file, or an empty one, nothing is inserted and the result is an empty string.
    all << std::ifstream(dir_ + "/kv.log").rdbuf();
    return all.str();
  }

  std::string dir_;
  IKvNative* object_ = nullptr;
  std::vector<BSTR> texts_;
};

TEST_F(DispatchTest, NamesResolveIgnoringCaseWithParameterPositions) {
  // The first name is the member and the others are its parameters, whose ids are zero-based
  // positions: endvalues gives 5 and index gives 0, whatever order they are asked in.
  struct {
    std::vector<const char16_t*> names;
    HRESULT result;
    std::vector<DISPID> ids;
  } const cases[] = {
      {{u"getclass"}, S_OK, {0x15}},
      {{u"GETMAJORVERSION"}, S_OK, {0xb8}},
      {{u"Status"}, S_OK, {0x4}},
      {{u"OpenIndexObjectsStream", u"endvalues", u"index"}, S_OK, {0x79, 5, 0}},
      {{u"NoSuchMember"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"GetClass", u"nope"}, DISP_E_UNKNOWNNAME, {0x15, DISPID_UNKNOWN}},
  };
  for (const auto& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // The filler shows up if the call leaves a place unwritten. Even a failing lookup must fill
    // every place: GetClass still gets 0x15 beside the DISPID_UNKNOWN of the bad parameter.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 1033, ids.data()),
              c.result);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(DispatchTest, InvokeChecksKindsCountsAndTypesAndConvertsArguments) {
  Var result;
  EXPECT_EQ(Invoke(0xb8, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7);

  Var text;
  EXPECT_EQ(Invoke(0xb6, {Str(u"46")}, &text), S_OK) << "a text given for an I4 is converted";
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(Text(text.bstrVal), "KV_INTEGER");
  Var type;
  EXPECT_EQ(Invoke(0xb7, {Str(u"KV_ANY")}, &type), S_OK);
  EXPECT_EQ(type.lVal, 3);
  Var unnamed;
  EXPECT_EQ(Invoke(0xb6, {I4(2)}, &unnamed), S_OK);
  EXPECT_EQ(SysStringLen(unnamed.bstrVal), 0u) << "a code without a name gives an empty text";

  Var property;
  EXPECT_EQ(Invoke(0x1, {}, &property, nullptr, nullptr, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_GT(property.lVal, 0) << "the object has its own connection";

  Var ignored;
  // Starts at 99 so that the 0 expected below proves the index was written.
  UINT arg_error = 99;
  EXPECT_EQ(Invoke(0xb6, {Str(u"x")}, &ignored, nullptr, &arg_error), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 0u);
  // The member takes exactly one argument, so none and two are both refused.
  EXPECT_EQ(Invoke(0xb6, {}, &ignored), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Invoke(0xb6, {I4(1), I4(2)}, &ignored), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Invoke(0x7777, {}, &ignored), DISP_E_MEMBERNOTFOUND);
  // The member exists, but not for this call kind, and the answer is the same as for an unknown
  // DISPID.
  EXPECT_EQ(Invoke(0xb8, {}, &ignored, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  // Automation marks an omitted argument this way. The count is right, so the call gets past the
  // count check and fails because the parameter is required.
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(Invoke(0xb6, {missing}, &ignored), DISP_E_PARAMNOTOPTIONAL);
  // The helper above passes no named arguments, so this call needs its own DISPPARAMS.
  DISPID named = 0;
  VARIANT one = I4(1);
  DISPPARAMS with_name{&one, &named, 1, 1};
  EXPECT_EQ(object_->Invoke(0xb6, IID_NULL, 0, DISPATCH_METHOD, &with_name, &ignored, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  EXPECT_EQ(object_->Invoke(0xb8, IID_IDispatch, 0, DISPATCH_METHOD, nullptr, &ignored, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ClientFailuresBecomeExceptionsWithTheErrorTextAndALogLine) {
  Var result;
  // Zeroed, so that a string the call leaves unset is null, which SysFreeString ignores.
  EXCEPINFO excep{};
  // A lookup needs a transaction, which an unconnected object does not have.
  EXPECT_EQ(Invoke(0x15, {Str(u"Anything")}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(Text(excep.bstrSource), "KvNative");
  const std::string description = Text(excep.bstrDescription);
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(description, KvError());
  // The caller of Invoke owns the strings of a filled EXCEPINFO.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_EQ(KvCurrentConnection(), 0) << "no connection stays current after a failure";

  Var status;
  // The log line carries the status in hexadecimal and then the same text as the exception, so the
  // expected line is built from both.
  EXPECT_EQ(Invoke(0x4, {}, &status, nullptr, nullptr, DISPATCH_PROPERTYGET), S_OK);
  char expected[128];
  std::snprintf(expected, sizeof expected, "status:Error:%x:%s\n", static_cast<unsigned>(status.lVal),
                description.c_str());
  EXPECT_NE(Log().find(expected), std::string::npos) << Log();

  // Error information stays with the thread when no EXCEPINFO is given.
  EXPECT_EQ(Invoke(0x15, {Str(u"Anything")}, &result), DISP_E_EXCEPTION);
  IErrorInfo* info = nullptr;
  // S_OK means that an error object was waiting; S_FALSE would mean none. The call hands the
  // reference over, hence the Release below.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IKvNative);
  info->Release();

  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKvNative), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  support->Release();
}

TEST_F(DispatchTest, NegativeCountsAreRefusedAsTheClientRefusesThem) {
  Var result;
  EXCEPINFO excep{};
  // The second argument is the count, and the expected text quotes it, which also shows that the
  // arguments arrived in the right order.
  EXPECT_EQ(Invoke(0x47, {I4(1), I4(-3)}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(Text(excep.bstrDescription), "KORVANE-E-INVALNB, Number of elements -3 should be positive");
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  Var status;
  Invoke(0x4, {}, &status, nullptr, nullptr, DISPATCH_PROPERTYGET);
  EXPECT_EQ(static_cast<KvStatus>(status.lVal), STS_KORVANE_INVALNB);
}

TEST_F(DispatchTest, SlotsFollowIDispatchInTableOrder) {
  // GetMajorVersion's slot, found through the virtual table as a client finds it.
  const auto members = Members();
  // The search has no end check: it relies on 0xb8 being in the table.
  size_t index = 0;
  while (members[index].dispid != 0xb8) ++index;
  void** table = *reinterpret_cast<void***>(object_);
  // Three IUnknown and four IDispatch methods come first, so the member at index 0 sits in slot 7.
  // A slot takes the object as first argument and returns its result through the last pointer.
  auto slot = reinterpret_cast<HRESULT (*)(IKvNative*, LONG*)>(table[7 + index]);
  LONG version = 0;
  EXPECT_EQ(slot(object_, &version), S_OK);
  EXPECT_EQ(version, 7);
  // Count and both ends are pinned because inserting or moving a member shifts the slots after it,
  // and clients bound to the virtual table would then call the wrong method.
  EXPECT_EQ(members.size(), 95u);
  EXPECT_EQ(members.front().dispid, 0x1);
  EXPECT_EQ(members.back().dispid, 0xc8);
}

TEST_F(DispatchTest, TypeInformationDescribesEveryMember) {
  UINT count = 0;
  ASSERT_EQ(object_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(object_->GetTypeInfo(0, 1033, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IKvNative);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 95);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
  info->ReleaseTypeAttr(attr);

  FUNCDESC* open_index = nullptr;
  const auto members = Members();
  for (UINT i = 0; i < members.size(); ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->memid, members[i].dispid);
    // oVft is a byte offset: with 8-byte pointers the first member is at 7 * 8 = 56 and the last,
    // index 94, at 101 * 8 = 808.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    if (f->memid == 0x79) open_index = f;
  }
  ASSERT_NE(open_index, nullptr);
  EXPECT_EQ(open_index->cParams, 7);
  EXPECT_EQ(open_index->elemdescFunc.tdesc.vt, VT_I4);
  const PARAMDESC& direction = open_index->lprgelemdescParam[2].paramdesc;
  EXPECT_EQ(direction.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
  // pparamdescex is meaningful only with PARAMFLAG_FHASDEFAULT, which the line above checks;
  // parameter 4 below is optional without a default.
  EXPECT_EQ(direction.pparamdescex->varDefaultValue.lVal, 1);
  EXPECT_EQ(open_index->lprgelemdescParam[4].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT);

  BSTR names[3] = {};
  UINT got = 0;
  // Place 0 is the member's own name and its parameters follow, so names[2] is the second
  // parameter.
  ASSERT_EQ(info->GetNames(0x17, names, 3, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(Text(names[0]), "GetClassAttribute");
  EXPECT_EQ(Text(names[2]), "attributeName");
  for (BSTR n : names) SysFreeString(n);

  ITypeLib* library = nullptr;
  UINT position = 9;
  ASSERT_EQ(info->GetContainingTypeLib(&library, &position), S_OK);
  EXPECT_EQ(position, 1u);
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->guid, LIBID_Korvane);
  EXPECT_EQ(lib->lcid, 1033u);
  EXPECT_EQ(lib->wMajorVerNum, 1);
  EXPECT_EQ(lib->wMinorVerNum, 1);
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Korvane");
  EXPECT_EQ(Text(doc), "Korvane 1.1 Type Library");
  SysFreeString(name);
  SysFreeString(doc);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_KvNative, &coclass), S_OK);
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "KvNative");
  EXPECT_EQ(Text(doc), "KvNative Class");
  SysFreeString(name);
  SysFreeString(doc);
  // The class leads to its interface by a reference handle. Comparing pointers demands the very
  // object that GetTypeInfo returned, not an equal copy.
  HREFTYPE ref = 0;
  ITypeInfo* implemented = nullptr;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &implemented), S_OK);
  EXPECT_EQ(implemented, info);
}

// Given to Create as its allocation function: records an error and returns its status without
// touching the connection.
KvStatus FailingAllocation(KvConnection*) { return KvPrintErrorMessage_(STS_KORVANE_MEMORYFAULT, 0); }

TEST_F(DispatchTest, AFailedConnectionAllocationFailsTheCreationNotTheProcess) {
  IKvNative* made = nullptr;
  EXPECT_EQ(KvNative::Create(IID_IKvNative, reinterpret_cast<void**>(&made), FailingAllocation), E_FAIL);
  EXPECT_EQ(made, nullptr);
  // There is no object to ask, so the error has to be picked up from the thread.
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(Text(description), KvError());
  SysFreeString(description);
  info->Release();
}

}  // namespace
}  // namespace kv::korvanecom
