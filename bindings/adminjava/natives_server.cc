// Natives that run one administrative operation on a database's server.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvbase/kvtime.h"
#include "kvrpc/kvs_ops.h"
#include "native_support.h"

using namespace adminjava;

namespace {

// Kinds of kvs_wait_for_adm_operation (fixed).
constexpr uint32_t kWaitCollect = 1;
// The kinds are separate powers of two, so each one is its own bit. Every value goes with one
// operation and is passed to Waited beside the call that starts it.
constexpr uint32_t kWaitSiloMake = 2;
constexpr uint32_t kWaitSiloUnmake = 4;
constexpr uint32_t kWaitSiloResize = 8;
constexpr uint32_t kWaitBackupEnd = 16;
// Serves both as the number of records allocated and as the capacity told to kvs_conn_enum. The
// two must stay equal, or the call could write past the vector.
constexpr uint32_t kConnectionsAsked = 256;

// The native frame of an operation on a database's server: the lock, the database
// argument (copied into the current-database buffer), the connection, and the failure
// thrown. `operation` returns a status; the native's result is `success` or `failure`.
template <typename Result, typename Operation>
Result Run(JNIEnv* env, jstring db, Result success, Result failure, Operation operation, bool oos = false) {
  // ForDatabase supplies the checked name, OnServer runs the operation for it, and Check turns the
  // status into the choice between the two results. A rejected name gives the failure value
  // without running the operation.
  return ForDatabase<Result>(env, db, failure, [&](const char* name) {
    return Check(env, OnServer(name, operation, oos)) ? success : failure;
  }, true);
}

// The same for natives that return 1 and report a failure only by the exception.
template <typename Operation>
jint Always(JNIEnv* env, jstring db, Operation operation, bool oos = false) {
  // Success and failure are both 1 here, so the number tells Java nothing and the exception has to
  // be looked at.
  return Run<jint>(env, db, 1, 1, operation, oos);
}

// A call followed, when it succeeded and the caller asks, by the wait for its kind.
KvStatus Waited(KvStatus status, bool wait, uint32_t kind) {
  // A failed call is returned at once, since there is nothing to wait for. After a wait, the
  // status of the wait replaces that of the call, so a failure during the wait is reported too.
  return KV_STS_SUCCESS(status) && wait ? kvs_wait_for_adm_operation(kind) : status;
}

// A text argument that must fit a field of `size` bytes with its terminator (false, the
// refusal pending, for a text refused already).
bool Fits(JNIEnv* env, const JavaText& text, size_t size) {
  if (!text.ok()) return false;
  // The comparison is strict to leave a byte for the terminator: a field of 16 bytes takes at most
  // 15 bytes of text.
  if (text.str().size() < size) return true;
  Throw(env, STS_KVS_BADSIZE);
  return false;
}

}  // namespace

// The rows are first copied into a vector while connected, and Java objects are built only after
// Run has returned. An error partway through the listing discards the rows gathered so far.
KVADM_NATIVE(jobjectArray, jkvsadm_1silos_1list)(JNIEnv* env, jclass, jstring db) {
  struct Silo {
    int32_t number;
    std::string path, mirror;
    int32_t size, used;
  };
  std::vector<Silo> silos;
  jobjectArray array = nullptr;
  Run<int>(env, db, 1, 0, [&] {
    // Number and cursor carry the position of the enumeration from call to call, so they live
    // outside the loop. The path and sizes are fresh on each turn.
    int32_t number = 0;
    int32_t cursor = 0;
    for (;;) {
      char path[256] = "";
      int32_t size = 0;
      int32_t used = 0;
      const KvStatus status = kvs_silo_enum(&number, &cursor, path, &size, &used);
      if (!KV_STS_SUCCESS(status)) return status;
      // A silo number of 0 marks the end of the list and is turned into the success status that
      // Run expects.
      if (number == 0) return KvStatus{1};
      // A row repeating the number of the row before it is that silo's mirror. Rows 1 "/a", 1
      // "/b", 2 "/c" give two silos, the first with mirror "/b". Only the last silo is compared,
      // so this relies on both rows arriving together.
      if (!silos.empty() && silos.back().number == number) {
        silos.back().mirror = path;
      } else {
        silos.push_back({number, path, {}, size, used});
      }
    }
  });
  if (env->ExceptionCheck()) return nullptr;
  array = FillArray(env, kSiloInfo, silos.size(), [&](size_t i) {
    const Silo& silo = silos[i];
    jobject item = New(env, kSiloInfo, static_cast<jint>(silo.number), NewText(env, silo.path.c_str()), nullptr,
                       static_cast<jint>(silo.size), static_cast<jint>(silo.used));
    // The object is created with a null mirror and the field is filled in afterwards only if there
    // is one. Java can thus tell an unmirrored silo by null. The item is tested first because
    // SetObjectField needs a real object.
    if (item != nullptr && !silo.mirror.empty()) {
      env->SetObjectField(item, SiloMirrorField(), NewText(env, silo.mirror.c_str()));
    }
    return item;
  });
  return array;
}

