// The type library as a type-library reader walks it: names found in the library, bound
// in a type or in the library, and the two views of the dual interface.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvcom/com.h"
#include "member_table.h"
#include "test_variants.h"
#include "typeinfo.h"

namespace kv::korvanecom {
namespace {

using kvtest::Text;

// A writable copy of a name, as the library's calls take it.
struct Name {
  // The copy is needed because the calls take a non-const LPOLESTR. The pointer from get() is
  // valid only as long as this Name lives.
  explicit Name(const char16_t* text) : units(text) {}
  LPOLESTR get() { return units.data(); }
  std::u16string units;
};

// Narrows unit by unit, which is right only for ASCII; it serves to label the cases in failure
// messages.
std::string Ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Index -1 is the special index by which a dual interface's dispatch description leads to its
// interface half. EXPECT does not stop on failure, so the result can be null and callers assert on
// it first.
ITypeInfo* InterfaceView() {
  HREFTYPE ref = 0;
  ITypeInfo* view = nullptr;
  EXPECT_EQ(InterfaceTypeInfo()->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  EXPECT_EQ(InterfaceTypeInfo()->GetRefTypeInfo(ref, &view), S_OK);
  return view;
}

TEST(TypeLibraryReader, FindNameFindsTypesAndMembersIgnoringCase) {
  ITypeLib* library = TypeLibrary();
  struct {
    const char16_t* name;
    ITypeInfo* info;  // null: not found
    MEMBERID id;
  } const cases[] = {
      {u"getvalue", InterfaceTypeInfo(), 0x28},
      {u"Status", InterfaceTypeInfo(), 0x4},
      {u"SETLOGFILE", InterfaceTypeInfo(), 0xc8},
      {u"ikvnative", InterfaceTypeInfo(), MEMBERID_NIL},
      {u"KvNative", ClassTypeInfo(), MEMBERID_NIL},
      {u"attribute", nullptr, 0},  // a parameter's name is no member's
      {u"GetValues", nullptr, 0},
      {u"", nullptr, 0},
  };
  for (const auto& c : cases) {
    Name name(c.name);
    ITypeInfo* infos[4] = {};
    // The 7s mark places that FindName has not written.
    MEMBERID ids[4] = {7, 7, 7, 7};
    // In and out: the room in the arrays going in, the number of hits coming back. It is set anew
    // for each case because the call overwrites it.
    USHORT found = 4;
    ASSERT_EQ(library->FindName(name.get(), 0, infos, ids, &found), S_OK);
    // Neither TRUE nor FALSE, so an unwritten answer fails. The comparison below also demands
    // exactly 1 for a hit, not just a nonzero value.
    BOOL is_name = -1;
    ASSERT_EQ(library->IsName(name.get(), 0, &is_name), S_OK);
    EXPECT_EQ(is_name, c.info != nullptr) << "IsName and FindName agree";
    if (c.info == nullptr) {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(infos[0], nullptr);
      continue;
    }
    ASSERT_EQ(found, 1);
    EXPECT_EQ(infos[0], c.info);
    EXPECT_EQ(ids[0], c.id);
    EXPECT_EQ(ids[1], 7) << "nothing written past the places found";
  }

  Name name(u"GetValue");
  ITypeInfo* info = nullptr;
  MEMBERID id = 7;
  // With room for nothing, the call still succeeds, although GetValue exists, and must leave id at
  // 7.
  USHORT none = 0;
  EXPECT_EQ(library->FindName(name.get(), 0, &info, &id, &none), S_OK) << "asked for no place";
  EXPECT_EQ(none, 0);
  EXPECT_EQ(id, 7);
  USHORT one = 1;
  EXPECT_EQ(library->FindName(nullptr, 0, &info, &id, &one), E_INVALIDARG);
  EXPECT_EQ(library->FindName(name.get(), 0, &info, &id, nullptr), E_INVALIDARG);
  EXPECT_EQ(library->FindName(name.get(), 0, nullptr, &id, &one), E_INVALIDARG);
}

TEST(TypeLibraryReader, ATypeBindsItsMembersByNameAndCallKind) {
  ITypeInfo* interface_view = InterfaceView();
  ASSERT_NE(interface_view, nullptr);
  // Flags of 0 accept any call kind. A known name with the wrong kind is TYPE_E_TYPEMISMATCH,
  // while an unknown name is S_OK with nothing bound; so status with INVOKE_FUNC fails, but
  // NoSuchMember does not. A type's own name is no member of it, and the class does not bind its
  // interface's members.
  struct {
    ITypeInfo* type;
    const char16_t* name;
    WORD flags;
    HRESULT result;
    MEMBERID id;  // MEMBERID_NIL: nothing bound
    FUNCKIND funckind;
  } const cases[] = {
      {InterfaceTypeInfo(), u"GetValue", 0, S_OK, 0x28, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"getVALUE", INVOKE_FUNC, S_OK, 0x28, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"status", INVOKE_PROPERTYGET, S_OK, 0x4, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"status", INVOKE_FUNC, TYPE_E_TYPEMISMATCH, MEMBERID_NIL, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"GetValue", INVOKE_PROPERTYPUT, TYPE_E_TYPEMISMATCH, MEMBERID_NIL, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"NoSuchMember", 0, S_OK, MEMBERID_NIL, FUNC_DISPATCH},
      {InterfaceTypeInfo(), u"IKvNative", 0, S_OK, MEMBERID_NIL, FUNC_DISPATCH},
      {interface_view, u"GetValue", INVOKE_FUNC, S_OK, 0x28, FUNC_PUREVIRTUAL},
      {interface_view, u"hostName", 0, S_OK, 0x2, FUNC_PUREVIRTUAL},
      {ClassTypeInfo(), u"GetValue", 0, S_OK, MEMBERID_NIL, FUNC_DISPATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.name));
    ITypeComp* comp = nullptr;
    ASSERT_EQ(c.type->GetTypeComp(&comp), S_OK);
    Name name(c.name);
    // The pointers start at 1 and are never followed; they show that Bind writes null itself when
    // it binds nothing.
    ITypeInfo* bound = reinterpret_cast<ITypeInfo*>(1);
    DESCKIND kind = DESCKIND_MAX;
    BINDPTR ptr;
    ptr.lptcomp = reinterpret_cast<ITypeComp*>(1);
    ASSERT_EQ(comp->Bind(name.get(), 0, c.flags, &bound, &kind, &ptr), c.result);
    // Covers both outcomes, the mismatch and the unknown name: the outputs are cleared either way.
    if (c.id == MEMBERID_NIL) {
      EXPECT_EQ(kind, DESCKIND_NONE);
      EXPECT_EQ(bound, nullptr);
      // BINDPTR is a union, so reading this member also checks the value set through lptcomp.
      EXPECT_EQ(ptr.lpfuncdesc, nullptr);
      continue;
    }
    EXPECT_EQ(kind, DESCKIND_FUNCDESC);
    EXPECT_EQ(bound, c.type) << "the type that holds the member";
    ASSERT_NE(ptr.lpfuncdesc, nullptr);
    EXPECT_EQ(ptr.lpfuncdesc->memid, c.id);
    EXPECT_EQ(ptr.lpfuncdesc->funckind, c.funckind);
    // The description goes back through the type that gave it, so this has to come before that
    // type is released.
    bound->ReleaseFuncDesc(ptr.lpfuncdesc);
    bound->Release();

    ITypeInfo* nested = reinterpret_cast<ITypeInfo*>(1);
    ITypeComp* nested_comp = reinterpret_cast<ITypeComp*>(1);
    // The same name that just bound as a member must give no type, and the call still succeeds.
    EXPECT_EQ(comp->BindType(name.get(), 0, &nested, &nested_comp), S_OK);
    EXPECT_EQ(nested, nullptr) << "a type holds no types";
    EXPECT_EQ(nested_comp, nullptr);
    comp->Release();
  }
}

TEST(TypeLibraryReader, TheLibraryBindsItsTypesAndHasNoGlobalMembers) {
  ITypeComp* comp = nullptr;
  ASSERT_EQ(TypeLibrary()->GetTypeComp(&comp), S_OK);
  struct {
    const char16_t* name;
    ITypeInfo* type;
  } const cases[] = {
      {u"ikvnative", InterfaceTypeInfo()},
      {u"KVNATIVE", ClassTypeInfo()},
      {u"GetValue", nullptr},
      {u"Korvane", nullptr},
  };
  for (const auto& c : cases) {
    Name name(c.name);
    ITypeInfo* type = reinterpret_cast<ITypeInfo*>(1);
    ITypeComp* type_comp = reinterpret_cast<ITypeComp*>(1);
    ASSERT_EQ(comp->BindType(name.get(), 0, &type, &type_comp), S_OK);
    EXPECT_EQ(type, c.type);
    // Null even when the type is found; a caller gets the type's binder from the type itself.
    EXPECT_EQ(type_comp, nullptr);

    ITypeInfo* holder = reinterpret_cast<ITypeInfo*>(1);
    DESCKIND kind = DESCKIND_MAX;
    BINDPTR ptr;
    ptr.lptcomp = reinterpret_cast<ITypeComp*>(1);
    // Finding no member is not an error: the call returns S_OK and clears its outputs, even for
    // the names that BindType has just found.
    ASSERT_EQ(comp->Bind(name.get(), 0, 0, &holder, &kind, &ptr), S_OK);
    EXPECT_EQ(kind, DESCKIND_NONE) << "members bind in their type";
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(ptr.lptcomp, nullptr);
  }
  ITypeInfo* type = nullptr;
  DESCKIND kind;
  BINDPTR ptr;
  EXPECT_EQ(comp->BindType(nullptr, 0, &type, nullptr), E_INVALIDARG);
  Name name(u"GetValue");
  EXPECT_EQ(comp->Bind(name.get(), 0, 0, nullptr, &kind, &ptr), E_INVALIDARG);
  comp->Release();
}

TEST(TypeLibraryReader, TheDualInterfaceHasADispatchViewAndAnInterfaceView) {
  ITypeInfo* dispatch = InterfaceTypeInfo();
  ITypeInfo* vtable = InterfaceView();
  ASSERT_NE(vtable, nullptr);
  ASSERT_NE(vtable, dispatch);
  TYPEATTR* a = nullptr;
  TYPEATTR* b = nullptr;
  ASSERT_EQ(dispatch->GetTypeAttr(&a), S_OK);
  ASSERT_EQ(vtable->GetTypeAttr(&b), S_OK);
  EXPECT_EQ(a->typekind, TKIND_DISPATCH);
  EXPECT_EQ(b->typekind, TKIND_INTERFACE);
  EXPECT_EQ(b->guid, IID_IKvNative);
  // Both views describe one virtual table, so the number of functions and the table's size must
  // match.
  EXPECT_EQ(b->cFuncs, a->cFuncs);
  EXPECT_EQ(b->cbSizeVft, a->cbSizeVft);
  EXPECT_EQ(b->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(b->cImplTypes, 1);

  // Both derive from IDispatch; only the dispatch view leads to the other one.
  HREFTYPE base_a = 99, base_b = 98, ref = 0;
  EXPECT_EQ(dispatch->GetRefTypeOfImplType(0, &base_a), S_OK);
  EXPECT_EQ(vtable->GetRefTypeOfImplType(0, &base_b), S_OK);
  EXPECT_EQ(base_a, base_b);
  EXPECT_EQ(vtable->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(ClassTypeInfo()->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
  ITypeLib* library = nullptr;
  UINT index = 9;
  ASSERT_EQ(vtable->GetContainingTypeLib(&library, &index), S_OK);
  EXPECT_EQ(library, TypeLibrary());
  EXPECT_EQ(index, 1u);
  ITypeInfo* listed = nullptr;
  // Both views report position 1 in the library, but asking the library for that position gives
  // the dispatch view; the other is reached only through index -1.
  ASSERT_EQ(library->GetTypeInfo(index, &listed), S_OK);
  EXPECT_EQ(listed, dispatch) << "the library lists the dispatch view";

  // Member by member: the same slot, DISPID and call kind; the interface view returns an
  // HRESULT and hands the result back through a last [out, retval] pointer.
  const auto members = Members();
  // One index serves the member table and both views, so all three must list the members in the
  // same order.
  for (UINT i = 0; i < members.size(); ++i) {
    const MemberInfo& m = members[i];
    SCOPED_TRACE(m.name);
    FUNCDESC* d = nullptr;
    FUNCDESC* v = nullptr;
    ASSERT_EQ(dispatch->GetFuncDesc(i, &d), S_OK);
    ASSERT_EQ(vtable->GetFuncDesc(i, &v), S_OK);
    EXPECT_EQ(v->memid, d->memid);
    EXPECT_EQ(v->oVft, d->oVft);
    EXPECT_EQ(v->invkind, d->invkind);
    EXPECT_EQ(d->funckind, FUNC_DISPATCH);
    EXPECT_EQ(v->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(v->elemdescFunc.tdesc.vt, VT_HRESULT);
    // GetValue has two parameters in the dispatch view, obj and attribute, and three in the
    // interface view, where result is added at the end.
    ASSERT_EQ(v->cParams, d->cParams + (m.HasResult() ? 1 : 0));
    for (int k = 0; k < d->cParams; ++k) {
      EXPECT_EQ(v->lprgelemdescParam[k].tdesc.vt, d->lprgelemdescParam[k].tdesc.vt);
      // The shared parameters keep their positions and flags, since the result is appended after
      // them.
      EXPECT_EQ(v->lprgelemdescParam[k].paramdesc.wParamFlags, d->lprgelemdescParam[k].paramdesc.wParamFlags);
    }
    if (m.HasResult()) {
      const ELEMDESC& result = v->lprgelemdescParam[v->cParams - 1];
      EXPECT_EQ(result.tdesc.vt, VT_PTR);
      ASSERT_NE(result.tdesc.lptdesc, nullptr);
      // The return type of the dispatch view reappears here behind one pointer: a member that
      // returns VT_I4 there has a VT_PTR to VT_I4 here.
      EXPECT_EQ(result.tdesc.lptdesc->vt, d->elemdescFunc.tdesc.vt);
      EXPECT_EQ(result.paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    } else {
      // Without a result there is no extra parameter, and the dispatch view returns VT_VOID.
      EXPECT_EQ(d->elemdescFunc.tdesc.vt, VT_VOID);
    }
  }

  // The in/out argument of SkipObjects points at an I4 in both views.
  MEMBERID skip = 0;
  Name skip_name(u"SkipObjects");
  LPOLESTR names[] = {skip_name.get()};
  ASSERT_EQ(vtable->GetIDsOfNames(names, 1, &skip), S_OK);
  FUNCDESC* in_out = nullptr;
  // FindMember returns a pointer into the member table, so its distance from the start is the
  // index GetFuncDesc expects.
  ASSERT_EQ(vtable->GetFuncDesc(static_cast<UINT>(FindMember(skip) - members.data()), &in_out), S_OK);
  EXPECT_EQ(in_out->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  EXPECT_EQ(in_out->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_I4);

  // Five places for the four names expected, so a surplus name would show up instead of being cut
  // off.
  BSTR got[5] = {};
  UINT count = 0;
  ASSERT_EQ(vtable->GetNames(0x28, got, 5, &count), S_OK);
  std::vector<std::string> texts;
  for (UINT n = 0; n < count; ++n) texts.push_back(Text(got[n]));
  // Frees all five places; those not filled are still null, which SysFreeString ignores.
  for (BSTR text : got) SysFreeString(text);
  EXPECT_EQ(texts, std::vector<std::string>({"GetValue", "obj", "attribute", "result"}));
  ASSERT_EQ(dispatch->GetNames(0x28, got, 5, &count), S_OK);
  EXPECT_EQ(count, 3u) << "the dispatch view names no result parameter";
  // Stops at count: got is reused, and its fourth place still holds a pointer already freed above.
  for (UINT n = 0; n < count; ++n) SysFreeString(got[n]);
  BSTR name = nullptr;
  ASSERT_EQ(vtable->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "IKvNative");
  SysFreeString(name);
}

}  // namespace
}  // namespace kv::korvanecom
