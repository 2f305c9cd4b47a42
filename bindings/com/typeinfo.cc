// ITypeLib, ITypeInfo and ITypeComp of the module, described from the dispatch table.
#include "typeinfo.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"
#include "kvcom/api.h"
#include "kvcom/text.h"
#include "member_table.h"
#include "static_object.h"

namespace kv::korvanecom {
namespace {

// References to types, the same in every type of the library: IDispatch (which no
// library of the module describes) and the two views of IKvNative.
constexpr HREFTYPE kRefIDispatch = 0;
constexpr HREFTYPE kRefDispatchView = 1;
constexpr HREFTYPE kRefInterfaceView = 2;
// The implemented-type index that asks a dual interface's dispatch view for its
// interface view.
constexpr UINT kInterfaceViewIndex = static_cast<UINT>(-1);

// The two descriptions of the dual interface.
enum class View { kDispatch, kInterface };

ITypeInfo* InterfaceViewTypeInfo();

BSTR NewBstr(const char* ascii) {
  BSTR out = nullptr;
  kv::com::BstrFromUtf8(ascii, &out);
  return out;
}

// Sets *out (when asked for) to a new BSTR of the text.
void GiveText(BSTR* out, const char* text) {
  if (out != nullptr) *out = text != nullptr ? NewBstr(text) : nullptr;
}

// A documentation answer: a name, a help string or none, no help file or context.
HRESULT Document(const char* name_text, const char* help, BSTR* name, BSTR* doc, DWORD* help_context,
                 BSTR* help_file) {
  GiveText(name, name_text);
  GiveText(doc, help);
  if (help_context != nullptr) *help_context = 0;
  GiveText(help_file, nullptr);
  return S_OK;
}

// The position of a member in the table, which is also its function's index.
size_t IndexOf(const MemberInfo& m) { return static_cast<size_t>(&m - Members().data()); }

// The functions of one view, with their parameter lists.
struct ViewDescriptions {
  std::vector<FUNCDESC> functions;
  std::vector<std::vector<ELEMDESC>> parameters;
};

// The descriptions of the members in both views, built once.
struct Descriptions {
  ViewDescriptions dispatch;
  ViewDescriptions vtable;
  std::vector<std::vector<PARAMDESCEX>> defaults;  // shared by the views
  // Targets of the pointer parameters: the in/out I4 and the results.
  TYPEDESC pointees[4] = {};

  Descriptions() {
    const VARTYPE pointee_types[] = {VT_I4, VT_BSTR, VT_BOOL, VT_VARIANT};
    for (size_t t = 0; t < std::size(pointees); ++t) pointees[t].vt = pointee_types[t];
    const auto members = Members();
    defaults.resize(members.size());
    for (ViewDescriptions* view : {&dispatch, &vtable}) {
      view->functions.resize(members.size());
      view->parameters.resize(members.size());
    }
    for (size_t i = 0; i < members.size(); ++i) {
      const MemberInfo& m = members[i];
      defaults[i].resize(static_cast<size_t>(m.ArgumentCount()));
      std::vector<ELEMDESC> arguments;
      for (int k = 0; k < m.ArgumentCount(); ++k) {
        arguments.push_back(Argument(m.params[k], defaults[i][static_cast<size_t>(k)]));
      }
      dispatch.parameters[i] = arguments;
      vtable.parameters[i] = arguments;
      if (m.HasResult()) vtable.parameters[i].push_back(Result(m.params[m.param_count - 1]));
      dispatch.functions[i] = Function(m, i, View::kDispatch, dispatch.parameters[i]);
      vtable.functions[i] = Function(m, i, View::kInterface, vtable.parameters[i]);
    }
  }

  const ViewDescriptions& Of(View view) const { return view == View::kDispatch ? dispatch : vtable; }

 private:
  TYPEDESC* PointerTo(VARTYPE vt) {
    for (TYPEDESC& t : pointees) {
      if (t.vt == vt) return &t;
    }
    return nullptr;  // not reached: member types are I4, BSTR, BOOL and VARIANT
  }

