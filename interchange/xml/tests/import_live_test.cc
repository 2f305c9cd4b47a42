// The importer end to end against the development server: primary keys through an
// entry-point dictionary and through an index, relationship actions, the oid form,
// ordered batches and their roll-back, and the failures that must leave the process and
// the database sound.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvxml/document.h"
#include "kvxml/importer.h"
#include "live_import_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvxmltest::Document;
using kvxmltest::kPersonnelKeys;
using kvxmltest::LiveImportTest;

// Three top-level elements hold three relationship elements: ann's dept, bob's mentor and bob's
// dept. Sales has no element of its own and exists only through bob's reference, and shoeSize is
// an element that the import must pass over. Both arguments go into the XML as they are, so a
// caller has to escape markup characters in them.
std::string Personnel(const std::string& department_note, const std::string& ann_name) {
  return Document(kPersonnelKeys,
                  "<Department><name>R&amp;D</name><note>" + department_note + "</note></Department>\n"
                  "<Employee><login>ann</login><fullName>" + ann_name + "</fullName>\n"
                  "  <Department KvRelationship=\"dept\"><name>R&amp;D</name></Department></Employee>\n"
                  "<Employee><login>bob</login><fullName Nullpointer=\"1\"/>\n"
                  "  <shoeSize><eu>44</eu></shoeSize>\n"
                  "  <Employee KvRelationship=\"mentor\"><login>ann</login></Employee>\n"
                  "  <Department KvRelationship=\"dept\" KvAction=\"append\"><name>Sales</name>"
                  "<note>made for a reference</note></Department></Employee>\n");
}

