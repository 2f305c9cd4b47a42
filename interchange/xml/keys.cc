// Primary-key declarations resolved against the schema, and objects found by key.
#include "keys.h"

#include <string>

#include "kvbase/numeric.h"
#include "kvxml/status.h"
#include "scalartext.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

// The outcome of a schema lookup that may run in a version access of its own.
struct Lookup {
  // A success from the second lookup replaces the first failure, so callers test this first and
  // read the flags only to choose a message.
  KvStatus status = 0;
  bool retried = false;        // looked up again inside a version access
  bool access_failed = false;  // that version access could not start
};

// Runs `lookup`; when it fails for want of a transaction or version access, runs it
// again inside a version access that is ended afterwards.
template <typename Fn>
Lookup LookupOutsideTransaction(Fn lookup) {
  // The lookup may be called twice, so it must be repeatable. Any outcome but NOTRANORVERSION,
  // success included, is final after the first call, and a transaction or version access already
  // open is left alone.
  Lookup result;
  result.status = lookup();
  if (result.status != STS_KORVANE_NOTRANORVERSION) return result;
  result.retried = true;
  const KvStatus access = KvStartVersionAccess(nullptr);
  if (!ClientOk(access)) {
    result.status = access;
    result.access_failed = true;
    return result;
  }
  // The status is stored before the access ends, and the access is ended whether or not this
  // lookup succeeds, so the connection returns to the state it was found in.
  result.status = lookup();
  KvEndVersionAccess();
  return result;
}

KvStatus ResolveAttribute(const KeyDeclarationWords& key, KvOid* attribute) {
  const Lookup found = LookupOutsideTransaction(
      [&] { return KvGetClassAttribute(attribute, key.class_name.c_str(), key.attribute.c_str()); });
  if (ClientOk(found.status)) return STS_KVXML_SUCCESS;
  std::string message;
  // Tested before retried, because a failed access sets both flags.
  if (found.access_failed) {
    message = "\n An error connecting to KORVANE occured";
  } else if (found.retried) {
    message = "\n Error in Primary Key Declaration of" "Preprocessor. Attribute " + key.attribute +
              " not a member of class" + key.class_name;
  } else {
    message = "\n Error in Primary Key Declaration of Preprocessor." " Attribute " + key.attribute +
              " not a member of class" + key.class_name;
  }
  return ReportClient(found.status, message.c_str());
}

// Fills just one of the two oids in the record. FindByKey later chooses its path by which of them
// is nonzero. Every access kind other than kIndex is looked up as a dictionary, so the caller must
// have turned kNone away.
KvStatus ResolveAccess(const KeyDeclarationWords& key, XMLKeyDeclaration* resolved) {
  const bool index = key.access == KeyDeclarationWords::Access::kIndex;
  KvOid* target = index ? &resolved->index : &resolved->dictionary;
  const Lookup found = LookupOutsideTransaction([&] {
    return index ? KvGetIndex(target, key.access_name.c_str())
                 : KvGetEntryPointDictionary(target, key.access_name.c_str());
  });
  if (ClientOk(found.status)) return STS_KVXML_SUCCESS;
  std::string message;
  if (found.access_failed) {
    message = "\n Error Connecting to KORVANE";
  } else if (!index) {
    message = "\n Error: Entry Point Dictionary " + key.access_name + " , does not exist";
  } else if (found.retried) {
    message = "\n Error: Index " + key.access_name + " , does not exist";
  } else {
    message = "\nError: Index" + key.access_name + ",does not exist";
  }
  return ReportClient(found.status, message.c_str());
}

KvStatus FindThroughDictionary(const XMLKeyDeclaration& key, KvOid class_oid, const std::string& text,
                               KvOid* found) {
  // The call takes a writable pointer, so it gets a copy of the text instead of the caller's const
  // string.
  KvSize count = 0;
  KvOid* objects = nullptr;
  std::string key_text = text;
  const KvStatus status = Kv_MGetObjectsFromEntryPoint(&count, &objects, key_text.data(), key.dictionary, class_oid);
  if (!ClientOk(status)) return ReportClient(status);
  // Read before the array is freed. No hits give 0, one gives its oid, and two or more are refused
  // below because the key would not identify a single object.
  const KvOid first = count > 0 ? objects[0] : 0;
  KvMFree(objects);
  if (count > 1) {
    const std::string message = "More than one object were found for PrimaryKey '" + text +
                                "' defined for attribute " + std::to_string(key.attribute);
    return Report(STS_KVXML_ERROR, message.c_str());
  }
  *found = first;
  return STS_KVXML_SUCCESS;
}

