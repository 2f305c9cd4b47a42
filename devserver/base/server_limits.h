// The limits by which the development server keeps every peer within bounds: sessions,
// time, memory and identifiers. Each has a named default here; the few that an
// installation may want to change are settings (server_settings.h), read into the
// ServerLimits that the server keeps.
//
// Memory a session holds between calls (bulk reads, bulk-write sections collected so
// far, scans and enumerations, its port buffer) is charged against the session's
// budget and the server's; a call that would go beyond either answers QUOTAEXCEEDED.
#ifndef KVS_SERVER_LIMITS_H
#define KVS_SERVER_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace kvs {

// ---- Sessions ----
// Clients served at once, logging in or logged in. A connection past this takes the
// place of the one that has been logging in longest; with none logging in, it is closed.
constexpr int kMaxSessions = 256;
// Of them, clients from one peer address (setting KVS_MAX_SESSIONS_PER_PEER): as many
// logging in at once (past it the one logging in longest goes) and as many logged in
// with less than an administrator's privilege.
constexpr int kMaxSessionsPerPeer = 64;
// Places that only a completed login of an administrator takes: ordinary users log in
// to at most the server's cap less these (an eighth of the cap, at most this many).
constexpr int kAdministratorReserve = 8;
// Connections whose threads may run at once, those dropped and still ending included.
constexpr int kMaxSessionThreadsFactor = 2;
// The most clients the setting KVS_MAX_SESSIONS may allow.
constexpr unsigned long kMaxSessionsSetting = 1024;

// ---- Time ----
// The whole login (the greeting, the handshake and the surface call that checks the
// credentials, with whatever the client sends between) must be over within this time.
constexpr int kSetupTimeoutMs = 10000;
// A client that stops reading its reply is dropped after this long.
constexpr int kReplyTimeoutMs = 60000;
// Time a connected client may stay silent between calls (setting KVS_IDLE_TIMEOUT, in
// seconds); 0: no limit (a client may wait for events between calls).
constexpr uint32_t kIdleTimeoutMs = 0;
// Longest lock wait a client may ask for (setting KVS_MAX_LOCK_WAIT, in seconds); a
// longer one is cut to it.
constexpr int64_t kMaxLockWaitMs = 600000;
// Longest run of one SQL plan (setting KVS_STATEMENT_TIMEOUT, in seconds; 0: no
// limit): past it the plan stops with KVS TIMEDOUT, whatever it does.
constexpr uint32_t kStatementTimeLimitMs = 1800000;

// ---- Buffers ----
// Port size granted to a client that asks for none (fixed by the protocol's callers:
// they assume the server's default is 64 KB).
constexpr uint32_t kDefaultPortSize = 65536;
// Largest port size granted; larger requests get this much (the client library asks for
// at most 1 MB).
constexpr uint32_t kMaxGrantedPortSize = 1u << 20;
// Buffer a client has before the surface call has checked its credentials: room for
// that call only, whatever port size it was granted.
constexpr uint32_t kSetupBufferSize = 4096;

// ---- Memory budgets ----
// Bytes one session may hold between calls.
constexpr uint64_t kSessionBudgetBytes = 32ull << 20;
// Bytes all sessions together may hold, port buffers included.
constexpr uint64_t kServerBudgetBytes = 256ull << 20;
// Bytes one bulk read may gather.
constexpr uint64_t kBulkReadBudgetBytes = 16ull << 20;

// ---- Transaction data ----
// Bytes of data the write calls of one session's open transactions may carry until
// they end (setting KVS_TRANSACTION_BUDGET, in megabytes), and of all sessions
// together; past either, the call answers QUOTAEXCEEDED. Kept apart from the budgets
// above, so that a large transaction never takes the room of another client's port.
constexpr uint64_t kTransactionBudgetBytes = 256ull << 20;
constexpr uint64_t kServerTransactionBudgetBytes = 1ull << 30;
// The most megabytes the setting KVS_TRANSACTION_BUDGET may give.
constexpr unsigned long kMaxTransactionBudgetSetting = 1ul << 16;

// ---- Journal ----
// Bytes of journal segments kept past their checkpoint for the next incremental backup
// or a replica (setting KVS_JOURNAL_RETAIN_BYTES; 0: no bound). Past it the records go
// (journal_retention.h says what follows).
constexpr uint64_t kJournalRetentionLimitBytes = 1ull << 30;

// ---- Work per call ----
// Relationship operations one bulk-write section may carry, and bytes of stored
// relationship blocks its changes may make the server read (each run of entries of one
// object reads that object's block once).
constexpr uint32_t kMaxRelationshipOpsPerSection = 1u << 20;
constexpr uint64_t kMaxRelationshipBytesReadPerSection = 256ull << 20;

// ---- Identifiers ----
// New object identifiers one transaction may take, and those one user may hold without
// having used them for committed objects, over all its sessions for the server's life
// (a new connection starts from what the user's earlier ones left).
constexpr uint64_t kMaxIdsPerTransaction = 1ull << 22;
constexpr uint64_t kMaxUnusedIdsPerUser = 1ull << 24;

// ---- Credentials ----
// Failed credential checks of one user name that are answered at once; each further
// one waits kCredentialDelayMs, doubled per failure, at most kMaxCredentialDelayMs,
// until a check of that name succeeds.
constexpr uint32_t kFreeCredentialFailures = 3;
constexpr uint32_t kCredentialDelayMs = 250;
constexpr uint32_t kMaxCredentialDelayMs = 4000;

// ---- Logging ----
// Lines a peer can make the server write (malformed requests, refused connections):
// this many of one kind per period, then one summary of those left out.
constexpr uint32_t kPeerLogBurst = 20;
constexpr int64_t kPeerLogPeriodMs = 60000;

// The limits one server runs with.
struct ServerLimits {
  int max_sessions = kMaxSessions;
  int max_sessions_per_peer = kMaxSessionsPerPeer;
  uint32_t idle_timeout_ms = kIdleTimeoutMs;
  int64_t max_lock_wait_ms = kMaxLockWaitMs;
  uint32_t statement_time_limit_ms = kStatementTimeLimitMs;
  uint64_t session_budget_bytes = kSessionBudgetBytes;
  uint64_t server_budget_bytes = kServerBudgetBytes;
  uint64_t bulk_read_budget_bytes = kBulkReadBudgetBytes;
  uint64_t transaction_budget_bytes = kTransactionBudgetBytes;
  uint64_t server_transaction_budget_bytes = kServerTransactionBudgetBytes;
  uint64_t ids_per_transaction = kMaxIdsPerTransaction;
  uint64_t unused_ids_per_user = kMaxUnusedIdsPerUser;
};

}  // namespace kvs

#endif
