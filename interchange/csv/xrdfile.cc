// Reading an XRD file into descriptors, resolving their names as it goes.
#include <strings.h>

#include "kvcsv/dts.h"
#include "kvxml/document.h"
#include "linker.h"
#include "messages.h"
#include "xmlfile.h"

namespace {

// Turns the elements of an XRD file into one-to-many and many-to-many descriptors held in the
// linker's two lists. Control runs from ReadXRDFile through ReadElement to one reader per
// relationship kind, which resolves class, attribute and relationship names through client calls,
// has the descriptor checked, and only then appends it. The first status other than DTS_SUCCESS
// travels back up and stops the reading; descriptors appended before it stay in the lists. Element
// and attribute names are compared without case.
bool Named(const XMLNode& node, const char* name) { return strcasecmp(node.name(), name) == 0; }

// The value of an XML attribute, its name compared without case; null when absent.
const char* Attribute(const XMLNode& node, const char* name) {
  for (int i = 0; i < node.attribute_count(); ++i) {
    if (strcasecmp(node.attribute(i).name(), name) == 0) return node.attribute(i).value();
  }
  return nullptr;
}

// An absent attribute counts as false, and so does a value other than "True" in any case, such as
// "1" or "yes".
bool DeleteAfter(const XMLNode& node) {
  const char* value = Attribute(node, "DeleteAfter");
  return value != nullptr && strcasecmp(value, "True") == 0;
}

// A null text becomes an empty string, since a std::string must not be built from a null pointer.
std::string Text(const XMLValueNode& element) { return element.text() != nullptr ? element.text() : ""; }

template <typename List>
int Append(List* list, typename List::value_type descriptor, const char* kind, const std::string& path) {
  // Tested before the insertion, so the list can reach the quota but not pass it: the descriptor
  // that would be one too many is refused.
  if (list->size() >= kDescriptorQuota) {
    return DTSFormatMessage(DTS_QUOTA, "%s: Error: Exceed quota of %d %s Relationship Descriptors in a single file.",
                            path.c_str(), static_cast<int>(kDescriptorQuota), kind);
  }
  list->push_back(std::move(descriptor));
  return DTS_SUCCESS;
}

}  // namespace

int ResolveLinkKey(const XMLValueNode& element, DTSlinkKey* key) {
  *key = DTSlinkKey{};
  key->name = Text(element);
  // A key without attributes keeps just its name; its identifiers stay 0 for the later check to
  // judge.
  if (element.attribute_count() == 0) return DTS_SUCCESS;
  key->deleteAfter = DeleteAfter(element);
  const char* class_name = Attribute(element, "Class");
  if (class_name == nullptr) return DTS_SUCCESS;
  int status = kvcsv::ClientCheck(KvGetClass(&key->class_oid, class_name));
  if (status == DTS_SUCCESS && !key->name.empty()) {
    status = kvcsv::ClientCheck(Kv_GetClassAttribute(&key->attribute, key->class_oid, key->name.c_str()));
  }
  // The relationship is looked up within the class, so this point is reached only when a Class
  // attribute was given; without one, a Relationship attribute is not looked at.
  const char* relationship = Attribute(element, "Relationship");
  if (status == DTS_SUCCESS && relationship != nullptr) {
    status = kvcsv::ClientCheck(Kv_GetClassRelationship(&key->relationship, key->class_oid, relationship));
  }
  return status;
}

int DTSlinker::ReadOneToMany(const XMLRefNode& node) {
  DTSlinkOneToMany descriptor;
  const XMLElement& body = node.child();
  for (int i = 0; i < body.value_count(); ++i) {
    const XMLValueNode& element = body.value(i);
    DTSlinkKey* key = Named(element, "PrimaryKey")   ? &descriptor.primaryKey
                      : Named(element, "ForeignKey") ? &descriptor.foreignKey
                                                     : nullptr;
    // Value elements with other names are skipped without a message.
    if (key == nullptr) continue;
    if (const int status = ResolveLinkKey(element, key); status != DTS_SUCCESS) return status;
  }
  // The check may fill in a missing relationship, so it has to run before the descriptor is moved
  // into the list.
  if (const int status = CheckOneToMany(&descriptor); status != DTS_SUCCESS) return status;
  return Append(&one_to_many_, std::move(descriptor), "OneToMany", path_);
}

