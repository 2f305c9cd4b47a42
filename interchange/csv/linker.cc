// Linking, and deleting and dropping what linking made unnecessary.
#include "linker.h"

#include "columnformat.h"
#include "interrupt.h"
#include "kvcsv/dts.h"
#include "messages.h"
#include "sqlstatement.h"

namespace {

constexpr KvTranPriority kLinkPriority = 3;
constexpr KvConnectionOption kOptionAccessMode = 2;
constexpr int32_t kSchemaChanges = 2;
// Room of a schema name read back (terminator included).
constexpr KvSize kNameRoom = 256;

// The KvName of a schema object. *deleted is set (and DTS_SUCCESS returned) when the
// object was deleted earlier in the transaction.
int SchemaName(KvOid object, std::string* name, bool* deleted) {
  char text[kNameRoom] = "";
  KvSize size = sizeof text;
  KvType type = 0;
  const KvStatus status = KvGetValue(object, "KvName", &type, text, nullptr, &size, nullptr);
  *deleted = status == STS_KORVANE_OBJECTDELETED;
  if (*deleted) return DTS_SUCCESS;
  *name = text;
  return kvcsv::ClientCheck(status);
}

int Commit() { return kvcsv::ClientCheck(KvCommitTransaction(nullptr, nullptr)); }

}  // namespace

int DTSlinker::Run() {
  int status = kvcsv::ClientCheck(KvStartTransaction(kLinkPriority));
  if (status == DTS_SUCCESS) status = ReadXRDFile();
  // Ctrl-C stops before a descriptor or the commit: nothing is linked. Once the links are
  // committed, the deletes and drops they ask for run to their end.
  for (size_t i = 0; status == DTS_SUCCESS && i < one_to_many_.size(); ++i) {
    status = kvcsv::CheckInterrupt();
    if (status == DTS_SUCCESS) status = EstablishOneToManyRelationship(&one_to_many_[i]);
  }
  for (size_t i = 0; status == DTS_SUCCESS && i < many_to_many_.size(); ++i) {
    status = kvcsv::CheckInterrupt();
    if (status == DTS_SUCCESS) status = EstablishManyToManyRelationship(&many_to_many_[i]);
  }
  if (status == DTS_SUCCESS) status = kvcsv::CheckInterrupt();
  if (status == DTS_SUCCESS) status = Commit();
  if (status == DTS_SUCCESS) status = DropKeys();
  if (status != DTS_SUCCESS || !report_) return status;
  if (warning_count_ > kMaxWarnings) {
    warnings_ += "\"" + path_ + "\": " + std::to_string(warning_count_ - kMaxWarnings) + " more warning(s).\n";
  }
  return DTSFormatMessage(
      DTS_SUCCESS, "%s%s%d One-to-Many relationship(s) established.\n%d Many-to-Many relationship(s) established.\n",
      warnings_.c_str(), warnings_.empty() ? "" : "\n", static_cast<int>(one_to_many_.size()),
      static_cast<int>(many_to_many_.size()));
}

// The build is given the primary key's relationship, whose successors it sets on the
// primary key's objects: given the foreign key's, a relationship of a class to itself
// would be set on the wrong side (both sides are the class's own).
int DTSlinker::EstablishOneToManyRelationship(DTSlinkOneToMany* descriptor) {
  DTSlinkKey& primary = descriptor->primaryKey;
  DTSlinkKey& foreign = descriptor->foreignKey;
  const int status = WarnDuplicateKeys(*descriptor);
  if (status != DTS_SUCCESS) return status;
  return kvcsv::ClientCheck(Kv_BuildRelationshipFromPkFk(primary.relationship, primary.class_oid, &primary.attribute,
                                                         foreign.class_oid, &foreign.attribute, 1, 0));
}

// A primary key value that several objects hold links the foreign keys that name it to
// one of them only: each such value is a warning.
int DTSlinker::WarnDuplicateKeys(const DTSlinkOneToMany& descriptor) {
  std::string owner;
  std::string attribute;
  std::string foreign_owner;
  std::string foreign_attribute;
  bool deleted = false;
  int status = SchemaName(descriptor.primaryKey.class_oid, &owner, &deleted);
  if (status == DTS_SUCCESS) status = SchemaName(descriptor.primaryKey.attribute, &attribute, &deleted);
  if (status == DTS_SUCCESS) status = SchemaName(descriptor.foreignKey.class_oid, &foreign_owner, &deleted);
  if (status == DTS_SUCCESS) status = SchemaName(descriptor.foreignKey.attribute, &foreign_attribute, &deleted);
  if (status != DTS_SUCCESS) return status;
  const std::string key = QuotedSqlName(attribute);
  DTSstatement statement;
  status = kvcsv::ClientCheck(statement.Allocate());
  if (status == DTS_SUCCESS) {
    status = kvcsv::ClientCheck(statement.Execute("SELECT " + key + ", COUNT(*) FROM " + QuotedSqlName(owner) +
                                                  " WHERE " + key + " IS NOT NULL GROUP BY " + key +
                                                  " HAVING COUNT(*) > 1"));
  }
  KvStream stream = 0;
  // A result without rows has no stream: no value is held twice.
  if (status != DTS_SUCCESS || KvSQLOpenStream(&stream, statement.handle()) != STS_KORVANE_SUCCESS) return status;
  while (status == DTS_SUCCESS) {
    const KvStatus next = KvSQLNext(stream);
    if (next == STS_KORVANE_ENDOFSTREAM) break;
    status = kvcsv::ClientCheck(next);
    std::string value;
    std::string count;
    for (int column = 1; status == DTS_SUCCESS && column <= 2; ++column) {
      KvType type = 0;
      void* data = nullptr;
      KvSize size = 0;
      status = kvcsv::ClientCheck(KvSQLMGetRowValue(stream, column, &type, &data, &size));
      if (status == DTS_SUCCESS) {
        status = FormatCsvColumn(type, data, size, column, DTSexportOptions{}, column == 1 ? &value : &count);
      }
      KvMFree(data);
    }
    if (status == DTS_SUCCESS) {
      RecordWarning("The key value " + value + " of " + owner + "." + attribute + " is held by " + count +
                    " objects: the objects of " + foreign_owner + " whose " + foreign_attribute + " is " + value +
                    " are linked to one of them only.");
    }
  }
  KvCloseStream(stream);
  return status;
}

