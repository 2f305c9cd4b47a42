// Tests of the devices file, the data-file header requests and the partition in-use mark.
#include "kvbase/devices.h"

#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/cfgdirs.h"
#include "kvbase/sysinfo.h"

namespace devices_test {

// A private configuration directory, and partitions that are plain files under
// a raw device root of their own.
class DevicesTest : public ::testing::Test {
 protected:
  // Every test gets a fresh directory, and the library is pointed at it before the test body makes
  // its first call.
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and is
    // copied to dir_ only afterwards.
    char dir[] = "/tmp/kvdevicesXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(mkdir((dir_ + "/raw").c_str(), 0700), 0);
    std::ofstream(dir_ + "/registry").flush();
    setenv("KORVANE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("KORVANE_CFG", dir_.c_str(), 1);
    // The raw root ends in a slash and matches the directory in which MakePartition creates its
    // files.
    kv::SetRawDeviceRootForTesting(dir_ + "/raw/");
  }
  void TearDown() override {
    // The root override is process-wide state, so it is cleared before the directory behind it
    // disappears.
    kv::SetRawDeviceRootForTesting("");
    unsetenv("KORVANE_CFG");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A partition of 512 + extra bytes with a recognisable tail past the name.
  std::string MakePartition(const std::string& name, bool declared, const char* owner = "") {
    std::string path = dir_ + "/raw/" + name;
    std::vector<unsigned char> bytes(CFG_SILO_HEADER_SIZE + 512);
    // Byte i holds i * 7 + 1 cut to eight bits, for example 120 at offset 17. Neighbouring bytes
    // differ, so a shifted or zeroed tail is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    // A declared partition carries the magic and a cleared name field. An empty owner leaves it
    // free. The owner is copied without its terminator, so it must be shorter than the field,
    // whose zero bytes then end it.
    if (declared) {
      uint32_t magic = CFG_SILO_MAGIC;
      memcpy(bytes.data(), &magic, 4);
      memset(bytes.data() + CFG_SILO_NAME_OFFSET, 0, CFG_SILO_NAME_SIZE);
      memcpy(bytes.data() + CFG_SILO_NAME_OFFSET, owner, strlen(owner));
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

  void WriteDevices(const std::string& text) { std::ofstream(dir_ + "/devices") << text; }

  // Scan returns 1 for each path it delivers, and the loop must finish on the end-of-devices
  // status, not on another error. Collecting into a set makes the result independent of order, and
  // a path delivered twice counts once.
  std::set<std::string> ScanAll(cfg_devices* devices) {
    std::set<std::string> paths;
    char path[CFG_DEVICE_PATH_SIZE];
    KvStatus status;
    while ((status = cfg_devices_scan(devices, path)) == 1) paths.insert(path);
    EXPECT_EQ(status, STS_CFG_ENDOFDEVICES);
    return paths;
  }

  std::string dir_;
};

// The header is stored on disk as it lies in memory, so its offsets must not move: 4 bytes of
// magic, 13 of name up to offset 17, then spare space up to 512.
TEST_F(DevicesTest, HeaderLayoutIsFixed) {
  EXPECT_EQ(sizeof(cfg_silo_header), 512u);
  EXPECT_EQ(offsetof(cfg_silo_header, name), 4u);
  EXPECT_EQ(offsetof(cfg_silo_header, spare), 17u);
}

TEST_F(DevicesTest, UndeclaredPartitionOnlyAcceptsReset) {
  std::string path = MakePartition("p1", false);
  char name[CFG_SILO_NAME_SIZE] = "x";
  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_GET, name), STS_CFG_NOTAVALIDPART);
  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_BIND, const_cast<char*>("sales")), STS_CFG_NOTAVALIDPART);
  // Even an unknown request gets the not-valid status here, because the magic is judged before the
  // request code. After the reset below the same request 9 is reported as unknown.
  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), 9, name), STS_CFG_NOTAVALIDPART);

  // Taken before the reset so that everything behind the name can be compared byte for byte.
  std::vector<unsigned char> before = ReadBytes(path);
  ASSERT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_RESET, nullptr), 1u);
  std::vector<unsigned char> after = ReadBytes(path);
  ASSERT_EQ(after.size(), before.size());
  uint32_t magic;
  memcpy(&magic, after.data(), 4);
  EXPECT_EQ(magic, CFG_SILO_MAGIC);
  for (int i = 0; i < CFG_SILO_NAME_SIZE; ++i) EXPECT_EQ(after[4 + i], 0) << i;
  EXPECT_TRUE(std::equal(after.begin() + 17, after.end(), before.begin() + 17))
      << "the rest is written back as read";

  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_GET, name), 1u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), 9, name), STS_CFG_UNKNOWNIOCTL);
}

