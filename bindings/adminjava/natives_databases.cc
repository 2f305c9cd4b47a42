// Natives on settings, port monitors, databases and their configuration files.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvbase/cfgfile.h"
#include "kvbase/kvtime.h"
#include "kvbase/scan.h"
#include "kvbase/settings.h"
#include "kvrpc/kvs_ops.h"
#include "native_support.h"
#include "portmon/pm_list.h"

using namespace adminjava;

namespace {

// Shared body of the natives that hand one setting to Java as a string. Nothing is read or built
// unless the scope is ready, and null is the answer then.
jstring Setting(JNIEnv* env, const char* name) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  return NewText(env, kvs_getenv_registry(name));
}

// The port text of KORVANE_PORTMON_ADDR's first "tcp-" item: up to the next ':' or the end.
std::string PortmonPort() {
  // The pointer is tested before it is copied, because building a std::string from null is
  // undefined. An unset variable and one without a "tcp-" item both end as an empty string, so the
  // caller can't tell them apart.
  const char* setting = kvs_getenv_registry("KORVANE_PORTMON_ADDR");
  if (setting == nullptr) return {};
  const std::string text = setting;
  const size_t at = text.find("tcp-");
  if (at == std::string::npos) return {};
  const size_t end = text.find(':', at + 4);
  // Takes what lies between the four characters of "tcp-" and the ':'. For "local-a:tcp-3000:x",
  // at is 8 and end is 16, so 16 - 8 - 4 = 4 characters from position 12 give "3000".
  return text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// A request to the server-management service with wait, for the three start natives.
jint Request(JNIEnv* env, jstring db, KvStatus (*request)(const char*, int)) {
  return ForDatabase<jint>(env, db, 0, [&](const char* name) {
    const KvStatus status = request(name, 1);
    // Two statuses count as done and become 1: plain success and STS_KVS_NOSECURITY. Anything else
    // is thrown and also returned as the number, while 0 is left for a database argument that
    // ForDatabase turns down.
    if (status == 1 || status == STS_KVS_NOSECURITY) return 1;
    Throw(env, status);
    return static_cast<jint>(status);
  }, true);
}

// Local time text of a server timestamp, or "not available" for zero.
std::string TimeText(const uint32_t words[2], bool zero_unset) {
  // The caller decides whether zero means unset. With zero_unset false, a zero timestamp is
  // formatted like any other. Both words must be zero, since either half alone can be zero in a
  // real time.
  if (zero_unset && words[0] == 0 && words[1] == 0) return "not available";
  char text[64] = "";
  const kvs_timestamp local = kvs_utc_to_local(kvs_timestamp{words[0], words[1]});
  kvs_time_ascii(local, "%D %b. %Y %H:%M:%S", text, sizeof text);
  return text;
}

// "%d day(s) %d h %d min %d sec" with the zero parts left out.
std::string Uptime(const uint32_t started[2]) {
  // The start time is subtracted from the present time, and the interval is then split into days,
  // hours, minutes and seconds, so the text is right only for the moment of the call.
  kvs_interval interval{};
  kvs_time_diff(kvs_time_get(), kvs_timestamp{started[0], started[1]}, &interval);
  KvInterval parts{};
  kvs_interval_split(interval, &parts);
  char text[64] = "";
  size_t used = 0;
  auto add = [&](const char* format, int value) {
    // snprintf returns the length it wanted to write, so used can pass the end of the buffer after
    // a cut. The test on used then stops later parts, which keeps the subtraction from wrapping
    // around.
    if (value != 0 && used < sizeof text) used += std::snprintf(text + used, sizeof text - used, format, value);
  };
  add("%d day(s) ", parts.days);
  add("%d h ", parts.hours);
  add("%d min ", parts.minutes);
  // A time of 1 day, 0 hours, 5 minutes and 3 seconds gives "1 day(s) 5 min 3 sec". With zero
  // seconds the text ends in the space of the part before, and with all parts zero it is empty.
  add("%d sec", parts.seconds);
  return text;
}

jobject Version(JNIEnv* env, const uint8_t bytes[3]) {
  // Java bytes are signed, so a version byte of 128 or more arrives negative and the Java side has
  // to mask it.
  return New(env, kVersion, static_cast<jbyte>(bytes[0]), static_cast<jbyte>(bytes[1]), static_cast<jbyte>(bytes[2]));
}

}  // namespace

