/* A client program as an application writes one: schema, objects, values, a relationship,
 * lookups and a look back at an earlier version.
 *
 *   korvane_example <host> <database>
 *
 * Connects (a new database gets its meta-schema during the connect), creates the classes
 * Employee and Department in schema-change mode, with an index on the employees' ages and
 * an entry-point dictionary of their names. Then stores three employees and one
 * department, commits them under a named version, reads them back, follows the
 * relationship both ways, finds employees through the dictionary and the index, changes
 * an age and reads the old one at the named version. Prints what it does; exits 0 on
 * success, 1 with the error text on the first failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvane.h"

/* Connection option 2: the data access mode. */
enum { EX_OPTION_ACCESS_MODE = 2, EX_MODE_NORMAL = 0, EX_MODE_SCHEMA = 2 };

#define EX_EMPLOYEES 3

static KvContext* ctx;

/* Reports the failed step with the interface's error text and ends the program. */
static void Check(KvStatus status, const char* step) {
  if (KV_STS_SUCCESS(status)) return;
  fprintf(stderr, "korvane_example: %s failed: %s\n", step, KvError());
  if (ctx != NULL) {
    KvConnectionState state = INITED;
    if (KvCtxGetConnectionState(ctx, &state) == STS_KORVANE_SUCCESS && state != INITED) {
      if (state != CONNECTED) KvCtxAbortTransaction(ctx);
      KvCtxDisconnectDatabase(ctx);
    }
    KvCtxFreeContext(ctx);
  }
  exit(1);
}

/* A type object of the given basic type. */
static KvOid CreateType(int32_t basic_type) {
  KvOid type = 0;
  Check(KvCtxCreateObject(ctx, &type, "KvType"), "creating a type");
  Check(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &basic_type, 0), "setting KvBasicType");
  return type;
}