KVADM_NATIVE(jint, jkvsadm_1silo_1make)
(JNIEnv* env, jclass, jstring db, jstring path, jstring mirror, jint size, jboolean wait) {
  JavaText file(env, path);
  JavaText copy(env, mirror);
  return Always(env, db, [&] {
    // The size is handed over as unsigned, so a negative Java int turns into a very large number:
    // -1 becomes 4294967295.
    return Waited(kvs_silo_make(file.or_null(), copy.or_none(), static_cast<uint32_t>(size)), wait, kWaitSiloMake);
  });
}

KVADM_NATIVE(jint, jkvsadm_1silo_1unmake)(JNIEnv* env, jclass, jstring db, jstring path, jboolean wait) {
  JavaText file(env, path);
  // With wait set, the native does not return until the wait for this kind has ended, and the lock
  // taken for the native's frame is held as long.
  return Always(env, db, [&] { return Waited(kvs_silo_unmake(file.or_null()), wait, kWaitSiloUnmake); });
}

KVADM_NATIVE(jint, jkvsadm_1silo_1modify_1size)(JNIEnv* env, jclass, jstring db, jstring path, jint size, jboolean wait) {
  JavaText file(env, path);
  return Always(env, db, [&] {
    return Waited(kvs_silo_modify_size(file.or_null(), static_cast<uint32_t>(size)), wait, kWaitSiloResize);
  });
}

KVADM_NATIVE(jobjectArray, jkvsadm_1tran_1list)(JNIEnv* env, jclass, jstring db) {
  struct Transaction {
    int32_t number;
    char host[16], user[16];
    // Holds the seven numbers in the order in which kvs_tran_info delivers them. The positions
    // matter, because the Java object is built from them by index.
    int32_t values[7];
  };
  std::vector<Transaction> transactions;
  Run<int>(env, db, 1, 0, [&] {
    int32_t number = 0;
    for (;;) {
      // Each turn moves number to the next active transaction and then fetches its details. Number
      // 0 is the end. If either call fails, the whole list is given up.
      KvStatus status = kvs_tran_enum_active(&number);
      if (!KV_STS_SUCCESS(status)) return status;
      if (number == 0) return KvStatus{1};
      // Zeroing the record makes host and user empty strings until the call fills them.
      Transaction t{};
      t.number = number;
      int32_t* v = t.values;
      status = kvs_tran_info(static_cast<uint32_t>(number), t.host, t.user, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                             &v[6]);
      if (!KV_STS_SUCCESS(status)) return status;
      transactions.push_back(t);
    }
  });
  if (env->ExceptionCheck()) return nullptr;
  return FillArray(env, kTransactionInfo, transactions.size(), [&](size_t i) {
    const Transaction& t = transactions[i];
    const int32_t* v = t.values;
    // The casts fix the Java type of each argument: v[1] and v[2] go as long, the others as int.
    // They have to match the constructor of the Java class, so change both sides together.
    return New(env, kTransactionInfo, static_cast<jint>(t.number), NewText(env, t.host), NewText(env, t.user),
               static_cast<jint>(v[0]), static_cast<jlong>(v[1]), static_cast<jlong>(v[2]), static_cast<jint>(v[3]),
               static_cast<jint>(v[4]), static_cast<jint>(v[5]), static_cast<jint>(v[6]));
  });
}