KVADM_NATIVE(jboolean, bind)(JNIEnv* env, jclass) {
  // Takes the lock directly instead of opening a NativeScope and testing ready() as other natives
  // here do, because this is the call that binds the classes. The mutex is recursive, so a thread
  // already holding it may enter again.
  std::lock_guard<std::recursive_mutex> lock(NativeLock());
  return BindClasses(env) ? JNI_TRUE : JNI_FALSE;
}

KVADM_NATIVE(jstring, jkvsadm_1env_1get_1kvs_1home)(JNIEnv* env, jclass) { return Setting(env, "KORVANE_HOME"); }
KVADM_NATIVE(jstring, jkvsadm_1env_1get_1kvs_1config)(JNIEnv* env, jclass) { return Setting(env, "KORVANE_CFG"); }
KVADM_NATIVE(jstring, jkvsadm_1env_1get_1kvs_1logs)(JNIEnv* env, jclass) { return Setting(env, "KORVANE_LOG"); }

// Returns a one-element array on success, even when no monitor is listed. In that case the element
// keeps the defaults set below, "kvtcp", "tcp" and "offline", along with the configured port.
KVADM_NATIVE(jobjectArray, jkvsadm_1portmons_1list)(JNIEnv* env, jclass) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  const std::string port = PortmonPort();
  char* tags = nullptr;
  KvStatus status = pm_list_portmons(&tags);
  if (!Check(env, status)) return nullptr;
  std::string tag = "kvtcp";
  std::string transport = "tcp";
  std::string state = "offline";
  if (tags != nullptr) {
    // The first monitor of the ':'-joined listing.
    tag.assign(tags, std::strcspn(tags, ":"));
    // The tag is held to 15 characters before it is used for the service query, so a longer name
    // is looked up and shown in its cut form.
    if (tag.size() > 15) tag.resize(15);
    // The listing can go now because tag holds its own copy of the first item.
    std::free(tags);
    int index = 0;
    char* services = nullptr;
    status = pm_list_services(tag.c_str(), &index, &services);
    // Freed before the status is tested so that the early return below does not leak it. The
    // pointer starts as null, and free accepts null if the call left it unset.
    std::free(services);
    if (!Check(env, status)) return nullptr;
    // The index that the service query fills in selects the transport: 1 is tcp, 2 is local, and
    // any other value gets the fallback word.
    transport = index == 1 ? "tcp" : index == 2 ? "local" : "unkown";
    state = "online";
  }
  return FillArray(env, kPortmonInfo, 1, [&](size_t) {
    return New(env, kPortmonInfo, NewText(env, tag.c_str()), NewText(env, transport.c_str()),
               NewText(env, port.c_str()), NewText(env, state.c_str()));
  });
}

// Returns the service text of one monitor as it comes, without splitting it. A failed query gives
// null without going through Check, so here null by itself does not mean that an exception is
// pending.
KVADM_NATIVE(jstring, jkvsadm_1portmon_1dbs_1list)(JNIEnv* env, jclass, jstring tag) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  JavaText text(env, tag);
  if (!text.ok()) return nullptr;
  int index = 0;
  char* services = nullptr;
  if (!KV_STS_SUCCESS(pm_list_services(text.or_null(), &index, &services))) return nullptr;
  // The Java string has to be made before the free on the next line, since it is built from that
  // buffer.
  jstring out = NewText(env, services);
  std::free(services);
  return out;
}

KVADM_NATIVE(jobjectArray, jkvsadm_1dbs_1list)(JNIEnv* env, jclass) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  llist_node* list = nullptr;
  int count = 0;
  if (!Check(env, kvsadm_db_list(&list, &count))) return nullptr;
  jobjectArray array = FillArray(env, kDbInfo, static_cast<size_t>(count), [&](size_t i) {
    // List items are numbered from 1 and array elements from 0, so element 0 asks for item 1.
    auto* entry = reinterpret_cast<kvsadm_db_entry*>(kvsadm_list_item(list, static_cast<int>(i) + 1));
    return New(env, kDbInfo, NewText(env, entry->name), static_cast<jint>(entry->state));
  });
  // The list is released only after FillArray is done, because the lambda reads the entries while
  // the array is being filled. This line is reached even if the array could not be built.
  kvsadm_list_free(list);
  return array;
}

