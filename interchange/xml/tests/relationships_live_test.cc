// Relationships of every shape through kv_xml against the development server: ordered on
// one side or on both (orders no single pass of appends can make), to the class itself
// (an object that is its own next), and bounded ((0,1) against (1,1), a list of at most
// three). A full export imported into the emptied schema, whole or in batches of any
// size, exports the same document again; an export by statement of an object linked to
// itself loads back; the order a document names comes back whichever side of a link is
// read first; and a link made through the inverse keeps the other side's bounds, as SQL
// and the client do.

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane.h"
#include "live_connection.h"
#include "live_server.h"
#include "program_runner.h"
#include "sample_fixture.h"

#if defined(KVS_PROGRAM_PATH) && defined(KV_XML_PROGRAM_PATH)

namespace {

using kvxmltest::RunProgram;
using kvxmltest::WriteFile;

const char* const kClasses[] = {"Playlist", "Track", "Course", "Student", "Node", "P", "Pp"};

// An export without its generation date, its objects renumbered.
std::string Renumbered(const std::string& document) { return kvxmltest::Renumbered(kvxmltest::WithoutDate(document)); }

class RelationshipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_NO_FATAL_FAILURE(kvtest::ConnectToLiveServer(server_, &connection_));
    ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
    std::vector<std::string> schema = {
        "CREATE TABLE Playlist (pname VARCHAR(20) NOT NULL, tracks RELATIONSHIP LIST (Track) CARDINALITY (0, 3) "
        "INVERSE Track.lists)",
        "CREATE TABLE Track (tname VARCHAR(20) NOT NULL, lists RELATIONSHIP SET (Playlist) INVERSE Playlist.tracks)",
        "CREATE TABLE Student (sname VARCHAR(20) NOT NULL, courses RELATIONSHIP LIST (Course) INVERSE Course.students)",
        "CREATE TABLE Course (cname VARCHAR(20) NOT NULL, students RELATIONSHIP LIST (Student) "
        "INVERSE Student.courses)",
        "CREATE TABLE Node (nname VARCHAR(20) NOT NULL, nxt REFERENCES (Node) CARDINALITY (0, 1) INVERSE Node.prv, "
        "prv REFERENCES (Node) CARDINALITY (0, 1) INVERSE Node.nxt)",
        "CREATE TABLE P (pname VARCHAR(20) NOT NULL, passport REFERENCES (Pp) CARDINALITY (0, 1) INVERSE Pp.holder)",
        "CREATE TABLE Pp (pno VARCHAR(20) NOT NULL, holder REFERENCES (P) CARDINALITY (1, 1) INVERSE P.passport)"};
    for (const char* name : kClasses) {
      const std::string key = std::string(name) == "P" ? "pname" : std::string(name) == "Pp" ? "pno"
                              : std::string(1, static_cast<char>(std::tolower(name[0]))) + "name";
      schema.push_back(std::string("CREATE UNIQUE ENTRY_POINT DICTIONARY ") + name + "ByName ON " + name + " (" +
                       key + ")");
    }
    schema.push_back("COMMIT");
    ASSERT_NO_FATAL_FAILURE(Sql(schema));
  }
  void TearDown() override { kvtest::CloseLiveConnection(connection_); }

  void Sql(const std::vector<std::string>& statements) {
    KvStmt statement = 0;
    ASSERT_EQ(KvSQLAllocStmt(&statement), STS_KORVANE_SUCCESS) << KvError();
    for (const std::string& text : statements) {
      ASSERT_EQ(KvSQLExecDirect(statement, text.c_str()), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    }
    KvSQLFreeStmt(statement);
  }

  KvOid Make(const char* class_name, const char* key, const char* name) {
    KvOid made = 0;
    EXPECT_EQ(KvCreateObject(&made, class_name), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvSetValue(made, key, KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS) << KvError();
    names_[made] = name;
    return made;
  }
  void Link(KvOid from, const char* relationship, KvOid to, KvWhere where = KVAPPEND, KvOid after = 0) {
    const KvStatus status = where == KVAFTER ? KvAddSuccessor(from, relationship, to, where, after)
                                             : KvAddSuccessor(from, relationship, to, where);
    EXPECT_EQ(status, STS_KORVANE_SUCCESS) << relationship << ": " << KvError();
  }

  // The data set: one side ordered, both sides ordered in orders that no single pass of
  // appends makes, links to the object itself, and bounded links.
  void MakeDataSet() {
    ASSERT_EQ(KvStartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
    const KvOid t1 = Make("Track", "tname", "t1");
    const KvOid t2 = Make("Track", "tname", "t2");
    const KvOid t3 = Make("Track", "tname", "t3");
    const KvOid l1 = Make("Playlist", "pname", "l1");
    const KvOid l2 = Make("Playlist", "pname", "l2");
    Link(l1, "tracks", t2);
    Link(l1, "tracks", t1);
    Link(l2, "tracks", t3);
    Link(l2, "tracks", t1);
    Link(l2, "tracks", t2);
    // c1.students = [s1, s2], c2.students = [s2, s1]; s1.courses = [c2, c1], s2.courses = [c1, c2]:
    // each side placed, the other appended in its own order.
    const KvOid s1 = Make("Student", "sname", "s1");
    const KvOid s2 = Make("Student", "sname", "s2");
    const KvOid c1 = Make("Course", "cname", "c1");
    const KvOid c2 = Make("Course", "cname", "c2");
    Link(c2, "students", s1, KVFIRST);
    Link(c1, "students", s1, KVFIRST);
    Link(c1, "students", s2, KVAFTER, s1);
    Link(c2, "students", s2, KVFIRST);
    const KvOid a = Make("Node", "nname", "a");
    const KvOid b = Make("Node", "nname", "b");
    const KvOid c = Make("Node", "nname", "c");
    Link(a, "nxt", a);
    Link(b, "nxt", c);
    const KvOid p1 = Make("P", "pname", "p1");
    Make("P", "pname", "p2");
    Link(p1, "passport", Make("Pp", "pno", "pp1"));
    ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(Names("c1", "students"), "s1 s2");
    ASSERT_EQ(Names("c2", "students"), "s2 s1");
    ASSERT_EQ(Names("s1", "courses"), "c2 c1");
    ASSERT_EQ(Names("s2", "courses"), "c1 c2");
  }

  // The successors of the object named `name` through `relationship`, by name.
  std::string Names(const std::string& name, const char* relationship) {
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    std::string text = "(no such object)";
    for (const char* class_name : kClasses) {
      const std::string dictionary = std::string(class_name) + "ByName";
      std::string key = name;
      KvSize count = 0;
      KvOid* found = nullptr;
      if (KvMGetObjectsFromEntryPoint(&count, &found, key.data(), dictionary.c_str(), class_name) !=
              STS_KORVANE_SUCCESS ||
          count != 1) {
        KvMFree(found);
        continue;
      }
      KvSize n = 0;
      KvOid* successors = nullptr;
      EXPECT_EQ(KvMGetSuccessors(&n, &successors, found[0], relationship), STS_KORVANE_SUCCESS) << KvError();
      text.clear();
      for (KvSize i = 0; i < n; ++i) text += (i > 0 ? " " : "") + NameOf(successors[i]);
      KvMFree(successors);
      KvMFree(found);
      break;
    }
    KvEndVersionAccess();
    return text;
  }

  std::string NameOf(KvOid object) {
    KvOid cls = 0;
    EXPECT_EQ(KvGetObjectClass(&cls, object), STS_KORVANE_SUCCESS) << KvError();
    void* value = nullptr;
    KvType type = 0;
    std::string text;
    for (const char* key : {"tname", "pname", "sname", "cname", "nname", "pno"}) {
      if (KvMGetValue(object, key, &type, &value, nullptr, nullptr) == STS_KORVANE_SUCCESS && value != nullptr) {
        text = static_cast<char*>(value);
        KvMFree(value);
        break;
      }
    }
    return text;
  }

  // Deletes every object of the data set's classes.
  void RemoveAll() { kvxmltest::RemoveAll(std::vector<const char*>(std::begin(kClasses), std::end(kClasses))); }

  kvxmltest::ProgramRun Xml(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"-d", server_.database() + "@localhost"});
    return RunProgram(KV_XML_PROGRAM_PATH, args, input);
  }
  std::string Path(const std::string& name) const { return server_.home() + "/" + name; }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvConnection connection_ = 0;
  std::map<KvOid, std::string> names_;
};

