// Apartments and activation: a class is found through its registration in
// HKEY_CLASSES_ROOT, its module loaded with dlopen and asked for its class object.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "kvcom/api.h"
#include "kvcom/registry.h"
#include "kvcom/text.h"

namespace {

// Looks up a class in the registry, loads the module that serves it and gets objects from that
// module's class factory. CoCreateInstance goes through CoGetClassObject, which refuses a thread
// whose apartment count is zero, so CoInitializeEx must come first on that thread. The apartment
// state is per thread, while the table of loaded modules is shared by the process under a mutex.
struct Apartment {
  int entries = 0;  // successful CoInitializeEx calls not yet matched
  DWORD model = 0;
};
thread_local Apartment g_apartment;

// Modules stay loaded for the life of the process: objects and class objects they made
// may outlive any caller's interest in the module.
std::mutex g_modules_mutex;
std::map<std::string, void*>& LoadedModules() {
  // Allocated once and not deleted, so the table still exists for calls made while static objects
  // are destroyed at exit.
  static auto* modules = new std::map<std::string, void*>();
  return *modules;
}

void* LoadModule(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_modules_mutex);
  auto found = LoadedModules().find(path);
  if (found != LoadedModules().end()) return found->second;
  // RTLD_NOW makes an unresolved function fail here rather than at a later call; RTLD_LOCAL keeps
  // one module's symbols from being bound by another. A failed load is not stored, so the next
  // request tries again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) LoadedModules().emplace(path, handle);
  return handle;
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  const DWORD model = coinit & COINIT_APARTMENTTHREADED;
  // A refused call leaves the count alone and so needs no CoUninitialize. Once the count is back
  // at 0 the thread may choose the other kind.
  if (g_apartment.entries > 0 && g_apartment.model != model) return RPC_E_CHANGED_MODE;
  g_apartment.model = model;
  return g_apartment.entries++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (g_apartment.entries > 0) --g_apartment.entries;
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (progid == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::u16string_view wide(progid);
  std::string name;
  // An empty name would otherwise read the key "\CLSID", which names no program identifier.
  if (!kv::com::Utf16ToUtf8(wide, &name) || name.empty()) return CO_E_CLASSSTRING;
  auto text = kv::com::registry::ReadKey(name + "\\CLSID");
  if (!text || !kv::com::GuidFromText(*text, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (g_apartment.entries == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  auto path = kv::com::registry::ReadKey("CLSID\\" + kv::com::GuidToText(clsid) + "\\InprocServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  void* module = LoadModule(*path);
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto get_class_object = reinterpret_cast<DllGetClassObjectFunc>(dlsym(module, "DllGetClassObject"));
  if (get_class_object == nullptr) return CO_E_ERRORINDLL;
  return get_class_object(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory serves this one call, so its reference is dropped whether or not creation
  // succeeded.
  factory->Release();
  return hr;
}

}  // extern "C"
