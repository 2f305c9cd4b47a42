// Messages of SQL value failures on the client: the one place where a value
// operation's failure is formatted into the calling thread's error record.
#ifndef KVSQLVALUEAPI_VALUEREPORT_H
#define KVSQLVALUEAPI_VALUEREPORT_H

#include "kvbase/status.h"
#include "kvsqlvalue/sqlvalue.h"

// Formats fault.code's message (INVALID_CAST with its text and kind, any other code
// without arguments) into the thread's error record and returns fault.code. SUCCESS
// formats nothing.
KvStatus sqlReportValueFault(const SqlValueFault& fault);

#endif
