// Tests of status codes, the facility table and message printing.
#include "kvbase/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

// The C entry, which C++ code otherwise reaches only through the counted template. It is
// declared apart so that the calls below still resolve to the template.
namespace c_entry {
// Two C-linkage declarations of one name in different namespaces denote the same function, so this
// adds a second way to name the entry and no second function.
extern "C" char* sts_msg(char* dest, KvStatus status, ...);
}

namespace status_test {

// The qualified name finds only the variadic declaration in c_entry, so calls through this pointer
// pass their arguments by the plain C convention, with no argument count added by the template.
char* (*const c_sts_msg)(char*, KvStatus, ...) = &c_entry::sts_msg;

// Turns a call with ordinary arguments into a va_list, so that the list form can be tested with
// literals. A null fac leaves the lookup to the built-in table.
char* MsgFromList(const sts_facility* fac, char* dest, KvStatus status, ...) {
  va_list args;
  va_start(args, status);
  // The result is held in a variable because va_end has to run before the function returns.
  char* result = sts_msg_va_l_from_tab(fac, dest, status, args);
  va_end(args);
  return result;
}

// Fetches a message as stored, with its conversions unfilled, and checks the reported length on
// the way. The lookup status goes out through result, so callers must run GetMsg before they look
// at that variable.
std::string GetMsg(KvStatus code, const sts_facility* fac = nullptr, KvStatus* result = nullptr) {
  char text[KV_STS_MSG_SIZE];
  // The filler makes a missing terminator visible: without it, strlen could stop at a stray zero
  // byte and still agree with len.
  memset(text, 'z', sizeof text);
  // A start value that no real message length reaches, so a call that leaves len unset fails the
  // comparison below.
  uint16_t len = 0xFFFF;
  KvStatus sts = sts_getmsg(fac, code, text, &len);
  if (result) *result = sts;
  EXPECT_EQ(len, strlen(text)) << std::hex << code;
  return text;
}

// Walks the table up to its null end marker. The position of each facility is checked as well as
// its contents, so reordering the table fails here too.
TEST(StatusTable, FacilitiesInOrderWithTheirNumbersVersionsAndCounts) {
  struct Expected {
    const char* name;
    int32_t number;
    const char* version;
    int32_t count;
  };
  const Expected expected[] = {
      {"SS", 0xBE8, "1.6", 18},   {"KORVANE", 0x85A, "1.0", 307}, {"KVS", 0x9F4, "1.35", 220},
      {"RPC", 0x83C, "1.6", 103}, {"CFG", 0xBF3, "1.10", 45},     {"NET", 0x846, "1.1-1", 59},
      {"PM", 0xA59, "1.0", 10},   {"KVSMON", 0xB84, "1.4", 17},
  };
  size_t i = 0;
  for (; mess_tab[i] != nullptr; ++i) {
    // Has to be fatal: with more facilities than expected, the next lines would index past the end
    // of expected.
    ASSERT_LT(i, std::size(expected));
    const sts_facility* fac = mess_tab[i];
    EXPECT_STREQ(fac->name, expected[i].name);
    EXPECT_EQ(fac->number, expected[i].number) << fac->name;
    EXPECT_STREQ(fac->version, expected[i].version) << fac->name;
    EXPECT_EQ(fac->count, expected[i].count) << fac->name;
  }
  // Catches a table that ends early, which the bound inside the loop cannot notice.
  EXPECT_EQ(i, std::size(expected));
}

TEST(StatusTable, StoredTextsAreNameCommaTextWithUniqueNamesAndFitThePrintedBound) {
  size_t longest = 0;
  for (const sts_facility* const* entry = mess_tab; *entry != nullptr; ++entry) {
    const sts_facility* fac = *entry;
    std::set<std::string> names;
    for (int k = 0; k < fac->count; ++k) {
      // Messages are numbered from 1 and stored from 0, so entry k holds message k + 1, the number
      // given in the failure text.
      const std::string stored = fac->messages[k];
      size_t comma = stored.find(", ");
      // Fatal because the name is cut out at this position. Only the first ", " separates; later
      // ones belong to the text.
      ASSERT_NE(comma, std::string::npos) << fac->name << " " << k + 1 << ": " << stored;
      const std::string name = stored.substr(0, comma);
      EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::string::npos)
          << fac->name << " " << stored;
      EXPECT_TRUE(names.insert(name).second) << fac->name << " duplicate " << name;
      // Printed with a one-letter severity: "-", the facility name, "-E-".
      longest = std::max(longest, stored.size() + strlen(fac->name) + 4);
    }
  }
  // The longest message is a quoted SQL text; 240 also shows it was taken over whole.
  EXPECT_EQ(longest, 240u);
}

