// The call engine: one remote operation from its table row and the caller's
// parameters.
#include "opcall.h"

#include <atomic>
#include <cstring>

#include "keydsc_internal.h"
#include "kvrpc/bulkparts.h"
#include "kvrpc/rpc.h"

namespace kvrpc {
namespace {

std::atomic<ExecCallFn> g_exec_call{&kvs_rpc_exec_call};

constexpr int kMaxCopies = 2;  // no operation carries more than two keys or paths

uint32_t Bswap32(uint32_t v) { return __builtin_bswap32(v); }

void SwapWords(void* p, int64_t count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int64_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, b + 4 * i, 4);
    w = Bswap32(w);
    std::memcpy(b + 4 * i, &w, 4);
  }
}

void Swap64(void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

void SwapRecords24(void* p, int64_t count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int64_t i = 0; i < count; ++i) {
    SwapWords(b + 24 * i, 4);
    Swap64(b + 24 * i + 16);
  }
}

// The four u32 fields of connection records.
void SwapConnRecords(void* p, int64_t count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* r = b + kConnRecordSize * i;
    SwapWords(r + 96, 2);
    SwapWords(r + 136, 2);
  }
}

// Text fields of connection records end within their fields, whatever the
// server sent.
void TerminateConnRecords(void* p, int64_t count) {
  auto* b = static_cast<uint8_t*>(p);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* r = b + kConnRecordSize * i;
    r[63] = 0;
    r[95] = 0;
    r[135] = 0;
  }
}

int32_t LoadInt32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Key entries {u16 length, key bytes} of the bulk index operations, each
// entry converted in place; `to_server` says whether the lengths are still in
// host order (before the exchange) or already reversed (after it).
void SwapKeyEntries(const kvs_key_dsc* dsc, uint8_t* p, int64_t total, int64_t count, bool to_server) {
  int64_t pos = 0;
  for (int64_t n = 0; n < count && pos + 2 <= total; ++n) {
    uint16_t len;
    std::memcpy(&len, p + pos, 2);
    uint16_t swapped = static_cast<uint16_t>((len >> 8) | (len << 8));
    uint16_t host_len = to_server ? len : swapped;
    std::memcpy(p + pos, &swapped, 2);
    if (pos + 2 + host_len > total) return;
    SwapKeyValues(dsc, p + pos + 2, host_len);
    pos += 2 + host_len;
  }
}

bool SuccessOrWarning(KvStatus result) {
  return KV_STS_SUCCESS(result) || KV_STS_SEVERITY(result) == KV_SEV_WARNING;
}

// One call in progress: the prepared argument records, the copies that the
// call owns, and what the conversions need to find again afterwards.
class Call {
 public:
  Call(OpId id, const ParamWord* params, const kvs_key_dsc* key_layout)
      : id_(id), op_(Op(id)), params_(params), key_layout_(key_layout) {}

  KvStatus Run();
  // Sends the request and leaves its reply for ClaimOperation.
  KvStatus Send();

 private:
  KvStatus Start(kvs_rpc_connection** conn, uint32_t** number);
  KvStatus LocalChecks() const;
  KvStatus CheckIndexEnumStart() const;
  KvStatus CheckIndexMany() const;
  KvStatus Prepare();
  KvStatus PrepareKeys();
  void ConvertIn();
  void ConvertBack();
  void ConvertOut();
  void SwapInPlaceKeys(int i, bool to_server);
  KvStatus ConvertEntries();
  void ConvertReturnedKeys();
  void TerminateTexts();

  void* Ptr(int i) const { return reinterpret_cast<void*>(params_[i]); }
  uint32_t Word(int i) const { return static_cast<uint32_t>(params_[i]); }
  // The 32-bit count argument `k` (1-based V), negative counted as none.
  int64_t CountArg(int k) const {
    int32_t v = static_cast<int32_t>(Word(k - 1));
    return v < 0 ? 0 : v;
  }
  const kvs_key_dsc* OpDescriptor() const;
  // Elements that the record of argument i has room for.
  int64_t Capacity(int i, int unit) const { return unit ? args_[i].size / unit : 0; }

