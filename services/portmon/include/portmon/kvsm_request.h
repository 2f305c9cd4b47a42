/* The request record of the server-management pipe and its reply.
 *
 * Wire form (72 bytes, host byte order, sent in one write), fixed:
 *
 *   offset  width  field
 *   0       4      origin, int32: 7
 *   4       4      operation, int32: 1 (start a server process)
 *   8       32     database name, NUL-terminated, the rest zero
 *   40      32     action word, NUL-terminated, the rest zero
 *
 * Reply: one int32 in host byte order, 1 when the server process was started,
 * else STS_KVSM_FORKFAILED. */
#ifndef PORTMON_KVSM_REQUEST_H
#define PORTMON_KVSM_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

#define KVSM_REQUEST_SIZE 72
#define KVSM_FIELD_SIZE 32
#define KVSM_ORIGIN 7
#define KVSM_OPERATION_START 1
#define KVSM_REPLY_SIZE 4
#define KVSM_REPLY_STARTED 1

KV_BEGIN_C

/* A decoded request; both texts are NUL-terminated within their field. */
typedef struct kvsm_request {
  int32_t origin;
  int32_t operation;
  char database[KVSM_FIELD_SIZE];
  char action[KVSM_FIELD_SIZE];
} kvsm_request;

KV_END_C

#ifdef __cplusplus
namespace kv::kvsm {

// Writes the request for (database, action) into out (KVSM_REQUEST_SIZE bytes),
// every byte not filled zero. false, with out untouched, when either text is
// null or longer than 31 bytes.
bool EncodeRequest(const char* database, const char* action, uint8_t* out);

enum class RequestCheck {
  kOk,
  kShort,         // fewer than KVSM_REQUEST_SIZE bytes
  kBadOrigin,     // origin is not 7
  kBadOperation,  // operation is not 1
  kBadField,      // a text that is unterminated, empty, or not a plain word (below)
};

// Decodes and checks the request in [begin, end). Both texts must end within
// their field and be non-empty words of printable, non-blank ASCII that do not
// begin with '-' (they become program arguments); the database name holds no
// '/' (the server makes file names of it). out is filled only on kOk.
RequestCheck DecodeRequest(const uint8_t* begin, const uint8_t* end, kvsm_request* out);

// Reply value in host byte order.
void EncodeReply(int32_t value, uint8_t* out);
int32_t DecodeReply(const uint8_t* in);

}  // namespace kv::kvsm
#endif

#endif
