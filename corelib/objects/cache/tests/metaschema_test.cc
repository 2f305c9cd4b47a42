// Tests of the predefined meta-schema tables against the shared definition, of the
// daemon attachments and of the service registry.
#include "kvobjects/metaschema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kvobjects/serviceregistry.h"

namespace metaschema_test {

// Row number and index part ways near the end of the table: rows 0 to 55 carry their own number,
// rows 56 to 63 carry 57 to 64, and row 64 carries 56. Code that takes a row number for an index
// is therefore right only up to row 55.
TEST(MetaSchemaTables, PredefinedObjectsRunInIndexOrderWithTheDictionaryLast) {
  for (int row = 0; row < kKvPredefinedCount; ++row) {
    const KvPredefinedObjectRow& r = KvPredefinedObjects[row];
    const int expected_index = row < 56 ? row : row < 64 ? row + 1 : 56;
    EXPECT_EQ(r.index, expected_index) << row;
    // Kinds form runs over the index, not over the row: 0 to 9 have kind 0, 10 to 34 kind 2, 35 to
    // 55 kind 3, 56 kind 7, and 57 to 64 kind 4.
    const int expected_kind = r.index < 10 ? 0 : r.index < 35 ? 2 : r.index < 56 ? 3 : r.index == 56 ? 7 : 4;
    EXPECT_EQ(r.kind, expected_kind) << row;
    // Having a name goes by index too: index 56 is named although its row comes after the nameless
    // ones.
    EXPECT_EQ(r.name == nullptr, r.index >= 57) << row;
  }
  // The array holds one row more than the count, a terminator without a name and with 66 as both
  // kind and index.
  EXPECT_EQ(KvPredefinedObjects[kKvPredefinedCount].name, nullptr);
  EXPECT_EQ(KvPredefinedObjects[kKvPredefinedCount].kind, 66);
  EXPECT_EQ(KvPredefinedObjects[kKvPredefinedCount].index, 66);

  // The sample takes the first and last index of the three long runs (0 and 9, 10 and 34, 35 and
  // 55), so a table shifted by one entry fails at a border.
  const std::pair<int, const char*> names[] = {{0, "KvClass"},
                                               {9, "KvTrigger"},
                                               {10, "KvName"},
                                               {21, "KvBasicType"},
                                               {34, "KvSharable"},
                                               {35, "KvSuperclasses"},
                                               {43, "KvInverseRelationship"},
                                               {55, "KvTriggerOf"},
                                               {56, "KvNameDictionary"}};
  for (const auto& [index, name] : names) EXPECT_STREQ(KvPredefinedName(index), name) << index;
  EXPECT_EQ(KvPredefinedName(60), nullptr);
}

// Rows per object, in the order the objects appear in the bootstrap table.
TEST(MetaSchemaTables, BootstrapHasEveryValueOfEveryObjectInOrder) {
  // Each pair is an object index and its number of rows. The sequence is not numeric: 21 and 22
  // come before 10, and 56 closes the table. A row added to the bootstrap has to stand with the
  // other rows of its object, and the count here has to rise with it.
  const std::vector<std::pair<int, int>> expected = {
      {0, 14}, {1, 9},   {2, 12}, {3, 13}, {4, 10}, {5, 5},  {6, 9},  {7, 8},  {8, 9},  {9, 9},  {21, 5},
      {22, 6}, {10, 13}, {11, 5}, {12, 6}, {17, 6}, {13, 4}, {14, 4}, {15, 4}, {16, 4}, {18, 4}, {19, 6},
      {20, 6}, {27, 5},  {28, 6}, {29, 5}, {30, 6}, {31, 5}, {33, 6}, {34, 7}, {32, 5}, {23, 5}, {24, 7},
      {25, 6}, {26, 6},  {35, 7}, {36, 4}, {37, 6}, {38, 4}, {39, 6}, {40, 4}, {41, 6}, {42, 4}, {43, 6},
      {44, 6}, {45, 4},  {46, 6}, {47, 4}, {48, 7}, {49, 4}, {50, 5}, {51, 6}, {52, 6}, {53, 5}, {54, 8},
      {55, 8}, {57, 2},  {58, 6}, {59, 5}, {60, 5}, {61, 2}, {62, 9}, {63, 2}, {64, 3}, {56, 2}};
  std::vector<std::pair<int, int>> actual;
  int rows = 0;
  for (; KvMetaSchemaBootstrap[rows].object != kKvNotPredefined; ++rows) {
    const KvBootstrapRow& r = KvMetaSchemaBootstrap[rows];
    // A pair starts whenever the object differs from that of the row before, so an object whose
    // rows were split over two places would show up twice and fail the comparison.
    if (actual.empty() || actual.back().first != r.object) actual.push_back({r.object, 0});
    ++actual.back().second;
    // Each object's name comes first and is its own.
    if (actual.back().second == 1 && r.object < 57) {
      EXPECT_EQ(r.property, kKvPdName) << rows;
      EXPECT_STREQ(r.text, KvPredefinedName(r.object)) << rows;
    }
    const bool known_type =
        r.type == 1 || r.type == 4 || r.type == 10 || r.type == 14 || r.type == 46 || r.type == 47;
    EXPECT_TRUE(known_type) << rows;
  }
  // The loop stops at the terminator before counting it, so the constant must leave that row out.
  EXPECT_EQ(rows, kKvBootstrapRowCount);
  EXPECT_EQ(actual, expected);
}

// Scans from the top and returns the nth match, counted from 0, or null at the terminator.
// Short-circuiting lowers nth only on rows where object and property both match. The result points
// into the table itself, so a caller may step on to the rows that follow it.
const KvBootstrapRow* FindRow(int object, int property, int nth = 0) {
  for (int i = 0; KvMetaSchemaBootstrap[i].object != kKvNotPredefined; ++i) {
    const KvBootstrapRow& r = KvMetaSchemaBootstrap[i];
    if (r.object == object && r.property == property && nth-- == 0) return &r;
  }
  return nullptr;
}

TEST(MetaSchemaTables, BootstrapValuesThatOthersRelyOn) {
  // For a list row the number is the count of elements, here 2, and the elements 0 and -1 stand in
  // the list field.
  const KvBootstrapRow* card = FindRow(kKvPdCardinality, kKvPdDefaultValue);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->type, 47);
  EXPECT_EQ(card->number, 2);
  EXPECT_EQ(card->list[0], 0);
  EXPECT_EQ(card->list[1], -1);