// Imports the same people three times: into an empty database, again without the update flag, and
// again with it. The oids found after the first import are used throughout, so the later checks
// also show that the objects kept their identity.
TEST_F(LiveImportTest, PrimaryKeysThroughADictionaryFindObjectsOfAnEarlierImport) {
  int read = 0;
  int created = 0;
  ASSERT_EQ(ImportCommitted(Personnel("first", "Ann"), 0, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(read, 3);
  // Four objects come into being, R&D, ann, bob and Sales, but the count covers those of the
  // top-level elements. Sales, made for a reference, is missing from it and shows up only in the
  // two Department instances below.
  EXPECT_EQ(created, 3);
  int count = 0;
  ASSERT_EQ(XMLGetElementCount(&count), STS_KVXML_SUCCESS);
  EXPECT_EQ(count, 6);  // three top-level elements and three relationship elements

  const std::vector<KvOid> rnd = Find("DeptByName", "Department", "R&D");
  const std::vector<KvOid> ann = Find("EmpByLogin", "Employee", "ann");
  const std::vector<KvOid> bob = Find("EmpByLogin", "Employee", "bob");
  const std::vector<KvOid> sales = Find("DeptByName", "Department", "Sales");
  // The sizes are asserted before the first entries are used below, since indexing an empty vector
  // is undefined. A size of 1 also shows that a reference by key did not make a second object.
  ASSERT_EQ(rnd.size(), 1u);
  ASSERT_EQ(ann.size(), 1u);
  ASSERT_EQ(bob.size(), 1u);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(Instances("Department"), 2u);
  EXPECT_EQ(Text(rnd[0], "note"), "first");
  EXPECT_EQ(Text(ann[0], "fullName"), "Ann");
  EXPECT_EQ(Text(bob[0], "fullName"), "(null)");
  EXPECT_EQ(Text(sales[0], "note"), "made for a reference");
  // The document only gives ann a dept; R&D has no staff element. The link is nevertheless seen
  // from the department's side.
  EXPECT_EQ(Successors(rnd[0], "staff"), std::vector<KvOid>{ann[0]});
  EXPECT_EQ(Successors(bob[0], "mentor"), std::vector<KvOid>{ann[0]});
  EXPECT_EQ(Successors(bob[0], "dept"), std::vector<KvOid>{sales[0]});

  // Found again: read but not created, and without the update flag not rewritten.
  ASSERT_EQ(ImportCommitted(Personnel("second", "Annie"), 0, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(read, 3);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(Instances("Employee"), 2u);
  EXPECT_EQ(Text(rnd[0], "note"), "first");
  EXPECT_EQ(Text(ann[0], "fullName"), "Ann");

  // With it, rewritten; appending a successor that is there already is no failure.
  ASSERT_EQ(ImportCommitted(Personnel("second", "Annie"), 1, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(created, 0);
  EXPECT_EQ(Text(rnd[0], "note"), "second");
  EXPECT_EQ(Text(ann[0], "fullName"), "Annie");
  EXPECT_EQ(Successors(bob[0], "dept"), std::vector<KvOid>{sales[0]});
  EXPECT_EQ(Instances("Department"), 2u);
}

// An object made for a reference is written by its own element when that comes later.
TEST_F(LiveImportTest, AForwardReferenceByKeyIsFilledByItsOwnElementAndCountsAsCreated) {
  // Bob's element names ann as mentor before her own element has been read, so an object for her
  // must exist by then. Her element then has to fill that object and not make another.
  int read = 0;
  int created = 0;
  ASSERT_EQ(ImportCommitted(Document(kPersonnelKeys,
                                     "<Employee><login>bob</login><fullName KvBasicType=\"KV_NULL\"/>"
                                     "<Employee KvRelationship=\"mentor\"><login>ann</login></Employee></Employee>\n"
                                     "<Employee><login>ann</login><fullName>Ann</fullName>"
                                     "<uname CharEncoding=\"UTF16\">41006E006E00</uname>"
                                     "<Employee KvRelationship=\"friends\"><login>bob</login></Employee></Employee>\n"),
                            0, &read, &created),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  EXPECT_EQ(read, 2);
  // Ann was first made for bob's reference, yet she counts once her own element is applied: bob
  // and ann give 2. The update flag is 0, so a new object made for a reference is filled without
  // it.
  EXPECT_EQ(created, 2);
  const std::vector<KvOid> ann = Find("EmpByLogin", "Employee", "ann");
  const std::vector<KvOid> bob = Find("EmpByLogin", "Employee", "bob");
  ASSERT_EQ(ann.size(), 1u);
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(Text(ann[0], "fullName"), "Ann");
  EXPECT_EQ(Text(bob[0], "fullName"), "(null)");
  EXPECT_EQ(Successors(ann[0], "friends"), std::vector<KvOid>{bob[0]});
  ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
  KvType type = 0;
  void* uname = nullptr;
  // Read through the database interface to get at the raw bytes: the UTF-16 text has zero bytes
  // between its letters, where a comparison of C strings would stop after the A.
  ASSERT_EQ(KvMGetValue(ann[0], "uname", &type, &uname, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // The twelve hexadecimal digits 41006E006E00 are six bytes, A, 0, n, 0, n, 0. The stored value
  // adds a two-byte zero as terminator, which makes the 8 bytes compared here.
  EXPECT_EQ(std::string(static_cast<const char*>(uname), 8), std::string("A\0n\0n\0\0\0", 8));
  KvMFree(uname);
  KvEndVersionAccess();
  EXPECT_EQ(Successors(bob[0], "mentor"), std::vector<KvOid>{ann[0]});
}

TEST_F(LiveImportTest, PrimaryKeysThroughAnIndexAreLookedUpByTheCriterionsType) {
  // Two keys in one instruction, each followed by the index that belongs to it. Project::code is
  // text and Badge::number an integer, so the same declaration serves both lookups.
  const std::string keys =
      "KvPrimaryKey=\"Project::code\" KvIndex=\"ProjByCode\" KvPrimaryKey=\"Badge::number\" KvIndex=\"BadgeByNumber\"";
  // Only the title of P1 varies; P2 stays the same. The code is the key, so a changed title must
  // still lead to the same object.
  const auto projects = [&](const char* title) {
    return Document(keys, std::string("<Project><code>P1</code><title>") + title +
                              "</title></Project>\n<Project><code>P2</code><title>two</title></Project>\n");
  };
  int read = 0;
  int created = 0;
  ASSERT_EQ(ImportCommitted(projects("one"), 0, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(created, 2);
  // A new title with the update flag at 0: both projects are found through the index, so two are
  // read and none is created. The title uno reaches the database only with the next import, which
  // sets the flag.
  ASSERT_EQ(ImportCommitted(projects("uno"), 0, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(read, 2);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(Instances("Project"), 2u);
  ASSERT_EQ(ImportCommitted(projects("uno"), 1, &read, &created), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(Instances("Project"), 2u);
  {
    ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
    KvSize count = 0;
    KvOid* found = nullptr;
    char p1[] = "P1";
    // The index lookup takes an array with one pointer for each criterion, here a single one, as
    // the 1 in the call says. The pointers are not const, which is why the code P1 is held in a
    // writable array.
    void* key[1] = {p1};
    ASSERT_EQ(KvMGetObjectsFromIndex(&count, &found, key, 1, "ProjByCode", "Project"), STS_KORVANE_SUCCESS);
    ASSERT_EQ(count, 1u);
    // The oid is copied out before the array that the lookup allocated is freed.
    const KvOid project = found[0];
    KvMFree(found);
    KvEndVersionAccess();
    EXPECT_EQ(Text(project, "title"), "uno");
  }

  // An integer key: the text 0x10 is read as the number 16, so the badge is found.
  ASSERT_EQ(KvStartTransaction(0), STS_KORVANE_SUCCESS);
  // The badge is made directly through the database interface, with the integer 16. The import can
  // find it only if it turns its text into a number first; a comparison of texts would not match
  // and would create a second badge.
  KvOid badge = 0;
  ASSERT_EQ(KvCreateObject(&badge, "Badge"), STS_KORVANE_SUCCESS) << KvError();
  int32_t number = 16;
  ASSERT_EQ(KvSetValue(badge, "number", KV_INTEGER, &number, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(ImportCommitted(Document(keys, "<Badge><number>0x10</number><holder>x</holder></Badge>\n"), 0, &read,
                            &created),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  EXPECT_EQ(created, 0);
  EXPECT_EQ(Instances("Badge"), 1u);
}

// Bob, cid and dan come first in the document, so ann's references find existing objects. Her two
// friends elements carry no action, and both successors stay: without an action, the second
// reference in one element does not push out the first.
TEST_F(LiveImportTest, RelationshipActionsReplaceAppendAndRemoveSuccessors) {
  ASSERT_EQ(ImportCommitted(Document(kPersonnelKeys,
                                     "<Employee><login>bob</login></Employee><Employee><login>cid</login></Employee>"
                                     "<Employee><login>dan</login></Employee>"
                                     "<Employee><login>ann</login>"
                                     "<Employee KvRelationship=\"friends\"><login>bob</login></Employee>"
                                     "<Employee KvRelationship=\"friends\"><login>cid</login></Employee></Employee>")),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  // at() throws on an empty result, where indexing would be undefined, so a failed lookup ends the
  // test here.
  const KvOid ann = Find("EmpByLogin", "Employee", "ann").at(0);
  const KvOid bob = Find("EmpByLogin", "Employee", "bob").at(0);
  const KvOid cid = Find("EmpByLogin", "Employee", "cid").at(0);
  const KvOid dan = Find("EmpByLogin", "Employee", "dan").at(0);
  EXPECT_EQ(Successors(ann, "friends"), (std::vector<KvOid>{bob, cid}));
  // The action is pasted into the start tag right after an attribute, so it must be empty or begin
  // with a blank.
  const auto friend_of_ann = [](const char* action, const char* login) {
    return Document(kPersonnelKeys, std::string("<Employee><login>ann</login><Employee KvRelationship=\"friends\"") +
                                        action + "><login>" + login + "</login></Employee></Employee>\n");
  };
  // The steps build on each other, and expected is the list after the step. From bob and cid it
  // goes to dan, then dan and cid, then the same again, then cid alone. Reordering the rows
  // changes what each must expect. The spellings Append and REMOVE show that letter case does not
  // matter.
  struct Step {
    const char* action;
    const char* login;
    std::vector<KvOid> expected;
  };
  const Step steps[] = {
      {"", "dan", {dan}},                                // no action: the successors are replaced
      {" KvAction=\"append\"", "cid", {dan, cid}},
      {" KvAction=\"Append\"", "dan", {dan, cid}},       // there already: nothing changes
      {" KvAction=\"REMOVE\"", "dan", {cid}},
  };
  for (const Step& step : steps) {
    // The update flag has to be 1: ann already exists, and a found object is not rewritten without
    // it, so her friends would stay as they were.
    ASSERT_EQ(ImportCommitted(friend_of_ann(step.action, step.login), 1), STS_KVXML_SUCCESS)
        << step.action << " " << step.login << ": " << XMLErrorText();
    EXPECT_EQ(Successors(ann, "friends"), step.expected) << step.action << " " << step.login;
  }
}

// Oid form: the referenced department is made once, when the employee refers to it, and
// filled by its own element later. With or without `prealloc`, and with an absurd one.
TEST_F(LiveImportTest, OidFormMakesAForwardReferenceOnceAndFillsItLater) {
  const char* preallocs[] = {"prealloc=\"10\"", "", "prealloc=\"2000000000\""};
  // Lives outside the loop, because the imports add up: one department after the first round, two
  // after the second and three after the third.
  KvSize departments = 0;
  for (const char* prealloc : preallocs) {
    int read = 0;
    int created = 0;
    // The two elements refer to each other. Employee 2 needs department 1 before its element has
    // come, and department 1 then names employee 2, which exists by then.
    const std::string document = Document(
        std::string("oid=\"yes\" ") + prealloc,
        "<Employee oid=\"2\"><login>ann</login><Department oid=\"1\" KvRelationship=\"dept\"/></Employee>\n"
        "<Department oid=\"1\"><name>R&amp;D</name><Employee oid=\"2\" KvRelationship=\"staff\"/></Department>\n");
    ASSERT_EQ(ImportCommitted(document, 0, &read, &created), STS_KVXML_SUCCESS) << prealloc << ": " << XMLErrorText();
    EXPECT_EQ(read, 2) << prealloc;
    EXPECT_EQ(created, 2) << prealloc;
    EXPECT_EQ(Instances("Department"), ++departments) << prealloc;
  }
  // Every import made its own pair (the oid form always creates).
  const std::vector<KvOid> all = Find("DeptByName", "Department", "R&D");
  ASSERT_EQ(all.size(), 3u);
  for (KvOid department : all) {
    // The link between the two is stated from both sides, as dept and as staff. Each side must
    // still hold a single successor, and it must be the partner from the same import, although the
    // document oids 1 and 2 were the same every time.
    const std::vector<KvOid> staff = Successors(department, "staff");
    ASSERT_EQ(staff.size(), 1u);
    EXPECT_EQ(Text(staff[0], "login"), "ann");
    EXPECT_EQ(Successors(staff[0], "dept"), std::vector<KvOid>{department});
  }
}

// Without an oid there is nothing to recognise an element by. If the missing value were treated as
// a common oid, both elements would land in one object and A or B would not be found.
TEST_F(LiveImportTest, OidFormElementsWithoutOidEachMakeTheirOwnObject) {
  ASSERT_EQ(ImportCommitted(Document("oid=\"yes\"", "<Department><name>A</name></Department>\n"
                                                    "<Department><name>B</name></Department>\n")),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  EXPECT_EQ(Find("DeptByName", "Department", "A").size(), 1u);
  EXPECT_EQ(Find("DeptByName", "Department", "B").size(), 1u);
}

TEST_F(LiveImportTest, BatchesAreOrderedByKeyAndCountersNeedAnImport) {
  int handle = -1;
  // The keys are marked here on the elements, once with PK and once with KvPrimaryKey="yes",
  // besides being declared in the instruction. The logins stand in the order cid, ann, bob, so
  // sorting has something to change.
  const std::string document = Document(
      kPersonnelKeys,
      "<Employee><login PK>cid</login></Employee>\n<Employee><login KvPrimaryKey=\"yes\">ann</login></Employee>\n"
      "<Employee><login PK>bob</login></Employee>\n");
  ASSERT_EQ(XMLOpenDocumentString(&handle, document.c_str()), STS_KVXML_SUCCESS);  // keys resolved outside a transaction
  // The batch has room for 10 but the document holds three elements. A part-filled batch is a
  // success; only the next parse, further down, reports the end of the stream.
  ASSERT_EQ(XMLParseObjectBatch(handle, 10), STS_KVXML_SUCCESS) << XMLErrorText();
  int count = 0;
  // Parsing a batch does not count as an import, so there is no read count to give yet. After
  // XMLMImportString below, the same call succeeds.
  EXPECT_EQ(XMLGetReadCount(&count), STS_KVXML_NOTIMPORTED);
  // Changes the order from cid, ann, bob to ann, bob, cid. It runs between parsing and applying,
  // and the parsed oids come back in this sorted order.
  ASSERT_EQ(XMLSortObjectBatch(), STS_KVXML_SUCCESS);
  ASSERT_EQ(KvStartTransaction(9), STS_KORVANE_SUCCESS);
  // Both numbers go in as the size of the arrays passed with them and come out as counts. They
  // must therefore match parsed and made before the call.
  int read = 3;
  int created = 3;
  KvOid parsed[3] = {};
  KvOid made[3] = {};
  ASSERT_EQ(XMLApplyObjectBatch(&read, &created, parsed, made, handle, 0), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(read, 3);
  EXPECT_EQ(created, 3);
  EXPECT_EQ(Text(parsed[0], "login"), "ann");
  EXPECT_EQ(Text(parsed[1], "login"), "bob");
  EXPECT_EQ(Text(parsed[2], "login"), "cid");
  EXPECT_EQ(XMLReleaseObjectBatch(), STS_KVXML_SUCCESS);
  EXPECT_EQ(XMLParseObjectBatch(handle, 10), STS_KVXML_ENDOFSTREAM);
  EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_SUCCESS);

  int small = 1;
  KvOid one[1];
  ASSERT_EQ(KvStartTransaction(9), STS_KORVANE_SUCCESS);
  // Room for one oid, but the document has three objects, so the call fails with a status and does
  // not write past the array. The transaction stays open, and the next import runs in it.
  EXPECT_EQ(XMLImportString(&small, nullptr, one, nullptr, document.c_str(), 0, nullptr), STS_KVXML_NOTENOUGHSPACE);
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-NOTENOUGHSPACE, Not enough space: Cannot copy the OIDs of all the parsed objects");
  KvOid* all_parsed = nullptr;
  KvOid* all_created = nullptr;
  // This variant allocates the oid arrays itself and hands them over; the caller releases them
  // with free, not with KvMFree. Nothing is created, since the three logins were committed with
  // the batch above and are found by their key.
  EXPECT_EQ(XMLMImportString(&read, &created, &all_parsed, &all_created, document.c_str(), 0, nullptr),
            STS_KVXML_SUCCESS);
  EXPECT_EQ(read, 3);
  EXPECT_EQ(created, 0);
  // In document order this time: cid, ann, bob.
  EXPECT_EQ(std::vector<KvOid>(all_parsed, all_parsed + 3), (std::vector<KvOid>{parsed[2], parsed[0], parsed[1]}));
  free(all_parsed);
  free(all_created);
  ASSERT_EQ(XMLGetReadCount(&count), STS_KVXML_SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(XMLGetCreatedCount(&count), STS_KVXML_SUCCESS);
  EXPECT_EQ(count, 0);
  // The import only found existing objects, so there is nothing to keep, and the transaction must
  // not stay open for the next test.
  KvAbortTransaction();
}

// A batch applied again after an aborted transaction makes fresh objects: the document
// oids of the aborted attempt do not name dead objects.
TEST_F(LiveImportTest, ABatchAppliedAgainAfterAnAbortMakesFreshObjects) {
  int handle = -1;
  const std::string document = Document(
      "oid=\"yes\" prealloc=\"5\"",
      "<Department oid=\"11\"><name>A</name></Department>\n"
      "<Employee oid=\"12\"><login>x</login><Department oid=\"11\" KvRelationship=\"dept\"/></Employee>\n");
  ASSERT_EQ(XMLOpenDocumentString(&handle, document.c_str()), STS_KVXML_SUCCESS);
  ASSERT_EQ(XMLParseObjectBatch(handle, 5), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(KvStartTransaction(9), STS_KORVANE_SUCCESS);
  // The first attempt succeeds and makes both objects, so oids 11 and 12 now stand for objects of
  // this transaction. The four null pointers show that a caller may do without the counts and the
  // oid arrays.
  ASSERT_EQ(XMLApplyObjectBatch(nullptr, nullptr, nullptr, nullptr, handle, 0), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(KvAbortTransaction(), STS_KORVANE_SUCCESS);
  // Belongs between the abort and the next apply. The database has dropped the objects, but the
  // document's oids still have to be freed from them; the parsed batch itself is kept and applied
  // again without being read anew.
  ASSERT_EQ(kvxml::RollbackObjectBatch(), STS_KVXML_SUCCESS);
  ASSERT_EQ(KvStartTransaction(9), STS_KORVANE_SUCCESS);
  int read = 0;
  int created = 0;
  ASSERT_EQ(XMLApplyObjectBatch(&read, &created, nullptr, nullptr, handle, 0), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(created, 2);
  const std::vector<KvOid> a = Find("DeptByName", "Department", "A");
  const std::vector<KvOid> x = Find("EmpByLogin", "Employee", "x");
  // A single A and a single x show that the aborted attempt left nothing behind. The check of dept
  // then shows that the employee points to the new department.
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(Successors(x[0], "dept"), a);
  XMLReleaseObjectBatch();
  XMLCloseDocument(handle);
}

TEST_F(LiveImportTest, ObjectsParsedIntoAListAreAppliedWhenTheCallerChooses) {
  // Opened from a file, the document becomes the current one, whose rules apply.
  FILE* file = tmpfile();
  // The string from Document is a temporary that lives until the end of this statement, so its
  // characters are valid for the whole fputs call.
  fputs(Document(kPersonnelKeys, "<Department><name>A</name></Department>\n<Department><name>B</name></Department>\n"
                                 "<Department><name>C</name></Department>\n")
            .c_str(),
        file);
  rewind(file);
  int handle = -1;
  ASSERT_EQ(XMLOpenDocument(&handle, file), STS_KVXML_SUCCESS);
  // Room for two, while the document holds three departments. The parse calls take no list: they
  // add to the one created here, so it must exist before them. The caller deletes it.
  XMLObjectList* list = XMLCreateObjectList(2);
  ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(XMLParseNextObject(handle), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(XMLParseNextObject(handle), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(XMLParseNextObject(handle), STS_KVXML_KORVANE_ERROR);  // the list is full
  KvEndVersionAccess();
  ASSERT_EQ(list->count(), 2);
  // An index past the end gives null, so the two valid ones are 0 and 1.
  EXPECT_EQ(list->at(2), nullptr);
  EXPECT_EQ(list->at(0)->class_name, "Department");
  ASSERT_EQ(KvStartTransaction(0), STS_KORVANE_SUCCESS);
  // Parsing has written nothing; the objects reach the database here, inside the transaction. C
  // did not fit into the list, so two departments are stored.
  for (int i = 0; i < list->count(); ++i) EXPECT_EQ(XMLApplyObject(list->at(i)), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Instances("Department"), 2u);
  // Empties the list but leaves it usable. Deleting it is what leaves the parser without a list,
  // as the failed parse after it shows.
  list->clear();
  EXPECT_EQ(list->count(), 0);
  delete list;
  EXPECT_EQ(XMLParseNextObject(handle), STS_KVXML_KORVANE_ERROR);  // no list any more
  XMLCloseDocument(handle);
  fclose(file);
  XMLObject orphan;
  EXPECT_EQ(XMLApplyObject(&orphan), STS_KVXML_NULLPOINTER);  // closing left no current document

  // A whole document parsed into a list, nothing written; a syntax error gives its line.
  XMLObjectList* whole = XMLCreateObjectList(10);
  XMLDocument document;
  int line = 0;
  ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(XMLParseObjectsString(&document, Document(kPersonnelKeys, "<Department><name>D</name></Department>\n"
                                                                      "<Employee><login>e</login></Employee>\n")
                                                 .c_str(),
                                  &line),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  EXPECT_EQ(whole->count(), 2);
  // The document's own settings are given back to the caller as well: the container flag, and the
  // two keys declared in the instruction, one for Department and one for Employee.
  EXPECT_TRUE(document.container);
  EXPECT_EQ(document.key_count, 2);
  ASSERT_NE(whole->at(1), nullptr);
  // key() is null for an object without a key value, so it is checked before its text is read.
  ASSERT_NE(whole->at(1)->key(), nullptr);
  EXPECT_EQ(whole->at(1)->key()->text, "e");
  XMLDocument broken;
  EXPECT_EQ(XMLParseObjectsString(&broken, "<?xml version=\"1.0\"?>\n<a>\n<b></a>", &line), STS_KVXML_INVALXML);
  EXPECT_EQ(line, 3);
  KvEndVersionAccess();
  delete whole;
  // D was parsed but never applied, so the departments are still the two, A and B, that were
  // committed above.
  EXPECT_EQ(Instances("Department"), 2u);
}

// Failures that end an import: reported with their text, the process lives on, and the
// aborted transaction leaves nothing behind.
TEST_F(LiveImportTest, FailedImportsLeaveNothingAndReportTheirCause) {
  // The member text is only the start of the expected message. What follows it may vary from run
  // to run, such as the oid in the last case.
  struct Case {
    const char* what;
    std::string document;
    KvStatus status;
    std::string text;
  };
  // The first four cases fail on the key declaration, the last three on an element after a good
  // department, which must disappear with the transaction. The UTF-16 case has to stay last,
  // because the check after the loop reads the error text it leaves behind.
  const Case cases[] = {
      {"an attribute no class has",
       Document("KvPrimaryKey=\"Department::nom\" KvEntryPointDictionary=\"DeptByName\"",
                "<Department><name>A</name></Department>"),
       STS_KVXML_KORVANE_ERROR,
       "KVXML-E-KORVANE_ERROR, Korvane error: \n Error in Primary Key Declaration of Preprocessor. Attribute nom "
       "not a member of classDepartment"},
      {"an index that does not exist",
       Document("KvPrimaryKey=\"Project::code\" KvIndex=\"nope\"", "<Project><code>A</code></Project>"),
       STS_KVXML_KORVANE_ERROR, "KVXML-E-KORVANE_ERROR, Korvane error: \nError: Indexnope,does not exist"},
      {"a dictionary that does not exist",
       Document("KvPrimaryKey=\"Department::name\" KvEntryPointDictionary=\"nope\"", ""),
       STS_KVXML_KORVANE_ERROR,
       "KVXML-E-KORVANE_ERROR, Korvane error: \n Error: Entry Point Dictionary nope , does not exist"},
      {"a key without index or dictionary", Document("KvPrimaryKey=\"Department::name\"", ""), STS_KVXML_ERROR,
       "KVXML-E-ERROR, \nError: An Entry Point, or an Index must be Associated with a Primary Key"},
      {"an unknown class after a good object",
       Document("", "<Department><name>A</name></Department>\n<Nowhere/>\n"), STS_KVXML_KORVANE_ERROR,
       "KVXML-E-KORVANE_ERROR, Korvane error: "},
      {"a bare ampersand after a good object",
       Document("", "<Department><name>A</name></Department>\n<Department><name>AT&T</name></Department>\n"),
       STS_KVXML_INVALXML, "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 5"},
      {"UTF-16 text that is no hexadecimal",
       Document("", "<Department><name>A</name></Department>\n<Employee><uname CharEncoding=\"UTF16\">41Z0</uname>"
                    "</Employee>\n"),
       STS_KVXML_INVALATTVALUE, "KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID="},
  };
  // The cases run one after another in the same process, and EXPECT lets the loop go on. Each
  // failure must therefore leave the importer able to start the next import, and what names the
  // case in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(ImportCommitted(c.document), c.status) << c.what;
    EXPECT_EQ(std::string(XMLErrorText()).substr(0, c.text.size()), c.text) << c.what;
  }
  // The last case's text names the refused value and why.
  EXPECT_NE(std::string(XMLErrorText()).find("; value=41Z0; Not valid Bytes format"), std::string::npos)
      << XMLErrorText();
  // Three of the cases hold a valid department A before the element that fails. A count of 0 shows
  // that these were taken back too, and not only the faulty element.
  EXPECT_EQ(Instances("Department"), 0u);
  EXPECT_EQ(Instances("Project"), 0u);

  // Outside a transaction the declaration is resolved in a version access of its own,
  // and the failure is reported by the first read.
  int handle = -1;
  ASSERT_EQ(XMLOpenDocumentString(&handle, Document("KvPrimaryKey=\"Project::code\" KvIndex=\"nope\"", "").c_str()),
            STS_KVXML_SUCCESS);
  EXPECT_EQ(XMLParseObjectBatch(handle, 5), STS_KVXML_KORVANE_ERROR);
  // The wording differs from the case in the table above, where the same missing index is met
  // inside a transaction: here there are blanks around the name. The two texts are checked as they
  // are, so they cannot be merged without changing both tests.
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-KORVANE_ERROR, Korvane error: \n Error: Index nope , does not exist");
  // Closed although its first read failed; the handle was opened successfully and stays taken
  // until it is closed.
  XMLCloseDocument(handle);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
