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

constexpr char kOneToMany[] =
    "<OneToMany><PrimaryKey Class=\"Dept\">deptno</PrimaryKey>"
    "<ForeignKey Class=\"Emp\" Relationship=\"dept\">deptno</ForeignKey></OneToMany>\n";

class CsvLinkTest : public CsvLiveTest {
 protected:
  void SetUp() override {
    CsvLiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ChangeSchema([](kvtest::SchemaBuilder& schema) {
      const KvOid dept = schema.Class("Dept");
      const KvOid emp = schema.Class("Emp");
      const KvOid proj = schema.Class("Proj");
      const KvOid emp_proj = schema.Class("EmpProj");
      for (const auto& [owner, name] : {std::make_pair(dept, "deptno"), std::make_pair(emp, "empno"),
                                        std::make_pair(emp, "deptno"), std::make_pair(proj, "projno"),
                                        std::make_pair(emp_proj, "empno"), std::make_pair(emp_proj, "projno")}) {
        Attribute(schema, owner, {name, KV_INTEGER});
      }
      Attribute(schema, dept, {"dname", KV_STRING});
      Attribute(schema, emp, {"ename", KV_STRING});
      schema.Link(schema.Relationship(dept, "emps", emp), "KvInverseRelationship",
                  schema.Relationship(emp, "dept", dept));
      schema.Link(schema.Relationship(emp, "projects", proj), "KvInverseRelationship",
                  schema.Relationship(proj, "members", emp));
    });
    Load("Dept", "deptno,dname\n10,Sales\n20,Research\n");
    Load("Emp", "empno,ename,deptno\n1,ann,10\n2,bob,20\n3,cid,10\n");
    Load("Proj", "projno\n100\n200\n");
    Load("EmpProj", "empno,projno\n1,100\n1,200\n3,200\n");
  }

  void Load(const char* class_name, const std::string& text) {
    const std::string csv = folder_.Write(std::string(class_name) + ".csv", text);
    const std::string result = Import(csv, nullptr);
    ASSERT_EQ(result.rfind("Data Import completed.\n", 0), 0u) << result;
  }

  std::string Link(const std::string& body) {
    const std::string xrd = folder_.Write("links.xrd", "<?xml version=\"1.0\"?>\n<XRD>\n" + body + "</XRD>\n");
    Release();
    return Take(DTSLinkXRDFile("localhost", server_.database().c_str(), nullptr, nullptr, xrd.c_str(), nullptr));
  }

  std::string Linked(int one_to_many, int many_to_many) {
    return "Establishing Relationship completed.\n" + std::to_string(one_to_many) +
           " One-to-Many relationship(s) established.\n" + std::to_string(many_to_many) +
           " Many-to-Many relationship(s) established.\n\"" + folder_.Path("links.xrd") + "\" has been loaded.\n";
  }
  std::string Failed(const std::string& message) {
    const std::string xrd = folder_.Path("links.xrd");
    return "\"" + xrd + "\" : " + message + "\nEstablishing Relationship failed.\n\n\"" + xrd +
           "\" has not been loaded.";
  }

  // Objects of a class by the value of their integer key.
  std::map<int, KvOid> ByKey(const char* class_name, const char* key) {
    std::map<int, KvOid> out;
    for (const KvOid object : Objects(class_name)) out[Scalar<int32_t>(object, key)] = object;
    return out;
  }

  // Whether the attribute is still part of the class.
  bool HasAttribute(const char* class_name, const char* attribute) {
    Mine();
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvOid owner = 0;
    KvOid found = 0;
    EXPECT_EQ(KvGetClass(&owner, class_name), STS_KORVANE_SUCCESS) << KvError();
    const bool has = Kv_GetClassAttribute(&found, owner, attribute) == STS_KORVANE_SUCCESS;
    KvEndVersionAccess();
    return has;
  }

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
  EXPECT_EQ(Link(kOneToMany + ManyToMany()), Linked(1, 1));
  const std::map<int, KvOid> depts = ByKey("Dept", "deptno");
  const std::map<int, KvOid> emps = ByKey("Emp", "empno");
  const std::map<int, KvOid> projs = ByKey("Proj", "projno");
  EXPECT_EQ(Successors(emps.at(1), "dept"), std::vector<KvOid>{depts.at(10)});
  EXPECT_EQ(Successors(emps.at(2), "dept"), std::vector<KvOid>{depts.at(20)});
  EXPECT_EQ(Successors(depts.at(10), "emps"), (std::vector<KvOid>{emps.at(1), emps.at(3)}));
  EXPECT_EQ(Successors(emps.at(1), "projects"), (std::vector<KvOid>{projs.at(100), projs.at(200)}));
  EXPECT_EQ(Successors(emps.at(2), "projects"), std::vector<KvOid>{});
  EXPECT_EQ(Successors(projs.at(200), "members"), (std::vector<KvOid>{emps.at(1), emps.at(3)}));
  // Nothing was asked to go.
  EXPECT_EQ(Objects("EmpProj").size(), 3u);
  EXPECT_TRUE(HasAttribute("Emp", "deptno"));
}

