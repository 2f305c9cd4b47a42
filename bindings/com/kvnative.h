// The automation object KvNative: one client connection (by connection number) and one
// log per object, the frame every method runs its client calls in, and the reporting of
// failures as a result code, error information and a log line.
//
// Threading: an object is used on the thread that created it (apartment model); the
// connection is current on that thread only while a method runs.
#ifndef KORVANECOM_KVNATIVE_H
#define KORVANECOM_KVNATIVE_H

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "conversions.h"
#include "korvane.h"
#include "korvanecom/ikvnative.h"

namespace kv::korvanecom {

// Live objects and server locks of the module, for DllCanUnloadNow.
void ModuleAddRef();
void ModuleRelease();
bool ModuleInUse();

// Allocates a connection number; KvAllocateConnection unless a test replaces it.
using ConnectionAllocator = KvStatus (*)(KvConnection* out);

class KvNative final : public IKvNative, public ISupportErrorInfo {
 public:
  // Makes an object and asks it for riid. A failed connection allocation fails the
  // creation with E_FAIL (the client's text as error information); E_OUTOFMEMORY.
  static HRESULT Create(REFIID riid, void** ppv, ConnectionAllocator allocate = KvAllocateConnection);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_error) override;
  // ISupportErrorInfo: S_OK for IKvNative, S_FALSE for any other interface.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // IKvNative: one slot per member row.
#define KV_MEMBER(dispid, kind, name, params, text, second_text) HRESULT KVN_SLOT(kind, name) params override;
#include "korvanecom/ikvnative_members.def"
#undef KV_MEMBER

 private:
  KvNative();
  ~KvNative();
  HRESULT Initialize(ConnectionAllocator allocate);
  // Ends what a connected object leaves open and disconnects it, before it is freed.
  void CloseConnection();

  // ---- The method frame ----
  // Makes the object's connection the thread's current one.
  void EnterFrame();
  // Drops the thread's current connection when it is the object's.
  void LeaveFrame();
  // Ends a client call: keeps its status; on success leaves the frame (S_OK), on failure
  // logs the call text, reports the client's error text and leaves it (E_FAIL).
  HRESULT EndCall(KvStatus status, KvMember member, int branch = 0);
  // The same for a call that takes no connection handling: status kept, failure reported.
  HRESULT ClientFailure(KvStatus status, const char* call_text);
  // Logs and reports a conversion's failure and leaves the frame; its result.
  HRESULT Fail(const Failure& why);
  // The object's own failure text ("Custom error:").
  HRESULT FailOwn(const char* text);

  // ---- Reports and log ----
  void ReportError(const char* text);
  // Writes a formatted line to the log (when open) and flushes it.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void OpenLog(const std::string& path, const char* mode);
  void CloseLog();

  // ---- Shared method bodies ----
  // A name looked up by a client call; 0 and S_OK for the member's "no such" statuses.
  template <typename Lookup>
  HRESULT LookUpName(KvMember member, BSTR name, LONG* result, Lookup lookup, KvStatus no_such,
                     KvStatus also_no_such = 0);
  // An identifier list of an M-form call, returned as an array; the client's memory freed.
  template <typename Call>
  HRESULT OidListCall(KvMember member, VARIANT* result, Call call);
  // A client call without result, in the frame.
  template <typename Call>
  HRESULT FramedCall(KvMember member, Call call);
  // A client call in the frame with one out value of type T, converted into *result.
  template <typename T, typename Out, typename Call, typename Convert>
  HRESULT OutCall(KvMember member, Out* result, Call call, Convert convert);
  // A client call in the frame whose one out value (of type T) is the 32-bit result.
  template <typename T, typename Call>
  HRESULT ResultCall(KvMember member, LONG* result, Call call);
  // A flag result: VARIANT_TRUE when the client's flag is exactly 1.
  template <typename Call>
  HRESULT FlagCall(KvMember member, VARIANT_BOOL* result, Call call);
  // A list argument of identifiers (or other elements) for a client call.
  HRESULT ListArgument(KvType element, const VARIANT& list, ListValue* out);
  // A client call on a list of identifiers given as an array argument.
  HRESULT OidArrayCall(KvMember member, const VARIANT& list, KvStatus (*call)(KvSize, KvOid*));
  // Refuses a negative count with the client's INVALNB.
  HRESULT CheckCount(LONG count, KvMember member);
  // A stream's next identifier; 0 and S_OK at the stream's end.
  template <typename Next>
  HRESULT NextCall(KvMember member, LONG* result, Next next);
  // Reads up to count identifiers of a stream (fewer at its end, none after it).
  HRESULT ReadStream(KvMember member, LONG stream, LONG count, std::vector<KvOid>* oids);
  // Empties a relationship; having no successors already is not a failure here.
  KvStatus RemoveAll(LONG obj, LONG relationship);

  std::atomic<ULONG> references_{1};
  KvConnection connection_ = 0;
  BSTR host_name_ = nullptr;
  BSTR database_name_ = nullptr;
  FILE* log_ = nullptr;
  KvStatus status_ = 0;
};

}  // namespace kv::korvanecom

#endif  // KORVANECOM_KVNATIVE_H