  // An argument, alike in both views; a default value goes into *d.
  ELEMDESC Argument(const ParamInfo& p, PARAMDESCEX& d) {
    ELEMDESC e;
    std::memset(&e, 0, sizeof e);
    e.tdesc.vt = p.vt;
    e.paramdesc.wParamFlags = PARAMFLAG_FIN;
    if (p.kind == ParamKind::kInOut) {
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = PointerTo(p.vt);
      e.paramdesc.wParamFlags |= PARAMFLAG_FOUT;
    } else if (p.kind == ParamKind::kOptional) {
      e.paramdesc.wParamFlags |= PARAMFLAG_FOPT;
    } else if (p.kind == ParamKind::kDefault) {
      d.cBytes = sizeof d;
      VariantInit(&d.varDefaultValue);
      d.varDefaultValue.vt = p.vt;
      if (p.vt == VT_BOOL) {
        d.varDefaultValue.boolVal = static_cast<VARIANT_BOOL>(p.default_value);
      } else {
        d.varDefaultValue.lVal = p.default_value;
      }
      e.paramdesc.pparamdescex = &d;
      e.paramdesc.wParamFlags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    }
    return e;
  }

  // The interface view's last parameter: a pointer the slot writes its result through.
  ELEMDESC Result(const ParamInfo& p) {
    ELEMDESC e;
    std::memset(&e, 0, sizeof e);
    e.tdesc.vt = VT_PTR;
    e.tdesc.lptdesc = PointerTo(p.vt);
    e.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    return e;
  }

  static FUNCDESC Function(const MemberInfo& m, size_t index, View view, std::vector<ELEMDESC>& params) {
    FUNCDESC f;
    std::memset(&f, 0, sizeof f);
    f.memid = m.dispid;
    f.lprgelemdescParam = params.empty() ? nullptr : params.data();
    f.funckind = view == View::kDispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    f.invkind = m.kind == MemberKind::kPropGet ? INVOKE_PROPERTYGET : INVOKE_FUNC;
    f.callconv = CC_STDCALL;
    f.cParams = static_cast<SHORT>(params.size());
    // Slots after the three of IUnknown and the four of IDispatch.
    f.oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
    if (view == View::kInterface) {
      f.elemdescFunc.tdesc.vt = VT_HRESULT;
    } else {
      f.elemdescFunc.tdesc.vt = m.HasResult() ? m.params[m.param_count - 1].vt : static_cast<VARTYPE>(VT_VOID);
    }
    return f;
  }
};

const Descriptions& TheDescriptions() {
  static const Descriptions* d = new Descriptions();
  return *d;
}

// Binds the names of a type's members (none for the class) to their functions.
class MemberComp final : public StaticObject<ITypeComp> {
 public:
  MemberComp(ITypeInfo* owner, const std::vector<FUNCDESC>* functions)
      : StaticObject(IID_ITypeComp), owner_(owner), functions_(functions) {}

  HRESULT Bind(LPOLESTR name, ULONG, WORD flags, ITypeInfo** info, DESCKIND* kind, BINDPTR* bound) override {
    if (name == nullptr || info == nullptr || kind == nullptr || bound == nullptr) return E_INVALIDARG;
    *info = nullptr;
    *kind = DESCKIND_NONE;
    bound->lpfuncdesc = nullptr;
    const MemberInfo* m = functions_ != nullptr ? FindMember(std::u16string_view(name)) : nullptr;
    if (m == nullptr) return S_OK;
    const FUNCDESC& f = (*functions_)[IndexOf(*m)];
    if (flags != 0 && (flags & f.invkind) == 0) return TYPE_E_TYPEMISMATCH;
    owner_->AddRef();
    *info = owner_;
    *kind = DESCKIND_FUNCDESC;
    bound->lpfuncdesc = const_cast<FUNCDESC*>(&f);
    return S_OK;
  }
  // A type holds no types of its own.
  HRESULT BindType(LPOLESTR name, ULONG, ITypeInfo** info, ITypeComp** comp) override {
    if (name == nullptr || info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    if (comp != nullptr) *comp = nullptr;
    return S_OK;
  }

 private:
  ITypeInfo* owner_;
  const std::vector<FUNCDESC>* functions_;
};

// What every type description shares: one implemented type, the library's references,
// a member binder, and answers for the parts of the interface that describe nothing here.
class TypeInfoBase : public StaticObject<ITypeInfo> {
 public:
  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp == nullptr) return E_INVALIDARG;
    *comp = &comp_;
    return S_OK;
  }
  HRESULT GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (lib != nullptr) *lib = TypeLibrary();
    if (index != nullptr) *index = index_;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