// A code is the facility number in the high half, then 0x8000 + message * 8 + severity.
// STS_KORVANE_INVALOP is message 98 with severity 2: 98 * 8 + 2 = 0x312, which gives 0x085A8312.
// Because the values are written out, a message inserted in the middle of a list shows up as a
// changed constant.
TEST(StatusCodes, ConstantsHaveTheFixedValues) {
  struct Case {
    KvStatus constant;
    KvStatus value;
  };
  const Case cases[] = {
      {STS_KORVANE_SUCCESS, 0x085A8009u},       {STS_SS_NORMAL, 0x0BE88011u},
      {STS_SS_MSGNOTFND, 0x0BE88094u},          {STS_SS_RELATIV, 0x0BE8804Au},
      {STS_KVS_ENDOFSTREAM, 0x09F48040u},       {STS_KVS_KEYEXISTS, 0x09F48048u},
      {STS_KVS_OBJTOOBIG, 0x09F48030u},         {STS_KVS_DEADLOCK, 0x09F480CAu},
      {STS_KVS_DISCONNECT, 0x09F480EAu},        {STS_KVS_INVPASSWD, 0x09F4825Au},
      {STS_KVS_OBJNOTFOUND, 0x09F483BAu},       {STS_KVS_INCOMPVERSION, 0x09F48574u},
      {STS_KVS_SERVERPREINITED, 0x09F48624u},   {STS_KVS_TRANABORTED, 0x09F48634u},
      {STS_KVS_SCHEMATRANABORTED, 0x09F486DCu}, {STS_KVS_REPLICATED, 0x09F4802Bu},
      {STS_CFG_NOTAFREEPART, 0x0BF38124u},      {STS_CFG_FATAL, 0x0BF380D4u},
      {STS_KORVANE_INVALOP, 0x085A8312u},       {STS_KORVANE_OUTOFRANGE, 0x085A899Au},
      {STS_KVSMON_NULLPTRARRAY, 0x0B848088u},   {STS_NET_SHUTREFCNT, 0x084681D8u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.constant, c.value) << std::hex << c.value;
  // Reserved slots keep the numbering of the messages after them.
  EXPECT_EQ(KVMSGNO_KORVANE_NOSCANNABLEINDEX, 144);
  EXPECT_EQ(KVMSGNO_KVS_NOLOGACTIVE, 190);
  EXPECT_EQ(KVMSGNO_RPC_USERUNKNOWN, 103);
  // Only the low three bits change: message 2 with severity 2 is 2 * 8 + 2 = 0x12, whatever
  // severity the constant itself carries.
  EXPECT_EQ(KV_STS_WITH_SEV(STS_KVS_TIMEDOUT, KV_SEV_ERROR), 0x09F48012u);
  EXPECT_EQ(KV_STS_WITH_SEV(STS_KORVANE_INVALOP, KV_SEV_WARNING), 0x085A8310u);
}

TEST(StatusPrint, EveryFacilityPrintsEachSeverityInItsForm) {
  // Indexed by severity, 0 to 7. Just 0, 2, 3 and 4 have a letter of their own; 1 and the values
  // from 5 up share "Ne".
  const char* const forms[8] = {"-%s-W-%s", "-%s-Ne-%s", "-%s-E-%s",  "-%s-I-%s",
                                "-%s-F-%s", "-%s-Ne-%s", "-%s-Ne-%s", "-%s-Ne-%s"};
  for (const sts_facility* const* entry = mess_tab; *entry != nullptr; ++entry) {
    const sts_facility* fac = *entry;
    // The first and the last message are the two edges of the lookup, where an index that is off
    // by one would show.
    for (int message : {1, fac->count}) {
      for (uint32_t sev = 0; sev < 8; ++sev) {
        char expected[KV_STS_MSG_SIZE];
        // The stored text is passed as an argument and not as the format, so its own conversions
        // stay as they are, which is what sts_getmsg is expected to return.
        snprintf(expected, sizeof expected, forms[sev], fac->name, fac->messages[message - 1]);
        KvStatus result = 0;
        EXPECT_EQ(GetMsg(KV_STS_MAKE(fac->number, message, sev), nullptr, &result), expected);
        EXPECT_EQ(result, STS_SS_NORMAL);
      }
    }
  }
  EXPECT_EQ(GetMsg(0x0BE88094u), "-SS-F-MSGNOTFND, Message not in system message file");
  EXPECT_EQ(GetMsg(0x085A8009u), "-KORVANE-Ne-SUCCESS, ");
}

// A code is unknown when its facility is not found, when its message number is 0 or when the
// number exceeds the facility's count. For KORVANE with 307 messages, 308 is the first one out of
// range: 308 * 8 = 0x9A0, so severity 1 prints as 85A89A1. The status appears in hexadecimal
// without leading zeros, and code 0 has a form of its own.
TEST(StatusPrint, UnknownCodesPrintTheUnknownFormBySeverity) {
  struct Case {
    KvStatus code;
    const char* text;
  };
  const Case cases[] = {
      {0, "-STS-S-FAILED Unknown message status=0"},
      {0x09998012u, "-STS-ERROR Unknown message status=9998012"},
      {KV_STS_MAKE(0x85A, 0, 0), "-STS-WARNING Unknown message status=85A8000"},
      {KV_STS_MAKE(0x85A, 308, 1), "-STS-SUCCESS Unknown message status=85A89A1"},
      {KV_STS_MAKE(0x85A, 308, 2), "-STS-ERROR Unknown message status=85A89A2"},
      {KV_STS_MAKE(0x85A, 308, 3), "-STS-INFO Unknown message status=85A89A3"},
      {KV_STS_MAKE(0xBE8, 19, 4), "-STS-FAILED Unknown message status=BE8809C"},
      {KV_STS_MAKE(0xBE8, 19, 5), "-STS-SUCCESS Unknown message status=BE8809D"},
      {KV_STS_MAKE(0xBE8, 19, 6), "-STS-FAILED Unknown message status=BE8809E"},
      {KV_STS_MAKE(0xBE8, 19, 7), "-STS-SUCCESS Unknown message status=BE8809F"},
  };
  for (const Case& c : cases) {
    KvStatus result = 0;
    EXPECT_EQ(GetMsg(c.code, nullptr, &result), c.text);
    // The text is filled in even though the lookup fails, so only this status tells a caller that
    // the message was not found.
    EXPECT_EQ(result, STS_SS_MSGNOTFND) << c.text;
  }
  char dest[KV_STS_MSG_SIZE];
  // sts_msg gives the same text without the leading "-" that sts_getmsg puts in front.
  EXPECT_STREQ(sts_msg(dest, 0x09998012u), "STS-ERROR Unknown message status=9998012");
}

TEST(StatusPrint, SystemErrorCodesCarryCallAndErrno) {
  // Must stand directly before the next call, which takes the error number from errno; a library
  // call in between could change it.
  errno = 2;
  KvStatus code = syserror_makests(KV_SYSCALL_OPEN);
  // The parts add up as 0x80000000 for the kind of code, 16 << 12 for the call, 2 << 4 for the
  // error number and 2 for severity error.
  EXPECT_EQ(code, 0x80010022u);
  EXPECT_FALSE(KV_STS_SUCCESS(code));
  EXPECT_EQ(sts_is_syserror(code), 1);
  EXPECT_EQ(sts_syscall_index(code), 16);
  EXPECT_EQ(sts_errno(code), 2);
  EXPECT_STREQ(sts_syscall_name(code), "open");
  KvStatus result = 0;
  EXPECT_EQ(GetMsg(code, nullptr, &result), "-SYS-E-SYSCALL open(errno=2)");
  EXPECT_EQ(result, STS_SS_NORMAL);

  EXPECT_EQ(GetMsg(syserror_makests_errno(KV_SYSCALL_AIO, 104)), "-SYS-E-SYSCALL aio(errno=104)");
  // Call number 54 has no name, and a code that is no system error has no call at all; both yield
  // the fixed text "unknown" and not null, so the result can be printed directly.
  EXPECT_STREQ(sts_syscall_name(syserror_makests_errno(54, 1)), "unknown");
  EXPECT_STREQ(sts_syscall_name(STS_SS_NORMAL), "unknown");
  EXPECT_EQ(sts_syscall_index(STS_SS_NORMAL), 0);
  EXPECT_EQ(sts_is_syserror(STS_SS_NORMAL), 0);
  // An error number wider than its 8 bits must not change the call.
  EXPECT_EQ(sts_syscall_index(syserror_makests_errno(KV_SYSCALL_SEND, 0x1FF)), KV_SYSCALL_SEND);
}

// The number alone decides. A matching caller facility replaces the built-in one completely, while
// one with another number is passed over and the built-in table is searched.
TEST(StatusPrint, CallerFacilityIsUsedOnlyWhenItsNumberMatches) {
  const char* const texts[] = {"SUCCESS, own text"};
  const sts_facility same_number = {0x85A, "MINE", "9", 1, texts};
  const sts_facility other_number = {0x861, "KVODL", "1", 1, texts};
  EXPECT_EQ(GetMsg(0x085A8009u, &same_number), "-MINE-Ne-SUCCESS, own text");
  EXPECT_EQ(GetMsg(0x085A8009u, &other_number), "-KORVANE-Ne-SUCCESS, ");
  EXPECT_EQ(GetMsg(0x08618009u, &other_number), "-KVODL-Ne-SUCCESS, own text");
  EXPECT_EQ(GetMsg(0x08618009u), "-STS-SUCCESS Unknown message status=8618009");
  // Message 2 lies beyond the caller's own count.
  EXPECT_EQ(GetMsg(0x085A8012u, &same_number), "-STS-ERROR Unknown message status=85A8012");
}

// Sends the same two texts through the typed, array, C variadic and va_list forms and expects
// identical output, so a change to one path that the others do not share is noticed.
TEST(StatusFormat, FillsConversionsFromEachArgumentForm) {
  char dest[KV_STS_MSG_SIZE];
  const char* expected =
      "KORVANE-E-INVALOP, Invalid operation. Function \"KvGetValue\" is not allowed in this context (INITED)";
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_INVALOP, "KvGetValue", "INITED"), expected);

  // In the array form each argument is one word; a text travels as its address, so the literals
  // must outlive the call.
  const intptr_t words[] = {reinterpret_cast<intptr_t>("KvGetValue"), reinterpret_cast<intptr_t>("INITED")};
  EXPECT_STREQ(sts_msgl(dest, STS_KORVANE_INVALOP, 2, words), expected);
  EXPECT_STREQ(c_sts_msg(dest, STS_KORVANE_INVALOP, "KvGetValue", "INITED"), expected);
  EXPECT_STREQ(MsgFromList(nullptr, dest, STS_KORVANE_INVALOP, "KvGetValue", "INITED"), expected);
  const char* const own[] = {"MIXED, %s=%d %lld %5.2f %c|%-4s|"};
  const sts_facility fac = {0x999, "TST", "1", 1, own};
  // Tests the list form with arguments of different types: 'q' arrives as an int and 2.5 as a
  // double, and each has to be read as the type that was passed. Width and precision count too:
  // %5.2f gives " 2.50" and %-4s gives "ab  ".
  EXPECT_STREQ(MsgFromList(&fac, dest, KV_STS_MAKE(0x999, 1, 3), "n", -5, 1LL << 40, 2.5, 'q', "ab"),
               "TST-I-MIXED, n=-5 1099511627776  2.50 q|ab  |");

  EXPECT_STREQ(sts_msg(dest, 0x085A8009u), "KORVANE-Ne-SUCCESS, ");
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_ARRAYTOOSMALL, 12),
               "KORVANE-E-ARRAYTOOSMALL, Array too small - 12 elements needed");
  // A 32-bit hexadecimal conversion prints the low word of a wider value.
  const intptr_t negative[] = {-1};
  EXPECT_STREQ(sts_msgl(dest, STS_KORVANE_SYSTEMERROR, 1, negative),
               "KORVANE-E-SYSTEMERROR, System error 0xffffffff");
}

