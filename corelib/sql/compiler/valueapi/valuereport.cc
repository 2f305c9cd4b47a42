// Messages of SQL value failures on the client.
#include "kvsqlvalueapi/valuereport.h"

#include "kvobjects/errstate.h"

KvStatus sqlReportValueFault(const SqlValueFault& fault) {
  if (KV_STS_SUCCESS(fault.code)) return fault.code;
  if (fault.kind != nullptr) return KvSetErrorArgs(fault.code, 2, fault.argument.c_str(), fault.kind);
  return KvSetError(fault.code);
}
