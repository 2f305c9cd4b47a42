// Tests of the server-call layer against a scripted server: connecting, the translation
// tables and the calls with special answers.
#include "kvobjects/serversession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvobjects/buffersizes.h"
#include "scripted_peer.h"

namespace serversession_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kDatabase = "DB";

// A server whose users have `privileges`, or that answers `user_info` to the check.
void ServeUsers(ScriptedPeer* peer, int32_t privileges, KvStatus user_info = 1) {
  // The lambda copies both values because it runs later, when the session connects and this
  // function has long returned. Word 2 of the call carries the privileges and the return value is
  // the status of the check. Registering again under the same call name replaces the earlier
  // answer, which lets a test change the user between two connects.
  peer->Handle("kvs_rpc_get_user_info", [privileges, user_info](PeerCall& call) {
    call.SetWord(2, privileges);
    return user_info;
  });
}

// Gives each test a scripted server and an unconnected session. A test that needs the channel
// calls Open() itself, so tests can also script answers or change session settings before
// connecting.
class SessionTest : public ::testing::Test {
 protected:
  // The settings object is built from peer_, so peer_ must be declared before it. The default user
  // has privileges 1, which is enough to connect in mode 0; a test that needs a restricted user
  // replaces the answer before it opens.
  SessionTest() : settings_(peer_) {
    ServeUsers(&peer_, 1);
    session_.SetBufferSize(kvbuf::kDefaultTransferSize);
  }
  // Close() without a channel returns STS_KORVANE_NULLPOINTER, hence the check. The body runs
  // before the members are destroyed, so the scripted server is still there to answer the
  // disconnect.
  ~SessionTest() override {
    if (session_.Connected()) session_.Close();
  }

  KvStatus Open(int mode = 0) { return session_.Open(kHost, kDatabase, "user", "secret", mode, nullptr); }

  // The order of these three members matters: they are built from top to bottom and destroyed in
  // reverse, so the session goes first and the server last.
  ScriptedPeer peer_;
  PeerSettings settings_;
  KvServerSession session_;
};

