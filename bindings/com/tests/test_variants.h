// What the object's unit tests share: a VARIANT that clears itself, and UTF-8 texts of
// and for BSTRs.
#ifndef KORVANECOM_TESTS_TEST_VARIANTS_H
#define KORVANECOM_TESTS_TEST_VARIANTS_H

#include <string>
#include <string_view>

#include "kvcom/com.h"

namespace kvtest {

struct Var : VARIANT {
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

inline std::string Text(BSTR b) {
  std::string out;
  kv::com::Utf8FromBstr(b, &out);
  return out;
}

// A new BSTR (the caller frees it, or hands it to a VARIANT that does).
inline BSTR Bstr(std::string_view text) {
  BSTR out = nullptr;
  kv::com::BstrFromUtf8(text, &out);
  return out;
}

}  // namespace kvtest

#endif  // KORVANECOM_TESTS_TEST_VARIANTS_H
