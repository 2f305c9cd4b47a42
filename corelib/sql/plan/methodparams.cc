// The parameters of a stored SQL method: their number and the type, mode and name of one
// of them, from the method's "KvSignature" and "KvSource".
#include <cstring>

#include "korvane.h"
#include "kvobjects/errstate.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqlnode.h"
#include "statement_run.h"

namespace {

// METHODEXPECTED ("0x%x") unless the object is an instance of the class "KvMethod".
KvStatus CheckMethod(KvContext* ctx, KvOid method) {
  KvOid method_class = 0;
  KvStatus st = KvCtxGetClass(ctx, &method_class, "KvMethod");
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid object_class = 0;
  st = KvCtxGetObjectClass(ctx, &object_class, method);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object_class == method_class) return STS_KORVANE_SUCCESS;
  char text[16];
  snprintf(text, sizeof text, "0x%x", method);
  return KvSetErrorArgs(STS_KORVANE_METHODEXPECTED, 1, text);
}

// Memory the library handed out, freed at the end of the call.
struct LibraryMemory {
  void* block = nullptr;
  ~LibraryMemory() { KvMFree(block); }
};

// The name of the method's parameter at position (from 1), from its source parsed up to
// the end of its parameter list; untouched when the source declares fewer.
KvStatus ParameterName(KvContext* ctx, KvOid method, int32_t position, char* name, KvSize name_size) {
  LibraryMemory source;
  KvStatus st = KvCtxMGetValue(ctx, method, "KvSource", nullptr, &source.block, nullptr, nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  KvStmt handle = 0;
  st = KvCtxSQLAllocStmt(ctx, &handle);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* record = static_cast<KvStatement*>(ctx->Statement(handle));
  if (record == nullptr) return KvSetErrorArgs(STS_KORVANE_INVALSTMT, 1, handle);
  {
    SqlStatementRun run(record, SqlParseMode::kParameterNames);
    st = run.Parse(source.block != nullptr ? static_cast<const char*>(source.block) : "");
    // The parse stops after the parameter list with SQLRUNTIMEERR.
    if (sqlSameCode(st, STS_KORVANE_SQLRUNTIMEERR)) st = STS_KORVANE_SUCCESS;
    if (st == STS_KORVANE_SUCCESS && run.context() != nullptr) {
      int32_t seen = 0;
      for (const SqlDeclaration* d = run.context()->variables; d != nullptr; d = d->next) {
        if (d->parameter == 0 || ++seen != position) continue;
        const size_t needed = strlen(d->name) + 1;
        if (needed > name_size) {
          st = KvSetErrorArgs(STS_KORVANE_NOTENOUGHSPACE, 1, static_cast<int64_t>(needed));
        } else {
          memcpy(name, d->name, needed);
        }
        break;
      }
    }
  }
  record->Free();
  return st;
}

}  // namespace

extern "C" {

KvStatus KvCtxSQLNumMethodParams(KvContext* ctx, int32_t* count, KvOid method) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (count == nullptr) return STS_KORVANE_SUCCESS;
  KvStatus st = CheckMethod(ctx, method);
  if (!KV_STS_SUCCESS(st)) return st;
  unsigned char head[4] = {};
  KvSize read = sizeof head;
  st = KvCtxGetListElements(ctx, method, "KvSignature", KV_BYTES, head, &read, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  *count = read > 0 ? head[0] : 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxSQLGetMethodParamInfo(KvContext* ctx, SqlParamInfo* info, int32_t* mode, char* name,
                                    KvSize name_size, KvOid method, int32_t parameter) {
  if (ctx == nullptr || info == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStatus st = CheckMethod(ctx, method);
  if (!KV_STS_SUCCESS(st)) return st;
  memset(info, 0, sizeof *info);
  LibraryMemory signature;
  KvSize length = 0;
  st = KvCtxMGetValue(ctx, method, "KvSignature", nullptr, &signature.block, nullptr, nullptr);
  // The decoder reads no byte past the value's length.
  if (KV_STS_SUCCESS(st)) st = KvCtxGetDimension(ctx, method, "KvSignature", 0, &length);
  if (KV_STS_SUCCESS(st)) {
    const auto* bytes = static_cast<const uint8_t*>(signature.block);
    if (bytes != nullptr && length > 0 && parameter > bytes[0]) return KvSetError(STS_KORVANE_INVALARG);
    st = sqlDecodeMethodSignature(info, mode, bytes, length, parameter);
    // The decoder sets no message; the caller's text must not be an earlier call's.
    if (!KV_STS_SUCCESS(st)) KvSetError(st);
  }
  if (KV_STS_SUCCESS(st) && name != nullptr && parameter != 0) {
    st = ParameterName(ctx, method, parameter, name, name_size);
  }
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

}  // extern "C"
