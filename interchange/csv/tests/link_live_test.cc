// The XRD linker against a development server, on departments, employees and projects
// loaded from CSV files: links both ways, the descriptor checks, the quota, and what the
// DeleteAfter marks remove.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_live_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvcsvtest::CsvLiveTest;

// Loads small classes from CSV text, runs the linker on an XRD document, and reads the links back
// from the server. The text goes through Load() into the database, and a test's descriptors go
// through Link() into links.xrd and on to the linker. The report that comes back is compared with
// the text built by Linked() or Failed(), or searched for parts of a message. After that ByKey()
// turns key values into objects and the relationships are read from both ends. CsvLinkTest calls
// DTSLinkXRDFile directly on one fixed schema, while CsvLinkShapesTest runs kv_dts for its exit
// status and creates its tables in each test.
constexpr char kOneToMany[] =
    "<OneToMany><PrimaryKey Class=\"Dept\">deptno</PrimaryKey>"
    "<ForeignKey Class=\"Emp\" Relationship=\"dept\">deptno</ForeignKey></OneToMany>\n";

// Loading the classes' objects, and finding them by key.
class CsvLinkFixture : public CsvLiveTest {
 protected:
  // The class name reaches the import through the name of the CSV file alone, so "Dept" has to
  // become Dept.csv. Calling this again for a class adds objects to those already loaded, which
  // the tests on department 99 and on the duplicate key rely on.
  void Load(const char* class_name, const std::string& text) {
    const std::string csv = folder_.Write(std::string(class_name) + ".csv", text);
    const std::string result = Import(csv, nullptr);
    // rfind with position 0 is a test for a prefix: what follows the first line of the report is
    // not compared. A fatal failure here returns from Load() and not from the test that called it.
    ASSERT_EQ(result.rfind("Data Import completed.\n", 0), 0u) << result;
  }

  // Objects of a class by the value of their integer key.
  std::map<int, KvOid> ByKey(const char* class_name, const char* key) {
    // When two objects share a key value the later one replaces the earlier in the map, so the map
    // can be smaller than the class. A test with duplicate keys must walk Objects() instead.
    std::map<int, KvOid> out;
    for (const KvOid object : Objects(class_name)) out[Scalar<int32_t>(object, key)] = object;
    return out;
  }
};

// The data gives each relationship a shared, a single and an empty case: employees 1 and 3 are in
// department 10, employee 2 is alone in 20, employee 1 has projects 100 and 200, employee 3 has
// 200, and employee 2 has none. Changing a row in SetUp() changes the expected links in several
// tests.
class CsvLinkTest : public CsvLinkFixture {
 protected:
  void SetUp() override {
    CsvLiveTest::SetUp();
    // A skip or a fatal failure in the base SetUp() returns from that function only, so without
    // this check the schema change would run without a usable server.
    if (IsSkipped() || HasFatalFailure()) return;
    ChangeSchema([](kvtest::SchemaBuilder& schema) {
      const KvOid dept = schema.Class("Dept");
      const KvOid emp = schema.Class("Emp");
      const KvOid proj = schema.Class("Proj");
      const KvOid emp_proj = schema.Class("EmpProj");
      // make_pair turns the names into const char*, which gives the braced list one element type
      // although the literals differ in length. Emp.deptno is a plain integer like the others:
      // nothing in the schema ties it to Dept.deptno, the descriptor does.
      for (const auto& [owner, name] : {std::make_pair(dept, "deptno"), std::make_pair(emp, "empno"),
                                        std::make_pair(emp, "deptno"), std::make_pair(proj, "projno"),
                                        std::make_pair(emp_proj, "empno"), std::make_pair(emp_proj, "projno")}) {
        Attribute(schema, owner, {name, KV_INTEGER});
      }
      Attribute(schema, dept, {"dname", KV_STRING});
      Attribute(schema, emp, {"ename", KV_STRING});
      // The two relationships are declared as inverses of each other, emps with dept here and
      // projects with members below. That is why a test may set links through one side and expect
      // them on the other.
      schema.Link(schema.Relationship(dept, "emps", emp), "KvInverseRelationship",
                  schema.Relationship(emp, "dept", dept));
      schema.Link(schema.Relationship(emp, "projects", proj), "KvInverseRelationship",
                  schema.Relationship(proj, "members", emp));
    });
    // The import stores the key values and sets no relationship; the tests of failed links depend
    // on that when they expect an empty dept.
    Load("Dept", "deptno,dname\n10,Sales\n20,Research\n");
    Load("Emp", "empno,ename,deptno\n1,ann,10\n2,bob,20\n3,cid,10\n");
    Load("Proj", "projno\n100\n200\n");
    Load("EmpProj", "empno,projno\n1,100\n1,200\n3,200\n");
  }