KVADM_NATIVE(jobject, jkvsadm_1db_1info)(JNIEnv* env, jclass, jstring db) {
  // Finds the state by trying to connect and dropping the connection at once. A refused connection
  // is an answer here, not an error, so the status is turned into state 1 or 2 and not passed to
  // Check.
  return ForDatabase<jobject>(env, db, nullptr, [&](const char* name) {
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvsadm_connect_oper(&handle, name);
    if (KV_STS_SUCCESS(status)) kvs_disconnect(handle);
    return New(env, kDbInfo, db, status == 1 ? 1 : 2);
  });
}

// This native and the two after it differ only in the function handed to Request, which holds the
// rules for their results and exceptions.
KVADM_NATIVE(jint, jkvsadm_1db_1init)(JNIEnv* env, jclass, jstring db) { return Request(env, db, &kvsadm_init_db); }
KVADM_NATIVE(jint, jkvsadm_1db_1prerestore)(JNIEnv* env, jclass, jstring db) {
  return Request(env, db, &kvsadm_preinit_db);
}
KVADM_NATIVE(jint, jkvsadm_1db_1start)(JNIEnv* env, jclass, jstring db) { return Request(env, db, &kvsadm_start_db); }

KVADM_NATIVE(jint, jkvsadm_1db_1stop)(JNIEnv* env, jclass, jstring db, jint mode) {
  return ForDatabase<jint>(env, db, 0, [&](const char* name) {
    // Mode 1 sets the first switch of the stop call and clears the second. Any other mode does the
    // reverse, so exactly one of the two is set.
    const bool force = mode == 1;
    const KvStatus status = kvsadm_stop_db(name, force ? 1 : 0, force ? 0 : 1);
    // On failure the status is returned as well as handed to Check. The result 0 comes from
    // ForDatabase when no operation was run.
    return Check(env, status) ? 1 : static_cast<jint>(status);
  });
}

KVADM_NATIVE(jobject, jkvsadm_1db_1serverinfo)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jobject>(env, db, nullptr, [&](const char* name) -> jobject {
    kvs_server_info info{};
    const KvStatus status = kvsadm_server_info(name, &info);
    // The order matters: STS_KVS_OPDENIED is caught first, so it gives null without reaching
    // Check, while other failures are reported. A caller must therefore expect null without an
    // exception.
    if (status == STS_KVS_OPDENIED || !Check(env, status)) return nullptr;
    jobject first = Version(env, info.data_version);
    jobject second = Version(env, info.server_version);
    // Stops as soon as either version object is missing, because most JNI calls must not be made
    // while an exception is pending.
    if (first == nullptr || second == nullptr) return nullptr;
    // times[0] is used twice, as the start time in text form and as the base of the uptime. It is
    // formatted even if zero, whereas the other two times become "not available" when zero.
    return New(env, kServerInfo, first, second, static_cast<jint>(info.last_backup),
               static_cast<jint>(info.page_size), NewText(env, TimeText(info.times[0], false).c_str()),
               NewText(env, TimeText(info.times[1], true).c_str()), NewText(env, TimeText(info.times[2], true).c_str()),
               NewText(env, Uptime(info.times[0]).c_str()));
  }, true);
}

KVADM_NATIVE(jboolean, jkvsadm_1db_1preinited)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jboolean>(env, db, JNI_FALSE, [](const char* name) {
    return kvsadm_db_preinited(name) ? JNI_TRUE : JNI_FALSE;
  }, false, BadName::kQuiet);
}

KVADM_NATIVE(jboolean, jkvsadm_1db_1ping)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jboolean>(env, db, JNI_FALSE, [](const char* name) {
    // The operation does nothing and returns success, so the result shows only whether OnServer
    // could carry it out. Failures become JNI_FALSE and are not passed to Check.
    return KV_STS_SUCCESS(OnServer(name, [] { return KvStatus{1}; })) ? JNI_TRUE : JNI_FALSE;
  }, false, BadName::kQuiet);
}