  OpId id_;
  const OpSpec& op_;
  const ParamWord* params_;
  const kvs_key_dsc* key_layout_;
  bool swap_ = false;
  kvs_rpc_arg args_[RPC_MAX_ARGS] = {};
  kvs_index_entry key_copy_[kMaxCopies];
  uint8_t bare_copy_[kMaxCopies][KVS_MAX_KEY_LENGTH];
  char path_copy_[kMaxCopies][kPathFieldSize];
  kvs_key_dsc dsc_copy_;
};

const kvs_key_dsc* Call::OpDescriptor() const {
  for (int i = 0; i < op_.arg_count; ++i) {
    if (op_.args[i].code == ArgCode::kIdsc) return static_cast<const kvs_key_dsc*>(Ptr(i));
  }
  return nullptr;
}

KvStatus Call::CheckIndexEnumStart() const {
  // Arguments: 5 descriptor, 7 and 10 bound key lengths, 14 ids, 15 count.
  const auto* dsc = static_cast<const kvs_key_dsc*>(Ptr(4));
  KvStatus st = kvs_index_check_dsc(dsc);
  if (st != 1) return st;
  if (Word(6) > dsc->key_length || Word(9) > dsc->key_length) return STS_KVS_INVKEYLEN;
  int32_t ids = static_cast<int32_t>(Word(14));
  if (Ptr(13) != nullptr) {
    if (ids <= 0) return STS_KVS_INVNUMIDS;
  } else if (ids != 0) {
    return STS_KVS_NULLPTR;
  }
  return 1;
}

KvStatus Call::CheckIndexMany() const {
  // Arguments: 2 index object, 3 descriptor, 4 key entries, 5 their bytes,
  // 6 objects, 7 entry count.
  if (Word(1) == 0) return STS_KVS_NULLOBJID;
  const auto* dsc = static_cast<const kvs_key_dsc*>(Ptr(2));
  if (Ptr(3) == nullptr || Ptr(5) == nullptr || dsc == nullptr) return STS_KVS_NULLPTR;
  if (Word(6) == 0) return STS_KVS_INVNUMIDS;
  bool variable = dsc->max == 1 && dsc->seg[0].type == KVS_KEY_STRING;
  if (!variable && static_cast<uint64_t>(Word(4)) != static_cast<uint64_t>(Word(6)) * (dsc->key_length + 2u))
    return STS_KVS_INVKEYLEN;
  return kvs_index_check_dsc(dsc);
}

KvStatus Call::LocalChecks() const {
  if (op_.flags & KV_F_CHECK_INDEX_ENUM) return CheckIndexEnumStart();
  if (op_.flags & KV_F_CHECK_INDEX_MANY) return CheckIndexMany();
  return 1;
}

// Fills the argument records. Sizes come from the caller's values, before any
// conversion. Runs before the channel is locked.
KvStatus Call::Prepare() {
  int paths = 0;
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    a.direction = s.direction;
    a.mechanism = s.mechanism;
    if (s.size_rule == SizeRule::kValue) {
      a.value = Word(i);
      a.size = 4;
      continue;
    }
    void* ptr = Ptr(i);
    int64_t size = 0;
    switch (s.size_rule) {
      case SizeRule::kFixed:
        size = s.size;
        break;
      case SizeRule::kTimesArg:
        size = CountArg(s.size_arg) * s.size;
        break;
      case SizeRule::kTimesCount: {
        const void* count = i + 1 < op_.arg_count ? Ptr(i + 1) : nullptr;
        int32_t n = count != nullptr ? LoadInt32(count) : 0;
        size = n > 0 ? static_cast<int64_t>(n) * s.element_size : 0;
        a.element_size = s.element_size;
        break;
      }
      case SizeRule::kEntryLength:
        size = ptr != nullptr ? static_cast<const kvs_index_entry*>(ptr)->dsc.entry_length : 0;
        break;
      case SizeRule::kValue:
        break;
    }
    if (size > INT32_MAX) return STS_KVS_EXCPORTSIZE;
    if (s.conversion == Conversion::kPath && ptr != nullptr) {
      // The server reads a whole field: never send bytes beyond the caller's text.
      const char* text = static_cast<const char*>(ptr);
      size_t len = strnlen(text, kPathFieldSize);
      if (len >= static_cast<size_t>(kPathFieldSize)) return STS_KVS_BADSIZE;
      char* field = path_copy_[paths++];
      std::memset(field, 0, kPathFieldSize);
      std::memcpy(field, text, len);
      ptr = field;
    }
    // A null pointer, or nothing to carry, travels as an empty value.
    if (ptr == nullptr || size == 0) {
      ptr = nullptr;
      size = 0;
    }
    a.pointer = ptr;
    a.size = static_cast<uint32_t>(size);
  }
  return 1;
}