  // Writes the body as links.xrd, under the same name on every call, and returns the linker's
  // whole report. Linked() and Failed() build their text from that same path, so the name must
  // stay the same in the three of them.
  std::string Link(const std::string& body) {
    const std::string xrd = folder_.Write("links.xrd", "<?xml version=\"1.0\"?>\n<XRD>\n" + body + "</XRD>\n");
    Release();
    return Take(DTSLinkXRDFile("localhost", server_.database().c_str(), nullptr, nullptr, xrd.c_str(), nullptr));
  }

  // The counts are of descriptors and not of linked objects: kOneToMany links three employees and
  // is reported as 1, and the same descriptor given twice counts as 2.
  std::string Linked(int one_to_many, int many_to_many) {
    return "Establishing Relationship completed.\n" + std::to_string(one_to_many) +
           " One-to-Many relationship(s) established.\n" + std::to_string(many_to_many) +
           " Many-to-Many relationship(s) established.\n\"" + folder_.Path("links.xrd") + "\" has been loaded.\n";
  }
  // The report holds the quoted path before the message and again in its closing sentence, and it
  // ends without a newline, unlike the one for success. A message from a descriptor check starts
  // with the path as well, which makes three in that case.
  std::string Failed(const std::string& message) {
    const std::string xrd = folder_.Path("links.xrd");
    return "\"" + xrd + "\" : " + message + "\nEstablishing Relationship failed.\n\n\"" + xrd +
           "\" has not been loaded.";
  }

  // Whether the attribute is still part of the class.
  bool HasAttribute(const char* class_name, const char* attribute) {
    Mine();
    // The checks in this method are EXPECT and not ASSERT because a fatal assertion can be used
    // only in a function that returns void.
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvOid owner = 0;
    KvOid found = 0;
    EXPECT_EQ(KvGetClass(&owner, class_name), STS_KORVANE_SUCCESS) << KvError();
    // A status other than success is taken as absence, so a wrong class name would also give
    // false; the expectation on KvGetClass above is what makes that case show up as a failure.
    const bool has = Kv_GetClassAttribute(&found, owner, attribute) == STS_KORVANE_SUCCESS;
    KvEndVersionAccess();
    return has;
  }

  // The argument is put directly after the element's name and so has to begin with a space, as in
  // " DeleteAfter=\"true\"". TableName must stay ahead of the two IntermediateKey elements:
  // DescriptorChecks has a case with the name last, and it is refused.
  std::string ManyToMany(const std::string& table_attributes = "") {
    return "<ManyToMany><PrimaryKey Class=\"Emp\" Relationship=\"projects\">empno</PrimaryKey>"
           "<PrimaryKey Class=\"Proj\" Relationship=\"members\">projno</PrimaryKey>"
           "<IntermediateTable" + table_attributes + "><TableName>EmpProj</TableName>"
           "<IntermediateKey AssociatedClass=\"Emp\" AssociatedPrimaryKey=\"empno\">empno</IntermediateKey>"
           "<IntermediateKey AssociatedClass=\"Proj\" AssociatedPrimaryKey=\"projno\">projno</IntermediateKey>"
           "</IntermediateTable></ManyToMany>\n";
  }
};

