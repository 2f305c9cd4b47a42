// ITypeLib and ITypeInfo of the module, described from the dispatch table.
#include "typeinfo.h"

#include <cstring>
#include <string>
#include <vector>

#include "dispatch.h"
#include "kvcom/api.h"
#include "kvcom/text.h"
#include "member_table.h"
#include "static_object.h"

namespace kv::korvanecom {
namespace {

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

// The descriptions of the members, built once.
struct Descriptions {
  std::vector<FUNCDESC> functions;
  std::vector<std::vector<ELEMDESC>> parameters;
  std::vector<std::vector<PARAMDESCEX>> defaults;
  TYPEDESC long_desc{};  // target of the in/out pointer parameters

  Descriptions() {
    long_desc.vt = VT_I4;
    const auto members = Members();
    functions.resize(members.size());
    parameters.resize(members.size());
    defaults.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      const MemberInfo& m = members[i];
      std::vector<ELEMDESC>& params = parameters[i];
      params.resize(static_cast<size_t>(m.ArgumentCount()));
      defaults[i].resize(params.size());
      for (int k = 0; k < m.ArgumentCount(); ++k) {
        const ParamInfo& p = m.params[k];
        ELEMDESC& e = params[static_cast<size_t>(k)];
        std::memset(&e, 0, sizeof e);
        e.tdesc.vt = p.vt;
        e.paramdesc.wParamFlags = PARAMFLAG_FIN;
        if (p.kind == ParamKind::kInOut) {
          e.tdesc.vt = VT_PTR;
          e.tdesc.lptdesc = &long_desc;
          e.paramdesc.wParamFlags |= PARAMFLAG_FOUT;
        } else if (p.kind == ParamKind::kOptional) {
          e.paramdesc.wParamFlags |= PARAMFLAG_FOPT;
        } else if (p.kind == ParamKind::kDefault) {
          PARAMDESCEX& d = defaults[i][static_cast<size_t>(k)];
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
      }
      FUNCDESC& f = functions[i];
      std::memset(&f, 0, sizeof f);
      f.memid = m.dispid;
      f.lprgelemdescParam = params.empty() ? nullptr : params.data();
      f.funckind = FUNC_DISPATCH;
      f.invkind = m.kind == MemberKind::kPropGet ? INVOKE_PROPERTYGET : INVOKE_FUNC;
      f.callconv = CC_STDCALL;
      f.cParams = static_cast<SHORT>(params.size());
      // Slots after the three of IUnknown and the four of IDispatch.
      f.oVft = static_cast<SHORT>((7 + i) * sizeof(void*));
      f.elemdescFunc.tdesc.vt = m.HasResult() ? m.params[m.param_count - 1].vt : static_cast<VARTYPE>(VT_VOID);
    }
  }
};

const Descriptions& TheDescriptions() {
  static const Descriptions* d = new Descriptions();
  return *d;
}

// What both type descriptions share: one implemented type, and E_NOTIMPL for the parts
// of the interface that describe nothing here.
class TypeInfoBase : public StaticObject<ITypeInfo> {
 public:
  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override { return E_NOTIMPL; }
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

 protected:
  // impl_ref: the implemented type's reference (0, IDispatch, is described by no library
  // of this module; 1 is IKvNative).
  TypeInfoBase(const GUID& guid, TYPEKIND kind, UINT index, HREFTYPE impl_ref, INT impl_flags)
      : StaticObject(IID_ITypeInfo), index_(index), impl_ref_(impl_ref), impl_flags_(impl_flags) {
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
};

class InterfaceInfo final : public TypeInfoBase {
 public:
  InterfaceInfo() : TypeInfoBase(IID_IKvNative, TKIND_DISPATCH, 1, 0, 0) {
    attr_.cFuncs = static_cast<WORD>(Members().size());
    attr_.cbSizeVft = static_cast<WORD>((7 + Members().size()) * sizeof(void*));
    attr_.cbSizeInstance = sizeof(void*);
    attr_.wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    const auto& functions = TheDescriptions().functions;
    if (index >= functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = const_cast<FUNCDESC*>(&functions[index]);
    return S_OK;
  }
  HRESULT GetNames(MEMBERID member, BSTR* names, UINT max_names, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    const MemberInfo* m = FindMember(member);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    UINT n = 0;
    if (n < max_names) names[n++] = NewBstr(m->name);
    for (int k = 0; k < m->ArgumentCount() && n < max_names; ++k) names[n++] = NewBstr(m->params[k].name);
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
  HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
};

class ClassInfo final : public TypeInfoBase {
 public:
  ClassInfo() : TypeInfoBase(CLSID_KvNative, TKIND_COCLASS, 0, 1, IMPLTYPEFLAG_FDEFAULT) {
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
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (ref != 1) return TYPE_E_ELEMENTNOTFOUND;
    *info = InterfaceTypeInfo();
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

  // Index 0 is the class, 1 the interface.
  UINT GetTypeInfoCount() override { return 2; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *info = index == 0 ? ClassTypeInfo() : InterfaceTypeInfo();
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    if (index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *kind = index == 0 ? TKIND_COCLASS : TKIND_DISPATCH;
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
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
    if (index < -1 || index > 1) return TYPE_E_ELEMENTNOTFOUND;
    static constexpr const char* kNames[] = {kLibraryName, kClassName, kInterfaceName};
    static constexpr const char* kHelp[] = {kLibraryHelp, kClassHelp, kInterfaceHelp};
    return Document(kNames[index + 1], kHelp[index + 1], name, doc, help_context, help_file);
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    const std::u16string_view wanted(name);
    *found = FindMember(wanted) != nullptr || SameNameIgnoringCase(wanted, kClassName) ||
             SameNameIgnoringCase(wanted, kInterfaceName);
    return S_OK;
  }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  void ReleaseTLibAttr(TLIBATTR*) override {}

 private:
  TLIBATTR attr_;
};

}  // namespace

ITypeLib* TypeLibrary() {
  static Library* library = new Library();
  return library;
}

ITypeInfo* InterfaceTypeInfo() {
  static InterfaceInfo* info = new InterfaceInfo();
  return info;
}

ITypeInfo* ClassTypeInfo() {
  static ClassInfo* info = new ClassInfo();
  return info;
}

}  // namespace kv::korvanecom
