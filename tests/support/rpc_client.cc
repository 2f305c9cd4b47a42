// A hand-made client of the data server's protocol.
#include "rpc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kvbase/kvcrypt.h"
#include "kvrpc/callbuf.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "transport.h"

namespace kvtest {

namespace {

// A reply that does not come within the tests' deadline for a state counts as none: the
// server may be slow on a loaded machine, a hung one is still found.
constexpr int kTimeoutMs = static_cast<int>(kStateDeadline.count());
// Serves three limits: the call buffer's size while no port size is agreed, the cap on a granted
// port size, and, times four, the longest packet accepted.
constexpr uint32_t kLargestBuffer = 1u << 20;

// Copies instead of casting, so `p` needs no alignment; the word is taken in this machine's byte
// order.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A zeroed block of `size` bytes, 8-aligned.
std::vector<uint64_t> Zeroed(size_t size) { return std::vector<uint64_t>((size + 7) / 8, 0); }

}  // namespace

// Shapes the arguments in two passes: first each one's descriptor and zeroed block, then the
// capacities, which need the following argument's block to exist already. Pointers are set last,
// by Repoint.
Call::Call(kvrpc::OpId id) : id_(id) {
  const kvrpc::OpSpec& spec = kvrpc::Op(id);
  args_.resize(spec.arg_count);
  blocks_.resize(spec.arg_count);
  for (uint32_t i = 0; i < spec.arg_count; ++i) {
    const kvrpc::ArgSpec& row = spec.args[i];
    kvs_rpc_arg& arg = args_[i];
    arg = kvs_rpc_arg{};
    arg.direction = row.direction;
    arg.mechanism = row.mechanism;
    arg.element_size = row.element_size;
    // A by-value argument keeps an empty block, a null pointer and the value 0 from the reset
    // above.
    if (row.mechanism == RPC_MECH_VALUE) continue;
    // Stays 0 when the row has no fixed size and is not counted, which later gives a null pointer.
    // A counted argument gets kDefaultRoom even if its row names a fixed size.
    uint32_t size = 0;
    if (row.size_rule == kvrpc::SizeRule::kFixed) size = row.size;
    if (row.mechanism == RPC_MECH_COUNTED) size = kDefaultRoom;
    blocks_[i] = Zeroed(size);
    arg.size = size;
  }
  // A counted output's capacity is its in-out count, in elements.
  for (uint32_t i = 0; i + 1 < spec.arg_count; ++i) {
    // The count is taken to sit right behind its counted argument. With elements of 4 bytes the
    // capacity is 64 / 4 = 16. The copy is cut to the size of that argument's block, so nothing is
    // written when it has none.
    if (args_[i].mechanism == RPC_MECH_COUNTED && args_[i].element_size != 0) {
      const uint32_t capacity = kDefaultRoom / args_[i].element_size;
      std::memcpy(blocks_[i + 1].data(), &capacity, std::min<size_t>(4, args_[i + 1].size));
    }
  }
  Repoint();
}

// The copied descriptors still point into `other`'s blocks; Repoint turns them to this object's
// own, so the two calls share no storage.
Call::Call(const Call& other) : id_(other.id_), args_(other.args_), blocks_(other.blocks_) { Repoint(); }

// Has to run after any change to a block or its size, because replacing a block can move its
// storage and leave the old pointer dangling. Size 0 becomes a null pointer, which is how an
// argument without a block is expressed.
void Call::Repoint() {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i].mechanism == RPC_MECH_VALUE) continue;
    args_[i].pointer = args_[i].size != 0 ? blocks_[i].data() : nullptr;
  }
}

// Replaces the whole descriptor, whatever the table said, so an argument can be sent in a shape
// the operation does not expect. An index past the end changes nothing, as in Block and Room.
Call& Call::Value(uint32_t index, uint32_t value) {
  if (index < args_.size()) {
    args_[index] = kvs_rpc_arg{};
    args_[index].direction = RPC_ARG_IN;
    args_[index].mechanism = RPC_MECH_VALUE;
    args_[index].value = value;
    args_[index].size = 4;
  }
  return *this;
}

// The storage is rounded up to whole 8-byte words but the size sent stays exact: 5 bytes take one
// word and are sent as 5. A by-value argument turns into one by reference; direction and element
// size are kept.
Call& Call::Block(uint32_t index, Bytes bytes) {
  if (index >= args_.size()) return *this;
  blocks_[index] = Zeroed(bytes.size());
  if (!bytes.empty()) std::memcpy(blocks_[index].data(), bytes.data(), bytes.size());
  if (args_[index].mechanism == RPC_MECH_VALUE) args_[index].mechanism = RPC_MECH_REF;
  args_[index].size = static_cast<uint32_t>(bytes.size());
  Repoint();
  return *this;
}

