// The type library "Korvane" 1.1 served from the dispatch table: there is no binary type
// library on this platform, so the module itself answers ITypeLib and ITypeInfo for the
// class KvNative and the dual interface IKvNative (its dispatch view, one FUNCDESC per
// member).
//
// The objects are process-wide and never freed; their descriptions are built once and
// handed out as they are (the Release calls for them do nothing).
#ifndef KORVANECOM_TYPEINFO_H
#define KORVANECOM_TYPEINFO_H

#include "korvanecom/ikvnative.h"

namespace kv::korvanecom {

inline constexpr LCID kLibraryLcid = 1033;
inline constexpr WORD kLibraryMajor = 1;
inline constexpr WORD kLibraryMinor = 1;
inline constexpr char kLibraryName[] = "Korvane";
inline constexpr char kLibraryHelp[] = "Korvane 1.1 Type Library";
inline constexpr char kClassName[] = "KvNative";
inline constexpr char kClassHelp[] = "KvNative Class";
inline constexpr char kInterfaceName[] = "IKvNative";
inline constexpr char kInterfaceHelp[] = "IKvNative Interface";

ITypeLib* TypeLibrary();
ITypeInfo* InterfaceTypeInfo();
ITypeInfo* ClassTypeInfo();

}  // namespace kv::korvanecom

#endif  // KORVANECOM_TYPEINFO_H
