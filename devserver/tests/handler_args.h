// The arguments of one remote call built in memory, for tests that call an operation's
// handler in-process with blocks a well-behaved client would never send.
#ifndef KVS_TESTS_HANDLER_ARGS_H
#define KVS_TESTS_HANDLER_ARGS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvrpc/optable.h"
#include "operations.h"
#include "server.h"
#include "server_call.h"

namespace kvs::testing {

// Every argument a zero value until set.
struct Args {
  std::vector<kvs_rpc_arg> args;
  std::vector<std::string> blocks;  // storage of the by-reference arguments
  explicit Args(kvrpc::OpId id) : args(kvrpc::Op(id).arg_count), blocks(kvrpc::Op(id).arg_count) {
    for (kvs_rpc_arg& a : args) a = {RPC_ARG_IN, RPC_MECH_VALUE, 0, nullptr, 0, 0};
  }
  Args& V(uint32_t index, uint32_t value) {
    args[index] = {RPC_ARG_IN, RPC_MECH_VALUE, value, nullptr, 0, 0};
    return *this;
  }
  Args& Ref(uint32_t index, std::string bytes, uint32_t direction = RPC_ARG_IN) {
    blocks[index] = std::move(bytes);
    args[index] = {
        direction, RPC_MECH_REF, 0, blocks[index].data(), static_cast<uint32_t>(blocks[index].size()), 0};
    return *this;
  }
  Args& Words(uint32_t index, std::vector<uint32_t> words, uint32_t direction = RPC_ARG_IN) {
    return Ref(index, std::string(reinterpret_cast<const char*>(words.data()), 4 * words.size()), direction);
  }
  uint32_t Out(uint32_t index) const {
    uint32_t v = 0;
    if (blocks[index].size() >= 4) std::memcpy(&v, blocks[index].data(), 4);
    return v;
  }
};

// Runs the handler of `id` as a call of `session` would.
inline KvStatus CallHandler(Server& server, SessionIdentity& session, kvrpc::OpId id, Args& args) {
  ServerCall call(server, session, id, args.args.data(), false);
  return ServerOperations().Get(id)(call);
}

}  // namespace kvs::testing

#endif