Call& Call::Words(uint32_t index, std::initializer_list<uint32_t> words) {
  return Words(index, std::vector<uint32_t>(words));
}

// The words go out in this machine's byte order, as Word reads them back.
Call& Call::Words(uint32_t index, const std::vector<uint32_t>& words) {
  Bytes bytes(4 * words.size());
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return Block(index, std::move(bytes));
}

// Changes only this argument. The capacity that goes with a counted output keeps its earlier
// value, so a caller who wants both to agree sets that argument too.
Call& Call::Room(uint32_t index, uint32_t bytes) {
  if (index >= args_.size()) return *this;
  blocks_[index] = Zeroed(bytes);
  args_[index].size = bytes;
  Repoint();
  return *this;
}

// A 0 can also be the word itself. By-value arguments give 0 as well, since they have no pointer.
uint32_t Call::Word(uint32_t index) const {
  if (index >= args_.size() || args_[index].pointer == nullptr || args_[index].size < 4) return 0;
  return Load32(static_cast<const uint8_t*>(args_[index].pointer));
}

// `source_port` counts only together with `source`; without a source address the system picks
// both.
int ConnectLoopback(uint16_t port, const char* source, uint16_t source_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool made = true;
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(source_port);
    // A fixed port may still be held in TIME_WAIT by the last run of the same test; the
    // server's port differs from run to run, so the port may serve again.
    const int reuse = 1;
    if (source_port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // A malformed address or a failed bind is only noted here, so that the check below closes the
    // descriptor for every failure alike.
    made = inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!made || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A failed connection leaves fd_ at -1; the sending and receiving methods then report failure
// without touching a socket.
RawRpcClient::RawRpcClient(uint16_t port, const char* source, uint16_t source_port)
    : fd_(ConnectLoopback(port, source, source_port)) {}

RawRpcClient::~RawRpcClient() { Close(); }

// Resetting fd_ makes a second call, such as the destructor's after an explicit Close, harmless:
// the number may belong to another descriptor by then.
void RawRpcClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// A partial write counts as failure, and the server may already hold the first part of the bytes.
bool RawRpcClient::Send(const Bytes& bytes) {
  uint32_t moved = 0;
  return fd_ >= 0 &&
         KV_STS_SUCCESS(kvrpc::NetSendTimed(fd_, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                            kTimeoutMs, &moved)) &&
         moved == bytes.size();
}

// Reads exactly one fixed-size monitor message, also as the second half of Lookup. Timeout, short
// read and undecodable message all give 0.
uint32_t RawRpcClient::Greeting() {
  uint8_t reply[kvrpc::kPmMessageSize];
  uint32_t moved = 0;
  kvrpc::PmMessage decoded;
  if (fd_ < 0 || !KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, reply, sizeof reply, kTimeoutMs, &moved)) ||
      moved != sizeof reply ||
      !KV_STS_SUCCESS(kvrpc::DecodePmMessage(reply, reply + sizeof reply, &decoded))) {
    return 0;
  }
  return decoded.code;
}

uint32_t RawRpcClient::Lookup(const std::string& database) {
  Bytes message(kvrpc::kPmMessageSize);
  kvrpc::EncodePmMessage(kvrpc::kPmLookup, 0, database.c_str(), message.data());
  return Send(message) ? Greeting() : 0;
}

bool RawRpcClient::Hello(const std::string& user, const std::string& hash, uint32_t port_size,
                         kvrpc::ServerHello* server, const std::string& host) {
  kvrpc::ClientHello hello;
  std::snprintf(hello.host, sizeof hello.host, "%s", host.c_str());
  std::snprintf(hello.user, sizeof hello.user, "%s", user.c_str());
  // The hash is copied as raw bytes and cut at the field's size, without a terminator, unlike the
  // two names above.
  std::memcpy(hello.password_hash, hash.data(), std::min(hash.size(), sizeof hello.password_hash));
  hello.process_id = static_cast<uint32_t>(getpid());
  hello.port_size = port_size;
  Bytes payload(kvrpc::kHandshakeSize);
  kvrpc::EncodeClientHello(hello, payload.data());
  Bytes answer;
  kvrpc::ServerHello reply;
  if (!SendPacket(payload) || !ReceivePacket(&answer, kTimeoutMs) ||
      !KV_STS_SUCCESS(kvrpc::DecodeServerHello(answer.data(), answer.data() + answer.size(), &reply))) {
    return false;
  }
  // Sizes the call buffers of all later requests, so Hello comes before Surface and Run. A granted
  // 0 selects kLargestBuffer in WriteRequest; the caller's copy below keeps the uncapped number.
  port_size_ = std::min(reply.port_size, kLargestBuffer);
  if (server != nullptr) *server = reply;
  return true;
}

