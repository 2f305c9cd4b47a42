// Tests of the server-management request record and the KVSM messages.
#include "portmon/kvsm_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portmon/kvsm_messages.h"
#include "portmon/pm_messages.h"

namespace kv::kvsm {
namespace {

// Checks the byte layout of requests and replies, the refusal of malformed requests, and the codes
// and texts of the KVSM facility. A request holds the origin at offset 0, the operation at 4, the
// database at 8 and the action at 40, with 32 bytes for each text. EncodeRequest is tested on its
// own output, while the decoder's refusals are tested with records built by Request, which can
// hold values that the encoder would reject.
std::vector<uint8_t> Request(int32_t origin, int32_t operation, const std::string& db,
                             const std::string& action) {
  std::vector<uint8_t> bytes(KVSM_REQUEST_SIZE, 0);
  std::memcpy(bytes.data(), &origin, 4);
  std::memcpy(bytes.data() + 4, &operation, 4);
  // A text of 32 bytes fills the field and leaves no NUL, which the unterminated cases rely on.
  // Shorter texts end in the zeros the vector starts with.
  std::memcpy(bytes.data() + 8, db.data(), std::min<size_t>(db.size(), 32));
  std::memcpy(bytes.data() + 40, action.data(), std::min<size_t>(action.size(), 32));
  return bytes;
}

TEST(KvsmRequestTest, EncodesTheFixedLayout) {
  uint8_t out[KVSM_REQUEST_SIZE];
  // A non-zero fill makes the later zero checks meaningful: any byte the encoder skipped would
  // still read 0xAA.
  std::memset(out, 0xAA, sizeof(out));
  ASSERT_TRUE(EncodeRequest("SALES", "start", out));
  // Origin 7 and operation 1 are spelled with the low byte first, the host order of a
  // little-endian machine.
  const uint8_t head[] = {7, 0, 0, 0, 1, 0, 0, 0, 'S', 'A', 'L', 'E', 'S', 0};
  EXPECT_EQ(std::memcmp(out, head, sizeof(head)), 0);
  // Offset 13 is the NUL after SALES (8 + 5), and 39 is the last byte of the database field.
  for (size_t i = 13; i < 40; ++i) EXPECT_EQ(out[i], 0) << "offset " << i;
  EXPECT_EQ(std::memcmp(out + 40, "start", 6), 0);
  for (size_t i = 45; i < KVSM_REQUEST_SIZE; ++i) EXPECT_EQ(out[i], 0) << "offset " << i;

  kvsm_request decoded;
  ASSERT_EQ(DecodeRequest(out, out + sizeof(out), &decoded), RequestCheck::kOk);
  EXPECT_STREQ(decoded.database, "SALES");
  EXPECT_STREQ(decoded.action, "start");

  // 31 bytes fit with their NUL; 32 do not.
  EXPECT_TRUE(EncodeRequest(std::string(31, 'D').c_str(), "upgrade", out));
  EXPECT_FALSE(EncodeRequest(std::string(32, 'D').c_str(), "start", out));
  EXPECT_FALSE(EncodeRequest("SALES", nullptr, out));
}

TEST(KvsmRequestTest, RefusesMalformedRequests) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    RequestCheck expected;
  };
  std::vector<uint8_t> unterminated = Request(7, 1, std::string(32, 'X'), "start");
  std::vector<uint8_t> trailing_garbage = Request(7, 1, "SALES", "start");
  trailing_garbage[8 + 10] = 'Z';  // after the NUL: ignored, and not passed on
  // The short record is also all zeros, so its origin is wrong too; expecting kShort fixes that
  // the length is judged first. The unknown action word is expected to pass, because the decoder
  // judges the form of the text and not its meaning.
  const std::vector<Case> cases = {
      {"short", std::vector<uint8_t>(KVSM_REQUEST_SIZE - 1, 0), RequestCheck::kShort},
      {"origin 6", Request(6, 1, "SALES", "start"), RequestCheck::kBadOrigin},
      {"operation 2", Request(7, 2, "SALES", "start"), RequestCheck::kBadOperation},
      {"name without NUL", unterminated, RequestCheck::kBadField},
      {"action without NUL", Request(7, 1, "SALES", std::string(32, 'a')), RequestCheck::kBadField},
      {"empty name", Request(7, 1, "", "start"), RequestCheck::kBadField},
      {"empty action", Request(7, 1, "SALES", ""), RequestCheck::kBadField},
      {"name as an option", Request(7, 1, "-x", "start"), RequestCheck::kBadField},
      {"action as an option", Request(7, 1, "SALES", "--help"), RequestCheck::kBadField},
      {"name with a path", Request(7, 1, "../etc/x", "start"), RequestCheck::kBadField},
      {"name with a blank", Request(7, 1, "SA LES", "start"), RequestCheck::kBadField},
      {"action with a control character", Request(7, 1, "SALES", "start\n"), RequestCheck::kBadField},
      {"unknown action word", Request(7, 1, "sales", "frobnicate"), RequestCheck::kOk},
      {"bytes after the NUL", trailing_garbage, RequestCheck::kOk},
  };
  for (const Case& c : cases) {
    kvsm_request decoded;
    // Filling the struct with 0x55 exposes a decoder that writes only the text and its NUL and
    // leaves the rest of the field as it was.
    std::memset(&decoded, 0x55, sizeof(decoded));
    EXPECT_EQ(DecodeRequest(c.bytes.data(), c.bytes.data() + c.bytes.size(), &decoded), c.expected) << c.what;
    if (c.expected == RequestCheck::kOk) {
      // Starts at the terminator itself and runs to the end of the field, so the Z placed behind
      // SALES would be found if it were copied.
      for (size_t i = std::strlen(decoded.database); i < KVSM_FIELD_SIZE; ++i) {
        EXPECT_EQ(decoded.database[i], 0) << c.what;
      }
    }
  }
}

