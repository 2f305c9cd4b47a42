// Encoding and checking of server-management requests.
#include "portmon/kvsm_request.h"

#include <cstring>

namespace kv::kvsm {
namespace {

// Turns a request into a fixed-size block of bytes and back, and does the same for the one-integer
// reply. Integers are copied in host order, so both ends must share a byte order. EncodeRequest
// checks only that the texts fit; DecodeRequest checks the integers and the form of both words, so
// an encoded request can still be refused, as one with an empty database name is.
constexpr size_t kOriginOffset = 0;
constexpr size_t kOperationOffset = 4;
constexpr size_t kDatabaseOffset = 8;
constexpr size_t kActionOffset = kDatabaseOffset + KVSM_FIELD_SIZE;
static_assert(kActionOffset + KVSM_FIELD_SIZE == KVSM_REQUEST_SIZE, "request layout");

int32_t ReadInt32(const uint8_t* in) {
  int32_t value;
  std::memcpy(&value, in, sizeof(value));
  return value;
}

void WriteInt32(int32_t value, uint8_t* out) { std::memcpy(out, &value, sizeof(value)); }

bool TextFits(const char* text) { return text != nullptr && std::strlen(text) < KVSM_FIELD_SIZE; }

// Copies a field that must hold its NUL; false when it does not or is no plain word.
bool ReadWord(const uint8_t* field, bool allow_slash, char* out) {
  const void* nul = std::memchr(field, '\0', KVSM_FIELD_SIZE);
  if (nul == nullptr) return false;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
  // The words become arguments of the started program, where a leading '-' could pass for an
  // option.
  if (length == 0 || field[0] == '-') return false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = field[i];
    // Refuses spaces, control characters and bytes above '~': "my db" fails at its third byte.
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '/' && !allow_slash) return false;
  }
  std::memcpy(out, field, KVSM_FIELD_SIZE);
  // Clears what the sender left behind the NUL.
  std::memset(out + length, 0, KVSM_FIELD_SIZE - length);
  return true;
}

}  // namespace

bool EncodeRequest(const char* database, const char* action, uint8_t* out) {
  // A text shorter than the field leaves at least one zero of the cleared block as its NUL.
  if (!TextFits(database) || !TextFits(action)) return false;
  std::memset(out, 0, KVSM_REQUEST_SIZE);
  WriteInt32(KVSM_ORIGIN, out + kOriginOffset);
  WriteInt32(KVSM_OPERATION_START, out + kOperationOffset);
  std::memcpy(out + kDatabaseOffset, database, std::strlen(database));
  std::memcpy(out + kActionOffset, action, std::strlen(action));
  return true;
}

RequestCheck DecodeRequest(const uint8_t* begin, const uint8_t* end, kvsm_request* out) {
  if (begin == nullptr || end < begin || static_cast<size_t>(end - begin) < KVSM_REQUEST_SIZE) {
    return RequestCheck::kShort;
  }
  // Filled locally, so *out changes only on kOk.
  kvsm_request request;
  request.origin = ReadInt32(begin + kOriginOffset);
  request.operation = ReadInt32(begin + kOperationOffset);
  if (request.origin != KVSM_ORIGIN) return RequestCheck::kBadOrigin;
  if (request.operation != KVSM_OPERATION_START) return RequestCheck::kBadOperation;
  if (!ReadWord(begin + kDatabaseOffset, false, request.database) ||
      !ReadWord(begin + kActionOffset, true, request.action)) {
    return RequestCheck::kBadField;
  }
  *out = request;
  return RequestCheck::kOk;
}

void EncodeReply(int32_t value, uint8_t* out) { WriteInt32(value, out); }

int32_t DecodeReply(const uint8_t* in) { return ReadInt32(in); }

}  // namespace kv::kvsm