TEST_F(RelationshipsTest, AFullExportComesBackTheSameWholeOrInBatchesOfAnySize) {
  ASSERT_NO_FATAL_FAILURE(MakeDataSet());
  const kvxmltest::ProgramRun first = Xml({"-xml", "-out", "-full"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The tracks come before the playlist that orders them: the inverse side is read first.
  ASSERT_LT(first.out.find("<Track oid="), first.out.find("<Playlist oid=")) << first.out;
  const std::string document = Path("first.xml");
  WriteFile(document, first.out);
  for (const std::vector<std::string>& batches :
       std::vector<std::vector<std::string>>{{}, {"-commit", "1"}, {"-commit", "2"}, {"-commit", "5"}}) {
    SCOPED_TRACE(batches.empty() ? "whole" : batches[1]);
    ASSERT_NO_FATAL_FAILURE(RemoveAll());
    std::vector<std::string> args = batches;
    args.push_back(document);
    const kvxmltest::ProgramRun imported = Xml(args);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Names("l1", "tracks"), "t2 t1");
    EXPECT_EQ(Names("l2", "tracks"), "t3 t1 t2");
    EXPECT_EQ(Names("c1", "students"), "s1 s2");
    EXPECT_EQ(Names("c2", "students"), "s2 s1");
    EXPECT_EQ(Names("s1", "courses"), "c2 c1");
    EXPECT_EQ(Names("s2", "courses"), "c1 c2");
    EXPECT_EQ(Names("a", "nxt"), "a");
    EXPECT_EQ(Names("a", "prv"), "a");
    EXPECT_EQ(Names("c", "prv"), "b");
    EXPECT_EQ(Names("pp1", "holder"), "p1");
    const kvxmltest::ProgramRun second = Xml({"-xml", "-out", "-full"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Renumbered(second.out), Renumbered(first.out));
  }
}

// An export by statement names successors by their keys; an object that is its own
// successor names itself on both sides, and the document loads into the emptied class.
TEST_F(RelationshipsTest, AnExportByStatementOfAnObjectLinkedToItselfLoadsBack) {
  ASSERT_NO_FATAL_FAILURE(MakeDataSet());
  for (const char* form : {"", "-foid"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"-xml", Path("nodes.xml")};
    if (*form != '\0') args.push_back(form);
    args.insert(args.end(), {"-sql", "SELECT OID FROM Node"});
    const kvxmltest::ProgramRun exported = Xml(args);
    ASSERT_EQ(exported.status, 0) << exported.err;
    ASSERT_NO_FATAL_FAILURE(RemoveAll());
    const kvxmltest::ProgramRun imported = Xml({Path("nodes.xml")});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Names("a", "nxt"), "a");
    EXPECT_EQ(Names("a", "prv"), "a");
    EXPECT_EQ(Names("b", "nxt"), "c");
    EXPECT_EQ(Names("c", "prv"), "b");
    EXPECT_EQ(Names("b", "prv"), "");
  }
}

// Handwritten documents in the form with keys: each names the order of one side, read
// before or after the other side's elements.
TEST_F(RelationshipsTest, TheOrderADocumentNamesComesBackWhicheverSideIsReadFirst) {
  const std::string keys =
      "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\" KvPrimaryKey=\"Track::tname\" KvEntryPointDictionary "
      "\"TrackByName\" KvPrimaryKey=\"Playlist::pname\" KvEntryPointDictionary \"PlaylistByName\" "
      "KvPrimaryKey=\"Student::sname\" KvEntryPointDictionary \"StudentByName\" KvPrimaryKey=\"Course::cname\" "
      "KvEntryPointDictionary \"CourseByName\"?>\n<KvContainer>\n";
  const std::string tracks =
      "<Track><tname>t1</tname><Playlist KvRelationship=\"lists\"><pname>l1</pname></Playlist></Track>\n"
      "<Track><tname>t2</tname><Playlist KvRelationship=\"lists\"><pname>l1</pname></Playlist></Track>\n";
  const std::string playlist =
      "<Playlist><pname>l1</pname><Track KvRelationship=\"tracks\"><tname>t2</tname></Track>"
      "<Track KvRelationship=\"tracks\"><tname>t1</tname></Track></Playlist>\n";
  const std::string students =
      "<Student><sname>s1</sname><Course KvRelationship=\"courses\"><cname>c2</cname></Course>"
      "<Course KvRelationship=\"courses\"><cname>c1</cname></Course></Student>\n"
      "<Student><sname>s2</sname><Course KvRelationship=\"courses\"><cname>c1</cname></Course>"
      "<Course KvRelationship=\"courses\"><cname>c2</cname></Course></Student>\n";
  const std::string courses =
      "<Course><cname>c1</cname><Student KvRelationship=\"students\"><sname>s2</sname></Student>"
      "<Student KvRelationship=\"students\"><sname>s1</sname></Student></Course>\n"
      "<Course><cname>c2</cname><Student KvRelationship=\"students\"><sname>s1</sname></Student>"
      "<Student KvRelationship=\"students\"><sname>s2</sname></Student></Course>\n";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> batches;
  };
  const Case cases[] = {
      {"tracks first", tracks + playlist + students + courses, {}},
      {"the playlist first", playlist + tracks + courses + students, {}},
      {"tracks first, a batch each", tracks + playlist + students + courses, {"-commit", "1"}},
      {"the playlist first, a batch each", playlist + tracks + courses + students, {"-commit", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(RemoveAll());
    WriteFile(Path("orders.xml"), keys + c.body + "</KvContainer>\n");
    std::vector<std::string> args = c.batches;
    args.push_back(Path("orders.xml"));
    const kvxmltest::ProgramRun imported = Xml(args);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Names("l1", "tracks"), "t2 t1");
    EXPECT_EQ(Names("c1", "students"), "s2 s1");
    EXPECT_EQ(Names("c2", "students"), "s1 s2");
    EXPECT_EQ(Names("s1", "courses"), "c2 c1");
    EXPECT_EQ(Names("s2", "courses"), "c1 c2");
  }
}

// A new object linked to an existing one through the inverse: the existing object's own
// bound holds (a fourth track of a list of at most three, a second passport of a person
// who may have one, a passport left without its one holder), the import fails with the
// tool's status and the client's refusal, and nothing of the document is kept.
TEST_F(RelationshipsTest, ALinkThroughTheInverseKeepsTheOtherSidesBounds) {
  ASSERT_NO_FATAL_FAILURE(Sql({"INSERT INTO Track (tname) VALUES ('t4')", "COMMIT"}));
  ASSERT_EQ(KvStartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
  const KvOid full = Make("Playlist", "pname", "full");
  const KvOid spare = Make("Playlist", "pname", "spare");
  for (const char* name : {"f1", "f2", "f3"}) Link(full, "tracks", Make("Track", "tname", name));
  Link(spare, "tracks", Make("Track", "tname", "s1"));
  const KvOid p1 = Make("P", "pname", "p1");
  Link(p1, "passport", Make("Pp", "pno", "pp1"));
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  const std::string keys =
      "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\" KvPrimaryKey=\"Track::tname\" KvEntryPointDictionary "
      "\"TrackByName\" KvPrimaryKey=\"Playlist::pname\" KvEntryPointDictionary \"PlaylistByName\" "
      "KvPrimaryKey=\"P::pname\" KvEntryPointDictionary \"PByName\" KvPrimaryKey=\"Pp::pno\" "
      "KvEntryPointDictionary \"PpByName\"?>\n<KvContainer>\n";
  struct Case {
    const char* what;
    std::string body;
    std::string refusal;  // "" for a document within the bounds
    bool update = false;  // the objects found get their values and links written
  };
  const Case cases[] = {
      {"a fourth track", "<Track><tname>new</tname><Playlist KvRelationship=\"lists\"><pname>full</pname></Playlist>"
                         "</Track>\n",
       "KORVANE-E-INVALSUCCSNB, Invalid number of successors 4 for relationship <KvRelationship \"tracks\">"},
      {"an existing track linked to the full list", "<Track><tname>t4</tname><Playlist KvRelationship=\"lists\" "
                                                   "KvAction=\"append\"><pname>full</pname></Playlist></Track>\n",
       "KORVANE-E-INVALSUCCSNB, Invalid number of successors 4 for relationship <KvRelationship \"tracks\">", true},
      {"a second passport", "<Pp><pno>pp2</pno><P KvRelationship=\"holder\"><pname>p1</pname></P></Pp>\n",
       "KORVANE-E-INVALSUCCSNB, Invalid number of successors 2 for relationship <KvRelationship \"passport\">"},
      {"a passport left without holder", "<P><pname>p1</pname><Pp KvRelationship=\"passport\"><pno>pp3</pno></Pp>"
                                          "</P>\n<Pp><pno>pp3</pno><P KvRelationship=\"holder\"><pname>p1</pname></P>"
                                          "</Pp>\n",
       "KORVANE-E-INVALSUCCSNB, Invalid number of successors 0 for relationship <KvRelationship \"holder\">", true},
      {"a second track within the bound", "<Track><tname>new2</tname><Playlist KvRelationship=\"lists\"><pname>spare"
                                          "</pname></Playlist></Track>\n",
       ""},
  };
  for (const Case& c : cases) {
    for (const char* batches : {"", "2"}) {
      SCOPED_TRACE(std::string(c.what) + (*batches != '\0' ? ", in batches" : ""));
      WriteFile(Path("bounds.xml"), keys + c.body + "</KvContainer>\n");
      std::vector<std::string> args;
      if (*batches != '\0') args = {"-commit", batches};
      if (c.update) args.push_back("-update");
      args.push_back(Path("bounds.xml"));
      const kvxmltest::ProgramRun imported = Xml(args);
      if (c.refusal.empty()) {
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(Names("spare", "tracks"), "s1 new2");
        ASSERT_NO_FATAL_FAILURE(Sql({"DELETE FROM Track WHERE tname = 'new2'", "COMMIT"}));
        continue;
      }
      EXPECT_EQ(imported.status, 3) << imported.err;
      EXPECT_NE(imported.err.find("\nError in Importing an XML Document: \nKVXML-E-KORVANE_ERROR, Korvane error: " +
                                  c.refusal),
                std::string::npos)
          << imported.err;
      EXPECT_EQ(Names("full", "tracks"), "f1 f2 f3");
      EXPECT_EQ(Names("t4", "lists"), "");
      EXPECT_EQ(Names("new", "tracks"), "(no such object)");
      EXPECT_EQ(Names("p1", "passport"), "pp1");
      EXPECT_EQ(Names("pp1", "holder"), "p1");
      EXPECT_EQ(Names("pp2", "holder"), "(no such object)");
      EXPECT_EQ(Names("pp3", "holder"), "(no such object)");
    }
  }
}

}  // namespace

#endif