// The result carries no packet header, so SendPacket is the way to send it. Empty when the request
// could not be written, for example because it does not fit the buffer.
Bytes RawRpcClient::RequestBytes(Call& call, bool by_number, uint32_t number) {
  std::vector<uint64_t> storage(kLargestBuffer / 8 + 1);
  kvs_rpc_buffer record{};
  rpc_buffer_init(&record, reinterpret_cast<uint8_t*>(storage.data()), kLargestBuffer);
  if (!KV_STS_SUCCESS(rpc_write_request(&record, call.name(), by_number ? number : 0, call.count(), call.args()))) {
    return Bytes();
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(storage.data());
  return Bytes(data, data + rpc_request_length(&record));
}

Outcome RawRpcClient::Run(Call& call) { return Exchange(call.name(), call.count(), call.args()); }

Outcome RawRpcClient::Surface(const std::string& surface) {
  Bytes name(surface.begin(), surface.end());
  // The terminating zero is part of the counted size: "kvsoos" is sent as 7 bytes. It must be
  // added before data() is taken, as growth can move the bytes.
  name.push_back(0);
  kvs_rpc_arg arg{};
  arg.direction = RPC_ARG_IN;
  arg.mechanism = RPC_MECH_COUNTED;
  arg.element_size = 1;
  arg.pointer = name.data();
  arg.size = static_cast<uint32_t>(name.size());
  return Exchange("*** rpc_set_surface ***", 1, &arg);
}

// One request written the way the client library writes it, and later its reply read
// where the library receives it.
struct RawRpcClient::Pending {
  // `record` is set up over this memory, so it must not be resized or reassigned between
  // WriteRequest and ReadReply. Elements of 8 bytes keep the buffer aligned.
  std::vector<uint64_t> storage;
  kvs_rpc_buffer record{};
  uint8_t* data() { return reinterpret_cast<uint8_t*>(storage.data()); }
};

// Appends to `packets` instead of replacing it, which lets RunTogether gather several requests. On
// failure `packets` is unchanged.
bool RawRpcClient::WriteRequest(const char* name, uint32_t count, kvs_rpc_arg* args, Pending* pending,
                                Bytes* packets) {
  const uint32_t size = port_size_ != 0 ? port_size_ : kLargestBuffer;
  pending->storage.assign(size / 8 + 1, 0);
  if (!KV_STS_SUCCESS(rpc_buffer_init(&pending->record, pending->data(), size)) ||
      !KV_STS_SUCCESS(rpc_write_request(&pending->record, name, 0, count, args))) {
    return false;
  }
  const uint32_t length = rpc_request_length(&pending->record);
  // An offset, not a pointer, because the resize and the insert below may move the bytes.
  const size_t at = packets->size();
  packets->resize(at + kvrpc::kPacketHeaderSize);
  kvrpc::EncodePacketHeader(packets->data() + at, length);
  packets->insert(packets->end(), pending->data(), pending->data() + length);
  return true;
}

// Every early return gives the default Outcome, with `replied` false. Must follow WriteRequest on
// the same `pending`, whose record knows where the reply belongs.
Outcome RawRpcClient::ReadReply(Pending* pending) {
  Outcome outcome;
  kvs_rpc_buffer& record = pending->record;
  Bytes reply;
  // Added in 64 bits so that the sum cannot wrap. With a buffer of 4096 and a trailer at 1000, a
  // reply of up to 3088 bytes fits.
  if (!ReceivePacket(&reply, kTimeoutMs) || uint64_t{record.trailer_offset} + 8 + reply.size() > record.size) {
    return outcome;
  }
  // The reply lands where the client library receives it: its packet at T.
  std::memcpy(pending->data() + record.trailer_offset + 8, reply.data(), reply.size());
  record.valid_end = record.trailer_offset + 8 + static_cast<uint32_t>(reply.size());
  uint32_t number = 0;
  outcome.replied = KV_STS_SUCCESS(rpc_read_reply(&record, &outcome.result, &outcome.call_status, &number));
  return outcome;
}

Outcome RawRpcClient::Exchange(const char* name, uint32_t count, kvs_rpc_arg* args) {
  Pending pending;
  Bytes packet;
  if (!WriteRequest(name, count, args, &pending, &packet) || !Send(packet)) return Outcome();
  return ReadReply(&pending);
}

// Replies are matched to calls by order alone. If one request cannot be written nothing is sent
// and the result is empty; after sending there is one outcome per call, even where a reply fails.
std::vector<Outcome> RawRpcClient::RunTogether(const std::vector<Call*>& calls) {
  std::vector<Pending> pending(calls.size());
  Bytes packets;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!WriteRequest(calls[i]->name(), calls[i]->count(), calls[i]->args(), &pending[i], &packets)) return {};
  }
  if (!Send(packets)) return {};
  std::vector<Outcome> outcomes;
  for (Pending& one : pending) outcomes.push_back(ReadReply(&one));
  return outcomes;
}

