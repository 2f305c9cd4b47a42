// The type library "Korvane" 1.1 served from the dispatch table: there is no binary type
// library on this platform, so the module itself answers ITypeLib, ITypeInfo and ITypeComp
// for the class KvNative and the dual interface IKvNative.
//
// The library holds two types: index 0 the class, index 1 the dispatch view of IKvNative
// (one FUNCDESC per member, the result as the function's type). The dispatch view's
// implemented type -1 is the interface view, reached only through it: the same members
// as the slots after IDispatch's, each returning an HRESULT with its result as a last
// [out, retval] pointer parameter. Names bind ignoring case: a type's ITypeComp binds its
// members, the library's binds its types (it has no global members), and FindName finds
// types and members by name.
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
// The dispatch view of IKvNative (what IDispatch::GetTypeInfo gives).
ITypeInfo* InterfaceTypeInfo();
ITypeInfo* ClassTypeInfo();

}  // namespace kv::korvanecom

#endif  // KORVANECOM_TYPEINFO_H
