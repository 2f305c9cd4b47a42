// The table of type codes and names agrees with the descriptors: every named code has a
// descriptor of that code and name (KV_OID and KV_ANY are names only), and no descriptor
// carries a code the table lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kvobjects/valuetype.h"

namespace valuetype_names_test {

struct NamedCode {
  KvType code;
  const char* name;
  KvTypeCode enumerator;
};

constexpr NamedCode kNamedCodes[] = {
#define KV_VALUE_TYPE(code, name, enumerator) {code, #name, enumerator},
#include "kvobjects/valuetypes.def"
#undef KV_VALUE_TYPE
};

TEST(ValueTypeNamesTable, DescriptorsCarryTheTablesCodesAndNames) {
  std::set<KvType> named;
  for (const NamedCode& row : kNamedCodes) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.enumerator, row.code);
    EXPECT_TRUE(named.insert(row.code).second) << "code listed twice";
    EXPECT_STREQ(KvTypeNameFromCode(row.code), row.name);
    EXPECT_EQ(KvTypeCodeFromName(row.name), row.code);
    EXPECT_STREQ(KvTypeToString(row.code), row.name);
    EXPECT_EQ(KvStringToType(row.name), row.code);
    if (row.code == kKvOid || row.code == kKvAny) {
      EXPECT_EQ(KvValueTypeOf(row.code)->code(), kKvUnknownType);
      continue;
    }
    const KvValueType* type = KvValueTypeOf(row.code);
    EXPECT_EQ(type->code(), row.code);
    EXPECT_STREQ(type->name(), row.name);
  }
  for (KvType code = 0; code < kKvTypeCount; ++code) {
    const KvType described = KvValueTypeTable[code]->code();
    if (described != kKvUnknownType) EXPECT_EQ(named.count(described), 1u) << "descriptor of code " << code;
  }
}

// A list type is its scalar type + 1 and an array type + 2, for every scalar that has one.
TEST(ValueTypeNamesTable, ListAndArrayCodesFollowTheirScalar) {
  for (const NamedCode& row : kNamedCodes) {
    const std::string name = row.name;
    for (const char* suffix : {"_LIST", "_ARRAY"}) {
      const std::string end = suffix;
      if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) continue;
      const std::string scalar = name.substr(0, name.size() - end.size());
      SCOPED_TRACE(name);
      EXPECT_EQ(row.code, KvTypeCodeFromName(scalar.c_str()) + (end == "_LIST" ? 1 : 2));
    }
  }
}

}  // namespace valuetype_names_test