  // Each type has one implemented type, index 0.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (ref == nullptr) return E_INVALIDARG;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = impl_ref_;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (flags == nullptr) return E_INVALIDARG;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *flags = impl_flags_;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    if (ref == kRefDispatchView) *info = InterfaceTypeInfo();
    if (ref == kRefInterfaceView) *info = InterfaceViewTypeInfo();
    return *info != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }

 protected:
  // index: the type's place in the library. functions: the members its binder binds
  // (null for none).
  TypeInfoBase(const GUID& guid, TYPEKIND kind, UINT index, HREFTYPE impl_ref, INT impl_flags,
               const std::vector<FUNCDESC>* functions)
      : StaticObject(IID_ITypeInfo), index_(index), impl_ref_(impl_ref), impl_flags_(impl_flags),
        comp_(this, functions) {
    std::memset(&attr_, 0, sizeof attr_);
    attr_.guid = guid;
    attr_.lcid = kLibraryLcid;
    attr_.memidConstructor = MEMBERID_NIL;
    attr_.memidDestructor = MEMBERID_NIL;
    attr_.typekind = kind;
    attr_.cbAlignment = alignof(void*);
    attr_.cImplTypes = 1;
  }

  TYPEATTR attr_;
  UINT index_;
  HREFTYPE impl_ref_;
  INT impl_flags_;
  MemberComp comp_;
};

// IKvNative in one of its views; both derive from IDispatch.
class InterfaceInfo final : public TypeInfoBase {
 public:
  explicit InterfaceInfo(View view)
      : TypeInfoBase(IID_IKvNative, view == View::kDispatch ? TKIND_DISPATCH : TKIND_INTERFACE, 1, kRefIDispatch, 0,
                     &TheDescriptions().Of(view).functions),
        view_(view) {
    attr_.cFuncs = static_cast<WORD>(Members().size());
    attr_.cbSizeVft = static_cast<WORD>((7 + Members().size()) * sizeof(void*));
    attr_.cbSizeInstance = sizeof(void*);
    attr_.wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  }

  // The dispatch view's implemented type -1 is the interface view.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (ref != nullptr && view_ == View::kDispatch && index == kInterfaceViewIndex) {
      *ref = kRefInterfaceView;
      return S_OK;
    }
    return TypeInfoBase::GetRefTypeOfImplType(index, ref);
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    const auto& functions = TheDescriptions().Of(view_).functions;
    if (index >= functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = const_cast<FUNCDESC*>(&functions[index]);
    return S_OK;
  }
  // The member's name, then its parameters' (the interface view's [out, retval] one too).
  HRESULT GetNames(MEMBERID member, BSTR* names, UINT max_names, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    const MemberInfo* m = FindMember(member);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    const int params = view_ == View::kDispatch ? m->ArgumentCount() : m->param_count;
    UINT n = 0;
    if (n < max_names) names[n++] = NewBstr(m->name);
    for (int k = 0; k < params && n < max_names; ++k) names[n++] = NewBstr(m->params[k].name);
    *count = n;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return GetIdsOfNames(names, count, ids);
  }
  HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_error) override {
    if (instance == nullptr) return E_INVALIDARG;
    return kv::korvanecom::Invoke(static_cast<IKvNative*>(instance), member, flags, params, result, excep,
                                  arg_error);
  }
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    const char* member_name = kInterfaceName;
    const char* help = kInterfaceHelp;
    if (member != MEMBERID_NIL) {
      const MemberInfo* m = FindMember(member);
      if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
      member_name = m->name;
      help = nullptr;
    }
    return Document(member_name, help, name, doc, help_context, help_file);
  }

 private:
  View view_;
};

class ClassInfo final : public TypeInfoBase {
 public:
  ClassInfo() : TypeInfoBase(CLSID_KvNative, TKIND_COCLASS, 0, kRefDispatchView, IMPLTYPEFLAG_FDEFAULT, nullptr) {
    attr_.wTypeFlags = TYPEFLAG_FCANCREATE;
  }

