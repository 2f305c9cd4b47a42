// kv_xml as the demo runs it, against a port monitor and a development server of its own:
// the sample schema loaded with kv_sdl, the sample document examples/library.xml
// imported (twice: its parties are found again by name), and the database exported in
// full to standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "readme_support.h"

namespace {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kSdl = e2e::BuiltProgram("tools/schema/kv_sdl");
const std::string kXml = e2e::BuiltProgram("interchange/xml/kv_xml");
const std::string kDts = e2e::BuiltProgram("interchange/csv/kv_dts");
const std::string kExamples = std::string(getenv("KORVANE_TEST_SOURCE") != nullptr ? getenv("KORVANE_TEST_SOURCE")
                                                                                     : ".") +
                              "/examples";

// A document without its generation date, which differs from one second to the next.
std::string Undated(const std::string& document) {
  const size_t date = document.find("<!-- Generation date: ");
  return date == std::string::npos ? document : document.substr(0, date) + document.substr(document.find('\n', date));
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class XmlToolE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSdl.c_str(), X_OK) != 0 || access(kXml.c_str(), X_OK) != 0) GTEST_SKIP() << "not built";
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    std::filesystem::create_directories(installation_.root() + "/data");
    std::ofstream(installation_.config() + "/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: " << (Secure() ? 1 : 0) << "\nPATH: " << installation_.root()
        << "/data/demo.dat 4M\n";
    if (Secure()) {
      installation_.Set("KVS_ADMIN_USER", "admin");
      installation_.Set("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    }
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO"))
        << "the server did not register: " << e2e::ReadFile(installation_.root() + "/kvs.out");
  }
  // With access control: the administrator admin (password "secret").
  virtual bool Secure() const { return false; }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
};

TEST_F(XmlToolE2e, TheSampleDocumentImportsOnceAndExportsInFull) {
  std::string output;
  ASSERT_EQ(e2e::Run(kSdl, {"-d", "demo@localhost", "import", "-odl", kExamples + "/library.odl"}, &output), 0)
      << output;
  const std::string document = kExamples + "/library.xml";
  ASSERT_EQ(e2e::Run(kXml, {"-v", "-d", "demo@localhost", document}, &output), 0) << output;
  // The book and its author come inside the reader's element only.
  EXPECT_EQ(output, "Number of top-level objects read from xml: 3\nNumber of top-level objects newly created: 3\n"
                    "Number of objects created for relationship elements alone: 2\n");
  // Found again by name: nothing new, and the exit status says so.
  ASSERT_EQ(e2e::Run(kXml, {"-v", "-d", "demo@localhost", "-commit", "2", document}, &output), 1) << output;
  EXPECT_EQ(output, "Number of top-level objects read from xml: 3\nNumber of top-level objects newly created: 0\n");

  ASSERT_EQ(e2e::Run(kXml, {"-d", "demo@localhost", "-xml", "-out", "-full"}, &output), 0) << output;
  EXPECT_NE(output.find("\toid=\"yes\"\n\tprealloc=\"5\"?>\n<KvContainer>\n"), std::string::npos) << output;
  EXPECT_EQ(Occurrences(output, "<Person oid="), 6u) << output;  // three objects, three references
  EXPECT_EQ(Occurrences(output, ">Herman Melville</name>"), 1u) << output;
  EXPECT_NE(output.find("<scores KvBasicType=\"KV_INTEGER_LIST\">3 5 8</scores>\n"), std::string::npos) << output;
  EXPECT_NE(output.find("<photo KvBasicType=\"KV_IMAGE\" segment=\"1\" seg_total=\"1\">89504E470D0A1A0A</photo>\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("<email KvBasicType=\"KV_NULL\"/>\n<age KvBasicType=\"KV_SHORT\">31</age>\n"),
            std::string::npos)
      << output;
}

// The export by statement of kv_xml.md, run as written in the installation's folder on the
// sample schema and document: the staff it names, in name order.
TEST_F(XmlToolE2e, TheDocumentedExportByStatementRuns) {
  std::string output;
  ASSERT_EQ(e2e::Run(kSdl, {"-d", "demo@localhost", "import", "-odl", kExamples + "/library.odl"}, &output), 0)
      << output;
  ASSERT_EQ(e2e::Run(kXml, {"-d", "demo@localhost", kExamples + "/library.xml"}, &output), 0) << output;
  const std::string snippet = e2e::DocumentLine("docs/kv_xml.md", "    kv_xml -v -d demo@localhost -xml staff.xml -sql ");
  ASSERT_FALSE(snippet.empty());
  const std::string command = e2e::Replaced(snippet.substr(snippet.find("kv_xml")), "kv_xml ", kXml + " ");
  ASSERT_EQ(e2e::Run("/bin/bash", {"-c", "cd " + installation_.root() + " && " + command}, &output), 0) << output;
  // The staff's organisation has no unique key (PartyByName is not unique): an import
  // could not find it again, so it is left out and said. Their books have one (DocByTitle).
  EXPECT_EQ(output, "Number of top-level objects exported: 2\n"
                    "kv_xml: Warning: 2 relationship successor(s) left out, as an import could not find them again "
                    "(Person.employer): a successor is written when a unique entry-point dictionary or index of its "
                    "class finds it by a text key, or, with -foid, when it is one of the objects exported\n");
  const std::string staff = e2e::ReadFile(installation_.root() + "/staff.xml");
  EXPECT_EQ(Occurrences(staff, "\n<Person>\n"), 2u) << staff;
  const size_t ann = staff.find("\n<Person>\n<name>Ann Archer</name>\n");
  const size_t bob = staff.find("\n<Person>\n<name>Bob Binder</name>\n");
  ASSERT_NE(ann, std::string::npos) << staff;
  ASSERT_NE(bob, std::string::npos) << staff;
  EXPECT_LT(ann, bob);
  EXPECT_NE(staff.find("<?kv_xml container=\"yes\"\n\tKvPrimaryKey=\"Document::title\" KvIndex \"DocByTitle\"?>\n"),
            std::string::npos)
      << staff;
  EXPECT_NE(staff.find("\n<Document KvRelationship=\"borrowed\">\n<title>Moby Dick</title>\n</Document>\n"),
            std::string::npos)
      << staff;
}

class XmlToolSecureE2e : public XmlToolE2e {
 protected:
  bool Secure() const override { return true; }
};

// Reading data out needs no right to write it: a user who may only read exports as the
// administrator does, and kv_dts exports for the same user; the import stays refused.
TEST_F(XmlToolSecureE2e, AReaderExportsAndIsRefusedTheImport) {
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(kvs_connect(&admin, "127.0.0.1", "demo", "admin", "secret", "kvsadmin", 0, 0), 1u);
  ASSERT_EQ(kvs_add_user("reader", 0, "pw"), 1u);
  kvs_disconnect(admin);
  installation_.Set("KORVANE_PASSWORD", "secret");
  std::string output;
  ASSERT_EQ(e2e::Run(kSdl, {"-d", "admin:demo@localhost", "import", "-odl", kExamples + "/library.odl"}, &output), 0)
      << output;
  const std::string document = kExamples + "/library.xml";
  ASSERT_EQ(e2e::Run(kXml, {"-d", "demo@localhost", "-u", "admin", document}, &output), 0) << output;
  std::string written;
  ASSERT_EQ(e2e::Run(kXml, {"-d", "demo@localhost", "-u", "admin", "-xml", "-out", "-full"}, &written), 0) << written;

  installation_.Set("KORVANE_PASSWORD", "pw");
  const std::vector<std::vector<std::string>> exports = {
      {"-d", "demo@localhost", "-u", "reader", "-xml", "-out", "-full"},
      {"-d", "demo@localhost", "-u", "reader", "-xml", "-out", "-sql", "SELECT p FROM Person p"},
  };
  for (const std::vector<std::string>& args : exports) {
    ASSERT_EQ(e2e::Run(kXml, args, &output), 0) << args.back() << ": " << output;
    if (args.back() == "-full") EXPECT_EQ(Undated(output), Undated(written));
    EXPECT_EQ(Occurrences(output, ">Herman Melville</name>"), 1u) << output;
  }
  ASSERT_EQ(e2e::Run(kDts, {"-d", "reader:demo@localhost", "export", installation_.root() + "/people.csv", "-sql",
                            "SELECT name FROM Person"},
                     &output),
            0)
      << output;

  EXPECT_EQ(e2e::Run(kXml, {"-d", "demo@localhost", "-u", "reader", document}, &output), 3) << output;
  EXPECT_NE(output.find("KORVANE-E-OPDENIED"), std::string::npos) << output;
}

}  // namespace