/* An attribute named `name` of type `type`, added to `owner_class`. */
static KvOid AddAttribute(KvOid owner_class, const char* name, KvOid type) {
  KvOid attribute = 0;
  Check(KvCtxCreateObject(ctx, &attribute, "KvAttribute"), "creating an attribute");
  Check(KvCtxSetValue(ctx, attribute, "KvName", KV_STRING, (void*)name, 0), "naming an attribute");
  Check(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", type, KVAPPEND), "typing an attribute");
  Check(KvCtxAddSuccessor(ctx, owner_class, "KvAttributes", attribute, KVAPPEND), "adding an attribute");
  printf("schema: attribute %s\n", name);
  return attribute;
}

/* An ascending index named `name` of `owner_class` on its attribute `criterion`. */
static void AddIndex(KvOid owner_class, const char* name, KvOid criterion) {
  KvOid index = 0;
  int32_t ascending = 1;
  Check(KvCtxCreateObject(ctx, &index, "KvIndex"), "creating an index");
  Check(KvCtxSetValue(ctx, index, "KvName", KV_STRING, (void*)name, 0), "naming an index");
  Check(KvCtxSetValue(ctx, index, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, (KvSize)1),
        "ordering an index");
  Check(KvCtxAddSuccessor(ctx, index, "KvCriteria", criterion, KVAPPEND), "adding an index criterion");
  Check(KvCtxAddSuccessor(ctx, index, "KvClasses", owner_class, KVAPPEND), "indexing a class");
  printf("schema: index %s\n", name);
}

/* An entry-point dictionary named `name` whose keys are the values of `attribute`. */
static void AddEntryPoint(const char* name, KvOid attribute) {
  KvOid dictionary = 0;
  Check(KvCtxCreateObject(ctx, &dictionary, "KvEntryPointDictionary"), "creating a dictionary");
  Check(KvCtxSetValue(ctx, dictionary, "KvName", KV_STRING, (void*)name, 0), "naming a dictionary");
  Check(KvCtxAddSuccessor(ctx, dictionary, "KvEntryPointOf", attribute, KVAPPEND), "keying a dictionary");
  printf("schema: entry-point dictionary %s\n", name);
}

/* A relationship named `name` of `owner_class` whose successors are `target_class`. */
static KvOid AddRelationship(KvOid owner_class, const char* name, KvOid target_class) {
  KvOid relationship = 0;
  Check(KvCtxCreateObject(ctx, &relationship, "KvRelationship"), "creating a relationship");
  Check(KvCtxSetValue(ctx, relationship, "KvName", KV_STRING, (void*)name, 0), "naming a relationship");
  Check(KvCtxAddSuccessor(ctx, relationship, "KvSuccessors", target_class, KVAPPEND), "targeting a relationship");
  Check(KvCtxAddSuccessor(ctx, owner_class, "KvRelationships", relationship, KVAPPEND), "adding a relationship");
  return relationship;
}

static KvOid CreateClass(const char* name) {
  KvOid created = 0;
  Check(KvCtxCreateObject(ctx, &created, "KvClass"), "creating a class");
  Check(KvCtxSetValue(ctx, created, "KvName", KV_STRING, (void*)name, 0), "naming a class");
  printf("schema: class %s\n", name);
  return created;
}

static void CreateSchema(void) {
  Check(KvCtxSetConnectionOption(ctx, EX_OPTION_ACCESS_MODE, EX_MODE_SCHEMA), "entering schema-change mode");
  Check(KvCtxStartTransaction(ctx, 0), "starting the schema transaction");
  const KvOid employee = CreateClass("Employee");
  const KvOid department = CreateClass("Department");

  const KvOid integer_type = CreateType(KV_INTEGER);
  const KvOid string_type = CreateType(KV_STRING);
  int32_t max_size = 64;
  Check(KvCtxSetValue(ctx, string_type, "KvMaxSize", KV_INTEGER, &max_size, 0), "sizing the string type");
  const KvOid numeric_type = CreateType(KV_NUMERIC);
  int32_t precision_scale[2] = {9, 2};
  Check(KvCtxSetValue(ctx, numeric_type, "KvPrecisionScale", KV_INTEGER_LIST, precision_scale, 1, (KvSize)2),
        "setting the numeric's precision and scale");
  const KvOid timestamp_type = CreateType(KV_TIMESTAMP);
  const KvOid list_type = CreateType(KV_STRING_LIST);

  const KvOid name = AddAttribute(employee, "name", string_type);
  const KvOid age = AddAttribute(employee, "age", integer_type);
  /* An index criterion has a value in every instance. */
  int32_t nullable = 0;
  Check(KvCtxSetValue(ctx, age, "KvNullable", KV_BOOLEAN, &nullable, 0), "making age required");
  AddAttribute(employee, "salary", numeric_type);
  AddAttribute(employee, "hired", timestamp_type);
  AddAttribute(employee, "skills", list_type);
  AddAttribute(department, "title", string_type);

  const KvOid works_in = AddRelationship(employee, "worksIn", department);
  const KvOid staff = AddRelationship(department, "staff", employee);
  Check(KvCtxAddSuccessor(ctx, works_in, "KvInverseRelationship", staff, KVAPPEND), "pairing the relationships");
  printf("schema: relationship Employee.worksIn <-> Department.staff\n");
  AddIndex(employee, "byAge", age);
  AddEntryPoint("names", name);
  Check(KvCtxCommitTransaction(ctx, NULL, NULL), "committing the schema");
  printf("schema: committed\n");
}

struct EmployeeData {
  const char* name;
  int32_t age;
  const char* salary;
  const char* hired;
  const char* skills[2];
};

static const struct EmployeeData kEmployees[EX_EMPLOYEES] = {
    {"Ada", 36, "5200.50", "2019-03-01 09:00:00", {"analysis", "engines"}},
    {"Grace", 45, "6100.00", "2015-07-15 08:30:00", {"compilers", "navy"}},
    {"Linus", 28, "4300.25", "2023-01-09 10:15:00", {"kernels", "mail"}},
};

/* Creates the department and its employees and commits them under a version named
 * "demo" and the commit time; returns the department and the version name (freed with
 * KvMFree). */
static KvOid CreateData(KvOid* employees, char** version) {
  Check(KvCtxSetConnectionOption(ctx, EX_OPTION_ACCESS_MODE, EX_MODE_NORMAL), "leaving schema-change mode");
  Check(KvCtxStartTransaction(ctx, 0), "starting the data transaction");
  KvOid department = 0;
  Check(KvCtxCreateObject(ctx, &department, "Department"), "creating the department");
  Check(KvCtxSetValue(ctx, department, "title", KV_STRING, (void*)"Research", 0), "setting the title");
  Check(KvCtxCreateNumObjects(ctx, EX_EMPLOYEES, employees, "Employee"), "creating the employees");
  for (int i = 0; i < EX_EMPLOYEES; ++i) {
    const struct EmployeeData* data = &kEmployees[i];
    int32_t age = data->age;
    KvNumeric salary;
    KvTimestamp hired;
    Check(KvNumericBuild(&salary, data->salary, 9, 2), "building a salary");
    Check(KvTimestampBuild(&hired, data->hired, 1), "building a hiring time");
    Check(KvCtxSetValue(ctx, employees[i], "name", KV_STRING, (void*)data->name, 0), "setting a name");
    Check(KvCtxSetValue(ctx, employees[i], "age", KV_INTEGER, &age, 0), "setting an age");
    Check(KvCtxSetValue(ctx, employees[i], "salary", KV_NUMERIC, &salary, 0), "setting a salary");
    Check(KvCtxSetValue(ctx, employees[i], "hired", KV_TIMESTAMP, &hired, 0), "setting a hiring time");
    Check(KvCtxSetValue(ctx, employees[i], "skills", KV_STRING_LIST, (void*)data->skills, 1, (KvSize)2),
          "setting skills");
    Check(KvCtxAddSuccessor(ctx, department, "staff", employees[i], KVAPPEND), "adding staff");
    printf("data: created employee %s\n", data->name);
  }
  Check(KvCtxCommitTransaction(ctx, "demo", version), "committing the data");
  printf("data: committed as version %s\n", *version);
  return department;
}

/* The string value of `attribute`, in memory the caller frees with KvMFree. */
static char* GetString(KvOid object, const char* attribute) {
  KvType type = 0;
  void* value = NULL;
  KvSize rank = 0;
  int is_default = 0;
  Check(KvCtxMGetValue(ctx, object, attribute, &type, &value, &rank, &is_default), "reading a string");
  return (char*)value;
}

static void PrintEmployee(KvOid employee) {
  char* name = GetString(employee, "name");
  KvType type = 0;
  KvSize rank = 0;
  KvSize size = 0;
  int is_default = 0;
  int32_t age = 0;
  size = sizeof age;
  Check(KvCtxGetValue(ctx, employee, "age", &type, &age, &rank, &size, &is_default), "reading an age");
  KvNumeric salary;
  size = sizeof salary;
  Check(KvCtxGetValue(ctx, employee, "salary", &type, &salary, &rank, &size, &is_default), "reading a salary");
  char salary_text[64];
  Check(KvNumericPrint(salary_text, sizeof salary_text, &salary), "printing a salary");
  KvTimestamp hired;
  size = sizeof hired;
  Check(KvCtxGetValue(ctx, employee, "hired", &type, &hired, &rank, &size, &is_default), "reading a hiring time");
  void* skills = NULL;
  Check(KvCtxMGetValue(ctx, employee, "skills", &type, &skills, &rank, &is_default), "reading skills");
  KvSize skill_count = 0;
  Check(KvCtxGetDimension(ctx, employee, "skills", 0, &skill_count), "reading the number of skills");
  printf("read: %s, age %d, salary %s, hired %04u-%02u-%02u %02u:%02u:%02u, skills", name, (int)age,
         salary_text, hired.year, hired.month, hired.day, hired.hour, hired.minute, hired.second);
  /* A string list comes back as one pointer per element, followed by the characters. */
  char** skill_names = (char**)skills;
  for (KvSize i = 0; i < skill_count; ++i) printf("%s%s", i == 0 ? " " : ", ", skill_names[i]);
  printf("\n");
  KvMFree(skills);
  KvMFree(name);
}

static void ReadBack(KvOid department, const KvOid* employees) {
  Check(KvCtxStartTransaction(ctx, 0), "starting the reading transaction");
  KvSize count = 0;
  Check(KvCtxGetInstancesNumber(ctx, &count, "Employee"), "counting employees");
  printf("read: %u employees\n", (unsigned)count);
  for (int i = 0; i < EX_EMPLOYEES; ++i) PrintEmployee(employees[i]);

  /* Forward: the employee's department, through the inverse the server kept. */
  KvOid* found = NULL;
  Check(KvCtxMGetSuccessors(ctx, &count, &found, employees[0], "worksIn"), "following worksIn");
  if (count == 1) {
    char* name = GetString(employees[0], "name");
    char* title = GetString(found[0], "title");
    printf("follow: %s works in %s\n", name, title);
    KvMFree(title);
    KvMFree(name);
  }
  KvMFree(found);

  /* Back: the department's staff in the order they were added. */
  Check(KvCtxMGetSuccessors(ctx, &count, &found, department, "staff"), "following staff");
  char* title = GetString(department, "title");
  printf("follow: %s has %u staff:", title, (unsigned)count);
  KvMFree(title);
  for (KvSize i = 0; i < count; ++i) {
    char* name = GetString(found[i], "name");
    printf(" %s", name);
    KvMFree(name);
  }
  printf("\n");
  KvMFree(found);
  Check(KvCtxAbortTransaction(ctx), "ending the reading transaction");
}

/* Prints the names of the `count` objects in `found`, which it frees. */
static void PrintFound(const char* what, KvSize count, KvOid* found) {
  printf("lookup: %s finds", what);
  if (count == 0) printf(" nothing");
  for (KvSize i = 0; i < count; ++i) {
    char* name = GetString(found[i], "name");
    printf(" %s", name);
    KvMFree(name);
  }
  printf("\n");
  KvMFree(found);
}

/* Employees found by name through the dictionary and by age through the index. */
static void LookUp(void) {
  Check(KvCtxStartTransaction(ctx, 0), "starting the lookup transaction");
  KvSize count = 0;
  KvOid* found = NULL;
  /* The dictionary is not case-sensitive: its keys are kept in lower case. */
  Check(KvCtxMGetObjectsFromEntryPoint(ctx, &count, &found, (KvString) "GRACE", "names", "Employee"),
        "looking up a name");
  PrintFound("names[GRACE]", count, found);
  int32_t age = 28;
  void* key[1] = {&age};
  Check(KvCtxMGetObjectsFromIndex(ctx, &count, &found, key, 1, "byAge", "Employee"), "looking up an age");
  PrintFound("byAge[28]", count, found);
  Check(KvCtxAbortTransaction(ctx), "ending the lookup transaction");
}

static int32_t GetAge(KvOid employee) {
  KvType type = 0;
  KvSize rank = 0;
  int32_t age = 0;
  KvSize size = sizeof age;
  int is_default = 0;
  Check(KvCtxGetValue(ctx, employee, "age", &type, &age, &rank, &size, &is_default), "reading an age");
  return age;
}

/* Changes an employee's age, then reads the age the employee had at `version`. */
static void LookBack(KvOid employee, const char* version) {
  Check(KvCtxStartTransaction(ctx, 0), "starting the update transaction");
  char* name = GetString(employee, "name");
  int32_t age = GetAge(employee) + 1;
  Check(KvCtxSetValue(ctx, employee, "age", KV_INTEGER, &age, 0), "changing an age");
  Check(KvCtxCommitTransaction(ctx, NULL, NULL), "committing the new age");
  printf("update: %s is now %d\n", name, (int)age);

  Check(KvCtxStartVersionAccess(ctx, version), "starting the version access");
  printf("version: at %s %s was %d\n", version, name, (int)GetAge(employee));
  Check(KvCtxEndVersionAccess(ctx), "ending the version access");
  KvMFree(name);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: korvane_example <host> <database>\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  Check(KvCtxAllocateContext(&ctx), "allocating a context");
  Check(KvCtxConnectDatabase(ctx, argv[1], argv[2], NULL, NULL), "connecting");
  printf("connected to %s on %s\n", argv[2], argv[1]);
  CreateSchema();
  KvOid employees[EX_EMPLOYEES] = {0};
  char* version = NULL;
  const KvOid department = CreateData(employees, &version);
  ReadBack(department, employees);
  LookUp();
  LookBack(employees[0], version);
  KvMFree(version);
  Check(KvCtxDisconnectDatabase(ctx), "disconnecting");
  Check(KvCtxFreeContext(ctx), "freeing the context");
  ctx = NULL;
  printf("disconnected\n");
  return 0;
}
