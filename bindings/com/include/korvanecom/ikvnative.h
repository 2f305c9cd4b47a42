// The automation face of the Korvane client: the type library "Korvane" 1.1, the class
// KvNative and its dual interface IKvNative, whose slots come from the member table
// (ikvnative_members.def) in DISPID order after those of IDispatch.
//
// Clients activate the class ("Korvane.KvNative" or CLSID_KvNative) with
// CoCreateInstance and call it through IDispatch or through these slots; an object is
// used on the thread that created it.
#ifndef KORVANECOM_IKVNATIVE_H
#define KORVANECOM_IKVNATIVE_H

#include "kvcom/interfaces.h"

// Fixed identifiers.
inline constexpr GUID LIBID_Korvane = {0x5A1C3E70, 0x2B94, 0x4F6D, {0x9E, 0x21, 0x7C, 0x08, 0xD4, 0xB3, 0x6A, 0x15}};
inline constexpr CLSID CLSID_KvNative = {0xC47E9B02, 0x6D31, 0x4A88, {0xB5, 0xF3, 0x19, 0xE2, 0xA0, 0x7C, 0x64, 0xD9}};
inline constexpr IID IID_IKvNative = {0x3F82D6A1, 0xE049, 0x4B7C, {0x8A, 0x5D, 0x6C, 0x1B, 0x90, 0xF2, 0xE3, 0x47}};

// C++ types of the member table's automation types.
#define KVN_CTYPE_I4 LONG
#define KVN_CTYPE_BSTR BSTR
#define KVN_CTYPE_BOOL VARIANT_BOOL
#define KVN_CTYPE_VARIANT VARIANT

// The slot name of a member: get_Name for a property, Name for a method.
#define KVN_SLOT_PROPGET(name) get_##name
#define KVN_SLOT_METHOD(name) name
#define KVN_SLOT(kind, name) KVN_SLOT_##kind(name)

// Parameters of a row as C++ declarations (the dispatch table, in a source file of its
// own, reads them as descriptions instead).
#define KVP_IN(type, name) KVN_CTYPE_##type name
#define KVP_OPT(type, name) KVN_CTYPE_##type name
#define KVP_DEF(type, name, value) KVN_CTYPE_##type name
#define KVP_INOUT(type, name) KVN_CTYPE_##type* name
#define KVP_RET(type) KVN_CTYPE_##type* result

struct KVCOM_EXPORT IKvNative : IDispatch {
#define KV_MEMBER(dispid, kind, name, params, text, second_text) virtual HRESULT KVN_SLOT(kind, name) params = 0;
#include "korvanecom/ikvnative_members.def"
#undef KV_MEMBER
};

// The members by name, in table order (0 is `connection`).
enum class KvMember : int {
#define KV_MEMBER(dispid, kind, name, ...) name,
#include "korvanecom/ikvnative_members.def"
#undef KV_MEMBER
  kCount
};

#endif  // KORVANECOM_IKVNATIVE_H
