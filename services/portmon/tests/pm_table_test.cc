// The service table and its file.
#include "portmon/pm_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvbase/sysinfo.h"
#include "pm_test_env.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"

namespace {

// Runs the service table against a real file in a temporary environment, comparing the entries in
// memory with the text on disk. A test writes the file, opens the table on it, and then changes or
// reloads it. The transport line comes first in these files and is entry 0, so services start at
// index 1. TearDown closes the table even when a failed assertion ends the test early.
class PmTableTest : public ::testing::Test {
 protected:
  // The name must equal the one pm_table_path builds, because pm_table_open is given only the tag
  // and finds the file by itself.
  void SetUp() override { path_ = env_.config() + "/" + PM_TAG + "." + env_.node() + ".tab"; }
  void TearDown() override { pm_table_close(&table_); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next table call.
  void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  std::string ReadFile() {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void Open(pm_validator validator = nullptr, void* value = nullptr) {
    ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_open(&table_, PM_TAG, validator, value));
  }

  pm_test::TempEnvironment env_;
  std::string path_;
  pm_table table_;
};

TEST_F(PmTableTest, LoadSplitsAtFirstColonAndCutsLongNames) {
  // The 16-letter name is cut to 14 letters, and splitting at the first colon leaves "s:7001"
  // whole as the address. The empty line yields no entry, so six lines give five entries.
  WriteFile("KVS_TRANSPORT:tcp\nABCDEFGHIJKLMNOP:s:7001\nSTOCK:s:7002\n" + std::string(400, 'X') +
            "\n\nNOCOLON\n");
  Open();
  ASSERT_EQ(5u, table_.entries.size());
  EXPECT_EQ("ABCDEFGHIJKLMN", table_.entries[1].name);
  EXPECT_EQ("s:7001", table_.entries[1].address);
  EXPECT_EQ("s:7002", table_.entries[2].address);
  // A line longer than the format allows is one entry, never two.
  EXPECT_EQ(std::string(14, 'X'), table_.entries[3].name);
  EXPECT_EQ("NOCOLON", table_.entries[4].name);
  EXPECT_EQ("", table_.entries[4].address);
}

TEST_F(PmTableTest, AddRemoveAndReattach) {
  WriteFile("KVS_TRANSPORT:tcp\nSALES:s:7001\n");
  Open();
  // Same address, no live registration: the new connection attaches, the file is untouched.
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_add(&table_, "SALES", "s:7001", 42));
  // 42 is only a marker for a connection; nothing in this test reads from it or writes to it.
  EXPECT_EQ(42, pm_table_find(&table_, "SALES")->socket);
  EXPECT_EQ("KVS_TRANSPORT:tcp\nSALES:s:7001\n", ReadFile());
  // A live registration keeps the name.
  EXPECT_EQ(STS_PORTMON_SVCALREGISTER, pm_table_add(&table_, "SALES", "s:7001", 43));
  EXPECT_EQ(STS_PORTMON_SVCALREGISTER, pm_table_add(&table_, "SALES", "s:7009", 43));

  // Socket -1 registers a service without a live connection; it is still appended to the file.
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_add(&table_, "STOCK", "s:7002", -1));
  EXPECT_EQ("KVS_TRANSPORT:tcp\nSALES:s:7001\nSTOCK:s:7002\n", ReadFile());

  // Starting from -2, which is neither the marker nor the value for no connection, shows that the
  // removal really stored the socket.
  int socket = -2;
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_remove(&table_, "SALES", &socket));
  EXPECT_EQ(42, socket);
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_remove(&table_, "STOCK", nullptr));
  EXPECT_EQ("KVS_TRANSPORT:tcp\n", ReadFile());
  EXPECT_EQ(STS_PORTMON_SVCNOREGISTER, pm_table_remove(&table_, "STOCK", nullptr));
  // Later appends go to the rewritten file.
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_add(&table_, "HR", "s:7003", -1));
  EXPECT_EQ("KVS_TRANSPORT:tcp\nHR:s:7003\n", ReadFile());
}

TEST_F(PmTableTest, TextThatWouldBreakTheFileIsRefused) {
  WriteFile("KVS_TRANSPORT:tcp\n");
  Open();
  // Each text would change how the file reads back. A newline starts another entry, here a second
  // transport line, and "EV:IL" would split at its first colon into the name EV and the address
  // "IL:s:1".
  const struct {
    const char* name;
    const char* address;
  } cases[] = {
      {"EVIL", "s:1\nKVS_TRANSPORT:local"},
      {"EV\nIL", "s:1"},
      {"EV:IL", "s:1"},
      {"", "s:1"},
      {"EVIL", "s:1\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(STS_PORTMON_SVCREGFAILED, pm_table_add(&table_, c.name, c.address, -1)) << c.name;
  }
  EXPECT_EQ("KVS_TRANSPORT:tcp\n", ReadFile());
  EXPECT_EQ(1u, table_.entries.size());
}

TEST_F(PmTableTest, ReloadKeepsConnectionsOfNamesStillInTheFile) {
  WriteFile("KVS_TRANSPORT:tcp\n");
  Open();
  // One end of each pair is registered and the test keeps the other, so it can see from outside
  // whether the table closed its end.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  int gone[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, gone));
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_add(&table_, "SALES", "s:7001", pair[0]));
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_add(&table_, "OLD", "s:7005", gone[0]));
  // SALES moves from entry 1 to entry 2, so its connection survives only if the reload matches by
  // name and not by position.
  WriteFile("KVS_TRANSPORT:tcp\nNEW:s:7004\nSALES:s:7001\n");
  ASSERT_EQ(STS_PORTMON_NORMAL, pm_table_load(&table_));
  ASSERT_EQ(3u, table_.entries.size());
  EXPECT_EQ("NEW", table_.entries[1].name);
  EXPECT_EQ(-1, table_.entries[1].socket);
  EXPECT_EQ(pair[0], table_.entries[2].socket);
  // The registration of a name dropped from the file is closed with it.
  char byte;
  // A read of 0 means end of file, which comes only once the table has closed gone[0]; otherwise
  // the read would wait.
  EXPECT_EQ(0, read(gone[1], &byte, 1));
  close(pair[0]);
  close(pair[1]);
  close(gone[1]);
}

struct DropDeadPorts {
  static int Keep(pm_table*, const char* name, const char* address, int, void*) {
    // Non-zero keeps an entry. The transport line is passed to the validator like any other, so it
    // has to be let through by name.
    return std::string(name) == "KVS_TRANSPORT" || std::string(address) == "s:1";
  }
};

TEST_F(PmTableTest, ValidatorDropsEntriesOnOpen) {
  // C and D are dropped one after the other, which would expose a loop that skips the entry
  // following a removed one.
  WriteFile("KVS_TRANSPORT:tcp\nA:s:2\nB:s:1\nC:s:3\nD:s:4\n");
  Open(&DropDeadPorts::Keep);
  ASSERT_EQ(2u, table_.entries.size());
  EXPECT_EQ("B", table_.entries[1].name);
  // Entries dropped on opening also leave the file, not just the table in memory.
  EXPECT_EQ("KVS_TRANSPORT:tcp\nB:s:1\n", ReadFile());
}

}  // namespace