// The typed form knows how many arguments it was given and the array form is told, so a conversion
// beyond them can be filled with an empty text or 0.
TEST(StatusFormat, MissingAndNullArgumentsPrintAsNothingOrZero) {
  char dest[KV_STS_MSG_SIZE];
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_INVALOP),
               "KORVANE-E-INVALOP, Invalid operation. Function \"\" is not allowed in this context ()");
  EXPECT_STREQ(
      sts_msg(dest, STS_KORVANE_INVALOP, "KvGetValue"),
      "KORVANE-E-INVALOP, Invalid operation. Function \"KvGetValue\" is not allowed in this context ()");
  // Covers both spellings of a null text, the bare nullptr and a typed null pointer, which reach
  // the template as different types.
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_INVALOP, nullptr, static_cast<const char*>(nullptr)),
               "KORVANE-E-INVALOP, Invalid operation. Function \"\" is not allowed in this context ()");
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_ARRAYTOOSMALL),
               "KORVANE-E-ARRAYTOOSMALL, Array too small - 0 elements needed");

  // Array form: a zero word is an empty text for %s and 0 for %d; the count bounds reading.
  const intptr_t zeros[] = {0, 0};
  EXPECT_STREQ(sts_msgl(dest, STS_KORVANE_INVALOP, 2, zeros),
               "KORVANE-E-INVALOP, Invalid operation. Function \"\" is not allowed in this context ()");
  EXPECT_STREQ(sts_msgl(dest, STS_KORVANE_ARRAYTOOSMALL, 1, zeros),
               "KORVANE-E-ARRAYTOOSMALL, Array too small - 0 elements needed");
  // With a count of 0 the array is not read, so a null pointer is allowed; the three numbers print
  // as 0.
  EXPECT_STREQ(sts_msgl(dest, STS_KORVANE_INVALPRIO, 0, nullptr),
               "KORVANE-E-INVALPRIO, 0 should be between 0 and 0");
  // A number given for %s in the typed form prints as nothing, never as an address.
  EXPECT_STREQ(sts_msg(dest, STS_KORVANE_USERERROR, 1234), "KORVANE-E-USERERROR, ");
}

