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
// Clients served at once; past this, new connections are closed at once.
constexpr int kMaxSessions = 256;
// Of them, clients from one peer address (setting KVS_MAX_SESSIONS_PER_PEER).
constexpr int kMaxSessionsPerPeer = 64;
// The most clients the setting KVS_MAX_SESSIONS may allow.
constexpr unsigned long kMaxSessionsSetting = 1024;

// ---- Time ----
// The greeting, the handshake and the surface call must each arrive within this time.
constexpr int kSetupTimeoutMs = 10000;
// A client that stops reading its reply is dropped after this long.
constexpr int kReplyTimeoutMs = 60000;
// Time a connected client may stay silent between calls (setting KVS_IDLE_TIMEOUT, in
// seconds); 0: no limit (a client may wait for events between calls).
constexpr uint32_t kIdleTimeoutMs = 0;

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

// ---- Work per call ----
// Relationship operations one bulk-write section may carry.
constexpr uint32_t kMaxRelationshipOpsPerSection = 1u << 20;

// ---- Identifiers ----
// New object identifiers one transaction, and one session over its life, may take.
constexpr uint64_t kMaxIdsPerTransaction = 1ull << 22;
constexpr uint64_t kMaxIdsPerSession = 1ull << 24;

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
  uint64_t session_budget_bytes = kSessionBudgetBytes;
  uint64_t server_budget_bytes = kServerBudgetBytes;
  uint64_t bulk_read_budget_bytes = kBulkReadBudgetBytes;
  uint64_t ids_per_transaction = kMaxIdsPerTransaction;
  uint64_t ids_per_session = kMaxIdsPerSession;
};

}  // namespace kvs

#endif
