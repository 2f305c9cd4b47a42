// Error information: one error object class (written through ICreateErrorInfo, read
// through IErrorInfo) and the calling thread's slot that holds the last one set.
#include <atomic>
#include <new>

#include "kvcom/api.h"

namespace {

// Carries error details from the code that fails to the code that reports them, on one thread. A
// caller gets an object from CreateErrorInfo, fills it through ICreateErrorInfo, queries it for
// IErrorInfo and passes that to SetErrorInfo; GetErrorInfo later moves it out of the thread's
// slot. Lifetime rests on the object's reference count, and the object owns its three texts.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  // IUnknown (both bases answer through these).
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Each base brings its own IUnknown; answering with the IErrorInfo one every time gives
    // callers a single pointer to compare for identity.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The result of this decrement is kept because, once it is done, another thread may delete the
    // object.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return CopyOut(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return CopyOut(description_, description); }
  HRESULT GetHelpFile(BSTR* help_file) override { return CopyOut(help_file_, help_file); }
  HRESULT GetHelpContext(DWORD* help_context) override {
    if (help_context == nullptr) return E_INVALIDARG;
    *help_context = help_context_;
    return S_OK;
  }

  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Keep(source, &source_); }
  HRESULT SetDescription(LPOLESTR description) override { return Keep(description, &description_); }
  HRESULT SetHelpFile(LPOLESTR help_file) override { return Keep(help_file, &help_file_); }
  HRESULT SetHelpContext(DWORD help_context) override {
    help_context_ = help_context;
    return S_OK;
  }

 private:
  ~ErrorObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(help_file_);
  }

  static HRESULT Keep(LPOLESTR text, BSTR* slot) {
    // Copying before freeing keeps the old text when memory is short, and also works when text is
    // the stored one. A null text clears the slot.
    BSTR copy = SysAllocString(text);
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    SysFreeString(*slot);
    *slot = copy;
    return S_OK;
  }
  static HRESULT CopyOut(BSTR text, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    // A text that was not set comes back as null with S_OK; only a failed copy is an error.
    return text != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  // Starts at 1 for the creator, which is why CreateErrorInfo calls no AddRef.
  std::atomic<ULONG> references_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR help_file_ = nullptr;
  DWORD help_context_ = 0;
};

// The calling thread's error information; released when the thread ends.
struct ThreadSlot {
  IErrorInfo* info = nullptr;
  ~ThreadSlot() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadSlot g_slot;

}  // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) ErrorObject();
  *out = made;
  return made != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Taken before the old reference is released: setting the object already in the slot goes from 1
  // to 2 and back to 1, where the reverse order would delete it.
  if (info != nullptr) info->AddRef();
  IErrorInfo* old = g_slot.info;
  g_slot.info = info;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info) {
  if (reserved != 0 || info == nullptr) return E_INVALIDARG;
  *info = g_slot.info;
  // The slot's reference passes to the caller, so there is no AddRef; a second call in a row gives
  // S_FALSE.
  g_slot.info = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}

}  // extern "C"
