// Tests of the make-entry and print service functions and of their registration.
#include "kvobjects/makeentry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/serviceregistry.h"

namespace makeentry_test {

// Runs the key makers and print functions through their service signatures and compares status,
// key, printed text and error text. The key tests go through RunMaker, which makes a single call
// on a plain value. The print test fills a MetaCache with the predefined objects plus one class
// and one instance, and Printed captures what a print function writes. Error texts are read
// straight after the call that set them, because a later failure would replace them.
constexpr KvOid kPdBase = 0x100;
KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

// The predefined meta-schema in memory; nothing is read from a server.
class MetaCache : public KvObjCache {
 public:
  // The OIDs are set before the handles are made, and the bootstrap runs last, on those handles.
  // Index i gets OID 0x100 + i, so tests can name a predefined object by Pd(i). EXPECT is used
  // because ASSERT needs a function returning void and does not compile in a constructor.
  MetaCache() {
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
  }

 protected:
  // Refusing the read keeps the cache to what a test inserts; the 0x9999 case below expects this
  // same status.
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }
  KvStatus ReadObjectClass(KvOid oid, KvOid*) override { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid); }
};

struct Made {
  KvStatus status;
  std::string key;
};

Made RunMaker(KvMakeEntryService maker, int type, const void* value, int size) {
  char key[268] = {};
  int more = 0;
  // Stays negative if the maker fails before setting a length, which then gives an empty key
  // instead of a read of the buffer.
  int length = -1;
  void* cursor = nullptr;
  int empty = 0;
  // The cursor goes in null and the maker is called once, so a text of several words gives its
  // first word only.
  const KvStatus st = maker(nullptr, 11, &more, key, &length, &cursor, type, 0, value, size, 0, nullptr, &empty);
  // The word makers own their cursor while more words follow; the plain maker's cursor
  // points into the value.
  if (maker != KvMakeEntry && more != 0) std::free(cursor);
  return {st, length >= 0 ? std::string(key, static_cast<size_t>(length)) : std::string()};
}