// The primary key names no relationship: it is taken as the inverse of the foreign key's.
TEST_F(CsvLinkTest, LinksBothWays) {
  // One descriptor of each kind gives the counts 1 and 1. The links below follow from equal key
  // values: employee 1 holds deptno 10 and so gets department 10.
  EXPECT_EQ(Link(kOneToMany + ManyToMany()), Linked(1, 1));
  const std::map<int, KvOid> depts = ByKey("Dept", "deptno");
  const std::map<int, KvOid> emps = ByKey("Emp", "empno");
  const std::map<int, KvOid> projs = ByKey("Proj", "projno");
  EXPECT_EQ(Successors(emps.at(1), "dept"), std::vector<KvOid>{depts.at(10)});
  EXPECT_EQ(Successors(emps.at(2), "dept"), std::vector<KvOid>{depts.at(20)});
  // Employees 1 and 3 both hold deptno 10. The descriptor names dept and not emps, so this side is
  // filled through the inverse.
  EXPECT_EQ(Successors(depts.at(10), "emps"), (std::vector<KvOid>{emps.at(1), emps.at(3)}));
  EXPECT_EQ(Successors(emps.at(1), "projects"), (std::vector<KvOid>{projs.at(100), projs.at(200)}));
  // Employee 2 appears in no row of EmpProj, which leaves the relationship empty and is no error.
  EXPECT_EQ(Successors(emps.at(2), "projects"), std::vector<KvOid>{});
  EXPECT_EQ(Successors(projs.at(200), "members"), (std::vector<KvOid>{emps.at(1), emps.at(3)}));
  // Nothing was asked to go.
  EXPECT_EQ(Objects("EmpProj").size(), 3u);
  // The descriptors carry no DeleteAfter mark, so the foreign key attribute outlives the link that
  // was made from it.
  EXPECT_TRUE(HasAttribute("Emp", "deptno"));
}