TEST_F(CsvLinkTest, DescriptorChecks) {
  const std::string xrd = folder_.Path("links.xrd");
  const std::string one = xrd + ": Error: Invalid OneToMany Relationship Descriptors, ";
  const std::string many = xrd + ": Error: Invalid ManyToMany Relationship Descriptors, ";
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
  for (const auto& c : cases) {
    EXPECT_EQ(Link(c.body + "\n"), Failed(c.message)) << c.body;
  }
  // A descriptor that fails its check links nothing, even after good ones.
  EXPECT_EQ(Link(kOneToMany + cases[0].body + "\n"), Failed(cases[0].message));
  EXPECT_EQ(Successors(ByKey("Emp", "empno").at(1), "dept"), std::vector<KvOid>{});

  // An unknown class fails at its lookup with the client's message (no line of a CSV file
  // is at fault).
  const std::string unknown = Link("<OneToMany><PrimaryKey Class=\"Nope\">deptno</PrimaryKey></OneToMany>\n");
  EXPECT_EQ(unknown.rfind("\"" + xrd + "\" : Error: ", 0), 0u) << unknown;
}

TEST_F(CsvLinkTest, QuotaAtItsLimitAndOnePast) {
  std::string descriptors;
  for (int i = 0; i < 256; ++i) descriptors += kOneToMany;
  EXPECT_EQ(Link(descriptors), Linked(256, 0));
  EXPECT_EQ(Link(descriptors + kOneToMany),
            Failed(folder_.Path("links.xrd") +
                   ": Error: Exceed quota of 256 OneToMany Relationship Descriptors in a single file."));
}

TEST_F(CsvLinkTest, EmptyFileAndUnmatchedForeignKey) {
  EXPECT_EQ(Link(""), Linked(0, 0));
  Load("Emp", "empno,ename,deptno\n4,dan,99\n");  // no department 99
  const std::string result = Link(kOneToMany);
  EXPECT_EQ(result.rfind("\"" + folder_.Path("links.xrd") + "\" : Error: ", 0), 0u) << result;
  EXPECT_NE(result.find("Establishing Relationship failed."), std::string::npos) << result;
  EXPECT_EQ(Successors(ByKey("Emp", "empno").at(1), "dept"), std::vector<KvOid>{});
}

// Intermediate objects deleted and key attributes dropped, one of them asked for twice.
TEST_F(CsvLinkTest, DeleteAfterRemovesIntermediatesAndKeys) {
  const std::string drop_fk =
      "<OneToMany><PrimaryKey Class=\"Dept\">deptno</PrimaryKey>"
      "<ForeignKey Class=\"Emp\" Relationship=\"dept\" DeleteAfter=\"TRUE\">deptno</ForeignKey></OneToMany>\n";
  const std::string result = Link(drop_fk + drop_fk + ManyToMany(" DeleteAfter=\"true\""));
  EXPECT_EQ(result, Linked(2, 1));
  EXPECT_TRUE(Objects("EmpProj").empty());
  EXPECT_FALSE(HasAttribute("Emp", "deptno"));
  EXPECT_TRUE(HasAttribute("Dept", "deptno"));
  EXPECT_TRUE(HasAttribute("EmpProj", "empno"));  // the intermediate class stays
  const std::map<int, KvOid> emps = ByKey("Emp", "empno");
  EXPECT_EQ(Successors(emps.at(1), "projects").size(), 2u);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
