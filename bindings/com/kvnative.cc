// The KvNative object: life, interfaces, the method frame, failure reports and the log.
#include "kvnative.h"

#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <ctime>
#include <new>

#include "dispatch.h"
#include "kvbase/cfgdirs.h"
#include "kvcom/api.h"
#include "member_table.h"
#include "typeinfo.h"

namespace kv::korvanecom {
namespace {

std::atomic<long> g_module_references{0};

// The program's own path (never its arguments, which may hold passwords).
std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "(unknown)";
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

void ModuleAddRef() { ++g_module_references; }
void ModuleRelease() { --g_module_references; }
bool ModuleInUse() { return g_module_references.load() != 0; }

// ---- Life ------------------------------------------------------------------------------------

KvNative::KvNative() { ModuleAddRef(); }

HRESULT KvNative::Create(REFIID riid, void** ppv, ConnectionAllocator allocate) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  KvNative* object = new (std::nothrow) KvNative();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->Initialize(allocate);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT KvNative::Initialize(ConnectionAllocator allocate) {
  host_name_ = SysAllocStringLen(nullptr, 0);
  database_name_ = SysAllocStringLen(nullptr, 0);
  if (host_name_ == nullptr || database_name_ == nullptr) return E_OUTOFMEMORY;
  // One log for all objects, opened for appending so that no object empties another's.
  char path[CFG_PATH_SIZE];
  OpenLog(cfg_get_log_filename("kv", path), "a");
  const time_t now = std::time(nullptr);
  Log("\n\n%s\n", std::ctime(&now));
  status_ = allocate(&connection_);
  if (!KV_STS_SUCCESS(status_)) {
    // The object cannot work without a connection: creation fails, the process goes on.
    ReportError(KvError());
    connection_ = 0;
    return E_FAIL;
  }
  return S_OK;
}

KvNative::~KvNative() {
  SysFreeString(host_name_);
  SysFreeString(database_name_);
  if (connection_ != 0) {
    CloseConnection();
    status_ = KvFreeConnection(connection_);
    if (!KV_STS_SUCCESS(status_)) Log("KvFreeConnection Failed:%s\n", KvError());
  }
  CloseLog();
  ModuleRelease();
}

// The owner let go of the object without disconnecting it: what it left open ends as a
// dropped connection ends, its transaction aborted (or its version access ended) and the
// connection closed, so that neither the server's session nor the socket outlives the
// object. A connection that another object or the program made current on the thread is
// current again afterwards.
void KvNative::CloseConnection() {
  const KvConnection current = KvCurrentConnection();
  EnterFrame();
  KvConnectionState state = INITED;
  if (KV_STS_SUCCESS(KvGetConnectionState(&state)) && state != INITED && state != CONNECTED) {
    const bool version_access = state == VERSIONMODE || state == STREAMVERSIONMODE;
    const KvStatus ended = version_access ? KvEndVersionAccess() : KvAbortTransaction();
    if (!KV_STS_SUCCESS(ended)) {
      Log("%s:Error:%x:%s\n", version_access ? "KvEndVersionAccess()" : "KvAbortTransaction()", ended, KvError());
    }
  }
  KvNoCurrentConnection();
  if (state != INITED) {
    const KvStatus closed = KvDisconnectDatabase(connection_);
    if (!KV_STS_SUCCESS(closed)) Log("KvDisconnectDatabase(connection):Error:%x:%s\n", closed, KvError());
  }
  if (current != 0 && current != connection_) KvSetCurrentConnection(current);
}

HRESULT KvNative::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IKvNative) {
    *ppv = static_cast<IKvNative*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *ppv = static_cast<ISupportErrorInfo*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG KvNative::AddRef() { return ++references_; }

ULONG KvNative::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT KvNative::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IKvNative ? S_OK : S_FALSE; }

// ---- IDispatch -------------------------------------------------------------------------------------

HRESULT KvNative::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT KvNative::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  *info = InterfaceTypeInfo();
  return S_OK;
}

HRESULT KvNative::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return GetIdsOfNames(names, count, ids);
}

HRESULT KvNative::Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_error) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return kv::korvanecom::Invoke(this, member, flags, params, result, excep, arg_error);
}

// ---- The method frame --------------------------------------------------------------------------------

void KvNative::EnterFrame() {
  if (KvCurrentConnection() != connection_) KvSetCurrentConnection(connection_);
}

void KvNative::LeaveFrame() {
  if (connection_ != 0 && KvCurrentConnection() == connection_) KvNoCurrentConnection();
}

HRESULT KvNative::EndCall(KvStatus status, KvMember member, int branch) {
  return ClientFailure(status, CallText(member, branch));
}

HRESULT KvNative::ClientFailure(KvStatus status, const char* call_text) {
  status_ = status;
  if (KV_STS_SUCCESS(status)) {
    LeaveFrame();
    return S_OK;
  }
  const std::string text = KvError();
  Log("%s:Error:%x:%s\n", call_text, status, text.c_str());
  ReportError(text.c_str());
  LeaveFrame();
  return E_FAIL;
}

