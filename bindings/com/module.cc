// The module's four entries: the class object of KvNative, the unload question, and the
// registration of the class, its program identifiers, its interface and type library.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "kvcom/api.h"
#include "kvcom/registry.h"
#include "kvcom/text.h"
#include "kvnative.h"
#include "registration.h"
#include "static_object.h"
#include "typeinfo.h"

namespace kv::korvanecom {
namespace {

// The class object lives as long as the module; only its locks count.
class ClassFactory final : public StaticObject<IClassFactory> {
 public:
  ClassFactory() : StaticObject(IID_IClassFactory) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return KvNative::Create(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ModuleAddRef();
    } else {
      ModuleRelease();
    }
    return S_OK;
  }
};

ClassFactory g_factory;

// The full path of this module, as the registration records it.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

}  // namespace
}  // namespace kv::korvanecom

extern "C" {

KVCOM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_KvNative) return CLASS_E_CLASSNOTAVAILABLE;
  return kv::korvanecom::g_factory.QueryInterface(riid, ppv);
}

KVCOM_EXPORT HRESULT DllCanUnloadNow() { return kv::korvanecom::ModuleInUse() ? S_FALSE : S_OK; }

KVCOM_EXPORT HRESULT DllRegisterServer() {
  const std::string path = kv::korvanecom::ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  return kv::korvanecom::RegisterModule(path);
}

KVCOM_EXPORT HRESULT DllUnregisterServer() { return kv::korvanecom::UnregisterModule(); }

}  // extern "C"