KVADM_NATIVE(jint, jkvsadm_1tran_1enable)(JNIEnv* env, jclass, jstring db) {
  return Always(env, db, [] { return kvs_tran_enable(1); });
}

KVADM_NATIVE(jint, jkvsadm_1tran_1disable)(JNIEnv* env, jclass, jstring db) {
  return Always(env, db, [] { return kvs_tran_enable(0); });
}

KVADM_NATIVE(jboolean, jkvsadm_1tran_1get_1state)(JNIEnv* env, jclass, jstring db) {
  int32_t enabled = 0;
  const bool ok = Run<bool>(env, db, true, false, [&] { return kvs_tran_enabled(&enabled); });
  // False covers both a server with transactions disabled and a failed query. The pending
  // exception is what separates them.
  return ok && enabled != 0 ? JNI_TRUE : JNI_FALSE;
}

KVADM_NATIVE(jint, jkvsadm_1tran_1abort)(JNIEnv* env, jclass, jstring db, jint number) {
  return Always(env, db, [&] { return kvs_tran_abort(static_cast<uint32_t>(number)); });
}

KVADM_NATIVE(jint, jkvsadm_1tran_1get_1current_1ltime)(JNIEnv* env, jclass, jstring db) {
  int32_t now = 0;
  // The lambda writes into now by reference, and 0 is returned if the operation failed.
  return Run<bool>(env, db, true, false, [&] { return kvs_time(&now); }) ? now : 0;
}

KVADM_NATIVE(jobjectArray, jkvsadm_1stime_1list)(JNIEnv* env, jclass, jstring db) {
  std::vector<std::pair<std::string, int32_t>> times;
  Run<int>(env, db, 1, 0, [&] {
    int32_t handle = 0;
    KvStatus status = kvs_stime_enum_start(0, &handle);
    // Returns directly because no enumeration was opened, so there is no handle to end.
    if (!KV_STS_SUCCESS(status)) return status;
    for (;;) {
      char name[32] = "";
      int32_t time = 0;
      status = kvs_stime_enum(static_cast<uint32_t>(handle), name, sizeof name, &time);
      // Leaves the loop instead of returning, so that the handle is closed below on both the
      // normal end and an error.
      if (!KV_STS_SUCCESS(status)) break;
      times.emplace_back(name, time);
    }
    kvs_stime_enum_end(static_cast<uint32_t>(handle));
    // Running out of entries is the normal end and becomes success. Any other status is passed on,
    // and the rows collected so far are then dropped by the exception test. The status of closing
    // the handle is not looked at.
    return status == STS_KVS_ENDOFSTREAM ? KvStatus{1} : status;
  });
  if (env->ExceptionCheck()) return nullptr;
  return FillArray(env, kSaveTimeInfo, times.size(), [&](size_t i) {
    return New(env, kSaveTimeInfo, NewText(env, times[i].first.c_str()), static_cast<jint>(times[i].second));
  });
}

KVADM_NATIVE(jobject, jkvsadm_1stime_1declare)(JNIEnv* env, jclass, jstring db, jstring name) {
  JavaText text(env, name);
  int32_t time = 0;
  const bool ok = Run<bool>(env, db, true, false, [&] {
    // The length is that of the text without its terminator. The cast of -1 gives an unsigned
    // value with all bits set, and the undeclare native passes the same value in this place.
    return kvs_stime_declare(text.c_str(), static_cast<uint32_t>(text.str().size()), &time, static_cast<uint32_t>(-1),
                             nullptr);
  });
  // The object reuses the Java string the caller passed in, paired with the time the server filled
  // in. On failure null is returned.
  return ok ? New(env, kSaveTimeInfo, name, static_cast<jint>(time)) : nullptr;
}

KVADM_NATIVE(jint, jkvsadm_1stime_1undeclare)(JNIEnv* env, jclass, jstring db, jstring name) {
  JavaText text(env, name);
  return Always(env, db, [&] {
    return kvs_stime_undeclare(text.c_str(), static_cast<uint32_t>(text.str().size()), static_cast<uint32_t>(-1),
                               nullptr);
  });
}

