// Remote-call channels: connect, the current channel per thread, one call.
#include "kvrpc/rpc.h"

KvStatus kvs_connect(kvs_rpc_connection **handle, const char *, const char *, const char *,
                     const char *, const char *, uint32_t, int32_t) {
  if (handle == nullptr) return STS_KVS_NULLPTR;
  return STS_KVS_PMCONFAILED;
}
KvStatus kvs_disconnect(kvs_rpc_connection *) { return STS_KVS_INVRPCHANDLE; }
KvStatus kvs_rpc_handle(kvs_rpc_connection **handle) {
  if (handle != nullptr) *handle = nullptr;
  return 1;
}
KvStatus kvs_rpc_set_handle(kvs_rpc_connection *) { return STS_KVS_INVRPCHANDLE; }
kvs_rpc_connection *kvs_get_current_rpc_handle_locked(void) { return nullptr; }
kvs_rpc_arg *kvs_rpc_args(kvs_rpc_connection *) { return nullptr; }
KvStatus kvs_rpc_exec_call(kvs_rpc_connection *, const char *, uint32_t *, uint32_t, KvStatus *) {
  return STS_KVS_INVRPCHANDLE;
}
int32_t kvs_rpc_port_size(kvs_rpc_connection *) { return -1; }
int32_t kvs_rpc_port_space(kvs_rpc_connection *) { return -1; }
void kvs_rpc_transport_name(kvs_rpc_connection *, char *) {}
int32_t kvs_rpc_big_endian_machine(kvs_rpc_connection *) { return 0; }
int32_t kvs_rpc_32bit_machine(kvs_rpc_connection *) { return 0; }
uint32_t kvs_rpc_client_swap(kvs_rpc_connection *) { return 0; }
char *kvs_rpc_func_pprint(const char *, char *out) { return out; }
unsigned char *kvs_get_network_inaddr(const char *, unsigned char *out) { return out; }
void rpc_unlock_connection(kvs_rpc_connection *) {}
