// The plan request and its reply as they travel between the client library and the
// data server: the opcodes of plan nodes and the fixed positions of the request frame,
// the node header and the reply. Shared by the client and the development server, which
// parses nodes with its own code; no client code here. Value images are sqlwire.h's.
//
// Every 32-bit word of a request is in the server's byte order; list offsets and the
// offsets inside nodes count from byte 40 of the request (the plan area).
#ifndef KVSQLPLAN_PLANWIRE_H
#define KVSQLPLAN_PLANWIRE_H

#include <cstdint>

namespace sqlplan {

// Opcodes: header word 0 of a node. Fixed numbers.
enum Opcode : int32_t {
  kOpFalse = 0,             // the list produces no row
  kOpClassScan = 2,         // instances of a class (and subclasses) into an object register
  kOpSelectionScan = 3,     // objects of a named selection
  kOpNavigate = 4,          // successors or predecessors through a relationship
  kOpAggregate = 5,         // aggregate over a sub-list
  kOpEntryPointEqual = 6,   // entry-point dictionary lookups
  kOpEntryPointNotEqual = 7,
  kOpAnd = 8,
  kOpOr = 9,
  kOpEqual = 10,            // comparisons =, <>, <, <=, >, >=
  kOpNotEqual = 11,
  kOpLess = 12,
  kOpLessEqual = 13,
  kOpGreater = 14,
  kOpGreaterEqual = 15,
  kOpLike = 16,
  kOpNotLike = 17,
  kOpClassListScan = 20,    // IS OF over an explicit class list
  kOpClassListNotScan = 21, // IS NOT OF
  kOpArithmetic = 22,
  kOpAttribute = 23,
  kOpClassIdText = 24,
  kOpClassName = 25,
  kOpVariable = 26,
  kOpInverseNavigate = 27,
  kOpIndexScan = 28,        // index range (also LIKE 'x%')
  kOpIndexScanPattern = 29, // LIKE with an inner or leading wildcard
  kOpIndexScanOneChar = 30, // LIKE ending in '_'
  kOpEntryPointLike = 31,
  kOpEntryPointNotLike = 32,
  kOpTransitionFirst = 33,  // class tests of transitions, 33 to 36
  kOpTransitionLast = 36,
  kOpUpdate = 37,
  kOpInsert = 38,
  kOpDelete = 39,
  kOpSuccessor = 40,
  kOpProjection = 41,       // select list answered by the server (16-bit word 22: JoinRows)
  kOpTableProjection = 42,
  kOpLoopLimit = 43,
  kOpLimit = 44,
  kOpCount = 45,            // successor count; COUNT of a value
  kOpElementCount = 46,
  kOpLengthBytes = 47,
  kOpLengthChars = 49,
  kOpSubstrBytes = 51,
  kOpSubstrChars = 53,
  kOpUpper = 54,
  kOpLower = 55,
  kOpLtrim = 56,
  kOpRtrim = 57,
  kOpConcat = 58,
  kOpMod = 59,
  kOpInstrBytes = 60,
  kOpInstrChars = 62,
  kOpListMin = 63,
  kOpListMax = 64,
  kOpListSum = 65,
  kOpListAvg = 66,
  kOpElement = 67,
  kOpSubscript = 68,
  kOpSublist = 69,
  kOpRef = 70,
  kOpCast = 71,
  kOpExtract = 72,
  kOpLikePattern = 73,      // a text made a LIKE pattern as the plan runs (operand 2: escape)
  kOpMin = 74,              // row aggregates MIN, MAX, SUM, AVG, COUNT(*)
  kOpMax = 75,
  kOpSum = 76,
  kOpAvg = 77,
  kOpCountRows = 78,
  kOpCountInstances = 79,   // class scan turned into an instance count
  kOpAggregateQuery = 81,
  kOpRowCountQuery = 82,
  kOpCollect = 83,
  kOpConcatenate = 84,
  kOpUnion = 85,
  kOpExcept = 86,
  kOpIntersect = 87,
  kOpSortKey = 88,          // ORDER BY or DISTINCT key
  kOpIn = 90,
  kOpNotIn = 91,
  kOpCopy = 92,
  kOpElementAssign = 94,
  kOpCopyShifted = 95,
  kOpFromSelf = 96,
  kOpBlock = 97,
  kOpReturn = 98,
  kOpTableResult = 99,
  kOpLeave = 100,
  kOpLabelEnd = 101,
  kOpWhile = 102,
  kOpLoop = 103,
  kOpRepeat = 104,
  kOpIterate = 105,
  kOpIfBranches = 106,
  kOpSignal = 108,
  kOpResignal = 109,
  kOpSelectIntoItem = 111,
  kOpSelectIntoAggregate = 112,
  kOpPrint = 113,
  kOpCollectInto = 114,
  kOpResultCollect = 115,
  kOpRowContinue = 116,
  kOpIterateList = 117,
  kOpInitResult = 118,
  kOpForStep = 119,
  kOpConditionEnd = 120,
  kOpDeclareVariable = 121,
  kOpBoundVariable = 122,
  kOpMethodCall = 123,
  kOpListAddElement = 124,
  kOpListAddList = 125,
  kOpListInsert = 126,
  kOpListRemove = 127,
  kOpCastToClass = 128,
  kOpLookup = 129,
  kOpSetAttribute = 130,
  kOpRelationshipFirst = 131,  // relationship assignments, 131 to 136
  kOpRelationshipLast = 136,
  kOpEntryPointUpkeepUpdate = 137,
  kOpEntryPointUpkeepInsert = 138,
  kOpEntryPointUpkeepDelete = 139,
  kOpIndexKeyUpdate = 140,
  kOpIndexKeyInsert = 141,
  kOpIndexKeyDelete = 142,
  kOpAttributesDone = 143,
  kOpSuccessors = 144,
  kOpNthSuccessor = 145,
  kOpPseudoAttribute = 146,
  kOpMemoryQuota = 147,
  kOpEndOfList = 148,       // ends every list; an empty main list is this word alone
};

// The rows of a join query are the linked tuples of its FROM items (each object of the
// FROM class once per combination of the objects its joins reach), not the objects of
// the FROM class. The projection's word 22 says so; 0 keeps the rows objects.
enum JoinRows : uint16_t {
  kJoinRowsNone = 0,
  kJoinRowsGrouped = 1,  // the tuples, grouped by the projection's keys (one group without)
  kJoinRowsEach = 2,     // each tuple one row of the answer
};


// Plan statement kinds (request word 4).
enum PlanKind : int32_t {
  kKindBlock = 0,
  kKindUpdate = 37,
  kKindInsert = 38,
  kKindDelete = 39,
  kKindMin = 74,
  kKindMax = 75,
  kKindSum = 76,
  kKindAvg = 77,
  kKindCount = 78,
  kKindCountInstances = 79,
  kKindOrdered = 88,
  kKindSelect = 148,
};

// Request header (byte offsets).
constexpr uint32_t kRequestFormat = 0x40130;
constexpr uint32_t kReqFormatWord = 0;
constexpr uint32_t kReqResultListWord = 4;
constexpr uint32_t kReqFirstExtraWord = 8;
constexpr uint32_t kReqSecondExtraWord = 12;
constexpr uint32_t kReqKindWord = 16;
constexpr uint32_t kReqConstantsWord = 20;
constexpr uint32_t kReqTablesWord = 24;
constexpr uint32_t kReqTotalSizeWord = 28;
constexpr uint32_t kReqOutputCountWord = 32;
constexpr uint32_t kReqResultTypeByte = 36;
constexpr uint32_t kReqBlockFlagByte = 37;
constexpr uint32_t kReqOptionByte = 38;
constexpr uint32_t kReqHeaderSize = 40;  // also the plan area's start
constexpr uint32_t kReqHeaderWords = 9;  // words 0 to 8 are converted

// Register tables after the constants: 256 object words, then three flag tables of 256
// entries (value-pending flags, object-register free flags, last-element flags), then
// the first and second value register of each output.
constexpr uint32_t kWireRegisters = 256;
constexpr uint32_t kTableObjectWordsSize = 4 * kWireRegisters;
constexpr uint32_t kTablesFixedSize = kTableObjectWordsSize + 3 * kWireRegisters;
// Word 14 of the image of a register without a value.
constexpr uint32_t kEmptyRegisterType = 66;

// Node header: opcode, offset of the next node, two words copied unconverted (byte 8 is
// the end-of-column flag). Operands start at 16. An end record is a header whose opcode
// is 148.
constexpr uint32_t kNodeHeaderSize = 16;
constexpr uint32_t kEndRecordSize = 16;
// The FROM register word of a node when the query has no FROM source.
constexpr int32_t kNoFromRegister = 12345678;
// The default-value register word of an attribute node without a default.
constexpr int32_t kNoDefaultRegister = 9999;
// The modes of node 27: some of end A's objects are not among end B's (NOT ALL ... IN),
// every one is (ALL), some is (ANY, and a relationship IN a list), none is (NOT ANY, NOT IN).
constexpr int32_t kSqlInverseSomeNotIn = 0;
constexpr int32_t kSqlInverseAll = 1;
constexpr int32_t kSqlInverseAny = 2;
constexpr int32_t kSqlInverseNone = 3;

// Reply (byte offsets). Words 2 to 4 are in the server's byte order only for kind 4.
constexpr uint32_t kReplyKindWord = 0;
constexpr uint32_t kReplyStatusWord = 4;
constexpr uint32_t kReplyRowCountWord = 16;
constexpr uint32_t kReplyAbortedByte = 24;
constexpr uint32_t kReplyValues = 32;
constexpr uint32_t kReplyHeaderSize = 32;
constexpr int32_t kReplyKindValueSet = 4;
// Error block of a failed run.
constexpr uint32_t kReplyErrorBlock = 64;
constexpr uint32_t kErrorBlockSize = 88;
constexpr uint32_t kErrorTraceWords = 16;
constexpr uint32_t kErrorObjectWord = 16;
constexpr uint32_t kErrorPropertyWord = 17;
constexpr uint32_t kErrorSecondObjectWord = 18;
constexpr uint32_t kErrorCountWord = 19;
constexpr uint32_t kErrorLineOffset = 80;
// A user exception: word 0 its number, word 1 whether a message follows, its name from
// block byte 8 (at most 128 bytes) and its message from block byte 136.
constexpr uint32_t kExceptionNameOffset = 8;
constexpr uint32_t kExceptionNameRoom = 128;
constexpr uint32_t kExceptionMessageOffset = 136;

// Raw evaluator codes that a failed run may answer in place of a server status.
constexpr uint32_t kEvalInvalidInterval = 2;
constexpr uint32_t kEvalInvalidTimestamp = 4;
constexpr uint32_t kEvalDivisionByZero = 8;
constexpr uint32_t kEvalNumericOverflow = 3102;
constexpr uint32_t kEvalInvalidNumber = 3104;
constexpr uint32_t kEvalNullPointer = 3106;
constexpr uint32_t kEvalNumericDivisionByZero = 3108;
constexpr uint32_t kEvalNumericOverflow2 = 3110;

// A piece that leaves less reply room than this offers none; one more exchange follows.
constexpr uint32_t kMinReplyRoom = 0x6000;

}  // namespace sqlplan

#endif  // KVSQLPLAN_PLANWIRE_H