KVADM_NATIVE(void, jkvsadm_1user_1set)(JNIEnv* env, jclass, jstring user, jstring password) {
  NativeScope scope(env);
  if (!scope.ready()) return;
  JavaText name(env, user);
  JavaText secret(env, password);
  // Both texts must have been accepted before either is used, so that name and password are set
  // together or not at all. No database is involved, which is why the scope is opened here and not
  // by Run.
  if (!name.ok() || !secret.ok()) return;
  Check(env, kvsadm_set_user(name.or_none(), secret.or_none()));
}

KVADM_NATIVE(jobjectArray, jkvsadm_1user_1list)(JNIEnv* env, jclass, jstring db) {
  struct User {
    std::string name;
    int32_t privilege, flag;
  };
  std::vector<User> users;
  Run<int>(env, db, 1, 0, [&] {
    int32_t cursor = 0;
    for (;;) {
      char name[32] = "";
      int32_t privilege = 0;
      int32_t flag = 0;
      const KvStatus status = kvs_user_enum(&cursor, name, &privilege, &flag);
      // Only status 1 delivers a user. The end of the stream is turned into success, and every
      // other status ends the loop and goes to Run. There is no handle to close, since the
      // position is a plain cursor.
      if (status != 1) return status == STS_KVS_ENDOFSTREAM ? KvStatus{1} : status;
      users.push_back({name, privilege, flag});
    }
  });
  if (env->ExceptionCheck()) return nullptr;
  return FillArray(env, kUserInfo, users.size(), [&](size_t i) {
    return New(env, kUserInfo, NewText(env, users[i].name.c_str()), static_cast<jint>(users[i].privilege),
               users[i].flag != 0 ? JNI_TRUE : JNI_FALSE);
  });
}

namespace {

// A user name and a password must fit whole: a cut user name is another user's, and a
// cut password could never be typed back. A text refused already is false, its refusal
// pending.
bool UserNameFits(JNIEnv* env, const JavaText& user) {
  if (!user.ok()) return false;
  // The limit itself is allowed, unlike in Fits, as KVSADM_CREDENTIAL_MAX is compared with the
  // text length without a terminator.
  if (user.str().size() <= KVSADM_CREDENTIAL_MAX) return true;
  Throw(env, STS_KVS_INVUSERNAMELEN);
  return false;
}

bool PasswordFits(JNIEnv* env, const JavaText& password) {
  if (!password.ok()) return false;
  if (password.str().size() <= KVSADM_CREDENTIAL_MAX) return true;
  Throw(env, STS_KVS_INVPASSWDLEN);
  return false;
}

}  // namespace

KVADM_NATIVE(jint, jkvsadm_1user_1add)(JNIEnv* env, jclass, jstring db, jstring user, jint privilege, jstring password) {
  JavaText name(env, user);
  JavaText secret(env, password);
  // Both lengths are tested before the server is contacted, so a refused text changes nothing
  // there. The 1 returned is the same as on success; the pending exception marks the refusal. If
  // both are too long, the user name is the one reported.
  if (!UserNameFits(env, name) || !PasswordFits(env, secret)) return 1;
  return Always(env, db, [&] { return kvs_add_user(name.c_str(), static_cast<uint32_t>(privilege), secret.c_str()); });
}

KVADM_NATIVE(jint, jkvsadm_1user_1drop)(JNIEnv* env, jclass, jstring db, jstring user) {
  JavaText name(env, user);
  if (!UserNameFits(env, name)) return 1;
  return Always(env, db, [&] { return kvs_drop_user(name.c_str()); });
}

KVADM_NATIVE(jint, jkvsadm_1user_1setpasswd)(JNIEnv* env, jclass, jstring db, jstring user, jstring password) {
  JavaText name(env, user);
  JavaText secret(env, password);
  if (!UserNameFits(env, name) || !PasswordFits(env, secret)) return 1;
  // A new password faces the same length limit as in the native that adds a user, so an existing
  // user can't be given one that could not have been set at creation.
  return Always(env, db, [&] { return kvs_set_user_passwd(name.c_str(), secret.or_null()); });
}

