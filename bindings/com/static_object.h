// Objects of the module that live as long as the process (the class object, the type
// library and its type descriptions): reference counts do nothing, and a query answers
// IUnknown and the object's own interface.
#ifndef KORVANECOM_STATIC_OBJECT_H
#define KORVANECOM_STATIC_OBJECT_H

#include "kvcom/interfaces.h"

namespace kv::korvanecom {

template <typename Interface>
class StaticObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != own_) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

 protected:
  explicit StaticObject(const IID& own) : own_(own) {}

 private:
  IID own_;
};

}  // namespace kv::korvanecom

#endif  // KORVANECOM_STATIC_OBJECT_H