void DTSlinker::RecordWarning(const std::string& text) {
  if (warning_count_++ < kMaxWarnings) warnings_ += "\"" + path_ + "\": Warning: " + text + "\n";
}

int DTSlinker::EstablishManyToManyRelationship(DTSlinkManyToMany* descriptor) {
  DTSlinkManyToMany::Key* key = descriptor->key;
  return kvcsv::ClientCheck(Kv_BuildManyToManyRelationship(
      key[0].relationship, key[0].class_oid, &key[0].attribute, 1, key[1].class_oid, &key[1].attribute, 1,
      descriptor->intermediateTableOID, &key[0].itAssociatedKeyOID, &key[1].itAssociatedKeyOID, 0));
}

// Every object of each intermediate class marked DeleteAfter goes, in one transaction.
int DTSlinker::DeleteIntermediates() {
  DTSstatement statement;
  int status = kvcsv::ClientCheck(statement.Allocate());
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvStartTransaction(kLinkPriority));
  for (const DTSlinkManyToMany& descriptor : many_to_many_) {
    if (status != DTS_SUCCESS) break;
    if (!descriptor.itDeleteAfter) continue;
    // The class's own name, as the schema holds it, never the text of the file.
    std::string table;
    bool deleted = false;
    status = SchemaName(descriptor.intermediateTableOID, &table, &deleted);
    if (status == DTS_SUCCESS && !deleted) {
      status = kvcsv::ClientCheck(statement.Execute("DELETE FROM " + QuotedSqlName(table)));
    }
  }
  if (status == DTS_SUCCESS) status = Commit();
  return status;
}

int DTSlinker::DropAttribute(DTSstatement* statement, const DTSlinkKey& key) {
  if (!key.deleteAfter) return DTS_SUCCESS;
  std::string attribute;
  std::string owner;
  bool deleted = false;
  int status = SchemaName(key.attribute, &attribute, &deleted);
  if (status == DTS_SUCCESS && !deleted) status = SchemaName(key.class_oid, &owner, &deleted);
  // An attribute already dropped by an earlier descriptor is done.
  if (status != DTS_SUCCESS || deleted) return status;
  const KvStatus dropped =
      statement->Execute("ALTER CLASS " + QuotedSqlName(owner) + " DROP ATTRIBUTE " + QuotedSqlName(attribute));
  return dropped == STS_KORVANE_NOSUCHCLASSATT ? DTS_SUCCESS : kvcsv::ClientCheck(dropped);
}

// The key attributes marked DeleteAfter are dropped in one transaction in schema-change
// access.
int DTSlinker::DropAttributes() {
  DTSstatement statement;
  int status = kvcsv::ClientCheck(statement.Allocate());
  if (status == DTS_SUCCESS) {
    status = kvcsv::ClientCheck(KvSetConnectionOption(KvCurrentConnection(), kOptionAccessMode, kSchemaChanges));
  }
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvStartTransaction(kLinkPriority));
  for (const DTSlinkOneToMany& descriptor : one_to_many_) {
    if (status == DTS_SUCCESS) status = DropAttribute(&statement, descriptor.primaryKey);
    if (status == DTS_SUCCESS) status = DropAttribute(&statement, descriptor.foreignKey);
  }
  for (const DTSlinkManyToMany& descriptor : many_to_many_) {
    for (const DTSlinkKey& key : descriptor.key) {
      if (status == DTS_SUCCESS) status = DropAttribute(&statement, key);
    }
  }
  if (status == DTS_SUCCESS) status = Commit();
  return status;
}

int DTSlinker::DropKeys() {
  bool deletes = false;
  bool drops = false;
  for (const DTSlinkOneToMany& descriptor : one_to_many_) {
    drops = drops || descriptor.primaryKey.deleteAfter || descriptor.foreignKey.deleteAfter;
  }
  for (const DTSlinkManyToMany& descriptor : many_to_many_) {
    deletes = deletes || descriptor.itDeleteAfter;
    drops = drops || descriptor.key[0].deleteAfter || descriptor.key[1].deleteAfter;
  }
  int status = deletes ? DeleteIntermediates() : DTS_SUCCESS;
  if (status == DTS_SUCCESS && drops) status = DropAttributes();
  return status;
}
