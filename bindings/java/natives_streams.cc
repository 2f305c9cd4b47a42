// Natives of KvNative: streams of objects, index entries and properties.
#include <algorithm>

#include "indexkeys.h"
#include "natives.h"

using namespace kvj;

namespace {

// Identifiers skipped per call of skipObjects: the scratch buffer's size.
constexpr KvSize kSkipChunk = 1024;

template <typename Open>
jint OpenStream(JNIEnv* env, jint c, Open open) {
  return Out<KvStream>(env, c, open);
}

// Up to `capacity` identifiers into room; ENDOFSTREAM reads none. False with the failure
// thrown.
bool ReadObjects(JNIEnv* env, KvContext* ctx, jint stream, KvOid* room, KvSize capacity, KvSize* count) {
  *count = capacity;
  const KvStatus st = KvCtxNextObjects(ctx, stream, room, count);
  if (st == STS_KORVANE_ENDOFSTREAM) {
    *count = 0;
    return true;
  }
  return Succeeded(env, st);
}

}  // namespace

KVJ_NATIVE(KvNative, jint, openInstancesStream, jint c, jint cls, jint per_call) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) {
    return KvCtx_OpenInstancesStream(ctx, s, cls, static_cast<KvSize>(per_call));
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openOwnInstancesStream, jint c, jint cls, jint per_call) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) {
    return KvCtx_OpenOwnInstancesStream(ctx, s, cls, static_cast<KvSize>(per_call));
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openSuccessorsStream, jint c, jint obj, jint rel) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) { return KvCtx_OpenSuccessorsStream(ctx, s, obj, rel); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openPredecessorsStream, jint c, jint obj, jint rel) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) { return KvCtx_OpenPredecessorsStream(ctx, s, obj, rel); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openEntryPointStream, jint c, jstring key, jint dict, jint cls, jint per_call) {
  Texts t(env);
  char* k = t.Mutable(key, kNameBound);
  if (!t.ok()) return 0;
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) {
    return KvCtx_OpenEntryPointStream(ctx, s, k, dict, cls, static_cast<KvSize>(per_call));
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openAttributesStream, jint c, jint obj) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) { return KvCtxOpenAttributesStream(ctx, s, obj); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openRelationshipsStream, jint c, jint obj) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) { return KvCtxOpenRelationshipsStream(ctx, s, obj); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, openInverseRelationshipsStream, jint c, jint obj) {
  return OpenStream(env, c, [&](KvContext* ctx, KvStream* s) {
    return KvCtxOpenInverseRelationshipsStream(ctx, s, obj);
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
  return OpenStream(env, c, [&](KvContext* context, KvStream* s) {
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

KVJ_NATIVE(KvNative, void, closeStream, jint c, jint stream) {
  Run(env, c, [&](KvContext* ctx) { return KvCtxCloseStream(ctx, stream); });
}
KVJ_END(void)

// Up to n identifiers; an empty array at the end of the stream.
KVJ_NATIVE(KvNative, jintArray, nextObjects, jint c, jint stream, jint n) {
  if (!CheckCount(env, n)) return nullptr;
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return nullptr;
  auto room = Zeroed<KvOid>(static_cast<size_t>(n));
  if (room == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  KvSize count = 0;
  if (!ReadObjects(env, ctx, stream, room.get(), static_cast<KvSize>(n), &count)) return nullptr;
  return NewIntArray(env, room.get(), count);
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
    KvSize count = 0;
    if (!ReadObjects(env, ctx, stream, scratch, wanted, &count)) return 0;
    skipped += count;
    if (count < wanted) break;
  }
  return static_cast<jint>(skipped);
}
KVJ_END(jint)