TEST_F(CsvLinkTest, DescriptorChecks) {
  // This is the path that Link() will write to; it is needed beforehand because the expected
  // messages contain it.
  const std::string xrd = folder_.Path("links.xrd");
  const std::string one = xrd + ": Error: Invalid OneToMany Relationship Descriptors, ";
  const std::string many = xrd + ": Error: Invalid ManyToMany Relationship Descriptors, ";
  // The messages name a key by the text of its element, so a missing key leaves a gap: "deptno or
  // key" has two spaces where the foreign key's name would stand. The element around the
  // intermediate table may be called <t>: the message that ends in "near EmpProj" shows that the
  // name inside it was read.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<OneToMany><PrimaryKey Class=\"Dept\">deptno</PrimaryKey>"
       "<ForeignKey Class=\"Emp\">deptno</ForeignKey></OneToMany>",
       one + "deptno or deptno key descriptors require the Relationship attribute to be set."},
      {"<OneToMany><PrimaryKey Class=\"Dept\" Relationship=\"emps\">deptno</PrimaryKey>"
       "<ForeignKey DeleteAfter=\"no\">deptno</ForeignKey></OneToMany>",
       one + "Foreign Key deptno descriptor requires the Class attributes to be set."},
      {"<OneToMany><PrimaryKey>deptno</PrimaryKey>"
       "<ForeignKey Class=\"Emp\" Relationship=\"dept\">deptno</ForeignKey></OneToMany>",
       one + "Primary Key deptno descriptor requires the Class attribute to be set."},
      {"<OneToMany><PrimaryKey Class=\"Dept\" Relationship=\"emps\">deptno</PrimaryKey><x>1</x></OneToMany>",
       // The missing key's relationship is missing too: the last test's message stands.
       one + "deptno or  key descriptors require the Relationship attribute to be set."},
      {"<OneToMany><ForeignKey Class=\"Emp\" Relationship=\"dept\">deptno</ForeignKey><x>1</x></OneToMany>",
       one + " or deptno key descriptors require the Relationship attribute to be set."},
      {"<ManyToMany><PrimaryKey Class=\"Emp\" Relationship=\"projects\">empno</PrimaryKey>"
       "<PrimaryKey Class=\"Proj\" Relationship=\"members\">projno</PrimaryKey><t><x>1</x></t></ManyToMany>",
       many + "IntermediateTable Name is missing near Primary key(s) empno projno"},
      {"<ManyToMany><PrimaryKey Class=\"Emp\" Relationship=\"projects\">empno</PrimaryKey>"
       "<PrimaryKey Class=\"Proj\" Relationship=\"members\">projno</PrimaryKey><t>"
       "<IntermediateKey AssociatedClass=\"Emp\" AssociatedPrimaryKey=\"empno\">empno</IntermediateKey>"
       "<IntermediateKey AssociatedClass=\"Proj\" AssociatedPrimaryKey=\"projno\">projno</IntermediateKey>"
       "<TableName>EmpProj</TableName></t></ManyToMany>",
       many + "Associated Key descriptor is missing near EmpProj"},
      {"<ManyToMany><PrimaryKey Class=\"Emp\">empno</PrimaryKey>"
       "<PrimaryKey Class=\"Proj\" Relationship=\"members\">projno</PrimaryKey><t><TableName>EmpProj</TableName>"
       "<IntermediateKey AssociatedClass=\"Emp\" AssociatedPrimaryKey=\"empno\">empno</IntermediateKey>"
       "<IntermediateKey AssociatedClass=\"Proj\" AssociatedPrimaryKey=\"projno\">projno</IntermediateKey>"
       "</t></ManyToMany>",
       many + "Primary Key empno descriptor requires both Class and Relationship attributes to be set."},
  };
  // The cases share one database and one links.xrd, so they rely on a refused descriptor changing
  // nothing for the next one.
  for (const auto& c : cases) {
    EXPECT_EQ(Link(c.body + "\n"), Failed(c.message)) << c.body;
  }
  // A descriptor that fails its check links nothing, even after good ones.
  EXPECT_EQ(Link(kOneToMany + cases[0].body + "\n"), Failed(cases[0].message));
  // Employee 1 would have been linked to department 10 by kOneToMany, the good descriptor in front
  // of the bad one. An empty dept shows that its work did not stay.
  EXPECT_EQ(Successors(ByKey("Emp", "empno").at(1), "dept"), std::vector<KvOid>{});

  // An unknown class fails at its lookup with the client's message (no line of a CSV file
  // is at fault).
  const std::string unknown = Link("<OneToMany><PrimaryKey Class=\"Nope\">deptno</PrimaryKey></OneToMany>\n");
  // Only the start is compared, as the rest is the client's wording. Here "Error: " follows the
  // quoted path directly, whereas a failed descriptor check repeats the path in between, so the
  // prefix also tells the two kinds of failure apart.
  EXPECT_EQ(unknown.rfind("\"" + xrd + "\" : Error: ", 0), 0u) << unknown;
}

TEST_F(CsvLinkTest, QuotaAtItsLimitAndOnePast) {
  std::string descriptors;
  // The same descriptor 256 times over is valid, and each copy is counted although the later ones
  // find their links already made. One more copy, the 257th, makes the whole file fail.
  for (int i = 0; i < 256; ++i) descriptors += kOneToMany;
  EXPECT_EQ(Link(descriptors), Linked(256, 0));
  EXPECT_EQ(Link(descriptors + kOneToMany),
            Failed(folder_.Path("links.xrd") +
                   ": Error: Exceed quota of 256 OneToMany Relationship Descriptors in a single file."));
}

TEST_F(CsvLinkTest, EmptyFileAndUnmatchedForeignKey) {
  // An XRD element with nothing in it is a success with both counts at zero.
  EXPECT_EQ(Link(""), Linked(0, 0));
  // This adds employee 4 to the three from SetUp(), so the class now mixes foreign keys that match
  // with one that does not.
  Load("Emp", "empno,ename,deptno\n4,dan,99\n");  // no department 99
  const std::string result = Link(kOneToMany);
  EXPECT_EQ(result.rfind("\"" + folder_.Path("links.xrd") + "\" : Error: ", 0), 0u) << result;
  EXPECT_NE(result.find("Establishing Relationship failed."), std::string::npos) << result;
  // Employee 1 has a department that exists, yet it is not linked either: one unmatched key undoes
  // the descriptor for all its objects.
  EXPECT_EQ(Successors(ByKey("Emp", "empno").at(1), "dept"), std::vector<KvOid>{});
}