HRESULT KvNative::Fail(const Failure& why) {
  switch (why.kind) {
    case Failure::kOwn:
      return FailOwn(why.text);
    case Failure::kService: {
      const char* text = kvcom_hresult_text(why.hr);
      Log("%s:HRESULT=%x:%s\n", why.text, static_cast<unsigned>(why.hr), text);
      ReportError(text);
      LeaveFrame();
      return E_FAIL;
    }
    case Failure::kClient:
      return ClientFailure(why.status, why.text);
    case Failure::kMemory:
      LeaveFrame();
      return E_OUTOFMEMORY;
    case Failure::kNone:
      break;
  }
  LeaveFrame();
  return S_OK;
}

HRESULT KvNative::FailOwn(const char* text) {
  Log("Custom error:%s\n", text);
  ReportError(text);
  LeaveFrame();
  return E_FAIL;
}

HRESULT KvNative::CheckCount(LONG count, KvMember member) {
  if (count >= 0) return S_OK;
  return EndCall(KvPrintErrorMessage_(STS_KORVANE_INVALNB, count), member);
}

// ---- Reports and log ------------------------------------------------------------------------------------

void KvNative::ReportError(const char* text) {
  BSTR description = nullptr;
  Failure ignored;
  if (FAILED(TextToBstr(text, &description, &ignored))) description = nullptr;
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetDescription(description);
    create->SetGUID(IID_IKvNative);
    create->SetSource(const_cast<LPOLESTR>(u"KvNative"));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  SysFreeString(description);
}

void KvNative::Log(const char* format, ...) {
  if (log_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fflush(log_);
}

void KvNative::OpenLog(const std::string& path, const char* mode) {
  CloseLog();
  log_ = std::fopen(path.c_str(), mode);
}

void KvNative::CloseLog() {
  if (log_ != nullptr) std::fclose(log_);
  log_ = nullptr;
}

HRESULT KvNative::SetLogFile(BSTR fileName) {
  std::string name;
  Failure why;
  if (FAILED(BstrToText(fileName, 256, &name, &why))) return Fail(why);
  if (log_ != nullptr) {
    Log("Switching to logfile:%s\n---------\n", name.empty() ? "(null)" : name.c_str());
    CloseLog();
  }
  if (name.empty()) return S_OK;
  OpenLog(name, "a+");
  if (log_ == nullptr) {
    ReportError("Log file can not be created");
    return E_FAIL;
  }
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  Log("-----------------------------------------------------------\n");
  Log("KorvaneCOM log starting at %d/%d/%d %d:%d:%d (this=%" PRIXPTR ")\n", local.tm_mon + 1, local.tm_mday,
      local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, reinterpret_cast<uintptr_t>(this));
  Log("Invoker:%s\n", ProgramPath().c_str());
  return S_OK;
}

// ---- Properties and the members without a client connection ----------------------------------------------

namespace {

HRESULT CopyBstr(BSTR from, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(from, SysStringLen(from));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT KvNative::get_connection(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = connection_;
  return S_OK;
}

HRESULT KvNative::get_hostName(BSTR* result) { return CopyBstr(host_name_, result); }

HRESULT KvNative::get_databaseName(BSTR* result) { return CopyBstr(database_name_, result); }

HRESULT KvNative::get_status(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(status_);
  return S_OK;
}

HRESULT KvNative::PError(BSTR comment) {
  std::string text;
  Failure why;
  if (FAILED(BstrToText(comment, 1024, &text, &why))) return Fail(why);
  KvPError(text.c_str());
  return S_OK;
}

HRESULT KvNative::Error(BSTR* result) {
  if (result == nullptr) return E_POINTER;
  Failure why;
  HRESULT hr = TextToBstr(KvError(), result, &why);
  return FAILED(hr) ? Fail(why) : S_OK;
}

HRESULT KvNative::GetInvalidObject(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(KvGetInvalidObject());
  return S_OK;
}

HRESULT KvNative::CheckError(LONG status, VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = KvCheckErrorP(static_cast<KvStatus>(status)) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT KvNative::GetConfigurationInfo(LONG type, LONG* result) {
  if (result == nullptr) return E_POINTER;
  // The figures are the connection's: it is made current for the question.
  EnterFrame();
  *result = static_cast<LONG>(KvGetConfigurationInfo(type));
  LeaveFrame();
  return S_OK;
}

HRESULT KvNative::TypeToString(LONG type, BSTR* result) {
  if (result == nullptr) return E_POINTER;
  Failure why;
  HRESULT hr = TextToBstr(KvTypeToString(type), result, &why);
  return FAILED(hr) ? Fail(why) : S_OK;
}

HRESULT KvNative::StringToType(BSTR typeName, LONG* result) {
  if (result == nullptr) return E_POINTER;
  std::string name;
  Failure why;
  if (FAILED(BstrToText(typeName, 256, &name, &why))) return Fail(why);
  *result = KvStringToType(name.c_str());
  return S_OK;
}

HRESULT KvNative::GetMajorVersion(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = 7;
  return S_OK;
}

HRESULT KvNative::GetMinorVersion(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = 0;
  return S_OK;
}

}  // namespace kv::korvanecom
