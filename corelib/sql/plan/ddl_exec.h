// What the DDL executors share: one statement's calls on the meta-schema through the
// explicit-context client interface, each failure marking the statement failed with
// the call's own message.
#ifndef KVSQL_PLAN_DDL_EXEC_H
#define KVSQL_PLAN_DDL_EXEC_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/schemaname.h"
#include "kvsql/ddl.h"

class KvStatement;

// Prefix of the placeholder objects a statement makes for classes and relationships
// it names before they exist.
inline constexpr const char* kSqlPlaceholderPrefix = "__TempSch_";

// Statement types of the schema statements.
constexpr int32_t kSqlTypeAlterAdd = 11;
constexpr int32_t kSqlTypeAlterDrop = 12;
constexpr int32_t kSqlTypeAlterAlter = 13;
constexpr int32_t kSqlTypeDrop = 14;
constexpr int32_t kSqlTypeCreate = 15;

// Information texts the schema statements set.
constexpr int32_t kSqlTextReadOnly = 11;
constexpr int32_t kSqlTextClass = 14;
constexpr int32_t kSqlTextSuperclass = 15;
constexpr int32_t kSqlTextAttribute = 16;
constexpr int32_t kSqlTextRelationship = 17;
constexpr int32_t kSqlTextIndex = 19;
constexpr int32_t kSqlTextDictionary = 20;

// Ends the calling function with a failed step's status.
#define SQL_DDL_TRY(call)                                 \
  do {                                                    \
    const KvStatus ddl_status_ = (call);                  \
    if (!KV_STS_SUCCESS(ddl_status_)) return ddl_status_; \
  } while (0)

class SqlDdlRun {
 public:
  SqlDdlRun(SqlStatementContext* ctx, KvStatement* statement);

  SqlStatementContext* ctx() const { return ctx_; }
  KvStatement* statement() const { return statement_; }
  KvContext* connection() const { return connection_; }

  // status unchanged; a failure marks the statement failed with the call's message.
  KvStatus Check(KvStatus status) const;

  KvStatus Create(const char* meta_class, KvOid* made) const;
  KvStatus SetName(KvOid object, const char* name) const;
  KvStatus SetString(KvOid object, const char* attribute, const char* text) const;
  KvStatus SetBoolean(KvOid object, const char* attribute, bool value) const;
  KvStatus SetInteger(KvOid object, const char* attribute, int32_t value) const;
  KvStatus SetIntegerList(KvOid object, const char* attribute, const std::vector<int32_t>& values) const;
  // Removes a value; a value that was never set counts as removed.
  KvStatus RemoveValue(KvOid object, const char* attribute) const;
  KvStatus Append(KvOid object, const char* relationship, KvOid successor) const;
  KvStatus Detach(KvOid object, const char* relationship, KvOid successor) const;
  // All successors through a relationship (none is an empty list).
  KvStatus Successors(KvOid object, const char* relationship, std::vector<KvOid>* found) const;
  KvStatus RemoveObject(KvOid object) const;

  // A class by its name, else its placeholder, else a new placeholder class.
  KvStatus FindOrPlaceClass(const char* name, KvOid* found) const;
  // The class of that name; failures are the statement's.
  KvStatus FindClass(const char* name, KvOid* found) const;

  void SetType(int32_t type) const;
  void SetText(int32_t number, const char* text) const;

 private:
  SqlStatementContext* ctx_;
  KvStatement* statement_;
  KvContext* connection_;
};

// The placeholder name of a class, or of a relationship of a class (KvFitSchemaName).
std::string sqlPlaceholderName(const char* class_name, const char* relationship = nullptr);

// Name, nullability, type object and default of an attribute object.
KvStatus sqlDefineAttribute(const SqlDdlRun& run, KvOid attribute, const SqlDdlAttribute* item);
// Name, cardinality, order, successor classes and inverse of a relationship of a class.
KvStatus sqlDefineRelationship(const SqlDdlRun& run, KvOid owner, const char* owner_name, KvOid relationship,
                               const SqlDdlRelationship* item);
// The relationship of a class that an item defines: an adopted placeholder or a new one.
KvStatus sqlFindOrCreateRelationship(const SqlDdlRun& run, const char* owner_name, const char* name,
                                     KvOid* found);

// A property named like its class, or like a subclass that inherits it, is refused with
// CLASS_NAME_USED (ddl_names.cc): SQL would read that name as the class's object. Checks
// every property a CREATE TABLE or ALTER TABLE ADD defines: its own, an INVERSE's in
// another class, and those its superclasses pass on.
KvStatus sqlCheckDefinitionNames(const SqlDdlRun& run, const SqlDdlClass* definition);

KvStatus sqlExecCreateClass(const SqlDdlRun& run, const SqlDdlClass* definition);
KvStatus sqlExecCreateIndex(const SqlDdlRun& run, const SqlDdlIndex* definition);
KvStatus sqlExecCreateDictionary(const SqlDdlRun& run, const SqlDdlDictionary* definition);
KvStatus sqlExecDropClass(const SqlDdlRun& run, const SqlDdlClass* definition);

// CREATE METHOD and DROP METHOD (method_statements.cc).
KvStatus sqlExecCreateMethodStatement(SqlStatementContext* ctx, SqlDdlDefinition* definition,
                                      KvStatement* statement);
KvStatus sqlExecDropMethodStatement(SqlStatementContext* ctx, SqlDdlDefinition* definition,
                                    KvStatement* statement);

#endif  // KVSQL_PLAN_DDL_EXEC_H
