// Values set by the importer against the development server: lists gathered over repeated
// elements of one object, byte pieces that restart at segment 1, the KvBasicType in force
// for KV_ANY across objects, and a refusal that leaves the attribute alone.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvxmltest::Document;

class ConvertTest : public kvxmltest::SampleTest {
 protected:
  // The value of `attribute` of the only Sample whose s is `key`, as its bytes in the
  // caller's form (string lists: the entries joined by '|', "(null)" for a null one).
  std::string Value(const std::string& key, const char* attribute, KvType* type = nullptr) {
    const std::vector<KvOid> found = Find("SampleByS", "Sample", key);
    EXPECT_EQ(found.size(), 1u) << key;
    if (found.size() != 1) return "";
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
    KvType value_type = 0;
    KvSize size = 0;
    EXPECT_EQ(KvGetValue(found[0], attribute, &value_type, nullptr, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    std::string bytes(size, '\0');
    if (size > 0) {
      EXPECT_EQ(KvGetValue(found[0], attribute, nullptr, bytes.data(), nullptr, &size, nullptr), STS_KORVANE_SUCCESS);
    }
    KvSize count = 0;
    if (value_type == KV_STRING_LIST && size > 0) KvGetDimension(found[0], attribute, 0, &count);
    KvEndVersionAccess();
    if (type != nullptr) *type = value_type;
    if (value_type != KV_STRING_LIST) return bytes;
    std::string joined;
    const auto* entries = reinterpret_cast<const char* const*>(bytes.data());
    for (KvSize i = 0; i < count; ++i) joined += std::string(i > 0 ? "|" : "") + (entries[i] ? entries[i] : "(null)");
    return joined;
  }
};

template <typename T>
std::string Bytes(std::vector<T> values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

TEST_F(ConvertTest, RepeatedElementsPiecesAndTheTypeInForce) {
  const std::string keys = "KvPrimaryKey=\"Sample::s\" KvEntryPointDictionary=\"SampleByS\"";
  ASSERT_EQ(ImportCommitted(Document(keys,
                                     "<Sample><s>one</s>"
                                     "<il>1 2</il><sl>a</sl><il>3</il><sl Nullpointer=\"1\"/><sl></sl>"
                                     "<by segment=\"1\">0102</by><by segment=\"2\">03</by>"
                                     "<by segment=\"1\">AA</by><by KvBasicType=\"KV_BYTES\" segment=\"2\">bb</by>"
                                     "<any KvBasicType=\"KV_INTEGER\">7</any><hl>1</hl></Sample>\n"
                                     "<Sample><s>two</s><any>8</any><hl/><au segment=\"1\" seg_total=\"1\"/>"
                                     "<im segment=\"1\">01</im><im segment=\"2\"/></Sample>\n")),
            STS_KVXML_SUCCESS)
      << XMLErrorText();
  EXPECT_EQ(Value("one", "il"), Bytes<int32_t>({1, 2, 3}));
  EXPECT_EQ(Value("one", "sl"), "a|(null)|");
  EXPECT_EQ(Value("one", "by"), "\xAA\xBB");
  // The KvBasicType of the first object's elements is still in force in the second.
  KvType type = 0;
  EXPECT_EQ(Value("two", "any", &type), Bytes<int32_t>({8}));
  EXPECT_EQ(type, KV_INTEGER);
  // A number list without text is empty; an empty byte value as the writer writes it
  // stays empty; a later piece without text nulls the value.
  EXPECT_EQ(Value("two", "hl", &type), "");
  EXPECT_EQ(type, KV_SHORT_LIST);
  EXPECT_EQ(Value("two", "au", &type), "");
  EXPECT_EQ(type, KV_AUDIO);
  Value("two", "im", &type);
  EXPECT_EQ(type, KV_NULL);
}

TEST_F(ConvertTest, ARefusalStopsTheObjectAndTheImport) {
  const std::string keys = "KvPrimaryKey=\"Sample::s\" KvEntryPointDictionary=\"SampleByS\"";
  ASSERT_EQ(ImportCommitted(Document(keys, "<Sample><s>one</s><h>5</h></Sample>\n")), STS_KVXML_SUCCESS);
  // With the update flag the refused date stops the object: h, after it, keeps its value.
  EXPECT_EQ(ImportCommitted(Document(keys, "<Sample><s>one</s><dt>1998-02-30</dt><h>6</h></Sample>\n"), 1),
            STS_KVXML_INVALATTVALUE);
  KvOid dt = 0;
  ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvGetClassAttribute(&dt, "Sample", "dt"), STS_KORVANE_SUCCESS);
  KvEndVersionAccess();
  EXPECT_STREQ(XMLErrorText(), ("KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=" + std::to_string(dt) +
                                "; value=1998-02-30; Not valid timestamp/date format (attribute dt)")
                                   .c_str());
  EXPECT_EQ(Value("one", "h"), Bytes<int16_t>({5}));

  // The KvBasicType in force is the last one met on any element: here KV_NULL, which is no
  // type a KV_ANY value may take.
  EXPECT_EQ(ImportCommitted(Document(keys, "<Sample><s>three</s><t KvBasicType=\"KV_NULL\"/><any>1</any></Sample>\n")),
            STS_KVXML_INVALATTVALUE);
  EXPECT_NE(std::string(XMLErrorText()).find("; value=1; Invalid Type"), std::string::npos) << XMLErrorText();
}

}  // namespace

#endif