// All cases run against one partition owned by SALES. A bind by the owner succeeds in either
// letter case and another valid name is refused. Malformed names get their own status, although
// the partition is taken anyway.
TEST_F(DevicesTest, BindRules) {
  std::string owned = MakePartition("owned", true, "SALES");
  struct Case {
    const char* name;
    KvStatus expected;
  } cases[] = {
      {"sales", 1},
      {"SALES", 1},
      {"hr", STS_CFG_NOTAFREEPART},
      {"abcdefghijklm", STS_CFG_DBNAMETOOLONG},
      {"_sales", STS_CFG_INVDATABASENAME},
      {"", STS_CFG_INVDATABASENAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cfg_silo_ioctl(owned.c_str(), CFG_SILO_BIND, const_cast<char*>(c.name)), c.expected) << c.name;
  }
  char name[CFG_SILO_NAME_SIZE];
  ASSERT_EQ(cfg_silo_ioctl(owned.c_str(), CFG_SILO_GET, name), 1u);
  // None of the refused binds may have changed the stored owner.
  EXPECT_STREQ(name, "SALES");

  std::string free_part = MakePartition("free", true);
  // Twelve characters is the longest name: with its terminator it fills the 13-byte field. A
  // leading digit is allowed, unlike the leading underscore above.
  EXPECT_EQ(cfg_silo_ioctl(free_part.c_str(), CFG_SILO_BIND, const_cast<char*>("1abcdefghijk")), 1u);
  ASSERT_EQ(cfg_silo_ioctl(free_part.c_str(), CFG_SILO_GET, name), 1u);
  EXPECT_STREQ(name, "1abcdefghijk");
}

TEST_F(DevicesTest, UnreadablePartitions) {
  std::string missing = dir_ + "/raw/none";
  // The open fails first, so the null name buffer is never needed.
  EXPECT_EQ(cfg_silo_ioctl(missing.c_str(), CFG_SILO_GET, nullptr), STS_CFG_OPENPARTFAILED);
  std::string short_file = dir_ + "/raw/short";
  // With 100 bytes there is no complete 512-byte header to read, and a reset has to read it before
  // writing.
  std::ofstream(short_file) << std::string(100, 'a');
  EXPECT_EQ(cfg_silo_ioctl(short_file.c_str(), CFG_SILO_RESET, nullptr), STS_CFG_READPARTFAILED);
  EXPECT_EQ(ReadBytes(short_file).size(), 100u) << "nothing written to a partition that could not be read";
}

// Checking for a free partition and writing the name must be one indivisible step. Eight threads
// with different names compete for one free partition, and a gap between check and write would let
// two of them succeed. Twenty rounds, each on a new file, give such a gap more chances to show.
TEST_F(DevicesTest, RacingBindsLeaveExactlyOneOwner) {
  for (int round = 0; round < 20; ++round) {
    std::string path = MakePartition("race" + std::to_string(round), true);
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it. The other
      // locals are shared by reference and outlive the threads, which are joined in the same
      // round.
      threads.emplace_back([&, t] {
        std::string name = "db" + std::to_string(t);
        while (!go) std::this_thread::yield();
        KvStatus status = cfg_silo_ioctl(path.c_str(), CFG_SILO_BIND, const_cast<char*>(name.c_str()));
        if (status == 1) {
          ++winners;
        } else {
          EXPECT_EQ(status, STS_CFG_NOTAFREEPART);
        }
      });
    }
    // Released only once all threads exist, so that the binds start as close together as possible.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
  }
}

