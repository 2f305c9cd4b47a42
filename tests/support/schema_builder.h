// Schema objects made through the client interface, for tests that need a schema of their
// own in a development server: types, classes, attributes, relationships, indexes and
// entry-point dictionaries. Run inside a transaction in schema-change mode (connection
// option 2 set to 2); every failure is reported to the running test and remembered.
#ifndef KORVANE_TESTS_SUPPORT_SCHEMA_BUILDER_H
#define KORVANE_TESTS_SUPPORT_SCHEMA_BUILDER_H

#include <gtest/gtest.h>

#include <initializer_list>

#include "korvane.h"

namespace kvtest {

class SchemaBuilder {
 public:
  explicit SchemaBuilder(KvContext* ctx) : ctx_(ctx) {}

  // False once any step has failed.
  bool ok() const { return ok_; }

  // A type of `basic` (with a maximum size, or a numeric's precision and scale).
  KvOid Type(KvType basic, int32_t max_size = 0, int32_t precision = 0, int32_t scale = 0) {
    const KvOid type = Create("KvType");
    Check(KvCtxSetValue(ctx_, type, "KvBasicType", KV_INTEGER, &basic, 0));
    if (max_size > 0) Check(KvCtxSetValue(ctx_, type, "KvMaxSize", KV_INTEGER, &max_size, 0));
    if (precision > 0) {
      int32_t precision_scale[2] = {precision, scale};
      Check(KvCtxSetValue(ctx_, type, "KvPrecisionScale", KV_INTEGER_LIST, precision_scale, 1, KvSize{2}));
    }
    return type;
  }

  // An instance of the meta-schema class named `name`.
  KvOid Named(const char* meta_class, const char* name) {
    const KvOid object = Create(meta_class);
    Check(KvCtxSetValue(ctx_, object, "KvName", KV_STRING, const_cast<char*>(name), 0));
    return object;
  }

  KvOid Class(const char* name) { return Named("KvClass", name); }

  // An attribute of `owner` named `name` of type `type`.
  KvOid Attribute(KvOid owner, const char* name, KvOid type) {
    const KvOid attribute = Named("KvAttribute", name);
    Link(attribute, "KvAttributeType", type);
    Link(owner, "KvAttributes", attribute);
    return attribute;
  }

  // A relationship named `name` whose successors are of class `target`, a relationship of
  // `owner` (or of no class for an owner of 0).
  KvOid Relationship(KvOid owner, const char* name, KvOid target) {
    const KvOid relationship = Named("KvRelationship", name);
    Link(relationship, "KvSuccessors", target);
    if (owner != 0) Link(owner, "KvRelationships", relationship);
    return relationship;
  }

  // An ascending index of `cls` on the attributes.
  KvOid Index(const char* name, KvOid cls, std::initializer_list<KvOid> criteria) {
    const KvOid index = Named("KvIndex", name);
    int32_t orders[KV_MAX_CRITERIA] = {1, 1, 1, 1};
    Check(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", KV_INTEGER_LIST, orders, 1, KvSize(criteria.size())));
    for (KvOid attribute : criteria) Link(index, "KvCriteria", attribute);
    Link(index, "KvClasses", cls);
    return index;
  }

  // An entry-point dictionary over the attribute.
  KvOid EntryPoint(const char* name, KvOid attribute) {
    const KvOid dictionary = Named("KvEntryPointDictionary", name);
    Link(dictionary, "KvEntryPointOf", attribute);
    return dictionary;
  }

  void Link(KvOid from, const char* relationship, KvOid to) {
    Check(KvCtxAddSuccessor(ctx_, from, relationship, to, KVAPPEND));
  }

  void Check(KvStatus st) {
    if (KV_STS_SUCCESS(st)) return;
    ok_ = false;
    ADD_FAILURE() << "schema: " << KvError();
  }

 private:
  KvOid Create(const char* meta_class) {
    KvOid object = 0;
    Check(KvCtxCreateObject(ctx_, &object, meta_class));
    return object;
  }

  KvContext* ctx_;
  bool ok_ = true;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_SCHEMA_BUILDER_H
