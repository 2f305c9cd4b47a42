// A small automation client for tests and benchmarks: calls members of an IDispatch by
// name with C++ arguments, as a script would.
//
//   kvtest::Dispatcher d(object);
//   kvtest::Answer a = d.Call("GetClass", "Item");   // a.hr, a.value, a.description
#ifndef KORVANECOM_TESTS_DISPATCH_CLIENT_H
#define KORVANECOM_TESTS_DISPATCH_CLIENT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kvcom/com.h"

namespace kvtest {

// A VARIANT that owns what it holds.
class Value {
 public:
  Value() { VariantInit(&v_); }
  Value(int32_t i) : Value() { v_.vt = VT_I4, v_.lVal = i; }  // NOLINT: implicit, for argument lists
  Value(double d) : Value() { v_.vt = VT_R8, v_.dblVal = d; }  // NOLINT
  Value(const char* text) : Value() {  // NOLINT
    v_.vt = VT_BSTR;
    kv::com::BstrFromUtf8(text, &v_.bstrVal);
  }
  Value(const std::string& text) : Value() {  // NOLINT: the whole text, a U+0000 in it too
    v_.vt = VT_BSTR;
    kv::com::BstrFromUtf8(text, &v_.bstrVal);
  }
  // Takes over what v holds.
  static Value Adopt(VARIANT v) {
    Value out;
    out.v_ = v;
    return out;
  }
  static Value Date(DATE d) {
    Value out;
    out.v_.vt = VT_DATE, out.v_.date = d;
    return out;
  }
  // VT_NULL; a Value made without a value is VT_EMPTY.
  static Value Null() {
    Value out;
    out.v_.vt = VT_NULL;
    return out;
  }
  static Value Bool(bool b) {
    Value out;
    out.v_.vt = VT_BOOL, out.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return out;
  }
  // A one-dimensional array of VARIANTs (what script clients pass), lower bound 0.
  static Value Array(std::vector<Value> items) {
    Value out;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    VARIANT* data = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < items.size(); ++i) VariantCopy(&data[i], items[i].get());
    SafeArrayUnaccessData(sa);
    out.v_.vt = VT_ARRAY | VT_VARIANT;
    out.v_.parray = sa;
    return out;
  }
  Value(Value&& other) noexcept : Value() { std::swap(v_, other.v_); }
  Value& operator=(Value&& other) noexcept {
    std::swap(v_, other.v_);
    return *this;
  }
  Value(const Value& other) : Value() { VariantCopy(&v_, &other.v_); }
  ~Value() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARTYPE vt() const { return v_.vt; }
  int32_t Int() const {
    VARIANT x;
    VariantInit(&x);
    return VariantChangeType(&x, &v_, 0, VT_I4) == S_OK ? x.lVal : -999999;
  }
  std::string Text() const {
    VARIANT x;
    VariantInit(&x);
    if (VariantChangeType(&x, &v_, 0, VT_BSTR) != S_OK) return "<no text>";
    std::string out;
    kv::com::Utf8FromBstr(x.bstrVal, &out);
    VariantClear(&x);
    return out;
  }
  // The elements of an array value.
  std::vector<Value> Elements() const {
    std::vector<Value> out;
    if (!(v_.vt & VT_ARRAY) || v_.parray == nullptr) return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v_.parray, 1, &lower);
    SafeArrayGetUBound(v_.parray, 1, &upper);
    const auto* data = static_cast<const VARIANT*>(v_.parray->pvData);
    for (LONG i = 0; i <= upper - lower; ++i) {
      Value item;
      VariantCopy(item.get(), &data[i]);
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  VARIANT v_;
};

struct Answer {
  HRESULT hr = E_UNEXPECTED;
  Value value;
  SCODE scode = 0;           // of an exception
  std::string description;   // of an exception
};

class Dispatcher {
 public:
  explicit Dispatcher(IDispatch* object) : object_(object) {}

  DISPID IdOf(const std::string& name) {
    auto found = ids_.find(name);
    if (found != ids_.end()) return found->second;
    std::u16string wide;
    kv::com::Utf8ToUtf16(name, &wide);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    object_->GetIDsOfNames(IID_NULL, names, 1, 1033, &id);
    ids_[name] = id;
    return id;
  }

  // Calls a member (method, or property with flags DISPATCH_PROPERTYGET) with arguments
  // given first to last.
  template <typename... Args>
  Answer Call(const std::string& name, Args&&... args) {
    std::vector<Value> list;
    (list.emplace_back(std::forward<Args>(args)), ...);
    return CallWith(name, std::move(list), DISPATCH_METHOD);
  }
  Answer Get(const std::string& property) { return CallWith(property, {}, DISPATCH_PROPERTYGET); }

  Answer CallWith(const std::string& name, std::vector<Value> args, WORD flags) {
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Answer answer;
    EXCEPINFO excep{};
    VARIANT result;
    VariantInit(&result);
    answer.hr = object_->Invoke(IdOf(name), IID_NULL, 1033, flags, &params, &result, &excep, nullptr);
    answer.value = Value::Adopt(result);
    if (answer.hr == DISP_E_EXCEPTION) {
      answer.scode = excep.scode;
      kv::com::Utf8FromBstr(excep.bstrDescription, &answer.description);
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
    return answer;
  }

 private:
  IDispatch* object_;
  std::map<std::string, DISPID> ids_;
};

}  // namespace kvtest

#endif  // KORVANECOM_TESTS_DISPATCH_CLIENT_H