// Key arguments go through copies: checked always, converted when the server's
// byte order differs.
KvStatus Call::PrepareKeys() {
  int keys = 0, bare = 0;
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.conversion == Conversion::kIndexKey) {
      const auto* entry = static_cast<const kvs_index_entry*>(a.pointer);
      if (entry == nullptr) continue;
      kvs_index_entry* copy = &key_copy_[keys++];
      KvStatus st = kvs_index_key_marshall(entry, copy, swap_ ? 1 : 0);
      if (st != 1) return st;
      if (swap_) a.pointer = copy;
    } else if (swap_ && s.conversion == Conversion::kBareKey && a.pointer != nullptr) {
      uint8_t* copy = bare_copy_[bare++];
      if (a.size > KVS_MAX_KEY_LENGTH) return STS_KVS_INVKEYLEN;
      std::memcpy(copy, a.pointer, a.size);
      SwapKeyValues(OpDescriptor(), copy, static_cast<int>(a.size));
      a.pointer = copy;
    } else if (swap_ && s.conversion == Conversion::kKeyDsc && s.direction == RPC_ARG_IN &&
               a.pointer != nullptr && !(op_.flags & KV_F_DSC_IN_PLACE)) {
      kvs_index_key_dsc_swap(static_cast<const kvs_key_dsc*>(a.pointer), &dsc_copy_);
      a.pointer = &dsc_copy_;
    }
  }
  return 1;
}

// The conversions that are their own inverse, applied to `size` bytes of
// caller memory; false for the others.
bool SwapSymmetric(Conversion conversion, void* p, uint32_t size) {
  switch (conversion) {
    case Conversion::kInt32:
      SwapWords(p, 1);
      return true;
    case Conversion::kInt32Array:
    case Conversion::kLockEntries:
      SwapWords(p, size / 4);
      return true;
    case Conversion::kRecords24:
      SwapRecords24(p, size / 24);
      return true;
    case Conversion::kUInt64:
      Swap64(p);
      return true;
    case Conversion::kConnRecords:
      SwapConnRecords(p, size / kConnRecordSize);
      return true;
    default:
      return false;
  }
}

// The descriptor and key-entry conversions done in the caller's memory.
void Call::SwapInPlaceKeys(int i, bool to_server) {
  const ArgSpec& s = op_.args[i];
  kvs_rpc_arg& a = args_[i];
  if (s.conversion == Conversion::kKeyDsc && (op_.flags & KV_F_DSC_IN_PLACE)) {
    // The count byte is not reversed, so the same swap also restores it.
    auto* d = static_cast<kvs_key_dsc*>(a.pointer);
    kvs_index_key_dsc_swap(d, d);
  } else if (s.conversion == Conversion::kKeyEntries) {
    // The entry count of the bulk index operations is argument 7.
    SwapKeyEntries(OpDescriptor(), static_cast<uint8_t*>(a.pointer), a.size, CountArg(7), to_server);
  }
}

// In and in-out values converted in the caller's memory before the exchange.
void Call::ConvertIn() {
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.direction == RPC_ARG_OUT || a.pointer == nullptr) continue;
    if (!SwapSymmetric(s.conversion, a.pointer, a.size)) SwapInPlaceKeys(i, true);
  }
}