TEST(KvsmRequestTest, ReplyIsAHostOrderInt32) {
  uint8_t out[KVSM_REPLY_SIZE];
  EncodeReply(static_cast<int32_t>(STS_KVSM_FORKFAILED), out);
  int32_t raw;
  std::memcpy(&raw, out, 4);
  // The value is below 0x80000000, so it stays positive as an int32_t and the casts in both
  // directions keep it unchanged.
  EXPECT_EQ(static_cast<uint32_t>(raw), 0x085B808Au);
  EXPECT_EQ(DecodeReply(out), static_cast<int32_t>(0x085B808A));
}

TEST(KvsmMessagesTest, CodesAndTextsOfTheFacility) {
  struct Case {
    KvStatus code;
    uint32_t value;
  };
  // The numbers are written out because a reply carries the bare code: a renumbered constant would
  // change what the other side reads.
  const Case codes[] = {
      {STS_KVSM_INITED, 0x085B800B},          {STS_KVSM_LOGOPEN, 0x085B8010},
      {STS_KVSM_NOKVLOG, 0x085B803C},         {STS_KVSM_OPENLOGFAILED, 0x085B8044},
      {STS_KVSM_INSFMEM, 0x085B8034},         {STS_KVSM_SECURERR, 0x085B804C},
      {STS_KVSM_BADKVSMCORG, 0x085B805A},     {STS_KVSM_BADKVSMCOP, 0x085B8062},
      {STS_KVSM_READFAILED, 0x085B806A},      {STS_KVSM_WRITEFAILED, 0x085B8072},
      {STS_KVSM_CREATPIPEFAILED, 0x085B807A}, {STS_KVSM_CONNPIPEFAILED, 0x085B8082},
      {STS_KVSM_FORKFAILED, 0x085B808A},      {STS_KVSM_CRTHREADFAILED, 0x085B8092},
      {STS_KVSM_KVSMRUNNING, 0x085B809C},
  };
  for (const Case& c : codes) EXPECT_EQ(c.code, c.value) << std::hex << c.value;
  // The count exceeds the 15 codes listed above; STS_KVSM_FORKINIT, used below, is one that the
  // list leaves out.
  EXPECT_EQ(kvsm_facility()->count, 19);
  EXPECT_STREQ(kvsm_facility()->version, "1.4");

  char text[KV_STS_MSG_SIZE];
  // Text arguments travel as pointers cast to intptr_t and fill the message in order, the database
  // first and then the action.
  const intptr_t args[] = {reinterpret_cast<intptr_t>("SALES"), reinterpret_cast<intptr_t>("start")};
  sts_msgl_from_tab(kvsm_facility(), text, STS_KVSM_FORKINIT, 2, args);
  EXPECT_STREQ(text, "KVSM-I-FORKINIT, KORVANE database SALES requested action: start");

  // Once registered, the folder's common printer knows the codes too.
  kvsm_register_facility();
  // The repeated call checks that registering the facility twice does no harm to the lookup that
  // follows.
  kvsm_register_facility();
  pm_sts_msgl(text, STS_KVSM_BADKVSMCORG, 0, nullptr);
  EXPECT_STREQ(text, "KVSM-E-BADKVSMCORG, Error receiving DBA commamd: origin");
}

}  // namespace
}  // namespace kv::kvsm