TEST_F(SessionTest, OpenSetsTheBufferChoiceAndRefusesASecondOpen) {
  // Starts at 7 so that the 0 expected below can only come from Open() writing to it.
  int32_t choice = 7;
  ASSERT_EQ(session_.Open(kHost, kDatabase, "user", "secret", 0, &choice), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(choice, 0);
  kvs_rpc_connection* channel = session_.Channel();
  // The port must hold a full transfer buffer plus the reserve, so its size is the sum of the two
  // and not the transfer size alone.
  EXPECT_EQ(kvs_rpc_port_size(channel),
            static_cast<int32_t>(kvbuf::kDefaultTransferSize + kvbuf::kPortReserve));

  // A second open is refused before it touches the live connection: the channel pointer taken
  // above must still be the same afterwards.
  EXPECT_EQ(Open(), STS_KORVANE_NOTDISCONN);
  EXPECT_STREQ(KvError(), "KORVANE-E-NOTDISCONN, Attempted to connect while connection still active");
  EXPECT_EQ(session_.Channel(), channel);
}

TEST_F(SessionTest, UserWithoutPrivilegesIsReadOnly) {
  // With a check status of 1, privileges 0 connect in mode 1 only, while privileges 1 connect in
  // mode 0. With STS_KVS_NOSECURITY the privileges no longer count, so the same 0 connects in all
  // three modes.
  struct Case {
    int32_t privileges;
    KvStatus user_info;
    int mode;
    bool connects;
  } cases[] = {
      {0, 1, 0, false},
      {0, 1, 1, true},
      {0, 1, 2, false},
      {0, STS_KVS_NOSECURITY, 0, true},
      {0, STS_KVS_NOSECURITY, 1, true},
      {0, STS_KVS_NOSECURITY, 2, true},
      {1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "privileges " << c.privileges << " mode " << c.mode);
    // Has to come before Open(), which asks for the privileges while it connects.
    ServeUsers(&peer_, c.privileges, c.user_info);
    const KvStatus status = Open(c.mode);
    if (c.connects) {
      EXPECT_EQ(status, STS_KORVANE_SUCCESS);
      EXPECT_TRUE(session_.Connected());
      // Without this close the next case would get STS_KORVANE_NOTDISCONN instead of its own
      // result.
      EXPECT_EQ(session_.Close(), STS_KORVANE_SUCCESS);
    } else {
      EXPECT_EQ(status, STS_KORVANE_OPDENIED);
      // The password was right: the text names the access mode as the cause.
      EXPECT_EQ(std::string(KvError()),
                std::string("KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password (user "
                            "user may only read") +
                    (c.mode == 2 ? ", and data access mode 2 (schema changes) needs a user who may write)"
                                 : ": connect in data access mode 1, read-only data (connection option 2 set to 1))"));
      // A refused user leaves no connection behind, so the next case can open at once without a
      // close in between.
      EXPECT_FALSE(session_.Connected());
    }
  }
}

TEST_F(SessionTest, ConnectFailureIsTranslated) {
  // A port monitor that nobody answers on: the lookup fails before any handshake.
  setenv("KORVANE_PORTMON_ADDR", "tcp-1", 1);
  // The failed lookup comes back as the client's own status and leaves the session unconnected, so
  // the destructor has nothing to close.
  EXPECT_EQ(Open(), STS_KORVANE_PMCONFAILED);
  EXPECT_STREQ(KvError(), "KORVANE-F-PMCONFAILED, Unable to connect to Port Monitor");
  EXPECT_FALSE(session_.Connected());
}

TEST_F(SessionTest, MethodsRefuseToRunWithoutChannel) {
  // Open() is deliberately not called here. Each method has to notice the absent channel and
  // return the null pointer status instead of making a server call.
  int32_t time = 0;
  EXPECT_EQ(session_.GetServerTime(&time), STS_KORVANE_NULLPOINTER);
  EXPECT_STREQ(KvError(), "KORVANE-E-NULLPOINTER, Null pointer");
  EXPECT_EQ(session_.Close(), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(session_.TranAbort(1), STS_KORVANE_NULLPOINTER);
}

// Every row of the three translation tables: server code in, client code and text out.
TEST_F(SessionTest, TranslationTables) {
  // The STS_KVS_INVPRIORITY row expects "2 should be between 0 and 3": the number in that text is
  // the session's current priority, whatever it is, and not something the status carries. It is
  // set before the connect.
  ASSERT_EQ(session_.SetPriority(2), STS_KORVANE_SUCCESS);
  // Besides connecting, this gives the session the host and database names that several of the
  // texts below quote.
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // Chooses which of the three Map methods a row is run through. One server code may stand in more
  // than one table with different results: STS_KVS_OBJNOTFOUND names 0x2a through the object table
  // and 0x0 through the server table.
  enum Table { kConnect, kObject, kServer };
  // The text is compared in full, so a new or changed message needs its row changed to the letter.
  // The rows about lock waits also depend on no lock wait and no transaction handle having been
  // set on this session.
  struct Row {
    Table table;
    KvStatus from;
    KvStatus to;
    const char* text;
  } rows[] = {
      {kConnect, STS_KVS_CONNECTREJECT, STS_KORVANE_CONNECTREJECT,
       "KORVANE-E-CONNECTREJECT, Connection rejected by database \"DB\" on host \"127.0.0.1\""},
      {kConnect, STS_KVS_INVPASSWD, STS_KORVANE_INVALPASSWD, "KORVANE-E-INVALPASSWD, Invalid user password"},
      {kConnect, STS_KVS_INVPASSWDLEN, STS_KORVANE_INVALPASSWDLEN,
       "KORVANE-E-INVALPASSWDLEN, Invalid password length"},
      {kConnect, STS_KVS_INVPRIORITY, STS_KORVANE_INVALPRIO,
       "KORVANE-E-INVALPRIO, 2 should be between 0 and 3"},
      {kConnect, STS_KVS_INVUSERNAMELEN, STS_KORVANE_INVALUSERNAMELEN,
       "KORVANE-E-INVALUSERNAMELEN, Invalid user name length"},
      {kConnect, STS_KVS_NOSECURITY, STS_KORVANE_NOSECURITY,
       "KORVANE-E-NOSECURITY, Invalid operation: Access control not used for this database"},
      {kConnect, STS_KVS_NOSUCHNODE, STS_KORVANE_NOSUCHHOST,
       "KORVANE-E-NOSUCHHOST, Host \"127.0.0.1\" not found"},
      {kConnect, STS_KVS_NOSUCHSERVER, STS_KORVANE_NOSUCHDB,
       "KORVANE-E-NOSUCHDB, Database \"DB\" not found on host \"127.0.0.1\""},
      {kConnect, STS_KVS_NOSUCHSURFACE, STS_KORVANE_INCOMPVERSION,
       "KORVANE-E-INCOMPVERSION, Version is incompatible"},
      {kConnect, STS_KVS_INCOMPVERSION, STS_KORVANE_INCOMPVERSION,
       "KORVANE-E-INCOMPVERSION, Version is incompatible"},
      {kConnect, STS_KVS_OPDENIED, STS_KORVANE_OPDENIED,
       "KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password"},
      {kConnect, STS_KVS_DBNAMETOOLONG, STS_KORVANE_DBNAMETOOLONG,
       "KORVANE-E-DBNAMETOOLONG, Database name should not exceed 12 characters"},
      {kConnect, STS_KVS_NOPMADDR, STS_KORVANE_NOPMADDR,
       "KORVANE-F-NOPMADDR, Unable to get Port Monitor address"},
      {kConnect, STS_KVS_PMCONFAILED, STS_KORVANE_PMCONFAILED,
       "KORVANE-F-PMCONFAILED, Unable to connect to Port Monitor"},
      {kConnect, STS_KVS_SERVERPREINITED, STS_KORVANE_SERVERPREINITED,
       "KORVANE-E-SERVERPREINITED, Invalid operation when server is in pre-initialized state"},
      {kConnect, STS_KVS_DEADLOCKABORT, STS_KORVANE_DEADLOCKABORT,
       "KORVANE-E-DEADLOCKABORT, Transaction aborted due to deadlock"},
      {kObject, STS_KVS_INVMOB, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x2a not found"},
      {kObject, STS_KVS_NULLOBJID, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x2a not found"},
      {kObject, STS_KVS_OBJNOTFOUND, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x2a not found"},
      {kObject, STS_KVS_INVOBJREAD, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x2a not found"},
      {kObject, STS_KVS_LOCKTIMEOUT, STS_KORVANE_WAITTIME,
       "KORVANE-E-WAITTIME, Lock not obtained due to short wait time (no lock wait was set: the server's default "
       "wait ran out)"},
      {kServer, STS_RPC_CONNTIMEOUT, STS_KORVANE_CONNTIMEOUT,
       "KORVANE-F-CONNTIMEOUT, Database \"DB\" on host \"127.0.0.1\" is not responding"},
      {kServer, STS_KVS_DEADLOCKABORT, STS_KORVANE_DEADLOCKABORT,
       "KORVANE-E-DEADLOCKABORT, Transaction aborted due to deadlock"},
      {kServer, STS_KVS_DISCONNECT, STS_KORVANE_CONNLOST,
       "KORVANE-E-CONNLOST, Connection with database \"DB\" on host \"127.0.0.1\" has been lost"},
      {kServer, STS_KVS_INVKEYLEN, STS_KORVANE_INVALKEYLEN, "KORVANE-E-INVALKEYLEN, Invalid key length"},
      {kServer, STS_KVS_INVPASSWD, STS_KORVANE_INVALPASSWD, "KORVANE-E-INVALPASSWD, Invalid user password"},
      {kServer, STS_KVS_INVPASSWDLEN, STS_KORVANE_INVALPASSWDLEN,
       "KORVANE-E-INVALPASSWDLEN, Invalid password length"},
      {kServer, STS_KVS_INVSTREAM, STS_KORVANE_STREAMCLOSED,
       "KORVANE-E-STREAMCLOSED, Stream closed by administrator"},
      {kServer, STS_KVS_INVTRANID, STS_KORVANE_TRANABORTED,
       "KORVANE-E-TRANABORTED, Transaction aborted by administrator"},
      {kServer, STS_KVS_TRANABORTED, STS_KORVANE_TRANABORTED,
       "KORVANE-E-TRANABORTED, Transaction aborted by administrator"},
      {kServer, STS_KVS_LOCKTIMEOUT, STS_KORVANE_WAITTIME,
       "KORVANE-E-WAITTIME, Lock not obtained due to short wait time (no lock wait was set: the server's default "
       "wait ran out)"},
      {kServer, STS_KVS_NOSECURITY, STS_KORVANE_NOSECURITY,
       "KORVANE-E-NOSECURITY, Invalid operation: Access control not used for this database"},
      {kServer, STS_KVS_NOSUCHSTIME, STS_KORVANE_NOSUCHVERSION,
       "KORVANE-E-NOSUCHVERSION, Version \"\" is undefined"},
      {kServer, STS_KVS_NOTCOMPILED, STS_KORVANE_INVALIDATED_METHOD,
       "KORVANE-E-INVALIDATED_METHOD, KORVANE SQL method is invalidated because of updates in depending "
       "schema, or "
       "not compiled. Run COMPILE ALL"},
      {kServer, STS_KVS_OBJNOTFOUND, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x0 not found"},
      {kServer, STS_KVS_INVOBJREAD, STS_KORVANE_OBJECTNOTFOUND, "KORVANE-E-OBJECTNOTFOUND, 0x0 not found"},
      {kServer, STS_KVS_OPDENIED, STS_KORVANE_OPDENIED,
       "KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password"},
      {kServer, STS_KVS_QUOTAEXCEEDED, STS_KORVANE_QUOTAEXCEEDED,
       "KORVANE-E-QUOTAEXCEEDED, KORVANE SQL memory usage exceeded the quota"},
      {kServer, STS_KVS_SQLRUNTIMEERR, STS_KORVANE_SQLRUNTIMEERR,
       "KORVANE-E-SQLRUNTIMEERR, KORVANE SQL a run time error happened"},
      {kServer, STS_KVS_SQLSTACKOVF, STS_KORVANE_SQLSTACKOVF,
       "KORVANE-E-SQLSTACKOVF, KORVANE SQL stack over flow"},
      {kServer, STS_KVS_INVREPLSTATE, STS_KORVANE_INVREPLSTATE,
       "KORVANE-E-INVREPLSTATE, Invalid replication state for operation"},
      {kServer, STS_KVS_INCOMPVERSION, STS_KORVANE_INCOMPVERSION,
       "KORVANE-E-INCOMPVERSION, Version is incompatible"},
      {kServer, STS_KVS_INVTRANSPORT, STS_KORVANE_INVTRANSPORT,
       "KORVANE-F-INVTRANSPORT, Attempted to connect with an invalid transport"},
      {kServer, STS_KVS_NOEVTACTIVE, STS_KORVANE_NOEVENTACTIVE,
       "KORVANE-E-NOEVENTACTIVE, No events has been subscribed to"},
      {kServer, STS_KVS_REGISTEREVTFAIL, STS_KORVANE_EVENTSUBSCRIBEFAIL,
       "KORVANE-E-EVENTSUBSCRIBEFAIL, Failed to subscribe to events"},
      {kServer, STS_KVS_EVTTIMEOUT, STS_KORVANE_TIMEOUT,
       "KORVANE-E-TIMEOUT, No resources obtained due to short wait time"},
      {kServer, STS_KVS_SQLUSREXCEPTION, STS_KORVANE_USER_EXCEPTION,
       "KORVANE-E-USER_EXCEPTION, KORVANE SQL user exception : "},
      {kServer, STS_KVS_SQLNULLOBJECT, STS_KORVANE_NULL_OBJECT,
       "KORVANE-E-NULL_OBJECT, KORVANE SQL attempted to use NULL where an object is required"},
      {kServer, STS_KVS_SQLDIVBYZERO, STS_KORVANE_DIVISION_BY_ZERO,
       "KORVANE-E-DIVISION_BY_ZERO, KORVANE SQL division by zero"},
      {kServer, STS_KVS_SQLNUMOVERFLOW, STS_KORVANE_NUMERICOVERFLOW,
       "KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision"},
      {kServer, STS_KVS_SQLOUTOFBOUNDS, STS_KORVANE_ARG_OUTOFBOUND,
       "KORVANE-E-ARG_OUTOFBOUND, KORVANE SQL argument for function or subscript is out of bounds"},
      {kServer, STS_KVS_NOTRAN, STS_KORVANE_NOTRANS, "KORVANE-E-NOTRANS, No transaction opened"},
      {kServer, STS_KVS_SQLINVALCASTNUM, STS_KORVANE_INVALID_CAST,
       "KORVANE-E-INVALID_CAST, KORVANE SQL invalid casting:  cannot be converted into number"},
      {kServer, STS_KVS_SQLINVALCASTBOOL, STS_KORVANE_INVALID_CAST,
       "KORVANE-E-INVALID_CAST, KORVANE SQL invalid casting:  cannot be converted into boolean"},
      {kServer, STS_KVS_NOOBJSELECTED, STS_KORVANE_NO_OBJ_SELECTED,
       "KORVANE-E-NO_OBJ_SELECTED, KORVANE SQL SELECT statement selected no object"},
      {kServer, STS_KVS_TOOMANYOBJS, STS_KORVANE_TOO_MANY_OBJS,
       "KORVANE-E-TOO_MANY_OBJS, KORVANE SQL SELECT statement selected more than one object"},
      {kServer, STS_KVS_SQLINVALCLASS, STS_KORVANE_INVALID_CLASS,
       "KORVANE-E-INVALID_CLASS, KORVANE SQL invalid class"},
      {kServer, STS_KVS_SCHEMATRANABORTED, STS_KORVANE_SCHEMATRANABORTED,
       "KORVANE-F-SCHEMATRANABORTED, Transaction aborted due to schema update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Drops the message of the row before. Neighbouring rows can expect the same text, as the
    // first four object rows do, and a mapping that set no message would otherwise pass on the old
    // one.
    KvSetError(STS_KORVANE_SUCCESS);
    KvStatus got = 0;
    switch (row.table) {
      case kConnect:
        got = session_.MapConnectStatus(row.from);
        break;
      case kObject:
        // The object table takes the identifier as an argument, and 0x2a is what its rows find in
        // the text.
        got = session_.MapObjectStatus(row.from, 0x2a);
        break;
      case kServer:
        // This method gets nothing but the code, so texts with room for a name or an identifier
        // show it empty: Version "" and 0x0.
        got = session_.MapServerStatus(row.from);
        break;
    }
    EXPECT_EQ(got, row.to);
    EXPECT_STREQ(KvError(), row.text);
  }
}

// A lock wait that ran out in a transaction says which object kept it out and who holds
// that, as the server tells (the holder's user, host and process when the server shows
// them, else its transaction), and which wait ran out.
TEST_F(SessionTest, ALockWaitThatRanOutNamesTheObjectAndItsHolder) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // The session has to know its transaction to ask about the lock. The handler below answers only
  // for handle 5, so a detail that names an object proves that this handle was sent.
  session_.SetTransactionHandle(5);
  struct Case {
    const char* what;
    // Zero means unknown for both. Object 0x2b with holder 0 gives "held by another transaction",
    // and object 0 with holder 0 leaves only the part about the wait.
    int32_t object, holder;
    KvStatus info;  // the answer to the holder's description
    // In seconds. -1 means that no wait was set and gives the text about the server's default,
    // while 0 is a real setting and is reported as "0 s".
    int32_t lock_wait;
    const char* detail;
  } cases[] = {
      {"described", 0x2a, 17, 1, -1,
       "object 0x2a is held by transaction 17 of user bob on h1, process 4242; no lock wait was set: the server's "
       "default wait ran out"},
      {"not shown to this user", 0x2a, 17, STS_KVS_OPDENIED, 3,
       "object 0x2a is held by transaction 17; the lock wait of 3 s ran out"},
      {"holder unknown", 0x2b, 0, 1, 0, "object 0x2b is held by another transaction; the lock wait of 0 s ran out"},
      {"nothing known", 0, 0, 1, 3, "the lock wait of 3 s ran out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handlers refer to the current element of cases, so they are good only while that array
    // lives. They are registered anew on each pass.
    peer_.Handle("kvs_obj_lock_info", [&c](PeerCall& call) {
      // The returns are spelled as KvStatus because a lambda without a declared return type needs
      // the same type in all of them.
      if (call.Value(0) != 5) return KvStatus{STS_KVS_INVTRANID};
      call.SetWord(1, c.object);
      call.SetWord(2, c.holder);
      return KvStatus{1};
    });
    peer_.Handle("kvs_tran_info", [&c](PeerCall& call) {
      // 17 is the holder that the lock information gave, so this shows the first answer being
      // carried into the second call.
      if (call.Value(0) != 17) return KvStatus{STS_KVS_INVTRANID};
      // The counts include the terminating zero: 3 bytes for "h1" and 4 for "bob".
      std::memcpy(call.Bytes(1), "h1", 3);
      std::memcpy(call.Bytes(2), "bob", 4);
      call.SetWord(3, 4242);
      // Host, user and process are filled in even when this is STS_KVS_OPDENIED. The second case
      // therefore shows that a refused answer is not used: its text stops at "transaction 17".
      return c.info;
    });
    session_.SetLockWaitTime(c.lock_wait);
    EXPECT_EQ(session_.MapServerStatus(STS_KVS_LOCKTIMEOUT), STS_KORVANE_WAITTIME);
    EXPECT_EQ(std::string(KvError()),
              std::string("KORVANE-E-WAITTIME, Lock not obtained due to short wait time (") + c.detail + ")");
    // The same detail can be had on its own, without the message around it and its parentheses.
    EXPECT_EQ(session_.LockWaitDetail(), c.detail);
  }
}

TEST_F(SessionTest, UnlistedCodesPassUnchangedAndServerSeverityIsIgnored) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // Puts a known message in place first. A code without a row must come back as it went in and
  // also leave this message alone, which the comparison after the loop checks.
  KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, 7u);
  const std::string before = KvError();
  for (KvStatus code : {KvStatus{STS_KVS_KEYEXISTS}, KvStatus{STS_KVS_IDXKEYEXISTS}, KvStatus{0x12345678}}) {
    EXPECT_EQ(session_.MapServerStatus(code), code);
    EXPECT_EQ(session_.MapConnectStatus(code), code);
    EXPECT_EQ(session_.MapObjectStatus(code, 9), code);
  }
  EXPECT_EQ(KvError(), before);
  // A code the server raised with a severity of its own still matches its row.
  EXPECT_EQ(session_.MapServerStatus(KV_STS_WITH_SEV(STS_KVS_LOCKTIMEOUT, KV_SEV_FATAL)),
            STS_KORVANE_WAITTIME);
}

TEST_F(SessionTest, ReplicatedDatabaseCapsTheBuffer) {
  // The answer is not the plain success status, yet it carries a valid transaction in word 1.
  // TranStart() has to report success and still hand out the 77.
  peer_.Handle("kvs_tran_start", [](PeerCall& call) {
    call.SetWord(1, 77);
    return STS_KVS_REPLICATED;
  });
  for (uint32_t size : {131072u, 32768u}) {
    // Set again on each pass, since the first one leaves the session with a lowered size. 131072
    // is above the cap and becomes 65064; 32768 is below it and stays as it is.
    session_.SetBufferSize(size);
    ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
    int32_t transaction = 0;
    EXPECT_EQ(session_.TranStart(&transaction, 0), STS_KORVANE_SUCCESS);
    EXPECT_EQ(transaction, 77);
    EXPECT_EQ(session_.BufferSize(), size > 65064 ? 65064u : size);
    // The next pass asserts that Open() succeeds, which it would not on a session still connected.
    session_.Close();
  }
}

TEST_F(SessionTest, VersionNamesAndObjectsAreNamedInFailures) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // The version name in the text comes from the argument of RemoveVersion(), whereas the bare
  // status mapping can only print an empty name.
  peer_.Handle("kvs_stime_undeclare", [](PeerCall&) { return STS_KVS_NOSUCHSTIME; });
  EXPECT_EQ(session_.RemoveVersion("nightly", 0, nullptr), STS_KORVANE_NOSUCHVERSION);
  EXPECT_STREQ(KvError(), "KORVANE-E-NOSUCHVERSION, Version \"nightly\" is undefined");

  peer_.Handle("kvs_mob_get_objs_classes", [](PeerCall&) { return STS_KVS_OBJNOTFOUND; });
  // With a single object in the request the failure can only concern that one, so the text names
  // 0x51.
  uint32_t one[] = {0x51};
  EXPECT_EQ(session_.GetObjectsClasses(one, 1, 0), STS_KORVANE_OBJECTNOTFOUND);
  EXPECT_STREQ(KvError(), "KORVANE-E-OBJECTNOTFOUND, 0x51 not found");
  // With two objects the status does not tell which one was missing, so the text falls back to 0x0
  // rather than naming either.
  uint32_t two[] = {0x51, 0x52};
  EXPECT_EQ(session_.GetObjectsClasses(two, 2, 0), STS_KORVANE_OBJECTNOTFOUND);
  EXPECT_STREQ(KvError(), "KORVANE-E-OBJECTNOTFOUND, 0x0 not found");

  peer_.Handle("kvs_mob_get_schema_obj", [](PeerCall&) { return STS_KVS_MULTDEFINEDPROP; });
  int32_t found = 0;
  EXPECT_EQ(session_.GetSchemaObject(1, 2, 0, nullptr, 0, "Name", &found, 0),
            STS_KORVANE_MULTIPLYDEFINEDPROP);
  EXPECT_STREQ(KvError(), "KORVANE-E-MULTIPLYDEFINEDPROP, Multiple definitions exist for property Name");
}

TEST_F(SessionTest, EndOfDataAndEmptyEnumerationsSetNoMessage) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // A marker message: the calls below end normally or return a bare status, and none of them may
  // overwrite it.
  KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, 1u);
  const std::string before = KvError();
  int32_t count = 0;
  // Handle -1 stands for an enumeration with nothing in it. Reading it gives the end of the stream
  // and ending it succeeds, both without a server call, as the call counts below confirm.
  EXPECT_EQ(session_.EntryPointEnumMany(-1, nullptr, nullptr, nullptr, &count), STS_KORVANE_ENDOFSTREAM);
  EXPECT_EQ(session_.EntryPointEnumEnd(-1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(peer_.Calls("kvs_mob_ep_enum_many_sl") + peer_.Calls("kvs_mob_ep_enum_end"), 0);

  peer_.Handle("kvs_mob_ep_enum_many_sl", [](PeerCall&) { return STS_KVS_ENDOFSTREAM; });
  // Handle 5 does go to the server, and the server's own end of stream gives the caller the same
  // status as the empty handle does.
  EXPECT_EQ(session_.EntryPointEnumMany(5, nullptr, nullptr, nullptr, &count), STS_KORVANE_ENDOFSTREAM);

  // No matching key at the start is an empty enumeration and not an error: the start succeeds and
  // turns the 3 in handle into -1, the value that the read and end calls above accept.
  peer_.Handle("kvs_ep_enum_start", [](PeerCall&) { return STS_KVS_KEYNOTFOUND; });
  int32_t handle = 3;
  EXPECT_EQ(session_.EntryPointEnumStart(0, 0, &handle, 0, "k", 1, 0, "k", 1, 0, 0, 0, nullptr, 0, 0, 0, 0, 0,
                                         0, 0),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(KvError(), before);

  // This status is translated but leaves the message alone, so the caller has to go by the return
  // value.
  peer_.Handle("kvs_mob_build_rels", [](PeerCall&) { return STS_KVS_IDXKEYNOTFOUND; });
  EXPECT_EQ(session_.BuildRelationships(nullptr, 0, nullptr, 0, 0, 0, nullptr, 0, 0),
            STS_KORVANE_UNMATCHEDFKEY);
  EXPECT_EQ(KvError(), before);
}

TEST_F(SessionTest, PriorityAndLockModes) {
  EXPECT_EQ(session_.SetPriority(4), STS_KORVANE_INVALPRIO);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALPRIO, 4 should be between 0 and 3");
  EXPECT_EQ(session_.SetPriority(-1), STS_KORVANE_INVALPRIO);
  // Both refused values, just above and just below the range 0 to 3, leave the priority where it
  // was.
  EXPECT_EQ(session_.Priority(), 0);
  EXPECT_EQ(session_.SetPriority(3), STS_KORVANE_SUCCESS);
  EXPECT_EQ(session_.Priority(), 3);
  // Only mode 1 maps to 1; the other modes tried here map to 2. The first element names its type
  // so that the rest can be written as plain braces. The method is static and needs no connection.
  for (auto [mode, server] : {std::pair{0, 2u}, {1, 1u}, {2, 2u}, {3, 2u}}) {
    EXPECT_EQ(KvServerSession::LockModeToServer(mode), server) << mode;
  }
}

TEST_F(SessionTest, KeyDescriptorFromValueTypesCriteriaAndDirections) {
  // An integer ordered by criterion 9 descending, then a 20-byte string ascending.
  const int types[] = {46, 14};
  // Each criterion ends up as the ordering of its segment: 9 becomes 1 and 3 becomes 2, as checked
  // below.
  const int criteria[] = {9, 3};
  const int sizes[] = {4, 20};
  // -1 is stored as ascending 0 and 1 as ascending 1.
  const int directions[] = {-1, 1};
  kvs_key_dsc dsc{};
  // The four arrays run in parallel, one entry for each of the 2 segments. The key length is the
  // sum of the segment sizes, 4 + 20 = 24. No connection is open, so the descriptor is built on
  // the client side.
  ASSERT_TRUE(KV_STS_SUCCESS(session_.IndexKeyDscInit(&dsc, 2, types, criteria, sizes, directions)));
  EXPECT_EQ(dsc.count, 2);
  EXPECT_EQ(dsc.key_length, 24);
  EXPECT_EQ(dsc.seg[0].type, KVS_KEY_INT32);
  EXPECT_EQ(dsc.seg[0].ordering, 1);
  EXPECT_EQ(dsc.seg[0].ascending, 0);
  EXPECT_EQ(dsc.seg[1].type, KVS_KEY_STRING);
  EXPECT_EQ(dsc.seg[1].ordering, 2);
  EXPECT_EQ(dsc.seg[1].ascending, 1);
  EXPECT_EQ(dsc.seg[1].size, 20);
  // A value type without a key is refused by the descriptor check.
  const int no_key[] = {4};
  EXPECT_FALSE(KV_STS_SUCCESS(session_.IndexKeyDscInit(&dsc, 1, no_key, criteria, sizes, directions)));
}

TEST_F(SessionTest, PartialObjectReadIsASuccess) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // The object has 40 bytes and the caller's buffer 16, so the server fills the buffer and reports
  // STS_KVS_OBJTOOBIG. The session turns that into success, and a caller sees that the read was
  // partial only by comparing length with size.
  peer_.Handle("kvs_mob_read", [](PeerCall& call) {
    call.SetWord(3, 0x99);  // class
    call.SetWord(5, 16);    // bytes returned
    call.SetWord(6, 40);    // object size
    std::memset(call.Bytes(4), 0xAB, 16);
    return STS_KVS_OBJTOOBIG;
  });
  uint8_t buffer[16] = {};
  int32_t class_oid = 0;
  int32_t size = 0;
  int32_t length = 0;
  EXPECT_EQ(session_.MobRead(1, 0x10, 0, &class_oid, buffer, sizeof(buffer), &size, 0, &length, 0, -1),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(class_oid, 0x99);
  EXPECT_EQ(buffer[15], 0xAB);
  // Counts the bytes that were delivered, 16, and not the object's full 40.
  EXPECT_EQ(session_.BytesRead(), 16u);

  peer_.Handle("kvs_mob_read", [](PeerCall&) { return STS_KVS_INVMOB; });
  EXPECT_EQ(session_.MobRead(1, 0x10, 0, &class_oid, buffer, sizeof(buffer), &size, 0, &length, 0, -1),
            STS_KORVANE_OBJECTNOTFOUND);
  EXPECT_STREQ(KvError(), "KORVANE-E-OBJECTNOTFOUND, 0x10 not found");
}

TEST_F(SessionTest, FailedBulkWriteKeepsTheServersReport) {
  ASSERT_EQ(Open(), STS_KORVANE_SUCCESS);
  // Hands out handle 12 for the bulk write. The test starts with handle -1, so the session has to
  // make this call itself when the first part is sent.
  peer_.Handle("kvs_mob_write_many_start", [](PeerCall& call) {
    call.SetWord(1, 12);
    return KvStatus{1};
  });
  peer_.Handle("kvs_mob_create_many", [](PeerCall&) { return STS_KVS_LOCKTIMEOUT; });
  // Must be at least as long as the message buffer the session passes, because the handler below
  // copies exactly that buffer's size out of it.
  const std::string text(300, 'm');
  peer_.Handle("kvs_mob_write_many_end", [&text](PeerCall& call) {
    // Word 1 is the failing object, and words 2 and 5 come back as the two end results, 5 and 6.
    // The end call succeeds here although the part before it failed, so the report and the status
    // returned to the caller come from different calls.
    call.SetWord(1, 0x777);
    call.SetWord(2, 5);
    std::memcpy(call.Bytes(3), text.data(), call.args[3].size);
    call.SetWord(4, static_cast<int32_t>(call.args[3].size));  // no room left for a terminator
    call.SetWord(5, 6);
    return KvStatus{1};
  });
  // The refused last part, answered at once or taken later, is reported alike.
  for (const bool answered_later : {false, true}) {
    SCOPED_TRACE(answered_later);
    // Clears the identifier kept outside the session, so that the second pass cannot succeed on
    // the 0x777 left by the first.
    KvSetInvalidObject(0);
    // Directs the parts that follow to kvs_mob_create_many, the call scripted to fail above.
    session_.SelectCreateMany();
    int32_t handle = -1;
    const uint8_t data[8] = {};
    if (answered_later) {
      // Sending succeeds even though the server refuses the part. The part stays pending, and its
      // status arrives only with CollectBulkPart(), which must therefore be called before the
      // write counts as done.
      ASSERT_TRUE(KV_STS_SUCCESS(session_.SendLastPart(3, &handle, data, sizeof(data), -1)));
      EXPECT_TRUE(session_.BulkPartPending());
      EXPECT_EQ(session_.CollectBulkPart(&handle), STS_KORVANE_WAITTIME);
    } else {
      EXPECT_EQ(session_.WriteMany(3, &handle, data, sizeof(data), -1, 1), STS_KORVANE_WAITTIME);
    }
    EXPECT_FALSE(session_.BulkPartPending());
    // After the failure the handle is back at -1 in both variants: the bulk write has been ended
    // and takes no more parts.
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(session_.FailedBulkPart(), 1u);
    EXPECT_EQ(session_.FailingObject(), 0x777u);
    // The identifier is available both from the session and through the separate
    // KvGetInvalidObject().
    EXPECT_EQ(KvGetInvalidObject(), 0x777u);
    EXPECT_EQ(session_.BulkWriteEndResults()[0], 5u);
    EXPECT_EQ(session_.BulkWriteEndResults()[1], 6u);
    EXPECT_EQ(session_.ServerMessageLength(), 267u);
    // The server filled the whole buffer, so the session has to put the terminator in place
    // itself. Equal lengths show that it is there and that the reported length leaves it out.
    EXPECT_EQ(std::strlen(session_.ServerMessage()), session_.ServerMessageLength());
  }
  // Two passes of 8 bytes each make 16: parts that the server refused are counted as well, and the
  // counter runs on from one bulk write to the next.
  EXPECT_EQ(session_.BytesWritten(), 16u);
  EXPECT_EQ(peer_.Calls("kvs_mob_create_many"), 2);
}

}  // namespace serversession_test