// Undoes ConvertIn whatever the outcome: in values return to host order and
// in-out values that the server returned arrive in host order. A counted
// in-out array follows its count's new value, so the count goes first.
void Call::ConvertBack() {
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.direction == RPC_ARG_OUT) continue;
    if (s.code == ArgCode::kIC4) {
      void* count = Ptr(i + 1);
      if (count != nullptr) SwapWords(count, 1);
      if (a.pointer != nullptr && count != nullptr) {
        int64_t n = LoadInt32(count);
        int64_t cap = Capacity(i, 4);
        SwapWords(a.pointer, n < 0 ? 0 : (n > cap ? cap : n));
      }
      ++i;  // the count is done
      continue;
    }
    if (a.pointer == nullptr) continue;
    if (!SwapSymmetric(s.conversion, a.pointer, a.size)) SwapInPlaceKeys(i, false);
  }
}

// Out values from the server's byte order, after a result that carries them.
void Call::ConvertOut() {
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.direction != RPC_ARG_OUT || a.pointer == nullptr) continue;
    switch (s.conversion) {
      case Conversion::kInt32:
        SwapWords(a.pointer, 1);
        break;
      case Conversion::kInt32Array:
        if (s.mechanism == RPC_MECH_COUNTED) {
          // Only as many elements as the server returned, never beyond the room.
          const void* count = Ptr(i + 1);
          int64_t n = count != nullptr ? LoadInt32(count) : 0;
          int64_t cap = Capacity(i, 4);
          SwapWords(a.pointer, n < 0 ? 0 : (n > cap ? cap : n));
        } else {
          SwapWords(a.pointer, a.size / 4);
        }
        break;
      case Conversion::kUInt64:
        Swap64(a.pointer);
        break;
      case Conversion::kWordPair:
        SwapWords(a.pointer, 2);
        break;
      case Conversion::kKeyDsc: {
        auto* d = static_cast<kvs_key_dsc*>(a.pointer);
        kvs_index_key_dsc_swap(d, d);
        break;
      }
      case Conversion::kConnRecords:
        SwapConnRecords(a.pointer, a.size / kConnRecordSize);
        break;
      default:
        break;
    }
  }
}

// Returned index entries, after the counts are in host order.
KvStatus Call::ConvertEntries() {
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.conversion != Conversion::kIndexEntries || a.pointer == nullptr) continue;
    int64_t n = 1;
    if (s.aux_arg != 0) {
      const void* count = Ptr(s.aux_arg - 1);
      n = count != nullptr ? LoadInt32(count) : 0;
    }
    int64_t cap = Capacity(i, kIndexEntrySize);
    if (n > cap) n = cap;
    if (n <= 0) continue;
    KvStatus st = UnmarshallEntries(static_cast<uint8_t*>(a.pointer), a.size, static_cast<int>(n), 1);
    if (st != 1) return st;
  }
  return 1;
}

// Keys of an index enumeration: one per object returned, each the layout's
// key length, converted segment by segment through a copy.
void Call::ConvertReturnedKeys() {
  // Wire arguments: 2 keys, 3 their byte count, 4 objects, 5 their count.
  kvs_rpc_arg& keys = args_[1];
  if (key_layout_ == nullptr || keys.pointer == nullptr || Ptr(4) == nullptr) return;
  int64_t n = LoadInt32(Ptr(4));
  int64_t len = key_layout_->key_length;
  if (n <= 0 || len <= 0 || len > KVS_MAX_KEY_LENGTH) return;
  if (n * len > keys.size) n = keys.size / len;
  auto* p = static_cast<uint8_t*>(keys.pointer);
  uint8_t copy[KVS_MAX_KEY_LENGTH];
  for (int64_t k = 0; k < n; ++k) {
    std::memcpy(copy, p + k * len, static_cast<size_t>(len));
    SwapKeyValues(key_layout_, copy, static_cast<int>(len));
    std::memcpy(p + k * len, copy, static_cast<size_t>(len));
  }
}

