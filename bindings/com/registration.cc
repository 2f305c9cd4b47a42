// Registration entries of KvNative, its program identifiers, interface and type library.
#include "registration.h"

#include "korvanecom/ikvnative.h"
#include "kvcom/registry.h"
#include "kvcom/text.h"
#include "typeinfo.h"

namespace kv::korvanecom {
namespace {

namespace registry = kv::com::registry;

// Both identifiers get a CLSID entry for the same class, so a client may activate by either; the
// versioned one is also what CurVer and the class key's ProgID entry hold.
constexpr char kProgId[] = "Korvane.KvNative.1";
constexpr char kIndependentProgId[] = "Korvane.KvNative";
constexpr char kLibraryVersion[] = "1.1";

std::string ClassKey() { return "CLSID\\" + kv::com::GuidToText(CLSID_KvNative); }
std::string LibraryKey() { return "TypeLib\\" + kv::com::GuidToText(LIBID_Korvane); }
std::string InterfaceKey() { return "Interface\\" + kv::com::GuidToText(IID_IKvNative); }

// Cuts at the last slash but keeps the root's own: "/opt/kv/m.so" gives "/opt/kv", "/m.so" gives
// "/" instead of an empty text, and a bare file name gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// One entry to write: a key's default value, or a named value of a key.
struct Entry {
  std::string key;
  std::string name;  // empty: the default value
  std::string value;
};

}  // namespace

HRESULT RegisterModule(const std::string& module_path) {
  const std::string clsid = kv::com::GuidToText(CLSID_KvNative);
  const std::string libid = kv::com::GuidToText(LIBID_Korvane);
  const std::string cls = ClassKey();
  // The version is a level below the library's key. UnregisterModule deletes LibraryKey() without
  // it, so whatever versions are registered under this library go together.
  const std::string lib = LibraryKey() + "\\" + kLibraryVersion;
  const std::string itf = InterfaceKey();
  // The class key is written whole, without what an earlier registration left in it.
  HRESULT hr = registry::DeleteTree(cls);
  // A first registration gets past this point only because deleting a key that does not exist
  // counts as success.
  if (FAILED(hr)) return hr;
  hr = registry::EnsureKey("CLSID");
  if (FAILED(hr)) return hr;
  const Entry entries[] = {
      {kProgId, "", kClassHelp},
      {std::string(kProgId) + "\\CLSID", "", clsid},
      {kIndependentProgId, "", kClassHelp},
      {std::string(kIndependentProgId) + "\\CLSID", "", clsid},
      {std::string(kIndependentProgId) + "\\CurVer", "", kProgId},
      {cls, "", kClassHelp},
      {cls + "\\ProgID", "", kProgId},
      {cls + "\\VersionIndependentProgID", "", kIndependentProgId},
      {cls + "\\Programmable", "", ""},
      {cls + "\\InprocServer32", "", module_path},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\TypeLib", "", libid},
      // The type library is the module itself.
      {lib, "", kLibraryHelp},
      {lib + "\\0\\win64", "", module_path},
      {lib + "\\FLAGS", "", "0"},
      {lib + "\\HELPDIR", "", DirectoryOf(module_path)},
      {itf, "", kInterfaceName},
      {itf + "\\TypeLib", "", libid},
      {itf + "\\TypeLib", "Version", kLibraryVersion},
  };
  // Written in table order up to the first failure, so a parent key with its help text comes
  // before the entries below it.
  for (const Entry& e : entries) {
    hr = e.name.empty() ? registry::SetKey(e.key, e.value) : registry::SetNamedValue(e.key, e.name, e.value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT UnregisterModule() {
  for (const std::string& key : {std::string(kProgId), std::string(kIndependentProgId), ClassKey(), LibraryKey(),
                                 InterfaceKey()}) {
    // A failure ends the loop, and the keys later in the list stay registered; running it again
    // starts from the first key.
    HRESULT hr = registry::DeleteTree(key);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kv::korvanecom