// Intermediate objects deleted and key attributes dropped, one of them asked for twice.
TEST_F(CsvLinkTest, DeleteAfterRemovesIntermediatesAndKeys) {
  const std::string drop_fk =
      "<OneToMany><PrimaryKey Class=\"Dept\">deptno</PrimaryKey>"
      "<ForeignKey Class=\"Emp\" Relationship=\"dept\" DeleteAfter=\"TRUE\">deptno</ForeignKey></OneToMany>\n";
  // The second copy of drop_fk needs Emp.deptno just as the first does, and it still counts as
  // established, so the attribute may not disappear between the two. The mark is written "TRUE" in
  // one descriptor and "true" in the other, and both take effect.
  const std::string result = Link(drop_fk + drop_fk + ManyToMany(" DeleteAfter=\"true\""));
  EXPECT_EQ(result, Linked(2, 1));
  EXPECT_TRUE(Objects("EmpProj").empty());
  EXPECT_FALSE(HasAttribute("Emp", "deptno"));
  // The mark stands on the foreign key alone, so the primary key of the same name in Dept is kept.
  EXPECT_TRUE(HasAttribute("Dept", "deptno"));
  EXPECT_TRUE(HasAttribute("EmpProj", "empno"));  // the intermediate class stays
  const std::map<int, KvOid> emps = ByKey("Emp", "empno");
  // Employee 1 keeps projects 100 and 200 after the EmpProj objects that paired them are gone: the
  // links do not depend on those objects.
  EXPECT_EQ(Successors(emps.at(1), "projects").size(), 2u);
}

// A primary key value that two objects hold: the foreign keys that name it are linked to
// one of them, and the report says so, naming the value.
TEST_F(CsvLinkTest, ADuplicatePrimaryKeyIsAWarning) {
  // Dept now has three objects, with the keys 10, 20 and 10.
  Load("Dept", "deptno,dname\n10,Sales again\n");
  const std::string xrd = folder_.Path("links.xrd");
  // Linked() does not fit here, because the warning and an empty line come between the first line
  // of the report and the counts. The status is still that of a completed link.
  EXPECT_EQ(Link(kOneToMany),
            "Establishing Relationship completed.\n\"" + xrd +
                "\": Warning: The key value 10 of Dept.deptno is held by 2 objects: the objects of Emp whose deptno "
                "is 10 are linked to one of them only.\n\n" +
                "1 One-to-Many relationship(s) established.\n0 Many-to-Many relationship(s) established.\n\"" + xrd +
                "\" has been loaded.\n");
  const std::map<int, KvOid> emps = ByKey("Emp", "empno");
  // Which of the two departments is chosen is left open, so the test takes the one employee 1 got
  // and requires the same one for employee 3.
  const std::vector<KvOid> dept = Successors(emps.at(1), "dept");
  // This has to be fatal, since dept[0] is read below and would not exist in an empty vector.
  ASSERT_EQ(dept.size(), 1u);
  EXPECT_EQ(Successors(emps.at(3), "dept"), dept);
  EXPECT_EQ(Successors(dept[0], "emps"), (std::vector<KvOid>{emps.at(1), emps.at(3)}));
  // The other department 10 has no employee.
  size_t linked = 0;
  // The sum is 2 for the chosen department 10, 1 for department 20 and 0 for the other 10. It
  // walks Objects() because ByKey() would drop one of the two that share the key.
  for (const KvOid object : Objects("Dept")) linked += Successors(object, "emps").size();
  EXPECT_EQ(linked, 3u);
}

// Relationship shapes linked by kv_dts, each checked on both sides afterwards: a link
// beyond a relationship's maximum fails with the client's INVALSUCCSNB and a status that
// is not 0, and leaves both sides as they were; a relationship of a class to itself is
// set on the side the descriptor names.
class CsvLinkShapesTest : public CsvLinkFixture {
 protected:
  // The successors in their stored order.
  std::vector<KvOid> Stored(KvOid object, const char* relationship) { return Successors(object, relationship, false); }