KVADM_NATIVE(jint, jkvsadm_1user_1grantpriv)(JNIEnv* env, jclass, jstring db, jstring user, jint privilege) {
  JavaText name(env, user);
  if (!UserNameFits(env, name)) return 1;
  return Always(env, db, [&] { return kvs_grant_user_priv(name.c_str(), static_cast<uint32_t>(privilege)); });
}

KVADM_NATIVE(jobjectArray, jkvsadm_1conn_1list)(JNIEnv* env, jclass, jstring db) {
  std::vector<kvs_conn_info> records(kConnectionsAsked);
  int32_t count = 0;
  const bool ok = Run<bool>(env, db, true, false, [&] { return kvs_conn_enum(records.data(), kConnectionsAsked, &count); });
  if (!ok) return nullptr;
  // The server counts every connection; the records hold what fits.
  const size_t listed = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), kConnectionsAsked);
  // Only the clamped number of records is read. A count of 300 lists 256 entries and a negative
  // count lists none, so the index stays inside the vector.
  return FillArray(env, kConnectionInfo, listed, [&](size_t i) {
    const kvs_conn_info& r = records[i];
    return New(env, kConnectionInfo, NewText(env, r.node), NewText(env, r.user), static_cast<jint>(r.pid),
               static_cast<jint>(r.calls), NewText(env, r.function), static_cast<jint>(r.tran_id),
               static_cast<jint>(r.blocked_by));
  });
}

// Returns the count as the call set it, without the clamp used for the list. With 300 connections
// counted, this gives 300 while the list has 256 elements. Records are fetched only because the
// call fills them along with the count.
KVADM_NATIVE(jint, jkvsadm_1conn_1count)(JNIEnv* env, jclass, jstring db) {
  std::vector<kvs_conn_info> records(kConnectionsAsked);
  int32_t count = 0;
  return Run<bool>(env, db, true, false, [&] { return kvs_conn_enum(records.data(), kConnectionsAsked, &count); })
             ? count
             : 0;
}

KVADM_NATIVE(jint, jkvsadm_1conn_1kill)
(JNIEnv* env, jclass, jstring db, jstring node, jstring user, jint pid, jint transaction) {
  // A scope is opened here as well because texts are converted and errors thrown before Always
  // sets up its own frame.
  NativeScope scope(env);
  if (!scope.ready()) return 1;
  JavaText host(env, node);
  JavaText name(env, user);
  // Zeroing is needed, not just tidy: the copies below leave out the terminator, so the zero bytes
  // already in the fields end the strings.
  kvs_conn_info selector{};
  if (!Fits(env, host, sizeof selector.node) || !Fits(env, name, sizeof selector.user)) return 1;
  // The length is within the field because Fits has just accepted the text. Drop that test and
  // this copy could run past the end of node.
  std::memcpy(selector.node, host.c_str(), host.str().size());
  std::memcpy(selector.user, name.c_str(), name.str().size());
  selector.pid = static_cast<uint32_t>(pid);
  selector.tran_id = static_cast<uint32_t>(transaction);
  // An empty selector would match every connection.
  if (host.str().empty() && name.str().empty() && pid == 0 && transaction == 0) {
    Throw(env, STS_KVS_NULLPTR);
    return 1;
  }
  // The selector is captured by reference, which works because Always finishes the call before
  // this native returns.
  return Always(env, db, [&] { return kvs_conn_kill(&selector); });
}

KVADM_NATIVE(jboolean, jkvsadm_1backup_1check_1incremental)(JNIEnv* env, jclass, jstring db) {
  return ForDatabase<jboolean>(env, db, JNI_FALSE, [](const char* name) {
    const KvStatus status = OnServer(name, [] {
      int32_t size = 0;
      // The test is done by really starting an incremental backup, with the same 101 that the
      // start native uses, so it is not a passive query.
      const KvStatus started = kvs_backup_start(101, &size);
      // A backup that was started for the test is ended at once, and one that failed to start is
      // not. The result of ending it is ignored, as the answer depends on the start alone.
      if (KV_STS_SUCCESS(started)) kvs_backup_end(1);
      return started;
    });
    return KV_STS_SUCCESS(status) ? JNI_TRUE : JNI_FALSE;
  }, true, BadName::kQuiet);
}