void Call::TerminateTexts() {
  for (int i = 0; i < op_.arg_count; ++i) {
    const ArgSpec& s = op_.args[i];
    kvs_rpc_arg& a = args_[i];
    if (s.direction != RPC_ARG_OUT || a.pointer == nullptr || a.size == 0) continue;
    if (s.conversion == Conversion::kText) {
      static_cast<char*>(a.pointer)[a.size - 1] = 0;
    } else if (s.conversion == Conversion::kConnRecords) {
      TerminateConnRecords(a.pointer, a.size / kConnRecordSize);
    }
  }
}

// Everything before the exchange: on success the channel is locked and the
// argument vector filled.
KvStatus Call::Start(kvs_rpc_connection** conn, uint32_t** number) {
  KvStatus st = LocalChecks();
  if (st != 1) return st;
  st = Prepare();
  if (st != 1) return st;

  *conn = kvs_get_current_rpc_handle_locked();
  if (*conn == nullptr) return STS_KVS_INVRPCHANDLE;
  kvs_rpc_arg* vector = kvs_rpc_args(*conn);
  swap_ = kvs_rpc_client_swap(*conn) != 0;
  // The channel learns the server's number in its own slot under the call mutex, so
  // that channels used in turn never make each other send names again.
  *number = rpc_function_number_slot(*conn, id_);

  st = PrepareKeys();
  if (st != 1) {
    rpc_unlock_connection(*conn);
    return st;
  }
  if (swap_) ConvertIn();
  std::memcpy(vector, args_, sizeof(kvs_rpc_arg) * op_.arg_count);
  return 1;
}

KvStatus Call::Send() {
  kvs_rpc_connection* conn = nullptr;
  uint32_t* number = nullptr;
  const KvStatus st = Start(&conn, &number);
  if (st != 1) return st;
  const KvStatus sent = rpc_exec_call_unanswered(conn, op_.name, number, op_.arg_count);
  // The request's bytes are in the call buffer: the caller's values go back now.
  if (swap_) ConvertBack();
  return sent;
}

KvStatus Call::Run() {
  kvs_rpc_connection* conn = nullptr;
  uint32_t* number = nullptr;
  KvStatus st = Start(&conn, &number);
  if (st != 1) return st;

  KvStatus result = 0;
  ExecCallFn exec = g_exec_call.load();
  KvStatus exchange = exec(conn, op_.name, number, op_.arg_count, &result);
  // The channel is unlocked from here on.
  if (swap_) ConvertBack();
  if (!KV_STS_SUCCESS(exchange)) return exchange;
  TerminateTexts();
  if (!swap_) return result;

  if (op_.flags & KV_F_KEYS_OUT) {
    if (result == 1 || result == STS_KVS_ENDOFSTREAM) {
      ConvertOut();
      ConvertReturnedKeys();
    }
    return result;
  }
  if ((op_.flags & KV_F_OUT_ALWAYS) || SuccessOrWarning(result)) ConvertOut();
  if ((op_.flags & KV_F_ENTRIES) && KV_STS_SUCCESS(result)) {
    KvStatus converted = ConvertEntries();
    if (converted != 1) return converted;
  }
  return result;
}

}  // namespace

KvStatus CallOperation(OpId id, const ParamWord* params, const kvs_key_dsc* key_layout) {
  Call call(id, params, key_layout);
  return call.Run();
}

KvStatus SendOperation(OpId id, const ParamWord* params) {
  Call call(id, params, nullptr);
  return call.Send();
}

KvStatus ClaimOperation() {
  KvStatus result = 1;
  const KvStatus exchange = rpc_claim_unanswered(&result);
  return KV_STS_SUCCESS(exchange) ? result : exchange;
}

void SetExecCallForTesting(ExecCallFn exec) {
  g_exec_call.store(exec != nullptr ? exec : &kvs_rpc_exec_call);
}


}  // namespace kvrpc
