// Byte layouts of the port-monitor records, and the facility texts.
#include "portmon/pm_wire.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "portmon/pm_messages.h"

namespace {

// Pins down the byte layouts of the port monitor's records by encoding known values and comparing
// the bytes, and by decoding them again. It also checks how address values and transport names are
// read, and the status codes with their texts. The request message carries its numbers most
// significant byte first, while the admin records use the machine's own order.
TEST(PmWire, RegisterMessageBytes) {
  kvs_pm_message message{PM_CODE_REGISTER, 7, {}};
  pm_set_name(message.name, "SALES");
  uint8_t bytes[PM_MESSAGE_SIZE];
  pm_message_encode(&message, bytes);
  // Code 20 is 0x14 in the fourth byte. Elements not listed here are zero, so the encoder must
  // also fill the rest of the name field with zeros.
  const uint8_t expected[PM_MESSAGE_SIZE] = {0, 0, 0, 0x14, 0, 0, 0, 7, 'S', 'A', 'L', 'E', 'S'};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof bytes));

  kvs_pm_message back{};
  ASSERT_EQ(1, pm_message_decode(bytes, bytes + sizeof bytes, &back));
  EXPECT_EQ(20u, back.code);
  EXPECT_EQ(7u, back.length);
  EXPECT_STREQ("SALES", back.name);
  // A record one byte short is refused.
  EXPECT_EQ(0, pm_message_decode(bytes, bytes + sizeof bytes - 1, &back));
}

TEST(PmWire, NameFieldWithoutTerminatorIsCut) {
  uint8_t bytes[PM_MESSAGE_SIZE];
  // Leaves no zero anywhere in the name field; the decoder must cut the name to 15 characters to
  // have room for its terminator.
  memset(bytes, 'A', sizeof bytes);
  kvs_pm_message message{};
  ASSERT_EQ(1, pm_message_decode(bytes, bytes + sizeof bytes, &message));
  EXPECT_EQ(std::string(15, 'A'), message.name);
}

TEST(PmWire, AdminRecordsInHostOrder) {
  pm_admin_reply reply{PM_REPLY_ANSWERED, PM_STATE_DISABLED, 1, {}, 9};
  pm_set_name(reply.tag, "kvtcp");
  uint8_t bytes[PM_ADMIN_REPLY_SIZE];
  // A filler other than zero exposes bytes the encoder leaves untouched: the tail of the tag and
  // the padding at 19 would read 0xEE.
  memset(bytes, 0xEE, sizeof bytes);
  pm_admin_reply_encode(&reply, bytes);
  EXPECT_EQ(1, bytes[0]);
  EXPECT_EQ(3, bytes[1]);
  EXPECT_EQ(1, bytes[2]);
  EXPECT_EQ(0, memcmp(bytes + 3, "kvtcp\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(0, bytes[19]);
  // The length stands at 20, after three single bytes, the 16 of the tag and one of padding.
  // Copying it into an int32_t reads it in host order.
  int32_t length;
  memcpy(&length, bytes + 20, 4);
  EXPECT_EQ(9, length);

  pm_admin_command command{5, PM_ADMIN_REMOVE};
  uint8_t command_bytes[PM_ADMIN_COMMAND_SIZE];
  pm_admin_command_encode(&command, command_bytes);
  int32_t words[2];
  memcpy(words, command_bytes, 8);
  EXPECT_EQ(5, words[0]);
  EXPECT_EQ(5, words[1]);

  pm_pid_file pid{1234, 7, 9};
  uint8_t pid_bytes[PM_PID_FILE_SIZE];
  pm_pid_file_encode(&pid, pid_bytes);
  pm_pid_file back{};
  ASSERT_EQ(1, pm_pid_file_decode(pid_bytes, pid_bytes + sizeof pid_bytes, &back));
  EXPECT_EQ(1234, back.pid);
  EXPECT_EQ(7, back.reply_read);
  EXPECT_EQ(9, back.command_write);
  EXPECT_EQ(0, pm_pid_file_decode(pid_bytes, pid_bytes + 11, &back));
}

TEST(PmWire, AddressValueAndTransportIndex) {
  int is_pipe = -1;
  EXPECT_STREQ("7001", pm_address_value("s:7001", &is_pipe));
  EXPECT_EQ(0, is_pipe);
  EXPECT_STREQ("kvpipe", pm_address_value("p:kvpipe", &is_pipe));
  EXPECT_EQ(1, is_pipe);
  // Without a colon the value is an empty string, not null.
  EXPECT_STREQ("", pm_address_value("s", &is_pipe));

  // The whole name must match, in upper or lower case, so "tcp-" is no transport. Index 0 is the
  // answer for unknown, empty and null names, and real transports start at 1.
  const struct {
    const char* name;
    int index;
  } cases[] = {{"tcp", 1}, {"TCP", 1}, {"local", 2}, {"mem", 3}, {"tcp-", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.index, pm_transport_index(c.name)) << (c.name ? c.name : "null");
}

TEST(PmMessages, CodesAndTexts) {
  // The numbers are written out so that a renumbered message fails here even when its name still
  // compiles.
  EXPECT_EQ(0x085F8023u, STS_PMADM_PMSTATE);
  EXPECT_EQ(0x085E804Bu, STS_PORTMON_SVCREGISTERED);
  EXPECT_EQ(0x085E8114u, STS_PORTMON_INITFAILED);
  EXPECT_EQ(0x085E8184u, STS_PORTMON_PMADDRNOTFOUND);
  EXPECT_EQ(0x085E8060u, STS_PORTMON_SVCNOREGDIS);
  EXPECT_EQ(0x085F810Cu, STS_PMADM_SVCNOREGISTER);

  char text[KV_STS_MSG_SIZE];
  // Message arguments travel as intptr_t, a string as its address, so the string must live until
  // the text is built.
  const intptr_t enabled[] = {reinterpret_cast<intptr_t>("enabled")};
  EXPECT_STREQ("PMADM-I-PMSTATE, Port monitor is enabled", pm_sts_msgl(text, STS_PMADM_PMSTATE, 1, enabled));
  const intptr_t name[] = {reinterpret_cast<intptr_t>("SALES")};
  EXPECT_STREQ("PORTMON-E-SVCALREGISTER, Service 'SALES' is already registered",
               pm_sts_msgl(text, STS_PORTMON_SVCALREGISTER, 1, name));
  EXPECT_STREQ("PORTMON-F-PMABORTED, Port monitor aborted...",
               pm_sts_msgl(text, STS_PORTMON_PMABORTED, 0, nullptr));
  // Codes of the core library's facilities still print from its own table.
  EXPECT_STREQ("SS-F-ABORT, Failure on operation", pm_sts_msgl(text, STS_SS_ABORT, 0, nullptr));
}

}  // namespace
