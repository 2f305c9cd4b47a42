// DTSlinker: reads an XML relationship-descriptor (XRD) file whose OneToMany and
// ManyToMany descriptors pair key attributes of loaded classes, links the objects through
// the server's bulk relationship builders in one transaction, then deletes the
// intermediate objects and drops the key attributes that the descriptors mark
// DeleteAfter.
//
// It expects the calling thread's current connection (made by the link job); dropping
// attributes switches that connection to schema-change access.
#ifndef KVCSV_LINKER_H
#define KVCSV_LINKER_H

#include <string>
#include <vector>

#include "korvane.h"

class XMLElement;
class XMLRefNode;
class XMLValueNode;
class DTSstatement;

// Most descriptors of one kind in a file.
constexpr size_t kDescriptorQuota = 256;

// One key element (PrimaryKey or ForeignKey): the key attribute's name as written, and
// what its XML attributes resolve to (0 when not given).
struct DTSlinkKey {
  std::string name;       // the element's text; empty when it has none
  KvOid attribute = 0;    // the key attribute in its class
  KvOid class_oid = 0;
  KvOid relationship = 0;  // of that class
  bool deleteAfter = false;  // drop the key attribute after linking
};

struct DTSlinkOneToMany {
  DTSlinkKey primaryKey;
  DTSlinkKey foreignKey;
};

struct DTSlinkManyToMany {
  struct Key : DTSlinkKey {
    KvOid itAssociatedKeyOID = 0;  // the intermediate class's attribute holding this key
  };
  Key key[2];
  std::string tableName;  // the intermediate class as written
  KvOid intermediateTableOID = 0;
  bool itDeleteAfter = false;  // delete every intermediate object after linking
};

class DTSlinker {
 public:
  DTSlinker(std::string path, bool report) : path_(std::move(path)), report_(report) {}

  // DTS_SUCCESS, DTS_CLIENT_ERROR, DTS_FILE_ERROR, DTS_OPTIONS_ERROR or DTS_QUOTA, with
  // the message (or, with the report flag, the warnings and the two counts) in the result
  // buffer. A link that would break a relationship's maximum fails (INVALSUCCSNB) and
  // nothing is linked; a primary key value held by several objects is a warning. Links
  // commit only when every descriptor was read, checked and established; a failure of
  // the deletion or drop that follows leaves them committed.
  int Run();

  // Reads and resolves every descriptor of the file, in the open transaction.
  int ReadXRDFile();
  // Checks a descriptor, completing a missing relationship from its partner's inverse;
  // DTS_OPTIONS_ERROR with the last failing test's message.
  int CheckOneToMany(DTSlinkOneToMany* descriptor);
  int CheckManyToMany(DTSlinkManyToMany* descriptor);
  int EstablishOneToManyRelationship(DTSlinkOneToMany* descriptor);
  int EstablishManyToManyRelationship(DTSlinkManyToMany* descriptor);
  // Deletes the intermediate objects and drops the key attributes asked for; nothing
  // (no transaction, no change of access mode) when no descriptor asks.
  int DropKeys();

  const std::vector<DTSlinkOneToMany>& one_to_many() const { return one_to_many_; }
  const std::vector<DTSlinkManyToMany>& many_to_many() const { return many_to_many_; }

 private:
  int ReadElement(const XMLElement& element);
  int ReadOneToMany(const XMLRefNode& node);
  int ReadManyToMany(const XMLRefNode& node);
  int ReadIntermediateTable(const XMLRefNode& table, DTSlinkManyToMany* descriptor);
  int ResolveIntermediateKey(const XMLValueNode& element, DTSlinkManyToMany* descriptor);
  int CheckOneToManyKey(const char* which, const char* class_words, DTSlinkKey* key, const DTSlinkKey& partner,
                        bool* failed);
  int DescriptorError(const char* kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int WarnDuplicateKeys(const DTSlinkOneToMany& descriptor);
  void RecordWarning(const std::string& text);
  int DeleteIntermediates();
  int DropAttributes();
  int DropAttribute(DTSstatement* statement, const DTSlinkKey& key);

  std::string path_;
  bool report_;
  std::vector<DTSlinkOneToMany> one_to_many_;  // in file order
  std::vector<DTSlinkManyToMany> many_to_many_;
  static constexpr int kMaxWarnings = 8;  // written; later ones are counted
  int warning_count_ = 0;
  std::string warnings_;
};

// Resolves a PrimaryKey or ForeignKey element: its class (XML attribute Class), its key
// attribute (the element's text) and relationship (Relationship) in that class, and
// its DeleteAfter flag. Nothing is looked up without Class. DTS_SUCCESS or
// DTS_CLIENT_ERROR.
int ResolveLinkKey(const XMLValueNode& element, DTSlinkKey* key);

#endif  // KVCSV_LINKER_H