// Ties a column of the intermediate table to the primary key it stands for, matched by associated
// class and key attribute.
int DTSlinker::ResolveIntermediateKey(const XMLValueNode& element, DTSlinkManyToMany* descriptor) {
  const char* associated_class = Attribute(element, "AssociatedClass");
  const char* associated_key = Attribute(element, "AssociatedPrimaryKey");
  if (associated_class == nullptr || associated_key == nullptr) return DTS_SUCCESS;
  KvOid class_oid = 0;
  KvOid key_attribute = 0;
  int status = kvcsv::ClientCheck(KvGetClass(&class_oid, associated_class));
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(Kv_GetClassAttribute(&key_attribute, class_oid, associated_key));
  // Tested after the two lookups, so an unknown associated class or key is an error even when
  // there is no table or column name to resolve.
  if (status != DTS_SUCCESS || descriptor->tableName.empty() || Text(element).empty()) return status;
  KvOid intermediate = 0;
  status = kvcsv::ClientCheck(
      Kv_GetClassAttribute(&intermediate, descriptor->intermediateTableOID, Text(element).c_str()));
  for (DTSlinkManyToMany::Key& key : descriptor->key) {
    // With keys of class 12, attribute 30 and class 15, attribute 41, an element naming the second
    // pair sets the identifier in key[1] and leaves key[0] as it was.
    if (status == DTS_SUCCESS && key.attribute == key_attribute && key.class_oid == class_oid) {
      key.itAssociatedKeyOID = intermediate;
    }
  }
  return status;
}

// TableName must come before the IntermediateKey elements that use it.
int DTSlinker::ReadIntermediateTable(const XMLRefNode& table, DTSlinkManyToMany* descriptor) {
  descriptor->itDeleteAfter = DeleteAfter(table);
  const XMLElement& body = table.child();
  for (int i = 0; i < body.value_count(); ++i) {
    const XMLValueNode& element = body.value(i);
    int status = DTS_SUCCESS;
    if (Named(element, "TableName")) {
      descriptor->tableName = Text(element);
      // Cleared first so that an empty TableName does not keep the table of an earlier one.
      descriptor->intermediateTableOID = 0;
      if (!descriptor->tableName.empty()) {
        status = kvcsv::ClientCheck(KvGetClass(&descriptor->intermediateTableOID, descriptor->tableName.c_str()));
      }
    } else if (Named(element, "IntermediateKey") && element.attribute_count() > 0) {
      status = ResolveIntermediateKey(element, descriptor);
    }
    if (status != DTS_SUCCESS) return status;
  }
  return DTS_SUCCESS;
}

int DTSlinker::ReadManyToMany(const XMLRefNode& node) {
  DTSlinkManyToMany descriptor;
  const XMLElement& body = node.child();
  // Only the first two value children can be the keys.
  for (int i = 0; i < 2 && i < body.value_count(); ++i) {
    // The slot is the child's position: a PrimaryKey in second place fills key[1] even if the
    // first child is something else, and the nameless key[0] then makes the check fail.
    if (!Named(body.value(i), "PrimaryKey")) continue;
    if (const int status = ResolveLinkKey(body.value(i), &descriptor.key[i]); status != DTS_SUCCESS) return status;
  }
  // Tables are read after both keys, because intermediate keys are matched against the class and
  // attribute already resolved there.
  for (int i = 0; i < body.reference_count(); ++i) {
    if (const int status = ReadIntermediateTable(body.reference(i), &descriptor); status != DTS_SUCCESS) {
      return status;
    }
  }
  if (const int status = CheckManyToMany(&descriptor); status != DTS_SUCCESS) return status;
  return Append(&many_to_many_, std::move(descriptor), "ManyToMany", path_);
}

// Relationship elements are handled in document order, and reference children of other names are
// passed over.
int DTSlinker::ReadElement(const XMLElement& element) {
  for (int i = 0; i < element.reference_count(); ++i) {
    const XMLRefNode& node = element.reference(i);
    int status = DTS_SUCCESS;
    if (Named(node, "OneToMany")) {
      status = ReadOneToMany(node);
    } else if (Named(node, "ManyToMany")) {
      status = ReadManyToMany(node);
    }
    if (status != DTS_SUCCESS) return status;
  }
  return DTS_SUCCESS;
}

int DTSlinker::ReadXRDFile() {
  return kvcsv::ReadXmlElements(path_, "%s: %s", [this](const XMLElement& element) { return ReadElement(element); });
}