bool RawRpcClient::SendPacket(const Bytes& payload) {
  Bytes packet(kvrpc::kPacketHeaderSize);
  kvrpc::EncodePacketHeader(packet.data(), static_cast<uint32_t>(payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return Send(packet);
}

bool RawRpcClient::ReceivePacket(Bytes* payload, int timeout_ms) {
  uint8_t header[kvrpc::kPacketHeaderSize];
  uint32_t moved = 0;
  if (fd_ < 0 || !KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, header, sizeof header, timeout_ms, &moved)) ||
      moved != sizeof header) {
    return false;
  }
  const uint32_t magic = Load32(header);
  uint32_t length = Load32(header + 4);
  // A swapped magic marks a sender of the other byte order. Only the length is swapped here; the
  // payload stays in the sender's order for its decoder.
  if (magic == __builtin_bswap32(kvrpc::kPacketMagic)) {
    length = __builtin_bswap32(length);
  } else if (magic != kvrpc::kPacketMagic) {
    return false;
  }
  // Checked before the allocation, so a damaged length cannot ask for more than 4 MiB.
  if (length > 4 * kLargestBuffer) return false;
  payload->assign(length, 0);
  return KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, payload->data(), length, timeout_ms, &moved)) && moved == length;
}

// A connection that was never made or is already closed here counts as closed.
bool RawRpcClient::ClosedByServer(int timeout_ms) {
  if (fd_ < 0) return true;
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    // Silence until the timeout, or a failing poll, counts as still open.
    if (poll(&entry, 1, timeout_ms) <= 0) return false;
    // Data still queued is read and dropped, because the end of the stream only shows behind it.
    uint8_t scrap[4096];
    const ssize_t n = recv(fd_, scrap, sizeof scrap, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

// Does its own lookup instead of using Lookup, which returns just the code: the port follows the
// message as text whose length the decoded message gives.
uint16_t ServerPortFromMonitor(uint16_t monitor_port, const std::string& database) {
  RawRpcClient monitor(monitor_port);
  Bytes message(kvrpc::kPmMessageSize);
  kvrpc::EncodePmMessage(kvrpc::kPmLookup, 0, database.c_str(), message.data());
  if (!monitor.Send(message)) return 0;
  uint8_t reply[kvrpc::kPmMessageSize];
  uint32_t moved = 0;
  kvrpc::PmMessage decoded;
  if (!KV_STS_SUCCESS(kvrpc::NetRecvAll(monitor.fd(), reply, sizeof reply, kTimeoutMs, &moved)) ||
      moved != sizeof reply || !KV_STS_SUCCESS(kvrpc::DecodePmMessage(reply, reply + sizeof reply, &decoded)) ||
      decoded.code != kvrpc::kPmRedirect || decoded.payload_length == 0 || decoded.payload_length > 16) {
    return 0;
  }
  // Zeroed and one byte longer than the 16 allowed above, so the text is terminated for atoi.
  // "5000" gives 5000; text without leading digits gives 0, the same as no answer.
  char text[17] = {};
  if (!KV_STS_SUCCESS(kvrpc::NetRecvAll(monitor.fd(), reinterpret_cast<uint8_t*>(text),
                                        decoded.payload_length, kTimeoutMs, &moved)) ||
      moved != decoded.payload_length) {
    return 0;
  }
  return static_cast<uint16_t>(std::atoi(text));
}

std::string PasswordHash(const std::string& password) { return kvs_crypt(password.c_str(), password.c_str()); }

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the 6 characters of "VmRSS:"; atol passes over the blanks and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120. A process that is gone has no file to read and falls through
    // to -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace kvtest
