// A development server of the test's own, a current connection to it, and a small
// personnel schema built through the meta-schema:
//   Department: name STRING (entry-point dictionary DeptByName), note TEXT;
//               staff -> Employee, inverse of Employee.dept
//   Employee:   login STRING (entry-point dictionary EmpByLogin), fullName STRING,
//               uname STRING held in UTF-16;
//               dept -> Department, mentor -> Employee, friends -> Employee
//   Project:    code STRING (index ProjByCode), title STRING
//   Badge:      number INTEGER (index BadgeByNumber), holder STRING, weight DOUBLE
// Tests skip when the server program is not built.
#ifndef KVXML_TESTS_LIVE_IMPORT_FIXTURE_H
#define KVXML_TESTS_LIVE_IMPORT_FIXTURE_H

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane.h"
#include "kvxml/importer.h"
#include "kvxml/status.h"
#include "live_connection.h"
#include "live_server.h"

#ifdef KVS_PROGRAM_PATH

namespace kvxmltest {

class LiveImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_NO_FATAL_FAILURE(kvtest::ConnectToLiveServer(server_, &connection_));
    ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_NO_FATAL_FAILURE(MakeSchema());
  }

  void TearDown() override { kvtest::CloseLiveConnection(connection_); }

  static void Ok(KvStatus status, const std::string& step) {
    ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError();
  }

  KvOid Named(const char* meta_class, const char* name) {
    KvOid made = 0;
    EXPECT_EQ(KvCreateObject(&made, meta_class), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvSetValue(made, "KvName", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS) << KvError();
    return made;
  }

  void Link(KvOid from, const char* relationship, KvOid to) {
    EXPECT_EQ(KvAddSuccessor(from, relationship, to, KVAPPEND), STS_KORVANE_SUCCESS)
        << relationship << ": " << KvError();
  }

  // An attribute of `owner`; key attributes of an index must always have a value.
  KvOid Attribute(KvOid owner, const char* name, KvType basic_type, bool always_set = false, bool utf16 = false) {
    KvOid type = 0;
    EXPECT_EQ(KvCreateObject(&type, "KvType"), STS_KORVANE_SUCCESS) << KvError();
    int32_t code = basic_type;
    EXPECT_EQ(KvSetValue(type, "KvBasicType", KV_INTEGER, &code, 0), STS_KORVANE_SUCCESS) << KvError();
    if (utf16) {
      int32_t encoding = 9;
      EXPECT_EQ(KvSetValue(type, "KvCharacterEncoding", KV_INTEGER, &encoding, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    if (always_set && basic_type == KV_STRING) {  // an index key has a bounded size
      int32_t max_size = 64;
      EXPECT_EQ(KvSetValue(type, "KvMaxSize", KV_INTEGER, &max_size, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    const KvOid attribute = Named("KvAttribute", name);
    if (always_set) {
      int32_t nullable = 0;
      EXPECT_EQ(KvSetValue(attribute, "KvNullable", KV_BOOLEAN, &nullable, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    Link(attribute, "KvAttributeType", type);
    Link(owner, "KvAttributes", attribute);
    return attribute;
  }

  KvOid Relationship(KvOid owner, const char* name, KvOid target) {
    const KvOid relationship = Named("KvRelationship", name);
    Link(relationship, "KvSuccessors", target);
    Link(owner, "KvRelationships", relationship);
    return relationship;
  }

  KvOid Dictionary(const char* name, KvOid attribute) {
    const KvOid dictionary = Named("KvEntryPointDictionary", name);
    Link(dictionary, "KvEntryPointOf", attribute);
    return dictionary;
  }

  KvOid Index(const char* name, KvOid owner, KvOid criterion) {
    const KvOid index = Named("KvIndex", name);
    int32_t ascending[1] = {1};
    EXPECT_EQ(KvSetValue(index, "KvCriteriaOrder", KV_INTEGER_LIST, ascending, 1, KvSize{1}), STS_KORVANE_SUCCESS)
        << KvError();
    Link(index, "KvCriteria", criterion);
    Link(index, "KvClasses", owner);
    return index;
  }

  void MakeSchema() {
    Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
    Ok(KvStartTransaction(0), "schema transaction");
    const KvOid department = Named("KvClass", "Department");
    const KvOid employee = Named("KvClass", "Employee");
    const KvOid project = Named("KvClass", "Project");
    const KvOid badge = Named("KvClass", "Badge");
    Dictionary("DeptByName", Attribute(department, "name", KV_STRING));
    Attribute(department, "note", KV_TEXT);
    Dictionary("EmpByLogin", Attribute(employee, "login", KV_STRING));
    Attribute(employee, "fullName", KV_STRING);
    Attribute(employee, "uname", KV_STRING, false, true);
    const KvOid staff = Relationship(department, "staff", employee);
    const KvOid dept = Relationship(employee, "dept", department);
    Link(staff, "KvInverseRelationship", dept);
    // Every relationship has an inverse; these two belong to no class.
    const KvOid mentor_of = Named("KvRelationship", "mentorOf");
    Link(mentor_of, "KvSuccessors", employee);
    Link(Relationship(employee, "mentor", employee), "KvInverseRelationship", mentor_of);
    const KvOid friend_of = Named("KvRelationship", "friendOf");
    Link(friend_of, "KvSuccessors", employee);
    Link(Relationship(employee, "friends", employee), "KvInverseRelationship", friend_of);
    Index("ProjByCode", project, Attribute(project, "code", KV_STRING, true));
    Attribute(project, "title", KV_STRING);
    Index("BadgeByNumber", badge, Attribute(badge, "number", KV_INTEGER, true));
    Attribute(badge, "holder", KV_STRING);
    Attribute(badge, "weight", KV_DOUBLE);
    Ok(KvCommitTransaction(nullptr, nullptr), "schema commit");
    Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  }

  // Imports `document` whole in a transaction of its own, committed when the import
  // succeeds and aborted otherwise.
  KvStatus ImportCommitted(const std::string& document, int update = 0, int* read = nullptr,
                           int* created = nullptr) {
    EXPECT_EQ(KvStartTransaction(9), STS_KORVANE_SUCCESS) << KvError();
    const KvStatus status = XMLImportString(read, created, nullptr, nullptr, document.c_str(), update, nullptr);
    if (status == STS_KVXML_SUCCESS) {
      EXPECT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    } else {
      EXPECT_EQ(KvAbortTransaction(), STS_KORVANE_SUCCESS) << KvError();
    }
    return status;
  }

  // The objects an entry-point dictionary finds for `key`, read in a version access.
  std::vector<KvOid> Find(const char* dictionary, const char* class_name, const std::string& key) {
    const bool own_access = !InTransaction();
    if (own_access) {
      EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    }
    KvSize count = 0;
    KvOid* objects = nullptr;
    std::string text = key;
    EXPECT_EQ(KvMGetObjectsFromEntryPoint(&count, &objects, text.data(), dictionary, class_name), STS_KORVANE_SUCCESS)
        << KvError();
    std::vector<KvOid> found(objects, objects + count);
    KvMFree(objects);
    if (own_access) KvEndVersionAccess();
    return found;
  }

  // A string value, or "(null)" / "(default)".
  std::string Text(KvOid object, const char* attribute) {
    const bool own_access = !InTransaction();
    if (own_access) {
      EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    }
    KvType type = 0;
    void* value = nullptr;
    int is_default = 0;
    EXPECT_EQ(KvMGetValue(object, attribute, &type, &value, nullptr, &is_default), STS_KORVANE_SUCCESS) << KvError();
    std::string text = is_default ? "(default)" : type == KV_NULL || value == nullptr ? "(null)"
                                                                                      : static_cast<char*>(value);
    KvMFree(value);
    if (own_access) KvEndVersionAccess();
    return text;
  }

  // The successors of `object` through `relationship`, in stored order.
  std::vector<KvOid> Successors(KvOid object, const char* relationship) {
    const bool own_access = !InTransaction();
    if (own_access) {
      EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    }
    KvSize count = 0;
    KvOid* oids = nullptr;
    EXPECT_EQ(KvMGetSuccessors(&count, &oids, object, relationship), STS_KORVANE_SUCCESS) << KvError();
    std::vector<KvOid> out(oids, oids + count);
    KvMFree(oids);
    if (own_access) KvEndVersionAccess();
    return out;
  }

  KvSize Instances(const char* class_name) {
    EXPECT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvSize count = 0;
    EXPECT_EQ(KvGetInstancesNumber(&count, class_name), STS_KORVANE_SUCCESS) << KvError();
    KvEndVersionAccess();
    return count;
  }

  static bool InTransaction() {
    KvConnectionState state = INITED;
    KvGetConnectionState(&state);
    return state == TRANSACTION;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvConnection connection_ = 0;
};

// Deletes every object of the classes named, in a transaction of the current connection.
inline void RemoveAll(const std::vector<const char*>& classes) {
  ASSERT_EQ(KvStartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
  for (const char* name : classes) {
    KvStream stream = 0;
    ASSERT_EQ(KvOpenInstancesStream(&stream, name, 0), STS_KORVANE_SUCCESS) << KvError();
    std::vector<KvOid> objects;
    for (KvOid object = 0; KvNextObject(stream, &object) == STS_KORVANE_SUCCESS;) objects.push_back(object);
    KvCloseStream(stream);
    for (KvOid object : objects) ASSERT_EQ(KvRemoveObject(object), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCommitTransaction(nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
}

// The prolog of a container document with the instruction's extra words.
inline std::string Document(const std::string& words, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\" " + words + "?>\n<KvContainer>\n" + body +
         "</KvContainer>\n";
}

inline const char kPersonnelKeys[] =
    "KvPrimaryKey=\"Department::name\" KvEntryPointDictionary=\"DeptByName\" "
    "KvPrimaryKey=\"Employee::login\" KvEntryPointDictionary=\"EmpByLogin\"";

}  // namespace kvxmltest

#endif  // KVS_PROGRAM_PATH

#endif  // KVXML_TESTS_LIVE_IMPORT_FIXTURE_H
