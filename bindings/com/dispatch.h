// IDispatch of IKvNative driven by the dispatch table: names to DISPIDs, and Invoke,
// which lays the arguments out for the member's slot, fills in what was left out,
// converts arguments to the member's types and turns a failure with error information
// into DISP_E_EXCEPTION with an EXCEPINFO.
#ifndef KORVANECOM_DISPATCH_H
#define KORVANECOM_DISPATCH_H

#include "korvanecom/ikvnative.h"

namespace kv::korvanecom {

// names[0] is a member name, the others names of its parameters; ids gets their
// DISPIDs (a parameter's is its position). Names compare ignoring ASCII case.
// DISP_E_UNKNOWNNAME, with DISPID_UNKNOWN in the place of each name not found.
HRESULT GetIdsOfNames(LPOLESTR* names, UINT count, DISPID* ids);

// Invokes the member on self. Arguments arrive last first in params->rgvarg; named
// arguments are refused (DISP_E_NONAMEDARGS). DISP_E_MEMBERNOTFOUND for an unknown
// DISPID or a call kind the member does not have, DISP_E_BADPARAMCOUNT for too many or
// too few arguments, DISP_E_PARAMNOTOPTIONAL for a required one given as missing, and
// the conversion's failure (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) for an argument that
// does not convert, with *arg_error its position in rgvarg. When the member fails,
// DISP_E_EXCEPTION: excep (when given) gets the member's result as scode and the source
// and description of the thread's error information, which it takes.
HRESULT Invoke(IKvNative* self, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
               UINT* arg_error);

}  // namespace kv::korvanecom

#endif  // KORVANECOM_DISPATCH_H