KVADM_NATIVE(jint, jkvsadm_1db_1serverstate)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jint>(env, db, -1, [](const char* name) {
    kvs_rpc_connection* handle = nullptr;
    // The value -1 stands for both a rejected name and a failed monitor connection. The state must
    // be asked for while the connection is open, hence the disconnect comes after it.
    if (!KV_STS_SUCCESS(kvsadm_connect_mon(&handle, name))) return -1;
    const KvStatus state = kvs_monitor_get_server_state();
    kvsadm_disconnect(handle, state);
    return static_cast<jint>(state);
  }, false, BadName::kQuiet);
}

KVADM_NATIVE(jstring, jkvsadm_1db_1monprettyprint)(JNIEnv* env, jclass, jstring function) {
  NativeScope scope(env);
  if (!scope.ready()) return nullptr;
  JavaText text(env, function);
  if (!text.has() || !text.ok()) return nullptr;
  char display[128] = "";
  std::string name = text.str();
  // Works on a copy of the text so that it can be cut to 63 characters, leaving room for a
  // terminator in 64 bytes. The display buffer starts empty, so an untouched buffer yields an
  // empty string.
  if (name.size() > 63) name.resize(63);
  kvs_rpc_func_pprint(name.c_str(), display);
  return NewText(env, display);
}

KVADM_NATIVE(jobject, jkvsadm_1db_1config_1info)(JNIEnv* env, jclass, jstring db) {
  // The record for a configuration that could not be read: its first field is false and the rest
  // are zero or false. Java gets an object to inspect instead of null.
  auto unread = [&] { return New(env, kConfigInfo, JNI_FALSE, 0, 0, JNI_FALSE, JNI_FALSE, JNI_FALSE); };
  jobject info = ForDatabase<jobject>(env, db, nullptr, [&](const char* name) {
    if (!KV_STS_SUCCESS(kvsadm_read_config(name))) return unread();
    // Looks up keywords in the configuration that kvsadm_read_config has just loaded, so these
    // lookups must stay behind that call and its success test.
    auto value = [](const char* keyword) { return static_cast<jint>(cfg_get_config_ivalue(keyword, nullptr)); };
    auto flag = [&](const char* keyword) { return value(keyword) != 0 ? JNI_TRUE : JNI_FALSE; };
    return New(env, kConfigInfo, JNI_TRUE, value("PAGESIZ"), value("CACHESIZ"), flag("SECURITY"), flag("AUTOEXTEND"),
               flag("AUTOCOLLECT"));
  }, false, BadName::kQuiet);
  // The condition groups as (info is set or an exception is pending) ? info : unread(). A quietly
  // rejected name thus gives the unread record, while a pending exception lets null through
  // without another object being built.
  return info != nullptr || env->ExceptionCheck() ? info : unread();
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1copy)(JNIEnv* env, jclass, jstring db, jstring new_db) {
  JavaText target(env, new_db);
  return ForDatabase<jint>(env, db, 1, [&](const char* name) {
    // The result is 1 whether or not the copy worked; a failure shows only through Check.
    Check(env, kvsadm_copy_database(name, target.or_null()));
    return 1;
  });
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1rename)(JNIEnv* env, jclass, jstring db, jstring new_db) {
  JavaText target(env, new_db);
  return ForDatabase<jint>(env, db, 1, [&](const char* name) {
    // Renaming is a copy followed by a removal. The old name is removed only after the copy has
    // succeeded, so a failed copy does not cost the existing configuration. If the removal fails,
    // the copy is not undone.
    if (Check(env, kvsadm_copy_database(name, target.or_null()))) Check(env, kvsadm_remove_database(name));
    return 1;
  });
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1remove)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jint>(env, db, 1, [&](const char* name) {
    Check(env, kvsadm_remove_database(name));
    return 1;
  });
}