KVADM_NATIVE(jint, jkvsadm_1backup_1start)(JNIEnv* env, jclass, jstring db, jboolean incremental) {
  int32_t size = 0;
  // Returns the size that the start call filled in, or 0 on failure. A size of 0 can also be
  // genuine, so the exception decides.
  return Run<bool>(env, db, true, false, [&] { return kvs_backup_start(incremental ? 101 : 100, &size); }) ? size : 0;
}

KVADM_NATIVE(jint, jkvsadm_1backup)(JNIEnv* env, jclass, jstring db, jstring target, jint number, jboolean flag) {
  JavaText where(env, target);
  int32_t left = 0;
  // The result is the number the backup call leaves in left, which starts at 0. As with the start
  // native, 0 is returned on failure too.
  return Run<bool>(env, db, true, false,
                   [&] { return kvs_backup(where.or_null(), static_cast<uint32_t>(number), &left, flag ? 1 : 0); })
             ? left
             : 0;
}

KVADM_NATIVE(jint, jkvsadm_1backup_1end)(JNIEnv* env, jclass, jstring db, jboolean flag) {
  // The flag works two ways: when set, 1 is passed and there is no wait; when clear, 0 is passed
  // and the native waits for the end of the backup. The negation is therefore intended to pair the
  // wait with a clear flag.
  return Always(env, db, [&] { return Waited(kvs_backup_end(flag ? 1 : 0), !flag, kWaitBackupEnd); });
}

KVADM_NATIVE(jobjectArray, jkvsadm_1backup_1slice_1list)(JNIEnv* env, jclass, jstring db, jint number) {
  struct Slice {
    std::string name;
    int32_t values[3];
    std::string time;
  };
  std::vector<Slice> slices;
  Run<int>(env, db, 1, 0, [&] {
    int32_t handle = 0;
    KvStatus status = kvs_backup_silo_enum_start(&handle);
    if (!KV_STS_SUCCESS(status)) return status;
    for (;;) {
      char name[256] = "";
      Slice slice{};
      uint32_t stamp[2] = {0, 0};
      // The call is told 255 bytes although the buffer has 256, so the last byte stays zero and
      // the name is terminated even when it fills the space.
      status = kvs_backup_silo_enum(static_cast<uint32_t>(handle), static_cast<uint32_t>(number), name, 255,
                                    &slice.values[0], &slice.values[1], &slice.values[2], stamp);
      // A break, not a return, so that the enumeration is closed on the line after the loop,
      // whatever ended it.
      if (!KV_STS_SUCCESS(status)) break;
      char text[32] = "";
      // The stamp is formatted as the server gave it, with no conversion to local time first.
      kvs_time_ascii(kvs_timestamp{stamp[0], stamp[1]}, "%Y-%m-%D %H:%M:%S", text, sizeof text);
      slice.name = name;
      slice.time = text;
      slices.push_back(slice);
    }
    kvs_backup_silo_enum_end(static_cast<uint32_t>(handle));
    return status == STS_KVS_ENDOFSTREAM ? KvStatus{1} : status;
  });
  if (env->ExceptionCheck()) return nullptr;
  return FillArray(env, kBackupSliceInfo, slices.size(), [&](size_t i) {
    const Slice& s = slices[i];
    return New(env, kBackupSliceInfo, NewText(env, s.name.c_str()), static_cast<jint>(s.values[0]),
               static_cast<jint>(s.values[1]), static_cast<jint>(s.values[2]), NewText(env, s.time.c_str()));
  });
}

KVADM_NATIVE(jint, jkvsadm_1restore)(JNIEnv* env, jclass, jstring db, jstring source, jboolean flag) {
  JavaText from(env, source);
  // The middle argument is fixed at 1; only the last one follows the caller's flag.
  return Always(env, db, [&] { return kvs_restore(from.or_null(), 1, flag ? 1 : 0); });
}