  const KvBootstrapRow* criteria = FindRow(kKvPdCriteria, kKvPdCardinality);
  ASSERT_NE(criteria, nullptr);
  EXPECT_EQ(criteria->list[1], 4);

  const KvBootstrapRow* max_size = FindRow(kKvPdTypeString, kKvPdMaxSize);
  ASSERT_NE(max_size, nullptr);
  EXPECT_EQ(max_size->type, 46);
  EXPECT_EQ(max_size->number, 256);

  const KvBootstrapRow* make_entry = FindRow(kKvPdMakeEntryFunction, kKvPdDefaultValue);
  ASSERT_NE(make_entry, nullptr);
  EXPECT_STREQ(make_entry->text, "make-entry");

  const KvBootstrapRow* null_default = FindRow(kKvPdDefaultValue, kKvPdDefaultValue);
  ASSERT_NE(null_default, nullptr);
  EXPECT_EQ(null_default->type, 4);

  // A link row carries its target in the successor field, as an object index and not as an
  // identifier.
  const KvBootstrapRow* subclass = FindRow(kKvPdType, kKvPdSubclasses);
  ASSERT_NE(subclass, nullptr);
  EXPECT_EQ(subclass->type, kKvBootstrapLink);
  EXPECT_EQ(subclass->successor, kKvPdDomain);

  // The successors of one list are consecutive rows, in list order.
  const int triggers_of[] = {kKvPdClass, kKvPdAttribute, kKvPdRelationship};
  // Only the first row is searched for; the other two are reached by stepping the pointer, which
  // works because the rows are consecutive. The fourth row must have another property, which
  // proves that the list ends after three.
  const KvBootstrapRow* first = FindRow(kKvPdTriggerOf, kKvPdSuccessors);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i].property, kKvPdSuccessors);
    EXPECT_EQ(first[i].successor, triggers_of[i]);
  }
  EXPECT_NE(first[3].property, kKvPdSuccessors);

  // Entry t belongs to object kKvPdTypeAny + t, so the predefined types must keep consecutive
  // indexes in exactly this order.
  const int basic_types[] = {3, 46, 47, 14, 15, 10, 39, 8};
  for (int t = 0; t < 8; ++t) {
    const KvBootstrapRow* basic = FindRow(kKvPdTypeAny + t, kKvPdBasicType);
    ASSERT_NE(basic, nullptr) << t;
    EXPECT_EQ(basic->number, basic_types[t]) << t;
  }
}

