// Natives of KvNative: streams of objects, index entries and properties.
#include <algorithm>

#include "indexkeys.h"
#include "natives.h"

using namespace kvj;

namespace {

// Identifiers skipped per call of skipObjects: the scratch buffer's size.
constexpr KvSize kSkipChunk = 1024;

// Up to *count identifiers into room; at the end of the stream none, and no failure.
KvStatus NextOrEnd(KvContext* ctx, jint stream, KvOid* room, KvSize* count) {
  const KvStatus st = KvCtxNextObjects(ctx, stream, room, count);
  if (st != STS_KORVANE_ENDOFSTREAM) return st;
  *count = 0;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Streams opened by the call's own arguments.
#define KVJ_STREAM_OPENS(X)                                                                                     \
  X(openInstancesStream, KvCtx_OpenInstancesStream, (jint cls, jint per_call), (cls, per_call))                 \
  X(openOwnInstancesStream, KvCtx_OpenOwnInstancesStream, (jint cls, jint per_call), (cls, per_call))           \
  X(openSuccessorsStream, KvCtx_OpenSuccessorsStream, (jint obj, jint rel), (obj, rel))                         \
  X(openPredecessorsStream, KvCtx_OpenPredecessorsStream, (jint obj, jint rel), (obj, rel))                     \
  X(openAttributesStream, KvCtxOpenAttributesStream, (jint obj), (obj))                                         \
  X(openRelationshipsStream, KvCtxOpenRelationshipsStream, (jint obj), (obj))                                   \
  X(openInverseRelationshipsStream, KvCtxOpenInverseRelationshipsStream, (jint obj), (obj))
KVJ_STREAM_OPENS(KVJ_CLIENT_OUT)
KVJ_CLIENT_RUN(closeStream, KvCtxCloseStream, (jint stream), (stream))

KVJ_NATIVE(KvNative, jint, openEntryPointStream, jint c, jstring key, jint dict, jint cls, jint per_call) {
  Texts t(env);
  char* k = t.Mutable(key, kNameBound);
  if (!t.ok()) return 0;
  return Out<KvStream>(env, c, [&](KvContext* ctx, KvStream* s) {
    return KvCtx_OpenEntryPointStream(ctx, s, k, dict, cls, static_cast<KvSize>(per_call));
  });
}
KVJ_END(jint)

// Keys of the start and the end, each up to the index's criteria; the shorter side leaves
// its missing criteria open.
KVJ_NATIVE(KvNative, jint, openIndexObjectsStream, jint c, jint idx, jint cls, jint direction, jobjectArray start,
           jobjectArray end, jint per_buffer) {
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return 0;
  KvIndexDescription index{};
  IndexKeys from;
  IndexKeys to;
  if (!IndexDescription(env, ctx, idx, &index) || !from.Convert(env, index, start) || !to.Convert(env, index, end)) {
    return 0;
  }
  const KvSize criteria = std::max(from.count(), to.count());
  return Out<KvStream>(env, c, [&](KvContext* context, KvStream* s) {
    return KvCtx_OpenIndexObjectsStream(context, s, idx, cls, direction, criteria, from.values(), to.values(),
                                        static_cast<KvSize>(per_buffer));
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, nextObject, jint c, jint stream) {
  return Next(env, c, [&](KvContext* ctx, KvOid* out) { return KvCtxNextObject(ctx, stream, out); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, nextIndexEntry, jint c, jint stream) {
  return Next(env, c, [&](KvContext* ctx, KvOid* out) { return KvCtxNextIndexEntry(ctx, stream, nullptr, out); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, nextProperty, jint c, jint stream) {
  return Next(env, c, [&](KvContext* ctx, KvOid* out) {
    int flag = 0;
    return KvCtxNextProperty(ctx, stream, out, &flag);
  });
}
KVJ_END(jint)

// Up to n identifiers; an empty array at the end of the stream.
KVJ_NATIVE(KvNative, jintArray, nextObjects, jint c, jint stream, jint n) {
  return NewOidArray(env, c, n, [&](KvContext* ctx, KvOid* room, KvSize* count) {
    return NextOrEnd(ctx, stream, room, count);
  });
}
KVJ_END(jintArray)

// Reads and drops up to n identifiers, a scratch buffer at a time; the number read.
KVJ_NATIVE(KvNative, jint, skipObjects, jint c, jint stream, jint n) {
  if (!CheckCount(env, n)) return 0;
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return 0;
  KvOid scratch[kSkipChunk];
  KvSize skipped = 0;
  while (skipped < static_cast<KvSize>(n)) {
    const KvSize wanted = std::min(kSkipChunk, static_cast<KvSize>(n) - skipped);
    KvSize count = wanted;
    if (!Succeeded(env, NextOrEnd(ctx, stream, scratch, &count))) return 0;
    skipped += count;
    if (count < wanted) break;
  }
  return static_cast<jint>(skipped);
}
KVJ_END(jint)