  HRESULT GetFuncDesc(UINT, FUNCDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetNames(MEMBERID, BSTR*, UINT, UINT* count) override {
    if (count != nullptr) *count = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    if (member != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    return Document(kClassName, kClassHelp, name, doc, help_context, help_file);
  }
};

// The types of the library, in index order.
struct LibraryType {
  const char* name;
  const char* help;
  TYPEKIND kind;
  ITypeInfo* (*info)();
  bool has_members;  // the members of the dispatch table
};

constexpr LibraryType kTypes[] = {
    {kClassName, kClassHelp, TKIND_COCLASS, ClassTypeInfo, false},
    {kInterfaceName, kInterfaceHelp, TKIND_DISPATCH, InterfaceTypeInfo, true},
};

const LibraryType* FindType(std::u16string_view name) {
  for (const LibraryType& type : kTypes) {
    if (SameNameIgnoringCase(name, type.name)) return &type;
  }
  return nullptr;
}

// Binds the library's names: its types. It has no global members (no module, enumeration
// or application object), so Bind finds nothing; members bind in their type's binder.
class LibraryComp final : public StaticObject<ITypeComp> {
 public:
  LibraryComp() : StaticObject(IID_ITypeComp) {}

  HRESULT Bind(LPOLESTR name, ULONG, WORD, ITypeInfo** info, DESCKIND* kind, BINDPTR* bound) override {
    if (name == nullptr || info == nullptr || kind == nullptr || bound == nullptr) return E_INVALIDARG;
    *info = nullptr;
    *kind = DESCKIND_NONE;
    bound->lpfuncdesc = nullptr;
    return S_OK;
  }
  HRESULT BindType(LPOLESTR name, ULONG, ITypeInfo** info, ITypeComp** comp) override {
    if (name == nullptr || info == nullptr) return E_INVALIDARG;
    if (comp != nullptr) *comp = nullptr;
    const LibraryType* type = FindType(std::u16string_view(name));
    *info = type != nullptr ? type->info() : nullptr;
    return S_OK;
  }
};

class Library final : public StaticObject<ITypeLib> {
 public:
  Library() : StaticObject(IID_ITypeLib) {
    std::memset(&attr_, 0, sizeof attr_);
    attr_.guid = LIBID_Korvane;
    attr_.lcid = kLibraryLcid;
    attr_.syskind = SYS_WIN64;
    attr_.wMajorVerNum = kLibraryMajor;
    attr_.wMinorVerNum = kLibraryMinor;
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(std::size(kTypes)); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (index >= std::size(kTypes)) return TYPE_E_ELEMENTNOTFOUND;
    *info = kTypes[index].info();
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    if (index >= std::size(kTypes)) return TYPE_E_ELEMENTNOTFOUND;
    *kind = kTypes[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (guid == CLSID_KvNative) return *info = ClassTypeInfo(), S_OK;
    if (guid == IID_IKvNative) return *info = InterfaceTypeInfo(), S_OK;
    *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp == nullptr) return E_INVALIDARG;
    *comp = &comp_;
    return S_OK;
  }
  // Index -1 is the library itself.
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    if (index == -1) return Document(kLibraryName, kLibraryHelp, name, doc, help_context, help_file);
    if (index < 0 || static_cast<size_t>(index) >= std::size(kTypes)) return TYPE_E_ELEMENTNOTFOUND;
    const LibraryType& type = kTypes[index];
    return Document(type.name, type.help, name, doc, help_context, help_file);
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    const std::u16string_view wanted(name);
    *found = FindMember(wanted) != nullptr || FindType(wanted) != nullptr;
    return S_OK;
  }
  // Up to *found places of the name, in library order: a type (MEMBERID_NIL) or a member
  // of one; *found becomes the number found.
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override {
    if (name == nullptr || infos == nullptr || ids == nullptr || found == nullptr) return E_INVALIDARG;
    const std::u16string_view wanted(name);
    USHORT n = 0;
    for (const LibraryType& type : kTypes) {
      if (n == *found) break;
      const MemberInfo* member = type.has_members ? FindMember(wanted) : nullptr;
      if (SameNameIgnoringCase(wanted, type.name)) {
        ids[n] = MEMBERID_NIL;
      } else if (member != nullptr) {
        ids[n] = member->dispid;
      } else {
        continue;
      }
      infos[n++] = type.info();
    }
    *found = n;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR*) override {}

 private:
  TLIBATTR attr_;
  LibraryComp comp_;
};

ITypeInfo* InterfaceViewTypeInfo() {
  static InterfaceInfo* info = new InterfaceInfo(View::kInterface);
  return info;
}

}  // namespace

ITypeLib* TypeLibrary() {
  static Library* library = new Library();
  return library;
}

ITypeInfo* InterfaceTypeInfo() {
  static InterfaceInfo* info = new InterfaceInfo(View::kDispatch);
  return info;
}

ITypeInfo* ClassTypeInfo() {
  static ClassInfo* info = new ClassInfo();
  return info;
}

}  // namespace kv::korvanecom
