// Texts of the result codes of this layer, for log lines and error reports.
#include "kvcom/api.h"

namespace {

// Maps a result code to a fixed English text by scanning a constant table from the top. The lookup
// changes nothing and allocates nothing, so calls from several threads do not affect each other,
// and the returned pointer must not be freed.
struct ResultText {
  HRESULT code;
  const char* text;
};

// A code should stand here once, since the first match wins and a later duplicate would not be
// reached. Texts may repeat: DISP_E_TYPEMISMATCH and TYPE_E_TYPEMISMATCH both read "Type
// mismatch.", so log the code too where the difference matters.
constexpr ResultText kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed with a false result."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unspecified error."},
    {E_UNEXPECTED, "Catastrophic failure."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation."},
    {CLASS_E_CLASSNOTAVAILABLE, "The class object is not available."},
    {REGDB_E_READREGDB, "Could not read key from registry."},
    {REGDB_E_WRITEREGDB, "Could not write key to registry."},
    {REGDB_E_CLASSNOTREG, "Class not registered."},
    {CO_E_NOTINITIALIZED, "The component layer has not been initialized on this thread."},
    {CO_E_CLASSSTRING, "Invalid class string."},
    {CO_E_DLLNOTFOUND, "The server module could not be loaded."},
    {CO_E_ERRORINDLL, "The server module has no class object entry."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_UNKNOWNLCID, "Unknown language."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {TYPE_E_TYPEMISMATCH, "Type mismatch."},
};

}  // namespace

extern "C" const char* kvcom_hresult_text(HRESULT hr) {
  for (const ResultText& entry : kTexts) {
    // Whole codes are compared, not just success against failure, so S_FALSE passes over the S_OK
    // row and stops at its own.
    if (entry.code == hr) return entry.text;
  }
  // A success code outside the table ends here too, so this text does not show that a call failed.
  return "Unknown error";
}
