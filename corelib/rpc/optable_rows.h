// Expansion of the argument codes of optable.def into argument specifications
// and into the notation of the table.
#ifndef KVRPC_OPTABLE_ROWS_H
#define KVRPC_OPTABLE_ROWS_H

#include "kvrpc/optable.h"

// Maps each argument code of the operation table to two things: an ArgSpec initializer and a piece
// of notation text. The includer applies KV_ARGSPEC or KV_NOTATION to every code of an argument
// list, and token pasting picks the matching KV_SPEC_ or KV_NOTE_ macro. A code therefore needs an
// entry in both families, and the two must agree on sizes and parameter references, since nothing
// here compares them.
#define KV_IS_EXP true
#define KV_IS_HID false
#define KV_PP_DOT() " · "

// Takes the bare enumerator names for code, rule and conv and qualifies them itself; the other
// values go in as written, in the field order of ArgSpec.
#define KV_SPEC_(code, dir, mech, elem, rule, size, arg, aux, conv)                          \
  ArgSpec {                                                                                  \
    ArgCode::code, dir, mech, elem, SizeRule::rule, size, arg, aux, Conversion::conv         \
  }
// Pasting works on the first token only, so a code with parameters keeps its list: IN(24) becomes
// KV_SPEC_IN(24), which then expands to a fixed size of 24. The position n is not used.
#define KV_ARGSPEC(n, tok) KV_SPEC_##tok
#define KV_SPEC_V KV_SPEC_(kV, RPC_ARG_IN, RPC_MECH_VALUE, 0, kValue, 4, 0, 0, kNone)
#define KV_SPEC_I4 KV_SPEC_(kI4, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 4, 0, 0, kInt32)
#define KV_SPEC_O4 KV_SPEC_(kO4, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 4, 0, 0, kInt32)
#define KV_SPEC_IO4 KV_SPEC_(kIO4, RPC_ARG_INOUT, RPC_MECH_REF, 0, kFixed, 4, 0, 0, kInt32)
// Same size and mechanism as I4 but without a conversion, so the choice between I4 and I4r decides
// whether the integer is treated as one for byte order.
#define KV_SPEC_I4r KV_SPEC_(kI4r, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 4, 0, 0, kNone)
#define KV_SPEC_O4r KV_SPEC_(kO4r, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 4, 0, 0, kNone)
#define KV_SPEC_IN(n) KV_SPEC_(kIN, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, n, 0, 0, kNone)
// With kTimesArg the size field is a unit and arg names the parameter that multiplies it; a unit
// of 1 makes that parameter a byte count.
#define KV_SPEC_IK(k) KV_SPEC_(kIK, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 1, k, 0, kNone)
#define KV_SPEC_ON(n) KV_SPEC_(kON, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, n, 0, 0, kNone)
#define KV_SPEC_OK(k) KV_SPEC_(kOK, RPC_ARG_OUT, RPC_MECH_REF, 0, kTimesArg, 1, k, 0, kNone)
#define KV_SPEC_OTXT(n) KV_SPEC_(kOTXT, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, n, 0, 0, kText)
#define KV_SPEC_OTXTK(k) KV_SPEC_(kOTXTK, RPC_ARG_OUT, RPC_MECH_REF, 0, kTimesArg, 1, k, 0, kText)
#define KV_SPEC_IPATH KV_SPEC_(kIPATH, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 256, 0, 0, kPath)
#define KV_SPEC_ICONN KV_SPEC_(kICONN, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 144, 0, 0, kConnRecords)
// The unit is one 144-byte record, the size ICONN fixes for its single one, so a count of 3 stands
// for 432 bytes.
#define KV_SPEC_OCONN(k) \
  KV_SPEC_(kOCONN, RPC_ARG_OUT, RPC_MECH_REF, 0, kTimesArg, 144, k, 0, kConnRecords)
#define KV_SPEC_I4X(k) KV_SPEC_(kI4X, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 4, k, 0, kInt32Array)
#define KV_SPEC_O4X(k) KV_SPEC_(kO4X, RPC_ARG_OUT, RPC_MECH_REF, 0, kTimesArg, 4, k, 0, kInt32Array)
#define KV_SPEC_IO4X(k) \
  KV_SPEC_(kIO4X, RPC_ARG_INOUT, RPC_MECH_REF, 0, kTimesArg, 4, k, 0, kInt32Array)
