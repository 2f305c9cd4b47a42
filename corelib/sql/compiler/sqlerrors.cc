// Reporting failures on the statement record, once.
#include "kvsql/sqlerrors.h"

#include <cstring>
#include <string>

#include "kvbase/status.h"

int32_t sqlStatementType(const KvStatement* statement) {
  return statement != nullptr ? statement->state_ : kSqlTypeOther;
}

void sqlSetStatementType(KvStatement* statement, int32_t type) {
  if (statement != nullptr) statement->state_ = type;
}

bool sqlStatementFailed(const KvStatement* statement) { return sqlStatementType(statement) == kSqlTypeFailed; }

namespace {

void MarkFailed(KvStatement* statement) {
  if (statement == nullptr) return;
  statement->state_ = kSqlTypeFailed;
  statement->ClearInfo();
}

// The message name that starts a formatted text ("KORVANE-E-NAME, ..."), without a
// leading dash.
std::string MessageName(const char* text) {
  if (text == nullptr) return {};
  if (*text == '-') ++text;
  const char* end = strchr(text, ',');
  return end != nullptr ? std::string(text, static_cast<size_t>(end - text)) : std::string(text);
}

// Whether the thread's text is the message of `status`: calls that fail without
// formatting their message (the value and time functions) leave an earlier failure's
// text, or none.
bool TextTellsOf(KvStatus status) {
  char expected[KV_ERROR_TEXT_SIZE] = {};
  sts_msg(expected, status);
  const std::string name = MessageName(expected);
  return !name.empty() && MessageName(KvError()) == name;
}

}  // namespace

KvStatus sqlReportErrorArgs(KvStatus status, KvStatement* statement, const kv::MsgArg* args, int count) {
  if (sqlStatementFailed(statement)) return status;
  kv::SetErrorFromArgs(status, args, count);
  MarkFailed(statement);
  return status;
}

KvStatus sqlFailStatement(KvStatus status, KvStatement* statement) {
  if (sqlStatementFailed(statement)) return status;
  const bool own_text =
      sqlSameCode(status, STS_KORVANE_INVALDATAACCESSMODE) || sqlSameCode(status, STS_KORVANE_SQLERROR);
  // A refusal always shows its own message, never an empty or an earlier one; a plan
  // too complex names its reason where it is found, else this one.
  if (sqlSameCode(status, STS_KORVANE_STMT_TOO_COMPLEX)) {
    if (!TextTellsOf(status)) KvSetErrorArgs(status, 1, "the statement does not fit one plan");
  } else if (own_text || !TextTellsOf(status)) {
    KvSetError(status);
  }
  MarkFailed(statement);
  return status;
}

KvStatus sqlForceError(KvStatus status, KvStatement* statement) {
  MarkFailed(statement);
  return KvSetError(status);
}