KVADM_NATIVE(jint, jkvsadm_1versions_1collect)(JNIEnv* env, jclass, jstring db, jint number, jboolean wait) {
  // The wait applies only if collection was started successfully. Without it, the native returns
  // after the start and later trouble is not reported.
  return Always(env, db, [&] { return Waited(kvs_collect(static_cast<uint32_t>(number)), wait, kWaitCollect); });
}

KVADM_NATIVE(jint, jkvsadm_1versions_1set_1autocollect)(JNIEnv* env, jclass, jstring db, jboolean on) {
  return Always(env, db, [&] { return kvs_set_autocollect(on ? 1 : 0); });
}

KVADM_NATIVE(jobject, jkvsadm_1replicate_1info)(JNIEnv* env, jclass, jstring db) {
  char text[273] = "";
  // One less than the buffer, so the final zero byte is kept as a terminator. The length is passed
  // by address, so the call may change it.
  int32_t length = 272;
  int32_t flags = 0;
  int32_t first = 0;
  int32_t second = 0;
  const bool ok = Run<bool>(
      env, db, true, false, [&] { return kvs_mob_replicate_info(text, &length, &flags, &first, &second); }, true);
  if (!ok) return nullptr;
  constexpr int32_t kMaster = 0x1000;
  constexpr int32_t kReplica = 0x2000;
  std::string status = "no replication";
  std::string partner_db;
  std::string partner_host;
  std::string state;
  // The two role bits decide whether there is replication at all. With neither set, partner and
  // state stay empty and both numbers are cleared, so leftover values do not reach Java.
  if ((flags & (kMaster | kReplica)) != 0) {
    // The master bit is tested first and wins should both be set.
    status = (flags & kMaster) != 0 ? "master" : "replica";
    const std::string partner = text;
    const size_t at = partner.find('@');
    // The partner text is split at its first '@'. "orders@hostb" gives database "orders" and host
    // "hostb", cut to 12 and 15 characters if longer. Without an '@' both are shown as "-".
    partner_db = at == std::string::npos ? "-" : partner.substr(0, std::min<size_t>(at, 12));
    partner_host = at == std::string::npos ? "-" : partner.substr(at + 1, 15);
    static const char* const kStates[] = {"NOT CONNECTED", "CONNECTING", "CONNECTED", "FAILED"};
    // What remains after removing the role bits is the connection state. Flags of 0x1002 leave 2,
    // which is "CONNECTED". Any further bit takes the value out of the range 0 to 3, and the state
    // is then empty instead of reading past the table.
    const int32_t connection = flags & ~(kMaster | kReplica);
    state = connection >= 0 && connection < 4 ? kStates[connection] : "";
  } else {
    first = 0;
    second = 0;
  }
  return New(env, kReplicationInfo, NewText(env, status.c_str()), NewText(env, partner_db.c_str()),
             NewText(env, partner_host.c_str()), NewText(env, state.c_str()), static_cast<jint>(first),
             second != 0 ? JNI_TRUE : JNI_FALSE);
}

KVADM_NATIVE(jint, jkvsadm_1replicate_1establish)
(JNIEnv* env, jclass, jstring db, jstring partner_host, jstring partner_db, jboolean flag) {
  JavaText host(env, partner_host);
  JavaText name(env, partner_db);
  // Joins the parts as database, '@', host, the same order in which the info native takes them
  // apart.
  const std::string partner = name.str() + "@" + host.str();
  return Always(
      env, db,
      [&] { return kvs_mob_set_replicate(partner.c_str(), static_cast<uint32_t>(partner.size() + 1), 1, flag ? 1 : 0); },
      true);
}

KVADM_NATIVE(jint, jkvsadm_1replicate_1disestablish)(JNIEnv* env, jclass, jstring db) {
  // Ending replication uses the same call as setting it up, with no partner, length 0 and both
  // switches off.
  return Always(env, db, [] { return kvs_mob_set_replicate(nullptr, 0, 0, 0); }, true);
}

KVADM_NATIVE(jint, jkvsadm_1rotate_1logfile)(JNIEnv* env, jclass, jstring db) {
  return Always(env, db, [] { return kvs_new_log_file(); });
}