KVADM_NATIVE(jobjectArray, jkvsadm_1db_1config_1silos_1list)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jobjectArray>(env, db, nullptr, [&](const char* name) -> jobjectArray {
    if (!KV_STS_SUCCESS(kvsadm_read_config(name))) return nullptr;
    const std::vector<kvsadm::ConfigSilo> silos = kvsadm::ConfigSilos();
    return FillArray(env, kSiloInfo, silos.size(), [&](size_t i) {
      // Silos are numbered by their place in the configuration, starting at 1. The last field,
      // which the server's own silo list fills with the used size, is set to 0 here.
      return New(env, kSiloInfo, static_cast<jint>(i + 1), NewText(env, silos[i].path.c_str()),
                 NewText(env, silos[i].mirror.c_str()), static_cast<jint>(silos[i].size_kb), 0);
    });
  }, false, BadName::kQuiet);
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1silofiles_1count)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jint>(env, db, 0, [&](const char* name) {
    const int32_t count = kvsadm_count_silo_files(name);
    // Count and error share one integer. Only this status is recognised as an error and thrown;
    // other values are returned as the count.
    if (count != static_cast<int32_t>(STS_ADM_NODATABASEDEL)) return count;
    Throw(env, STS_ADM_NODATABASEDEL);
    return 0;
  });
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1silo_1set)
(JNIEnv* env, jclass, jstring db, jstring directory, jstring mirror, jint size, jint unit) {
  JavaText path(env, directory);
  JavaText copy(env, mirror);
  return ForDatabase<jint>(env, db, 1, [&](const char* name) {
    // The unit arrives as a Java int and is narrowed to one character, so only its low byte
    // counts.
    Check(env, cfg_setconfig_silo(name, path.or_null(), copy.or_null(), size, static_cast<char>(unit)));
    return 1;
  });
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1silo_1unset)(JNIEnv* env, jclass, jstring db, jstring directory) {
  JavaText path(env, directory);
  return ForDatabase<jint>(env, db, 1, [&](const char* name) {
    Check(env, cfg_unsetconfig_silo(name, path.or_null()));
    return 1;
  });
}

KVADM_NATIVE(void, jkvsadm_1db_1config_1setivalue)(JNIEnv* env, jclass, jstring db, jstring keyword, jint value) {
  JavaText key(env, keyword);
  // The bool that ForDatabase returns is dropped, as this native returns nothing. A caller learns
  // of a failure from the exception alone.
  ForDatabase<bool>(env, db, false, [&](const char* name) { return Check(env, cfg_setconfig_ivalue(name, key.c_str(), value)); });
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1getivalue)(JNIEnv* env, jclass, jstring db, jstring keyword) {
  JavaText key(env, keyword);
  return ForDatabase<jint>(env, db, -1, [&](const char* name) {
    // The file is read anew on each call before the lookup. A result of -1 can mean a rejected
    // name, an unreadable configuration or a stored value of -1.
    return KV_STS_SUCCESS(kvsadm_read_config(name)) ? cfg_get_config_ivalue(key.c_str(), nullptr) : -1;
  }, false, BadName::kQuiet);
}

KVADM_NATIVE(jint, jkvsadm_1db_1config_1getdefaultivalue)(JNIEnv* env, jclass, jstring keyword) {
  NativeScope scope(env);
  if (!scope.ready()) return -1;
  JavaText key(env, keyword);
  if (!key.ok()) return -1;
  int32_t value = 0;
  // This lookup needs no database and reports success by a nonzero result, not by a status, so
  // KV_STS_SUCCESS does not apply to it.
  return cfg_get_default_ivalue(key.c_str(), &value) != 0 ? value : -1;
}

KVADM_NATIVE(void, jkvsadm_1db_1config_1setrgivalues)
(JNIEnv* env, jclass, jstring db, jstring keyword, jint low, jint high) {
  JavaText key(env, keyword);
  ForDatabase<bool>(env, db, false,
                    [&](const char* name) { return Check(env, cfg_setconfig_rgvalues(name, key.c_str(), low, high)); });
}

KVADM_NATIVE(jobjectArray, jkvsadm_1db_1config_1getrgivalues)(JNIEnv* env, jclass, jstring db, jstring keyword) {
  JavaText key(env, keyword);
  // Both values start at zero and the result of ForDatabase is ignored, so an unreadable
  // configuration gives Java the pair 0 and 0, not null.
  int32_t values[2] = {0, 0};
  ForDatabase<bool>(env, db, false, [&](const char* name) {
    return KV_STS_SUCCESS(kvsadm_read_config(name)) && cfg_get_config_rgvalue(key.c_str(), &values[0], &values[1]);
  }, false, BadName::kQuiet);
  // Tested before the array is built, because FillArray and New must not run with an exception
  // pending.
  if (env->ExceptionCheck()) return nullptr;
  return FillArray(env, kInteger, 2, [&](size_t i) { return New(env, kInteger, static_cast<jint>(values[i])); });
}