TEST(MakeEntry, KeysOfKeyableValues) {
  const int32_t number = 42;
  Made m = RunMaker(KvMakeEntry, kKvInteger, &number, 4);
  EXPECT_EQ(m.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(m.key, "42");
  m = RunMaker(KvMakeEntry, kKvString, "Person", 6);
  EXPECT_EQ(m.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(m.key, "Person");
  // The word makers yield the first word of a text per call.
  m = RunMaker(KvMakeFullTextEntry, kKvString, "alpha beta", 10);
  EXPECT_EQ(m.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(m.key, "alpha");
}

TEST(MakeEntry, UnkeyableTypesAreRefusedByName) {
  const double d = 1.5;
  EXPECT_EQ(RunMaker(KvMakeEntry, kKvDouble, &d, 8).status, STS_KORVANE_INCOMPTYPE);
  EXPECT_STREQ(KvError(), "KORVANE-E-INCOMPTYPE, Type KV_DOUBLE is incompatible with make-entry function");
  // Type 52 has no name to print, so the message falls back to UNKNOWN TYPE while the status stays
  // the same.
  EXPECT_EQ(RunMaker(KvMakeEntry, 52, &d, 8).status, STS_KORVANE_INCOMPTYPE);
  EXPECT_STREQ(KvError(), "KORVANE-E-INCOMPTYPE, Type UNKNOWN TYPE is incompatible with make-entry function");
  // For the same double the word makers answer MEMORYFAULT, not the INCOMPTYPE of the plain maker.
  EXPECT_EQ(RunMaker(KvMakeFullTextEntry, kKvDouble, &d, 8).status, STS_KORVANE_MEMORYFAULT);
  EXPECT_EQ(RunMaker(KvMakeIsoTextEntry, kKvDouble, &d, 8).status, STS_KORVANE_MEMORYFAULT);
}

// What a print function wrote to a temporary file.
std::string Printed(KvPrintService print, KvObjCache* cache, int32_t argc, KvOid oid, KvStatus* st) {
  FILE* out = std::tmpfile();
  *st = print(cache, argc, oid, out);
  // C requires a reposition between writing and reading the same stream; without it the read would
  // not start at the printed text.
  std::rewind(out);
  char text[256] = {};
  // Reads at most 255 bytes, so longer output would be cut and the comparison would fail.
  const size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  return std::string(text, n);
}

TEST(PrintFunctions, EachKindPrintsItsForm) {
  MetaCache cache;
  KvObjHandle* person = new KvClassBase();
  person->SetOid(0x1000);
  person->SetClass(cache.Predefined(kKvPdClass));
  cache.Insert(person, kKvKindClass);
  // Marked complete by hand, since this cache refuses to read objects.
  person->SetLoadState(kKvLoadComplete);
  // This one name feeds two expected texts: the class prints as "Person", and its instance prints
  // as <Person 0x2000>.
  KvValueSlot* name = person->AddValueSlot(Pd(kKvPdName), kKvString, kKvSlotFromServer);
  ASSERT_EQ(name->type->Assign(&name->value, "Person", 0, nullptr, cache.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  KvObjHandle* alice = new KvInstanceObj();
  alice->SetOid(0x2000);
  alice->SetClass(person);
  cache.Insert(alice, kKvKindInstance);
  alice->SetLoadState(kKvLoadComplete);

  // The three specific functions refuse an object of another kind and print nothing. The default
  // one adapts to the object: an attribute gets the attribute form, a plain instance its class
  // name and OID.
  const struct {
    KvPrintService print;
    KvOid object;
    KvStatus status;
    const char* printed;
  } cases[] = {
      {KvClassPrint, 0x1000, STS_KORVANE_SUCCESS, "<KvClass \"Person\">"},
      {KvAttributePrint, Pd(kKvPdName), STS_KORVANE_SUCCESS, "<KvAttribute \"KvName\">"},
      {KvRelationshipPrint, Pd(kKvPdSuperclasses), STS_KORVANE_SUCCESS, "<KvRelationship \"KvSuperclasses\">"},
      {KvInstanceDefaultPrint, Pd(kKvPdName), STS_KORVANE_SUCCESS, "<KvAttribute \"KvName\">"},
      {KvInstanceDefaultPrint, 0x2000, STS_KORVANE_SUCCESS, "<Person 0x2000>"},
      {KvClassPrint, Pd(kKvPdName), STS_KORVANE_CLASSEXPECTED, ""},
      {KvAttributePrint, 0x1000, STS_KORVANE_ATTEXPECTED, ""},
      {KvRelationshipPrint, 0x2000, STS_KORVANE_RELEXPECTED, ""},
      {KvInstanceDefaultPrint, 0x9999, STS_KORVANE_OBJECTNOTFOUND, ""},
  };
  for (const auto& c : cases) {
    KvStatus st = 0;
    EXPECT_EQ(Printed(c.print, &cache, 2, c.object, &st), c.printed) << std::hex << c.object;
    EXPECT_EQ(st, c.status) << std::hex << c.object;
  }
  KvStatus st = 0;
  // Repeated because the last table case left its own error text behind.
  Printed(KvClassPrint, &cache, 2, Pd(kKvPdName), &st);
  EXPECT_STREQ(KvError(), "KORVANE-E-CLASSEXPECTED, <KvAttribute \"KvName\"> is not a class");
  // One argument is too few even though the object exists, and nothing may be written before the
  // count is checked.
  EXPECT_EQ(Printed(KvInstanceDefaultPrint, &cache, 1, 0x2000, &st), "");
  EXPECT_EQ(st, STS_KORVANE_INSUFARGS);
  EXPECT_STREQ(KvError(), "KORVANE-E-INSUFARGS, 1 arguments passed instead of 2 expected");
}

// The registry is process-wide, so registration runs in a child process.
TEST(ServiceRegistration, PrintThenMakeEntryNamesAreRegisteredOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new copy of the program: nothing started yet
  // The conditions run in order and stop at the first failure, so the lookups and the refused
  // repeats follow the first registration. "Class-Print" is found and "class-print" is refused as
  // a duplicate, which shows that case is ignored. _Exit carries the result out as 0 or 1 without
  // running static destructors.
  EXPECT_EXIT(
      {
        bool ok = KvRegisterPrintAndMakeEntryFunctions() == STS_KORVANE_SUCCESS &&
                  KvServiceRegistry::Find("Class-Print", 0) == KvPrintFunctions[0].function &&
                  KvServiceRegistry::Find("make-iso-text-entry", 1) == KvMakeEntryFunctions[2].function &&
                  KvServiceRegistry::Register("class-print", KvPrintFunctions[0].function, 0, 0) ==
                      STS_KORVANE_SFUNCREDEFINED &&
                  KvRegisterPrintAndMakeEntryFunctions() == STS_KORVANE_SFUNCREDEFINED;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace makeentry_test