#define KV_SPEC_I8X(k) KV_SPEC_(kI8X, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 8, k, 0, kLockEntries)
#define KV_SPEC_I24X(k) KV_SPEC_(kI24X, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 24, k, 0, kRecords24)
#define KV_SPEC_I8q KV_SPEC_(kI8q, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 8, 0, 0, kUInt64)
#define KV_SPEC_O8q KV_SPEC_(kO8q, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 8, 0, 0, kUInt64)
#define KV_SPEC_O8w KV_SPEC_(kO8w, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 8, 0, 0, kWordPair)
// In the counted codes the element size appears twice, as elem and as the unit of kTimesCount, and
// both must change together.
#define KV_SPEC_C1 KV_SPEC_(kC1, RPC_ARG_OUT, RPC_MECH_COUNTED, 1, kTimesCount, 1, 0, 0, kNone)
#define KV_SPEC_C4 KV_SPEC_(kC4, RPC_ARG_OUT, RPC_MECH_COUNTED, 4, kTimesCount, 4, 0, 0, kInt32Array)
#define KV_SPEC_IC4 \
  KV_SPEC_(kIC4, RPC_ARG_INOUT, RPC_MECH_COUNTED, 4, kTimesCount, 4, 0, 0, kInt32Array)
#define KV_SPEC_Idsc KV_SPEC_(kIdsc, RPC_ARG_IN, RPC_MECH_REF, 0, kFixed, 38, 0, 0, kKeyDsc)
#define KV_SPEC_Odsc KV_SPEC_(kOdsc, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 38, 0, 0, kKeyDsc)
// The size is 0 because kEntryLength takes the place of a constant; no length can be read from
// this row alone.
#define KV_SPEC_Ikey KV_SPEC_(kIkey, RPC_ARG_IN, RPC_MECH_REF, 0, kEntryLength, 0, 0, 0, kIndexKey)
#define KV_SPEC_Oentry \
  KV_SPEC_(kOentry, RPC_ARG_OUT, RPC_MECH_REF, 0, kFixed, 294, 0, 0, kIndexEntries)
// The only code that fills aux: k scales the 294-byte entry and r goes along as a second parameter
// reference. The notation shows k alone.
#define KV_SPEC_OENTRYN(k, r) \
  KV_SPEC_(kOENTRYN, RPC_ARG_OUT, RPC_MECH_REF, 0, kTimesArg, 294, k, r, kIndexEntries)
// Sized like IK, by a byte count in parameter k; only the code and the conversion set KK, IKENT
// and IK apart.
#define KV_SPEC_KK(k) KV_SPEC_(kKK, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 1, k, 0, kBareKey)
#define KV_SPEC_IKENT(k) \
  KV_SPEC_(kIKENT, RPC_ARG_IN, RPC_MECH_REF, 0, kTimesArg, 1, k, 0, kKeyEntries)

// Each note is a string literal, so the compiler joins the notes and the separators between them
// into one string: V followed by I4 gives "V · I4".
#define KV_NOTATION(n, tok) KV_NOTE_##tok
#define KV_NOTE_V "V"
#define KV_NOTE_I4 "I4"
#define KV_NOTE_O4 "O4"
#define KV_NOTE_IO4 "IO4"
#define KV_NOTE_I4r "I4r"
#define KV_NOTE_O4r "O4r"
#define KV_NOTE_IN(n) "I[" #n "]"
#define KV_NOTE_IK(k) "I[#" #k "]"
#define KV_NOTE_ON(n) "O[" #n "]"
#define KV_NOTE_OK(k) "O[#" #k "]"
// Reads the same as ON, so the notation does not tell text from raw bytes; the ArgSpec does.
#define KV_NOTE_OTXT(n) "O[" #n "]"
#define KV_NOTE_OTXTK(k) "O[#" #k "]"
#define KV_NOTE_IPATH "I[256]"
#define KV_NOTE_ICONN "I[144]"
#define KV_NOTE_OCONN(k) "O[144 × #" #k "]"
#define KV_NOTE_I4X(k) "I4x#" #k
#define KV_NOTE_O4X(k) "O4x#" #k
#define KV_NOTE_IO4X(k) "IO4x#" #k
#define KV_NOTE_I8X(k) "I8x#" #k
#define KV_NOTE_I24X(k) "I24x#" #k
#define KV_NOTE_I8q "I8q"
#define KV_NOTE_O8q "O8q"
#define KV_NOTE_O8w "O8w"
#define KV_NOTE_C1 "C1"
#define KV_NOTE_C4 "C4"
#define KV_NOTE_IC4 "IC4"
#define KV_NOTE_Idsc "Idsc"
#define KV_NOTE_Odsc "Odsc"
#define KV_NOTE_Ikey "Ikey"
#define KV_NOTE_Oentry "Oentry"
#define KV_NOTE_OENTRYN(k, r) "Oentry (×#" #k ")"
#define KV_NOTE_KK(k) "K[#" #k "]"
#define KV_NOTE_IKENT(k) "I[#" #k "]"

#endif