// The key text read as a value of the index's first criterion.
KvStatus FindThroughIndex(const XMLKeyDeclaration& key, KvOid class_oid, const std::string& text, KvOid* found) {
  KvIndexDescription* description = nullptr;
  KvStatus status = Kv_MGetIndexInfo(key.index, nullptr, &description, nullptr, nullptr);
  if (!ClientOk(status)) return ReportClient(status);
  // Type and criterion are copied out because the description is freed before either is used.
  const int32_t type = description->criteria[0].basic_type;
  const KvOid criterion = static_cast<KvOid>(description->criteria[0].attribute);
  KvMFree(description);
  int precision = 0;
  int scale = 0;
  // Only a numeric has a precision and scale to fetch; for other types both stay 0 and unused.
  if (type == KV_NUMERIC) {
    status = AttributePrecisionScale(criterion, &precision, &scale);
    if (!ClientOk(status)) return ReportClient(status);
  }
  ScalarValue value;
  // Text that is no value of the type, such as "abc" for an integer criterion, counts as not
  // found: the result is success with the 0 that FindByKey stored.
  if (ReadScalar(type, text, &value) != nullptr) return STS_KVXML_SUCCESS;  // no key can match
  // The key as a stored value of the criterion: a numeric at its precision and scale.
  if (type == KV_NUMERIC && numeric_rescale(nullptr, &value.numeric_value, precision, scale) != KVS_NUM_OK) {
    return STS_KVXML_SUCCESS;
  }
  // The array points into the local value, which must therefore live until the lookup returns. One
  // value is passed, matching the single criterion read above.
  void* key_values[1] = {value.Pointer(type)};
  KvSize count = 0;
  KvOid* objects = nullptr;
  status = Kv_MGetObjectsFromIndex(&count, &objects, key_values, 1, key.index, class_oid);
  if (!ClientOk(status)) return ReportClient(status);
  if (count > 0) *found = objects[0];
  KvMFree(objects);
  return STS_KVXML_SUCCESS;
}

}  // namespace

KvStatus ResolveKeyDeclarations(const std::vector<KeyDeclarationWords>& keys, XMLDocument* document) {
  // Resolved keys are appended to those the document already has. When one fails, the earlier ones
  // stay, but the failed one takes no slot, since it is stored only after both of its lookups
  // succeed.
  for (const KeyDeclarationWords& key : keys) {
    if (document->key_count >= kMaxKeyDeclarations) return STS_KVXML_INVALXML;
    XMLKeyDeclaration resolved;
    KvStatus status = ResolveAttribute(key, &resolved.attribute);
    if (!KV_STS_SUCCESS(status)) return status;
    // Comes after the attribute lookup, so an unknown attribute is reported in preference to a
    // missing access.
    if (key.access == KeyDeclarationWords::Access::kNone) {
      return Report(STS_KVXML_ERROR,
                    "\nError: An Entry Point, or an Index must be " "Associated with a Primary Key");
    }
    status = ResolveAccess(key, &resolved);
    if (!KV_STS_SUCCESS(status)) return status;
    document->keys[document->key_count++] = resolved;
  }
  return STS_KVXML_SUCCESS;
}

// Success does not mean an object was found: callers must also test for a nonzero oid. The 0
// stored first is what remains when the index path returns early or has no hits. A dictionary
// takes precedence over an index.
KvStatus FindByKey(const XMLKeyDeclaration& key, KvOid class_oid, const std::string& text, KvOid* found) {
  *found = 0;
  if (key.dictionary != 0) return FindThroughDictionary(key, class_oid, text, found);
  if (key.index != 0) return FindThroughIndex(key, class_oid, text, found);
  const std::string message = "Neither an Index, or an Entry Point were defined for Primary Key " + text + ".";
  return Report(STS_KVXML_ERROR, message.c_str());
}

}  // namespace kvxml