TEST(StatusFormat, HostileTextsStayBoundedAndReadNoExtraArguments) {
  // Texts of a caller's own facility with every kind of conversion and more of them than
  // arguments; with the sanitizers on, a read past the two words would be reported.
  const char* const texts[] = {
      "MANY, %s %d %s %d %s %d %p %f %c %lld %n%s",
      "ODD, 100%% %y %-5d| %05.1f %*d %.*s %",
      "LONG, %s",
      "WIDE, %1000000d",
  };
  const sts_facility fac = {0x999, "TST", "1", 4, texts};
  // Allocated at exactly two words, so that reading a third one leaves the allocation and does not
  // land in neighbouring stack data.
  const intptr_t* two = new intptr_t[2]{reinterpret_cast<intptr_t>("a"), 7};
  char dest[KV_STS_MSG_SIZE];
  // "a" and 7 fill the first two conversions. After that %s, %c and %n print nothing, %d and %lld
  // print 0, %p prints (nil) and %f prints 0.000000; the double spaces mark the empty ones.
  EXPECT_STREQ(sts_msgl_from_tab(&fac, dest, KV_STS_MAKE(0x999, 1, 2), 2, two),
               "TST-E-MANY, a 7  0  0 (nil) 0.000000  0 ");
  delete[] two;

  const intptr_t odd[] = {42};
  // The unknown %y is copied as it stands and takes no word, so 42 is still there for %-5d. The
  // star conversions find no words left and print 0 and nothing, and the lone % at the end is
  // copied.
  EXPECT_STREQ(sts_msgl_from_tab(&fac, dest, KV_STS_MAKE(0x999, 2, 2), 1, odd),
               "TST-E-ODD, 100% %y 42   | 000.0 0  %");

  std::string big(600, 'x');
  const intptr_t one[] = {reinterpret_cast<intptr_t>(big.c_str())};
  // The prefix "TST-E-LONG, " takes 12 characters, so 243 of the 600 x's fit before the text is
  // cut at 255.
  EXPECT_EQ(strlen(sts_msgl_from_tab(&fac, dest, KV_STS_MAKE(0x999, 3, 2), 1, one)), 255u);
  EXPECT_EQ(std::string(dest, 15), "TST-E-LONG, xxx");
  // The size comes from the field width here and not from the argument: the number 42 padded to a
  // million columns is cut at the same 255 characters.
  EXPECT_EQ(strlen(sts_msgl_from_tab(&fac, dest, KV_STS_MAKE(0x999, 4, 2), 1, odd)), 255u);

  // More than fifteen words: the rest are not used.
  intptr_t many[20];
  for (intptr_t& w : many) w = 5;
  const char* const sixteen[] = {"SIXTEEN, %d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d"};
  const sts_facility fac16 = {0x998, "TST", "1", 1, sixteen};
  // Sixteen conversions meet twenty words: fifteen print 5 and the last prints 0, as if its word
  // were missing.
  EXPECT_STREQ(sts_msgl_from_tab(&fac16, dest, KV_STS_MAKE(0x998, 1, 1), 20, many),
               "TST-Ne-SIXTEEN, 5555555555555550");
}