TEST(MetaSchemaTables, DaemonLookupFindsTheAttachedFunction) {
  int rows = 0;
  while (KvDaemonAttachments[rows].property != kKvNotPredefined) ++rows;
  EXPECT_EQ(rows, kKvDaemonAttachmentCount);
  // The index is built before the first lookup, and a failed build ends the test here instead of
  // producing a series of misleading mismatches.
  ASSERT_EQ(KvBuildDaemonAttachmentIndex(), STS_KORVANE_SUCCESS);
  // A null function means that the lookup must find nothing. The same property appears with and
  // without a function, as kKvPdMaxSize does for events 2 and 0, so both keys have to count. The
  // last three rows hold an event or a property out of range, which must give null as well.
  const struct {
    int property;
    int event;
    const char* function;
  } cases[] = {
      {kKvPdMaxSize, 0, nullptr},
      {kKvPdMaxSize, 2, "after-upd-type"},
      {kKvPdSuperclasses, 4, "after-rm-superclasses"},
      {kKvPdName, 0, "string-from-1-to-256"},
      {kKvPdCardinality, 1, "check-meta-schema"},
      {kKvPdSource, 1, nullptr},
      {kKvPdSource, 2, "after-upd-external-name"},
      {kKvPdClasses, 3, nullptr},
      {kKvPdEntryPoint, 3, "after-add-dictionary"},
      {kKvPdClass, 0, nullptr},
      {kKvPdSuperclasses, 66, nullptr},
      {66, 0, nullptr},
      {-1, 0, nullptr},
  };
  for (const auto& c : cases) {
    const char* found = KvDaemonLookup(c.property, c.event);
    if (c.function == nullptr) {
      EXPECT_EQ(found, nullptr) << c.property << "/" << c.event;
    } else {
      EXPECT_STREQ(found, c.function) << c.property << "/" << c.event;
    }
  }
}

// The tests compare these two by address and do not call them. Their bodies differ, so the
// addresses stay distinct even where a linker folds identical functions.
KvStatus FirstService() { return STS_KORVANE_SUCCESS; }
KvStatus SecondService() { return STS_KORVANE_WARNING; }
// The cast serves identity only: calling the result without casting it back to the real type would
// be undefined behaviour.
KvServiceFunction AsService(KvStatus (*f)()) { return reinterpret_cast<KvServiceFunction>(f); }

// A name of its own: the registry is process-wide, and the real services stay as they are.
TEST(ServiceRegistry, RegisteringANameTwiceNeedsReplace) {
  ASSERT_EQ(KvServiceRegistry::Register("registry-test-entry", AsService(FirstService), 0, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvServiceRegistry::Register("registry-test-entry", AsService(SecondService), 0, 0),
            STS_KORVANE_SFUNCREDEFINED);
  EXPECT_STREQ(KvError(), "KORVANE-E-SFUNCREDEFINED, Service function \"registry-test-entry\" is already defined");
  // The refused registration has left the first function in place; only the call below, with its
  // last argument at 1, replaces it.
  EXPECT_EQ(KvServiceRegistry::Find("registry-test-entry", 0), AsService(FirstService));
  ASSERT_EQ(KvServiceRegistry::Register("registry-test-entry", AsService(SecondService), 0, 1), STS_KORVANE_SUCCESS);
  // The name is registered in lower case and found in upper case, so lookups ignore case.
  EXPECT_EQ(KvServiceRegistry::Find("REGISTRY-TEST-ENTRY", 0), AsService(SecondService));
  EXPECT_EQ(KvServiceRegistry::Find("no-such-function", 0), nullptr);
}

TEST(ServiceRegistry, FlaggedEntriesAreHiddenFromFilteredLookups) {
  const KvServiceRow rows[] = {{"flagged-a", AsService(FirstService)},
                               {"flagged-b", AsService(SecondService)}};
  // The third argument, 1, flags both rows. Find with 0 as second argument still sees them, while
  // Find with 1 passes over them.
  ASSERT_EQ(KvServiceRegistry::RegisterTable(2, rows, 1, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvServiceRegistry::Find("flagged-b", 0), AsService(SecondService));
  EXPECT_EQ(KvServiceRegistry::Find("flagged-b", 1), nullptr);

  // A table stops at its first refusal: the row after it is not registered.
  const KvServiceRow again[] = {{"table-new", AsService(FirstService)},
                                {"flagged-a", AsService(SecondService)},
                                {"table-after", AsService(FirstService)}};
  // Registration is not all or nothing: table-new stays registered, flagged-a is refused because
  // the name is taken, and table-after is not reached.
  EXPECT_EQ(KvServiceRegistry::RegisterTable(3, again, 0, 0), STS_KORVANE_SFUNCREDEFINED);
  EXPECT_NE(KvServiceRegistry::Find("table-new", 0), nullptr);
  EXPECT_EQ(KvServiceRegistry::Find("table-after", 0), nullptr);
  EXPECT_EQ(KvServiceRegistry::Find("flagged-a", 0), AsService(FirstService));
}

}  // namespace metaschema_test
