// Functions of the component layer (libkvcom.so): texts, automation values, safe arrays,
// times, per-thread error information, result texts and activation. Unless a comment
// says otherwise a function may be called from any thread; per-thread state (error
// information, the apartment flag) is the calling thread's own.
#ifndef KVCOM_API_H
#define KVCOM_API_H

#include "kvcom/interfaces.h"
#include "kvcom/types.h"

extern "C" {

// ---- BSTR -------------------------------------------------------------------------------
// A new BSTR holding the units of text up to its zero unit; null for a null text or
// when memory is short. The caller frees it with SysFreeString.
KVCOM_EXPORT BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of length units copied from text (zeros when text is null); null when
// memory is short or the length does not fit the 32-bit byte count.
KVCOM_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR; null is allowed.
KVCOM_EXPORT void SysFreeString(BSTR text);
// Units (and bytes) of the text, from its prefix; 0 for null.
KVCOM_EXPORT UINT SysStringLen(BSTR text);
KVCOM_EXPORT UINT SysStringByteLen(BSTR text);

// ---- VARIANT -----------------------------------------------------------------------------
KVCOM_EXPORT void VariantInit(VARIANTARG* v);
// Releases what v owns (BSTR, array, interface) and leaves it VT_EMPTY. Fails, leaving v
// as it was, with DISP_E_ARRAYISLOCKED for a locked array or DISP_E_BADVARTYPE for a type
// this layer does not know.
KVCOM_EXPORT HRESULT VariantClear(VARIANTARG* v);
// dest = a deep copy of src (dest is cleared first; src == dest does nothing).
KVCOM_EXPORT HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Converts src to type vt into dest; dest may be src. A VT_BYREF source is read through
// its reference. Sources: VT_EMPTY, VT_NULL (only to VT_NULL), VT_UI1, VT_I2, VT_I4,
// VT_I8, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_BSTR (a number, "True"/"False" or a date
// "YYYY-MM-DD[ hh:mm[:ss[.fff]]]"), VT_DECIMAL; targets: the same but VT_DECIMAL, and
// VT_VARIANT (a copy). DISP_E_TYPEMISMATCH for text that does not read as the target or
// a pair this layer does not convert; DISP_E_OVERFLOW for a value out of the target's
// range. Numbers are rounded to integers half to even. flags are not used.
KVCOM_EXPORT HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);

// ---- SAFEARRAY -----------------------------------------------------------------------------
// Arrays of VT_UI1, VT_I2, VT_I4, VT_I8, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_ERROR,
// VT_BSTR, VT_DECIMAL and VT_VARIANT elements (BSTR and VARIANT elements are owned by
// the array), with zeroed data. Null for another type, no dimension, or a size that
// does not fit memory. bounds lists the dimensions first to last.
KVCOM_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
KVCOM_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
// Frees the array and its elements; DISP_E_ARRAYISLOCKED while it is locked.
KVCOM_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);
// A deep copy (elements copied, locks not).
KVCOM_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
KVCOM_EXPORT HRESULT SafeArrayLock(SAFEARRAY* array);
// E_UNEXPECTED when the array is not locked.
KVCOM_EXPORT HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and gives its data.
KVCOM_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
KVCOM_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
KVCOM_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array);
KVCOM_EXPORT UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Bounds of dimension dim, counted from 1; DISP_E_BADINDEX for any other dim.
KVCOM_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
KVCOM_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
KVCOM_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);

// ---- Times ------------------------------------------------------------------------------------
// A DATE counts days from 1899-12-30 00:00; the fraction is the time of day, taken as a
// positive part also for dates before that day (-1.25 is 1899-12-29 06:00). Both
// directions accept only the years 100 to 9999 and real dates and times; the
// milliseconds are rounded to the nearest. They return 1 on success, 0 on refusal.
KVCOM_EXPORT INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
KVCOM_EXPORT INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

// ---- Error information ----------------------------------------------------------------------
// A new, empty error object (*out holds one reference).
KVCOM_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Makes info (which may be null) the calling thread's error information; the thread
// takes its own reference and releases the one it held. reserved must be 0.
KVCOM_EXPORT HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands the thread's error information to the caller and clears the thread's slot;
// S_FALSE with *info null when there is none.
KVCOM_EXPORT HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

// A text for a result code (in place of the system's message table): a static text for
// the codes of this layer, "Unknown error" for others. Never null.
KVCOM_EXPORT const char* kvcom_hresult_text(HRESULT hr);

// ---- Identifiers ---------------------------------------------------------------------------------
// Formats "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 units with the zero) into text;
// the units written, 0 when max is too small.
KVCOM_EXPORT INT StringFromGUID2(REFGUID guid, LPOLESTR text, INT max);
// Parses that form (hexadecimal digits in either case); CO_E_CLASSSTRING otherwise.
KVCOM_EXPORT HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

// ---- Activation -------------------------------------------------------------------------------
// Enters the calling thread into an apartment: S_OK the first time, S_FALSE when the
// thread is already in one of the same kind, RPC_E_CHANGED_MODE for the other kind.
// Each success is matched by a CoUninitialize.
KVCOM_EXPORT HRESULT CoInitializeEx(void* reserved, DWORD coinit);
KVCOM_EXPORT HRESULT CoInitialize(void* reserved);
KVCOM_EXPORT void CoUninitialize();
// The class identifier registered for a program identifier (HKCR\<progid>\CLSID);
// CO_E_CLASSSTRING when none is.
KVCOM_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
// The class object of a registered in-process class: the module named by
// HKCR\CLSID\{clsid}\InprocServer32 is loaded (and stays loaded) and asked through its
// DllGetClassObject. CO_E_NOTINITIALIZED outside an apartment, REGDB_E_CLASSNOTREG for a
// class without that key, CO_E_DLLNOTFOUND when the module does not load,
// CO_E_ERRORINDLL when it has no DllGetClassObject.
KVCOM_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID riid, void** ppv);
// Creates an object of the class through its class object.
KVCOM_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

}  // extern "C"

// The four entries an in-process server module exports.
typedef HRESULT (*DllGetClassObjectFunc)(REFCLSID clsid, REFIID riid, void** ppv);
typedef HRESULT (*DllCanUnloadNowFunc)();
typedef HRESULT (*DllRegisterServerFunc)();
typedef HRESULT (*DllUnregisterServerFunc)();

#endif  // KVCOM_API_H