// A program's own facility, declared with the same macros as the core library's lists.
// clang-format off
#define TOOLX_LIST                                   \
  KVFAC(TOOLX, 0x870, "TOOLX", "2.1", 3)             \
  KVMSG(TOOLX, STARTED, I, "Started %s")             \
  KVMSG_RESERVED(TOOLX, RESERVED2, "Reserved")       \
  KVMSG(TOOLX, BADARG, N, "Bad argument %d")
// The list is expanded four times, and its entries take whatever meaning these three macros have
// at the point of expansion. They are undefined after each pass because a macro may not be
// redefined with a different body.
#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum { TOOLX_LIST };
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM { TOOLX_LIST };
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_TOOLX[] = { TOOLX_LIST };
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
// Stands bare at namespace scope: in this pass the list itself expands to the definition of the
// facility record, kv_facility_TOOLX.
TOOLX_LIST
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
// clang-format on

TEST(StatusOwnFacility, MacrosDeriveCodesAndRecordFromOneList) {
  // STARTED is message 1 with severity I: 1 * 8 + 3 = 0x0B. The reserved entry uses up number 2,
  // so BADARG is 3 * 8 = 0x18, its letter N leaving the severity bits at 0.
  EXPECT_EQ(STS_TOOLX_STARTED, 0x0870800Bu);
  EXPECT_EQ(STS_TOOLX_BADARG, 0x08708018u);
  EXPECT_EQ(KVMSGCOUNT_TOOLX, 3);
  EXPECT_EQ(kv_facility_TOOLX.number, 0x870);
  EXPECT_EQ(kv_facility_TOOLX.count, 3);
  char dest[KV_STS_MSG_SIZE];
  const intptr_t args[] = {reinterpret_cast<intptr_t>("kv_kvsm")};
  EXPECT_STREQ(sts_msgl_from_tab(&kv_facility_TOOLX, dest, STS_TOOLX_STARTED, 1, args),
               "TOOLX-I-STARTED, Started kv_kvsm");
  const intptr_t three[] = {3};
  // BADARG is printed with a severity set at the point of use. Its text is found as the third one,
  // so the reserved entry holds a slot among the texts as well as among the numbers.
  EXPECT_STREQ(
      sts_msgl_from_tab(&kv_facility_TOOLX, dest, KV_STS_WITH_SEV(STS_TOOLX_BADARG, KV_SEV_ERROR), 1, three),
      "TOOLX-E-BADARG, Bad argument 3");
  // Not in mess_tab: without the record the code is unknown.
  EXPECT_STREQ(sts_msg(dest, STS_TOOLX_STARTED), "STS-INFO Unknown message status=870800B");
}

}  // namespace status_test
