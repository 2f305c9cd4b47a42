// The registration entries of the module in HKEY_CLASSES_ROOT: the program identifiers
// "Korvane.KvNative.1" and "Korvane.KvNative", the class key with its in-process server
// (the module's full path, threading model "Apartment"), the interface key and the type
// library key.
#ifndef KORVANECOM_REGISTRATION_H
#define KORVANECOM_REGISTRATION_H

#include <string>

#include "kvcom/types.h"

namespace kv::korvanecom {

// Writes every entry; the class key is removed first and written whole. S_OK or the
// registry's failure (the entries written before it stay).
HRESULT RegisterModule(const std::string& module_path);
// Removes every entry but the CLSID key itself. S_OK or the registry's failure.
HRESULT UnregisterModule();

}  // namespace kv::korvanecom

#endif  // KORVANECOM_REGISTRATION_H
