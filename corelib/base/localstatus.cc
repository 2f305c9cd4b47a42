// Client statuses of the local results of the numeric and time routines.
#include "kvbase/localstatus.h"

#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"

// Turns the result codes of the numeric and time routines into client statuses through one switch
// per family, with no state kept between calls. The two families differ on a code that has no
// case: the numeric one yields a general error.
KvStatus KvNumericStatus(int local) {
  switch (local) {
    case KVS_NUM_OK:
      return STS_KORVANE_SUCCESS;
    case KVS_NUM_OVERFLOW:
      return STS_KORVANE_NUMERICOVERFLOW;
    case KVS_NUM_INVALID:
      return STS_KORVANE_INVALNUMFORMAT;
    case KVS_NUM_NULLARG:
      return STS_KORVANE_NULLPOINTER;
    case KVS_NUM_DIVZERO:
      return STS_KORVANE_DIVISION_BY_ZERO;
    case KVS_NUM_NOSPACE:
      return STS_KORVANE_NOTENOUGHSPACE;
    default:
      return STS_KORVANE_ERROR;
  }
}

KvStatus KvTimeStatus(int local) {
  switch (local) {
    case KVS_TIME_BADINTERVAL:
      return STS_KORVANE_INVALID_TIMEINTERVAL;
    case KVS_TIME_BADTIME:
      return STS_KORVANE_INVALID_TIMESTAMP;
    case KVS_TIME_NOSPACE:
      return STS_KORVANE_NOTENOUGHSPACE;
    case KVS_TIME_DIVZERO:
      return STS_KORVANE_DIVISION_BY_ZERO;
    case KVS_TIME_NULLARG:
      return STS_KORVANE_NULLPOINTER;
    // Every value without a case above counts as success, so a new time failure needs its own
    // case.
    default:
      return STS_KORVANE_SUCCESS;
  }
}
