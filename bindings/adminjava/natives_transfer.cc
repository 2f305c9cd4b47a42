// Natives for imports and exports through the schema, CSV and XML libraries, host
// figures, SQL script splitting and SQL help.
#include <cstdlib>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvbase/sysinfo.h"
#include "kvcsv/dts.h"
#include "kvsadm/hostinfo.h"
#include "kvschema/sdl.h"
#include "kvxml/runs.h"
#include "native_support.h"

using namespace adminjava;

namespace {

// Runs a library entry on the database with this host's node and the stored credentials;
// its result text (null when it gave none). Never throws for the job's own failure.
template <typename Entry>
jstring Transfer(JNIEnv* env, jstring db, Entry entry) {
  // ForDatabase hands the lambda the database name as C text, and what the lambda returns is the
  // native's result.
  return ForDatabase<jstring>(env, db, nullptr, [&](const char* name) {
    char node[16];
    // The node name fetched here goes both to kvsadm_set_current_node and to the entry as its
    // host, so the two agree for the whole job.
    SysInfoNodeName(node);
    kvsadm_set_current_node(node);
    char* result = entry(node, name, kvsadm_user(), kvsadm_password());
    jstring text = NewText(env, result);
    // The entry's text belongs to this function and was allocated with malloc. It is released once
    // the Java string exists, and free accepts null, so a job without text needs no branch.
    std::free(result);
    return text;
  }, true);
}

}  // namespace

// Defines one native per pair. In the native names "_1" is how JNI writes an underscore, so
// jkvsadm_1import_1odlfile serves the Java method jkvsadm_import_odlfile. The path lives outside
// the lambda, which keeps its pointer valid until the library call returns.
#define KVADM_SCHEMA_TRANSFER(native, function)                                                         \
  KVADM_NATIVE(jstring, native)(JNIEnv * env, jclass, jstring db, jstring file) {                       \
    JavaText path(env, file);                                                                           \
    return Transfer(env, db, [&](const char* host, const char* database, const char* user, const char* pw) { \
      return function(host, database, user, pw, path.or_null());                                        \
    });                                                                                                 \
  }

// A function listed here must take host, database, user, password and path in that order, and
// return text that Transfer can free.
KVADM_SCHEMA_TRANSFER(jkvsadm_1import_1odlfile, sdl_import_odl_file)
KVADM_SCHEMA_TRANSFER(jkvsadm_1export_1odlfile, sdl_export_odl_file)
KVADM_SCHEMA_TRANSFER(jkvsadm_1import_1ddlfile, sdl_import_ddl_file)
KVADM_SCHEMA_TRANSFER(jkvsadm_1export_1ddlfile, sdl_export_ddl_file)
KVADM_SCHEMA_TRANSFER(jkvsadm_1import_1dataxmlfile, XMLImportDataFile)
KVADM_SCHEMA_TRANSFER(jkvsadm_1export_1dataxmlfile, XMLExportDataFile)

#define KVADM_CSV_TRANSFER(native, function)                                                               \
  KVADM_NATIVE(jstring, native)(JNIEnv * env, jclass, jstring db, jstring csv, jstring options, jstring third) { \
    JavaText file(env, csv);                                                                                \
    JavaText opts(env, options);                                                                            \
    JavaText text(env, third);                                                                              \
    return Transfer(env, db, [&](const char* host, const char* database, const char* user, const char* pw) {    \
      return function(host, database, user, pw, file.or_null(), opts.or_null(), text.or_null());           \
    });                                                                                                     \
  }

KVADM_CSV_TRANSFER(jkvsadm_1import_1datacsvfile, DTSImportCSVFile)
KVADM_CSV_TRANSFER(jkvsadm_1export_1datacsvfile, DTSExportCSVFile)

KVADM_NATIVE(jstring, jkvsadm_1establish_1relationships_1xrdfile)
(JNIEnv* env, jclass, jstring db, jstring xrd, jstring options) {
  JavaText file(env, xrd);
  JavaText opts(env, options);
  // Written out by hand because this call takes two texts, while KVADM_CSV_TRANSFER always passes
  // three.
  return Transfer(env, db, [&](const char* host, const char* database, const char* user, const char* pw) {
    return DTSLinkXRDFile(host, database, user, pw, file.or_null(), opts.or_null());
  });
}

KVADM_NATIVE(jobject, jkvsadm_1system_1info)(JNIEnv* env, jclass, jboolean dynamic_only) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  // Zeroed first, so a figure the call does not fill in reaches Java as 0.
  kvsadm_system_record r{};
  kvsadm_system_info(&r, dynamic_only ? 1 : 0);
  // With dynamic_only both texts stay null, and the Java object carries just the numbers.
  jstring id = dynamic_only ? nullptr : NewText(env, r.system_id);
  jstring processor = dynamic_only ? nullptr : NewText(env, r.processor);
  // The values go by position, so their order has to follow the constructor of the Java class.
  return New(env, kSystemInfo, id, static_cast<jint>(r.memory_mb), static_cast<jint>(r.processors), processor,
             static_cast<jint>(r.page_file), static_cast<jint>(r.processes), static_cast<jint>(r.memory_used),
             static_cast<jint>(r.free_disk_mb), static_cast<jint>(r.cpu_load));
}

KVADM_NATIVE(jobjectArray, jkvsadm_1split_1statements)(JNIEnv* env, jclass, jstring script) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  JavaText text(env, script);
  // A script holding U+0000 stops here with the exception pending, so no shortened script is
  // split.
  if (!text.ok()) return nullptr;
  const std::vector<std::string> statements = kvsadm::SplitSql(text.str());
  // The lambda lends pointers into statements, which therefore has to outlive the filling of the
  // array.
  return FillArray(env, kString, statements.size(), [&](size_t i) { return NewText(env, statements[i].c_str()); });
}

KVADM_NATIVE(jstring, jkvsadm_1getsqlhelp)(JNIEnv* env, jclass, jstring topic) {
  NativeScope scope(env);
  // A null topic gives a null result without an exception being raised here.
  if (!scope.ready() || topic == nullptr) return nullptr;
  JavaText text(env, topic);
  if (!text.ok()) return nullptr;
  // The zero fill leaves a terminator behind any help text shorter than the buffer.
  std::vector<char> help(4096, '\0');
  // A topic the library does not answer successfully gives null, not an exception.
  if (!KV_STS_SUCCESS(KvSQLGetSQLHelp(text.c_str(), help.data(), static_cast<KvSize>(help.size())))) return nullptr;
  return NewText(env, help.data());
}