TEST_F(DevicesTest, CheckedResetRefusesAPartitionInUse) {
  std::string path = MakePartition("busy", true, "sales");
  // The lock name comes from the path: each slash becomes X and letters go to upper case.
  EXPECT_EQ(kv::PartitionLockName("/dev/sdb1"), "XDEVXSDB1");
  {
    // The mark lasts as long as this object. The end of the block releases it, and the checks
    // after the block depend on that.
    kv::PartitionInUseMark mark;
    ASSERT_TRUE(mark.Acquire(path.c_str())) << strerror(errno);
    EXPECT_TRUE(kv::PartitionInUse(path.c_str()));
    kv::PartitionInUseMark second;
    // A second mark is refused even within the same process, so the lock is not merely one between
    // processes.
    EXPECT_FALSE(second.Acquire(path.c_str()));
    EXPECT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_CHECKED_RESET, nullptr), STS_CFG_PARTITIONINUSE);
    char name[CFG_SILO_NAME_SIZE];
    ASSERT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_GET, name), 1u);
    // The refused reset must leave the owner in place.
    EXPECT_STREQ(name, "sales");
  }
  EXPECT_FALSE(kv::PartitionInUse(path.c_str()));
  EXPECT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_CHECKED_RESET, nullptr), 1u);
  char name[CFG_SILO_NAME_SIZE];
  ASSERT_EQ(cfg_silo_ioctl(path.c_str(), CFG_SILO_GET, name), 1u);
  EXPECT_STREQ(name, "");
}

// Holds the blocks still outstanding, not the number of calls: an allocation adds one and a free
// takes one away. Zero at the end means that they were paired.
std::atomic<int> allocations{0};
void* CountingAlloc(size_t size) {
  ++allocations;
  return malloc(size);
}
void CountingFree(void* block) {
  --allocations;
  free(block);
}

TEST_F(DevicesTest, DevicesFileFiltersByHostAndOwner) {
  char node[16] = {0};
  SysInfoNodeName(node);
  std::string host = node;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Upper case shows that the host comparison ignores case.
  for (char& c : host) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string sales = MakePartition("sales", true, "SALES");
  std::string hr = MakePartition("hr", true, "hr");
  std::string undeclared = MakePartition("blank", false);
  setenv("KVTEST_DISKS", (dir_ + "/disks").c_str(), 1);
  // The lines mix the accepted forms: comment, blank line, environment variable, tab or spaces
  // before a host, leading spaces and a carriage return at the end.
  WriteDevices("# devices of this installation\n\n" + sales + "\n" + hr + "\n" + undeclared + "\n" +
               "$KVTEST_DISKS/a\t" + host + "\n" +  // this host, in upper case
               dir_ + "/disks/b   otherhost\n" +    // another host
               "  $KVTEST_DISKS/a\r\n" +            // the same path again
               dir_ + "/disks/c\n");

  allocations = 0;
  cfg_devices devices;
  ASSERT_EQ(cfg_devices_init(&devices, "sales", CountingAlloc, CountingFree, 1), 1u);
  // With owner "sales", hr drops out as another database's partition and blank as undeclared,
  // while disks/b belongs to another host. The disks paths lie outside the raw root and stay
  // although no such files exist, so the owner test does not apply to them.
  std::set<std::string> expected = {sales, dir_ + "/disks/a", dir_ + "/disks/c"};
  EXPECT_EQ(ScanAll(&devices), expected);
  // Once the end is reached, scanning again repeats that status and does not touch the path
  // buffer, which is null here.
  EXPECT_EQ(cfg_devices_scan(&devices, nullptr), STS_CFG_ENDOFDEVICES);
  cfg_devices_free(&devices);
  EXPECT_EQ(allocations.load(), 0) << "every entry and the table freed through the callbacks";

  ASSERT_EQ(cfg_devices_init(&devices, nullptr, nullptr, nullptr, 1), 1u);
  // Without an owner the partition filter is off, so hr and the undeclared one appear. The host
  // filter still removes disks/b.
  expected = {sales, hr, undeclared, dir_ + "/disks/a", dir_ + "/disks/c"};
  EXPECT_EQ(ScanAll(&devices), expected);
  cfg_devices_free(&devices);
}

TEST_F(DevicesTest, DevicesFileFailures) {
  cfg_devices devices;
  EXPECT_EQ(cfg_devices_init(&devices, nullptr, nullptr, nullptr, 1), STS_CFG_NODEVICES);
  // A directory under the file's name exists but is no readable file, which separates "cannot be
  // opened" from "there is none".
  ASSERT_EQ(mkdir((dir_ + "/devices").c_str(), 0700), 0);
  EXPECT_EQ(cfg_devices_init(&devices, nullptr, nullptr, nullptr, 1), STS_CFG_OPENDEVICESFAILED);
  rmdir((dir_ + "/devices").c_str());
  // The second path is 301 characters long. One bad line fails the whole init, even though a good
  // line comes before it.
  WriteDevices("/data/a\n/" + std::string(300, 'x') + "\n");
  EXPECT_EQ(cfg_devices_init(&devices, nullptr, nullptr, nullptr, 1), STS_CFG_UNEXPECTEDDEV);
}

}  // namespace devices_test