  // kv_dts link: its exit status and what it printed.
  int Link(const std::string& body, std::string* output) {
    // The same frame and file name as in CsvLinkTest, but the report comes back through output,
    // and the return value is the exit status: 0 for a completed link, 2 for the failures tested
    // here.
    const std::string xrd = folder_.Write("links.xrd", "<?xml version=\"1.0\"?>\n<XRD>\n" + body + "</XRD>\n");
    Release();
    return kvcsvtest::RunKvDts(
        "-d " + server_.database() + "@localhost:" + std::to_string(server_.port()) + " link " + xrd, output);
  }
};

TEST_F(CsvLinkShapesTest, ManyToManyKeepsTheBoundOfEitherSide) {
  // Only tracks has an upper bound, three; lists has none. A failure in either order of the
  // descriptor can therefore come only from the playlist's side.
  Sql({"CREATE TABLE Playlist (pno INTEGER, tracks REFERENCES SET (Track) CARDINALITY (0, 3) INVERSE Track.lists)",
       "CREATE TABLE Track (tno INTEGER, lists REFERENCES SET (Playlist) INVERSE Playlist.tracks)",
       "CREATE TABLE PT (pno INTEGER, tno INTEGER)"},
      true);
  Load("Playlist", "pno\n1\n2\n");
  Load("Track", "tno\n1\n2\n3\n4\n");
  // The flag swaps the two PrimaryKey elements and nothing else. The intermediate keys keep their
  // order, as they name their class themselves.
  const auto descriptor = [](bool playlist_first) {
    const std::string playlist = "<PrimaryKey Class=\"Playlist\" Relationship=\"tracks\">pno</PrimaryKey>";
    const std::string track = "<PrimaryKey Class=\"Track\" Relationship=\"lists\">tno</PrimaryKey>";
    return "<ManyToMany>" + (playlist_first ? playlist + track : track + playlist) +
           "<IntermediateTable><TableName>PT</TableName>"
           "<IntermediateKey AssociatedClass=\"Playlist\" AssociatedPrimaryKey=\"pno\">pno</IntermediateKey>"
           "<IntermediateKey AssociatedClass=\"Track\" AssociatedPrimaryKey=\"tno\">tno</IntermediateKey>"
           "</IntermediateTable></ManyToMany>\n";
  };
  // Playlist 1 gets three tracks, at its bound; playlist 2 four, one past it.
  Load("PT", "pno,tno\n1,1\n1,2\n1,3\n2,1\n2,2\n2,3\n2,4\n");
  // The second turn uses the same rows as the first and can do so because the failed link left no
  // successor behind.
  for (const bool playlist_first : {true, false}) {
    SCOPED_TRACE(playlist_first ? "the bounded side first" : "the bounded side second");
    std::string output;
    EXPECT_EQ(Link(descriptor(playlist_first), &output), 2) << output;
    // The number is the full count for playlist 2, four tracks against a bound of three. The text
    // searched for stops at "0x", before the part that differs from run to run.
    EXPECT_NE(output.find("INVALSUCCSNB, Invalid number of successors 4 for relationship <KvRelationship \"tracks\"> in <Playlist 0x"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Establishing Relationship failed."), std::string::npos) << output;
    // Playlist 1 is within its bound with three tracks and must be empty all the same, so the
    // failure is not limited to the playlist that caused it.
    for (const auto& [key, playlist] : ByKey("Playlist", "pno")) EXPECT_TRUE(Stored(playlist, "tracks").empty());
    for (const auto& [key, track] : ByKey("Track", "tno")) EXPECT_TRUE(Stored(track, "lists").empty());
  }
  // Within the bound every pair is linked, on both sides.
  Sql({"DELETE FROM PT WHERE pno = 2 AND tno = 4"});
  std::string output;
  // Without the pair (2, 4) both playlists have exactly three tracks, which the bound (0, 3) still
  // admits.
  EXPECT_EQ(Link(descriptor(true), &output), 0) << output;
  const std::map<int, KvOid> playlists = ByKey("Playlist", "pno");
  const std::map<int, KvOid> tracks = ByKey("Track", "tno");
  for (const int p : {1, 2}) {
    // Stored() is used so that the order counts too: the tracks come in the order of their rows in
    // PT.
    EXPECT_EQ(Stored(playlists.at(p), "tracks"), (std::vector<KvOid>{tracks.at(1), tracks.at(2), tracks.at(3)}));
  }
  for (const int t : {1, 2, 3}) {
    EXPECT_EQ(Stored(tracks.at(t), "lists"), (std::vector<KvOid>{playlists.at(1), playlists.at(2)}));
  }
  // The deleted row was the only one that named track 4.
  EXPECT_TRUE(Stored(tracks.at(4), "lists").empty());
}

TEST_F(CsvLinkShapesTest, OneToManyOnARelationshipOfAClassToItself) {
  Sql({"CREATE TABLE Node (nno INTEGER, pno INTEGER, parent REFERENCES (Node) CARDINALITY (0, 1) INVERSE "
       "Node.children, children REFERENCES LIST (Node) INVERSE Node.parent)"},
      true);
  // Node 1 has an empty pno and is simply left without a parent, unlike a value that matches no
  // key, which fails the link. The rest is a small tree: 1 has the children 2 and 3, and 2 has the
  // child 4.
  Load("Node", "nno,pno\n1,\n2,1\n3,1\n4,2\n");
  // Both ends are in Node, so the class alone cannot tell the directions apart. The primary key
  // names children and the foreign key names parent.
  const std::string descriptor =
      "<OneToMany><PrimaryKey Class=\"Node\" Relationship=\"children\">nno</PrimaryKey>"
      "<ForeignKey Class=\"Node\" Relationship=\"parent\">pno</ForeignKey></OneToMany>\n";
  std::string output;
  EXPECT_EQ(Link(descriptor, &output), 0) << output;
  // The map is read once and used again after the UPDATE below, which changes pno but not nno or
  // the objects themselves.
  std::map<int, KvOid> nodes = ByKey("Node", "nno");
  EXPECT_TRUE(Stored(nodes.at(1), "parent").empty());
  // children is a LIST, and its order is that of the loaded rows: node 2, then node 3.
  EXPECT_EQ(Stored(nodes.at(1), "children"), (std::vector<KvOid>{nodes.at(2), nodes.at(3)}));
  EXPECT_EQ(Stored(nodes.at(2), "parent"), std::vector<KvOid>{nodes.at(1)});
  EXPECT_EQ(Stored(nodes.at(2), "children"), std::vector<KvOid>{nodes.at(4)});
  EXPECT_EQ(Stored(nodes.at(3), "parent"), std::vector<KvOid>{nodes.at(1)});
  EXPECT_TRUE(Stored(nodes.at(3), "children").empty());
  EXPECT_EQ(Stored(nodes.at(4), "parent"), std::vector<KvOid>{nodes.at(2)});

  // Node 4 now names node 3: a second parent is past the bound of parent (0, 1), and
  // nothing changes on either side.
  Sql({"UPDATE Node SET pno = 3 WHERE nno = 4"});
  // Linking adds to the links that exist and does not replace them. Node 4 still has parent 2 from
  // the first run, so parent 3 would be its second, and the message reports 2 successors.
  EXPECT_EQ(Link(descriptor, &output), 2) << output;
  EXPECT_NE(output.find("INVALSUCCSNB, Invalid number of successors 2 for relationship <KvRelationship \"parent\"> in <Node 0x"),
            std::string::npos)
      << output;
  // pno of node 4 now says 3 while the relationship still leads to node 2: the failed run left the
  // first run's links in place on both sides.
  EXPECT_EQ(Stored(nodes.at(4), "parent"), std::vector<KvOid>{nodes.at(2)});
  EXPECT_EQ(Stored(nodes.at(2), "children"), std::vector<KvOid>{nodes.at(4)});
  EXPECT_TRUE(Stored(nodes.at(3), "children").empty());
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
