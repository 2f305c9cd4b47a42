// Stream calls: opening streams over classes, relationships, entry-point keys, an object's
// properties, index ranges and named versions; reading them one or several items at a
// time; closing them. Opening moves the connection into a stream state, and closing the
// last stream puts back the state found when the first one opened. The name and
// identifier forms of each call share one worker.
#include <cstdint>
#include <new>

#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/streams.h"
#include "lookups_keys.h"
#include "schemaresolve.h"
#include "staterules.h"
#include "streamopening.h"

namespace {

using kv::SameMessage;

// The objects-per-call value a stream understands: 0 asks for the per-call limit, and so
// does any count beyond what a stream could buffer.
int32_t PerCall(KvSize objects_per_call) {
  // A count of 500 stays 500, while 2147483648 would turn negative in the cast and becomes 0
  // instead.
  return objects_per_call > static_cast<KvSize>(INT32_MAX) ? 0 : static_cast<int32_t>(objects_per_call);
}

// The handle appears in hexadecimal, so 26 gives "<KvStream 1a>". The longest form, with eight
// digits, takes 20 bytes with its terminator and fits the buffer.
KvStatus InvalidStream(KvStream stream) {
  char name[32];
  snprintf(name, sizeof name, "<KvStream %x>", static_cast<unsigned>(stream));
  return KvSetErrorArgs(STS_KORVANE_INVALSTREAM, 1, name);
}

// ---------------------------------------------------------------------------------------
// Resolution of the schema objects that the opening calls name. A null name or a zero
// identifier of an optional class means no class.

// The attribute that the dictionary indexes: through the class when one is given (the
// class must have it), else the dictionary's own.
KvStatus DictionaryAttribute(KvContext* ctx, KvObjHandle* dictionary, KvClassObj* class_object,
                             KvOid* attribute) {
  *attribute = 0;
  // With a class, its own failure is returned unchanged. Without one, any failure of the
  // dictionary becomes NOSUCHATT with an empty name.
  if (class_object != nullptr) return class_object->DictionaryAttribute(ctx, dictionary->Oid(), attribute);
  auto* dict = static_cast<KvEntryPointDictObj*>(dictionary);
  const KvStatus st = dict->IndexedAttribute(ctx, attribute);
  return KV_STS_SUCCESS(st) ? st : KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, "");
}

// The arguments of an entry-point stream checked as an entry-point lookup checks them;
// their failure (null or badly sized key, an attribute the class lacks) replaces `failure`.
KvStatus ExamineEntryPointArgs(KvContext* ctx, const char* key, uint32_t key_length, KvObjHandle* dictionary,
                               KvClassObj* class_object, KvStatus failure) {
  // Called only after something has failed, to find a more telling cause. It must be given a
  // failure, because it returns that value whenever the arguments prove to be good.
  KvOid attribute = 0;
  auto* dict = static_cast<KvEntryPointDictObj*>(dictionary);
  // Without the indexed attribute the arguments cannot be checked, so the first failure stands.
  if (!KV_STS_SUCCESS(dict->IndexedAttribute(ctx, &attribute))) return failure;
  const KvOid class_oid = class_object != nullptr ? class_object->Oid() : 0;
  const KvStatus args = ctx->CheckEntryPointArgs(key, key_length, attribute, class_oid, nullptr);
  return KV_STS_SUCCESS(args) ? failure : args;
}

// ---------------------------------------------------------------------------------------
// Opening workers

template <typename ClassArg>
KvStatus OpenInstances(KvContext* ctx, KvStream* out, const char* function, ClassArg class_arg,
                       KvSize per_call, int own_only) {
  // All opening workers follow this pattern. A KvStreamOpening is built before anything is
  // resolved; its refusal leaves through Refused, a failed resolution through Fail, and Run takes
  // the new stream together with the callback that opens it. The type of class_arg picks the name
  // or the identifier overload of KvResolveClass.
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, out, function);
  if (!opening.ok()) return opening.Refused();
  KvClassObj* class_object = nullptr;
  const KvStatus st = KvResolveClass(ctx, class_arg, &class_object);
  if (!KV_STS_SUCCESS(st)) return opening.Fail(st);
  // A failed allocation gives null instead of an exception, and Run receives that null in place of
  // a stream.
  return opening.Run(new (std::nothrow) KvClassStream(ctx, PerCall(per_call)),
                     [&](KvClassStream* s) { return s->Open(class_object, ctx, own_only); });
}

// Decides two things in the worker below: where a relationship name is looked up and which stream
// class is created.
enum class RelDirection { kSuccessors, kPredecessors };

// Shared by the successor and predecessor calls, in both their name and identifier forms. RelArg
// selects the overload that resolves the relationship.
template <typename RelArg>
KvStatus OpenRelationship(KvContext* ctx, KvStream* out, const char* function, RelDirection direction,
                          KvOid object, RelArg relationship) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, out, function);
  if (!opening.ok()) return opening.Refused();
  // Successor names are the object's class's; a predecessor's relationship belongs to
  // another class, so its name is looked up in the whole schema.
  const KvRelScope scope =
      direction == RelDirection::kSuccessors ? KvRelScope::kObjectClass : KvRelScope::kSchema;
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  // The object comes first because a successor relationship is looked up through its class. A bad
  // object is therefore reported before a bad relationship.
  KvStatus st = ctx->FetchWithRelationships(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = KvResolveRelationship(ctx, handle, relationship, scope, &rel);
  if (!KV_STS_SUCCESS(st)) return opening.Fail(st);
  // The two stream classes are different types, so each needs a Run call and a callback of its
  // own.
  if (direction == RelDirection::kSuccessors) {
    return opening.Run(new (std::nothrow) KvSuccessorStream(ctx),
                       [&](KvSuccessorStream* s) { return s->Open(handle, rel); });
  }
  return opening.Run(new (std::nothrow) KvPredecessorStream(ctx),
                     [&](KvPredecessorStream* s) { return s->Open(handle, rel); });
}

// Resolves the dictionary, the optional class and the indexed attribute in that order, then
// measures the key with the attribute's help and opens the stream. Each step runs only if those
// before it succeeded, so the first failure is the one reported, except where the arguments are
// examined again for a better cause.
template <typename DictArg, typename ClassArg>
KvStatus OpenEntryPoint(KvContext* ctx, KvStream* out, const char* function, const char* key,
                        DictArg dictionary, ClassArg class_arg, KvSize per_call) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, out, function);
  if (!opening.ok()) return opening.Refused();
  KvEntryPointDictObj* dict = nullptr;
  KvClassObj* class_object = nullptr;
  KvOid attribute = 0;
  KvStatus st = KvResolveDictionary(ctx, dictionary, &dict);
  if (KV_STS_SUCCESS(st)) st = KvResolveOptionalClass(ctx, class_arg, &class_object);
  if (KV_STS_SUCCESS(st)) {
    st = DictionaryAttribute(ctx, dict, class_object, &attribute);
    // The attribute could not be found, so the key and class are checked here: a bad key is then
    // reported rather than the missing attribute. The key is measured without an attribute because
    // none is known.
    if (!KV_STS_SUCCESS(st)) {
      st = ExamineEntryPointArgs(ctx, key, KvCtxEntryPointKeyLength(ctx, key, nullptr), dict, class_object,
                                 st);
    }
  }
  KvObjHandle* attribute_object = nullptr;
  // The attribute object is needed only to measure the key below.
  if (KV_STS_SUCCESS(st)) st = KvSchemaLookup::GetAttribute(*ctx, attribute, &attribute_object);
  // A null key is reported after failures of the dictionary, class and attribute, but before the
  // key is measured with its attribute.
  if (KV_STS_SUCCESS(st) && key == nullptr) st = KvSetError(STS_KORVANE_NULLPOINTER);
  if (!KV_STS_SUCCESS(st)) return opening.Fail(st);
  const uint32_t key_length =
      KvCtxEntryPointKeyLength(ctx, key, static_cast<KvAttributeObj*>(attribute_object));
  // A key of exactly the maximum length passes. A longer one is refused before a stream is
  // allocated, and the message gives the allowed range, from 1 to the maximum.
  if (key_length > KvContext::kMaxEntryPointKey) {
    return opening.Fail(KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1,
                                       static_cast<int32_t>(KvContext::kMaxEntryPointKey)));
  }
  const KvOid class_oid = class_object != nullptr ? class_object->Oid() : 0;
  // The callback captures local variables by reference, so it can be used only while this worker
  // is running.
  return opening.Run(
      new (std::nothrow) KvEntryPointStream(ctx, PerCall(per_call)), [&](KvEntryPointStream* s) {
        // If opening fails, the arguments are examined once more, so that a fault in the key or
        // class is reported in place of the stream's own failure.
        const KvStatus open = s->Open(key, key_length, attribute, class_oid, 1, ctx);
        return KV_STS_SUCCESS(open) ? open
                                    : ExamineEntryPointArgs(ctx, key, key_length, dict, class_object, open);
      });
}

// Selects both the way the object is fetched and the stream class that lists its properties.
enum class StreamPropertyKind { kAttributes, kRelationships, kInverseRelationships };

// Lists the properties of one object. The kind is known at run time, not by overload, since the
// object is given by identifier only.
KvStatus OpenProperties(KvContext* ctx, KvStream* out, const char* function, StreamPropertyKind kind,
                        KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, out, function);
  if (!opening.ok()) return opening.Refused();
  KvObjHandle* handle = nullptr;
  // Attributes need the object loaded with its attributes; both relationship kinds share the other
  // fetch.
  const KvStatus st = kind == StreamPropertyKind::kAttributes ? ctx->FetchWithAttributes(object, &handle, 0)
                                                        : ctx->FetchWithRelationships(object, &handle, 0);
  if (!KV_STS_SUCCESS(st)) return opening.Fail(st);
  // The last kind shares its branch with the default, so every path through the switch returns.
  switch (kind) {
    case StreamPropertyKind::kAttributes:
      return opening.Run(new (std::nothrow) KvObjectAttributeStream(ctx),
                         [&](KvObjectAttributeStream* s) { return s->Open(handle); });
    case StreamPropertyKind::kRelationships:
      return opening.Run(new (std::nothrow) KvObjectRelationshipStream(ctx),
                         [&](KvObjectRelationshipStream* s) { return s->Open(handle); });
    case StreamPropertyKind::kInverseRelationships:
    default:
      return opening.Run(new (std::nothrow) KvObjectInverseRelationshipStream(ctx),
                         [&](KvObjectInverseRelationshipStream* s) { return s->Open(handle); });
  }
}

// Carries the range arguments of the index calls to their shared worker. It holds the caller's
// pointers and owns nothing, so the arrays must stay valid while the stream is being opened.
struct IndexRange {
  KvDirection direction;
  KvSize criteria;
  void** start_values;
  const unsigned char* start_kinds;  // null: the defaults
  void** end_values;
  const unsigned char* end_kinds;
};

// Serves the entry and object streams, with names or identifiers. The index is resolved before the
// class, and a null name or an identifier of 0 leaves the class pointer null, so the stream is
// opened without a class.
template <typename IndexArg, typename ClassArg>
KvStatus OpenIndex(KvContext* ctx, KvStream* out, const char* function, IndexArg index_arg,
                   ClassArg class_arg, const IndexRange& range, KvSize per_call, int objects_only) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, out, function);
  if (!opening.ok()) return opening.Refused();
  KvIndexObj* index = nullptr;
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveIndex(ctx, index_arg, &index);
  if (KV_STS_SUCCESS(st)) st = KvResolveOptionalClass(ctx, class_arg, &class_object);
  if (!KV_STS_SUCCESS(st)) return opening.Fail(st);
  // A count beyond what an index can have is refused by the stream as too many criteria.
  const int32_t criteria =
      range.criteria > static_cast<KvSize>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(range.criteria);
  // Whether the stream gives objects only is fixed when it is constructed; the range and the class
  // come with Open.
  return opening.Run(new (std::nothrow) KvIndexStream(ctx, PerCall(per_call), objects_only),
                     [&](KvIndexStream* s) {
                       return s->Open(index, class_object, range.direction, criteria, range.start_values,
                                      range.start_kinds, range.end_values, range.end_kinds, 0);
                     });
}

// ---------------------------------------------------------------------------------------
// Reading: every failure of a next call goes through the error exit.

template <typename Read>
KvStatus NextFrom(KvContext* ctx, KvStream stream, const char* function, Read read) {
  // The handle is checked first, and the read callback runs only on a stream that was found and
  // may be read now. The end of the stream is a failure status too, so it also passes through the
  // error exit.
  void* found = nullptr;
  KvStatus st = KvCtxStreamFromHandle(ctx, stream, function, &found);
  if (KV_STS_SUCCESS(st)) st = read(static_cast<KvStreamBase*>(found));
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// These are the four states that the stream-open rule moves to or lets run on. A stream state
// added to that table has to be added here too, or reads of state-bound streams in it fail with
// INVALOP.
bool InStreamState(KvConnectionState state) {
  return state == STREAMREAD || state == STREAMVERSIONMODE || state == STREAMMODIF ||
         state == STREAMMODIFCONTEXT;
}

}  // namespace

extern "C" {

// The text passed along is the public name of the call, used when a failure must name it. The name
// and identifier forms pass different texts, so a message tells which one was called.
KvStatus KvCtxOpenInstancesStream(KvContext* ctx, KvStream* stream, const char* class_name,
                                  KvSize objects_per_call) {
  return OpenInstances(ctx, stream, "KvOpenInstancesStream", class_name, objects_per_call, 0);
}

// The identifier form: the argument type alone makes the worker resolve by identifier.
KvStatus KvCtx_OpenInstancesStream(KvContext* ctx, KvStream* stream, KvOid class_oid,
                                   KvSize objects_per_call) {
  return OpenInstances(ctx, stream, "Kv_OpenInstancesStream", class_oid, objects_per_call, 0);
}

// Differs from the plain instances call only in the final 1, which reaches the stream's Open as
// own_only.
KvStatus KvCtxOpenOwnInstancesStream(KvContext* ctx, KvStream* stream, const char* class_name,
                                     KvSize objects_per_call) {
  return OpenInstances(ctx, stream, "KvOpenOwnInstancesStream", class_name, objects_per_call, 1);
}

KvStatus KvCtx_OpenOwnInstancesStream(KvContext* ctx, KvStream* stream, KvOid class_oid,
                                      KvSize objects_per_call) {
  return OpenInstances(ctx, stream, "Kv_OpenOwnInstancesStream", class_oid, objects_per_call, 1);
}

// The relationship name is searched among those of the object's class.
KvStatus KvCtxOpenSuccessorsStream(KvContext* ctx, KvStream* stream, KvOid object, const char* relationship) {
  return OpenRelationship(ctx, stream, "KvOpenSuccessorsStream", RelDirection::kSuccessors, object,
                          relationship);
}

KvStatus KvCtx_OpenSuccessorsStream(KvContext* ctx, KvStream* stream, KvOid object, KvOid relationship) {
  return OpenRelationship(ctx, stream, "Kv_OpenSuccessorsStream", RelDirection::kSuccessors, object,
                          relationship);
}

// The relationship name is searched in the whole schema, because it belongs to a class other than
// the object's.
KvStatus KvCtxOpenPredecessorsStream(KvContext* ctx, KvStream* stream, KvOid object,
                                     const char* relationship) {
  return OpenRelationship(ctx, stream, "KvOpenPredecessorsStream", RelDirection::kPredecessors, object,
                          relationship);
}

KvStatus KvCtx_OpenPredecessorsStream(KvContext* ctx, KvStream* stream, KvOid object, KvOid relationship) {
  return OpenRelationship(ctx, stream, "Kv_OpenPredecessorsStream", RelDirection::kPredecessors, object,
                          relationship);
}

// A null class name restricts nothing, and the attribute then comes from the dictionary itself.
// The key and the dictionary name are both required.
KvStatus KvCtxOpenEntryPointStream(KvContext* ctx, KvStream* stream, KvString key, const char* dictionary,
                                   const char* class_name, KvSize objects_per_call) {
  return OpenEntryPoint(ctx, stream, "KvOpenEntryPointStream", key, dictionary, class_name, objects_per_call);
}

// As the name form, with a class identifier of 0 meaning no class.
KvStatus KvCtx_OpenEntryPointStream(KvContext* ctx, KvStream* stream, KvString key, KvOid dictionary,
                                    KvOid class_oid, KvSize objects_per_call) {
  return OpenEntryPoint(ctx, stream, "Kv_OpenEntryPointStream", key, dictionary, class_oid, objects_per_call);
}

// Fetches the object with its attributes, while the two calls after it fetch it with its
// relationships.
KvStatus KvCtxOpenAttributesStream(KvContext* ctx, KvStream* stream, KvOid object) {
  return OpenProperties(ctx, stream, "KvOpenAttributesStream", StreamPropertyKind::kAttributes, object);
}

KvStatus KvCtxOpenRelationshipsStream(KvContext* ctx, KvStream* stream, KvOid object) {
  return OpenProperties(ctx, stream, "KvOpenRelationshipsStream", StreamPropertyKind::kRelationships, object);
}

KvStatus KvCtxOpenInverseRelationshipsStream(KvContext* ctx, KvStream* stream, KvOid object) {
  return OpenProperties(ctx, stream, "KvOpenInverseRelationshipsStream", StreamPropertyKind::kInverseRelationships,
                        object);
}

// Null kinds on both sides select the defaults. The final 0 asks for entries rather than objects
// only.
KvStatus KvCtxOpenIndexEntriesStream(KvContext* ctx, KvStream* stream, const char* index,
                                     const char* class_name, KvDirection direction, KvSize criteria,
                                     void** start_values, void** end_values, KvSize objects_per_call) {
  const IndexRange range{direction, criteria, start_values, nullptr, end_values, nullptr};
  return OpenIndex(ctx, stream, "KvOpenIndexEntriesStream", index, class_name, range, objects_per_call, 0);
}

// Takes the same range as the entries call, but the final 1 makes a stream of objects only.
KvStatus KvCtxOpenIndexObjectsStream(KvContext* ctx, KvStream* stream, const char* index,
                                     const char* class_name, KvDirection direction, KvSize criteria,
                                     void** start_values, void** end_values, KvSize objects_per_call) {
  const IndexRange range{direction, criteria, start_values, nullptr, end_values, nullptr};
  return OpenIndex(ctx, stream, "KvOpenIndexObjectsStream", index, class_name, range, objects_per_call, 1);
}

// As the name form, but a class identifier of 0 leaves the index entries unrestricted by class.
KvStatus KvCtx_OpenIndexEntriesStream(KvContext* ctx, KvStream* stream, KvOid index, KvOid class_oid,
                                      KvDirection direction, KvSize criteria, void** start_values,
                                      void** end_values, KvSize objects_per_call) {
  const IndexRange range{direction, criteria, start_values, nullptr, end_values, nullptr};
  return OpenIndex(ctx, stream, "Kv_OpenIndexEntriesStream", index, class_oid, range, objects_per_call, 0);
}

KvStatus KvCtx_OpenIndexObjectsStream(KvContext* ctx, KvStream* stream, KvOid index, KvOid class_oid,
                                      KvDirection direction, KvSize criteria, void** start_values,
                                      void** end_values, KvSize objects_per_call) {
  const IndexRange range{direction, criteria, start_values, nullptr, end_values, nullptr};
  return OpenIndex(ctx, stream, "Kv_OpenIndexObjectsStream", index, class_oid, range, objects_per_call, 1);
}

// The one index call that takes the kinds of the range ends from the caller; a null array selects
// the defaults for its side. Messages carry the name of the plain objects call.
KvStatus KvCtx_OpenIndexObjectsStreamExt(KvContext* ctx, KvStream* stream, KvOid index, KvOid class_oid,
                                         KvDirection direction, KvSize criteria, void** start_values,
                                         unsigned char* start_kinds, void** end_values,
                                         unsigned char* end_kinds, KvSize objects_per_call) {
  const IndexRange range{direction, criteria, start_values, start_kinds, end_values, end_kinds};
  return OpenIndex(ctx, stream, "Kv_OpenIndexObjectsStream", index, class_oid, range, objects_per_call, 1);
}

// Converts the texts of each side into key values and then continues as the identifier form of the
// objects call, which applies the state rule and resolves the index and class.
KvStatus KvCtx_OpenIndexObjectsStreamStr(KvContext* ctx, KvStream* stream, KvOid index, KvOid class_oid,
                                         KvDirection direction, KvSize criteria, char* start_texts,
                                         char* end_texts, KvSize objects_per_call) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Cleared here because a failed conversion returns before the opening is reached. A null stream
  // is not refused yet but left to the opening.
  if (stream != nullptr) *stream = 0;
  // A side without texts stays without values, so its end of the range is open.
  KvKeyTextValues start;
  // Both holders must live until the opening call returns, since the range points at their values.
  KvKeyTextValues end;
  // The end texts are converted only if the start side succeeded, so the first failure is the one
  // returned.
  KvStatus st = STS_KORVANE_SUCCESS;
  if (start_texts != nullptr) st = KvCtxConvertKeyTexts(ctx, index, start_texts, criteria, &start);
  if (KV_STS_SUCCESS(st) && end_texts != nullptr)
    st = KvCtxConvertKeyTexts(ctx, index, end_texts, criteria, &end);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  return KvCtx_OpenIndexObjectsStream(ctx, stream, index, class_oid, direction, criteria,
                                      start_texts != nullptr ? start.values : nullptr,
                                      end_texts != nullptr ? end.values : nullptr, objects_per_call);
}

// Goes without KvStreamOpening and the state rules, since versions can be listed outside a
// transaction. The stream is created, opened and entered in the stream table by hand, and the
// caller gets a handle only after all three have succeeded.
KvStatus KvCtxOpenVersionStream(KvContext* ctx, KvStream* stream) {
  if (ctx == nullptr || stream == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *stream = 0;
  auto* versions = new (std::nothrow) KvTimeStream(ctx);
  if (versions == nullptr) return KvCtxErrorExit(ctx, KvSetError(STS_KORVANE_MEMORYFAULT));
  KvStatus st = versions->Open(ctx);
  if (KV_STS_SUCCESS(st)) {
    int32_t handle = 0;
    // Once entered, the stream is no longer deleted here. A failure to open and a failure to enter
    // both fall through to the delete below.
    st = KvStreamEnter(ctx, versions, &handle);
    if (KV_STS_SUCCESS(st)) {
      *stream = handle;
      return STS_KORVANE_SUCCESS;
    }
  }
  // Deleting an open time stream ends its enumeration on the server.
  delete versions;
  // Runs after the delete, with the status of the step that failed.
  return KvCtxErrorExit(ctx, st);
}

// The common check before a stream is read: arguments, link, handle, then state. The result is
// null after every failure, and errors are returned without the error exit, which is left to the
// caller.
KvStatus KvCtxStreamFromHandle(KvContext* ctx, KvStream stream, const char* function, void** stream_object) {
  if (stream_object != nullptr) *stream_object = nullptr;
  // A handle of 0, as a failed opening leaves it, counts as a null pointer and not as an invalid
  // stream.
  if (ctx == nullptr || stream == 0 || stream_object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  auto* found = static_cast<KvStreamBase*>(ctx->Stream(stream));
  if (found == nullptr) return InvalidStream(stream);
  const KvConnectionState state = ctx->State();
  // Only streams bound to the state are held to it. Reading one in CONNECTED gives
  // NOTRANORVERSION, while reading it in TRANSACTION gives INVALOP naming the call and that state.
  if (found->StateBound() && !InStreamState(state)) {
    return state == INITED || state == CONNECTED ? KvSetError(STS_KORVANE_NOTRANORVERSION)
                                                 : KvInvalOp(function, state);
  }
  *stream_object = found;
  return STS_KORVANE_SUCCESS;
}

// The identifier is 0 unless the stream delivers one, so a caller never sees the object of an
// earlier call after a failure.
KvStatus KvCtxNextObject(KvContext* ctx, KvStream stream, KvOid* object) {
  if (ctx == nullptr || object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *object = 0;
  return NextFrom(ctx, stream, "KvNextObject", [&](KvStreamBase* s) { return s->NextObject(object); });
}

// The count goes in as the room in the array and comes back as the number of objects read. With
// room for 10 and 3 objects left, the call stores 3, sets the count to 3 and succeeds; the next
// call fails at once with ENDOFSTREAM.
KvStatus KvCtxNextObjects(KvContext* ctx, KvStream stream, KvOid* objects, KvSize* count) {
  if (ctx == nullptr || objects == nullptr || count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The room must be read before the count is cleared, as both share one variable.
  const KvSize capacity = *count;
  *count = 0;
  // An array of no room is not written to.
  if (capacity > 0) objects[0] = 0;
  return NextFrom(ctx, stream, "KvNextObjects", [&](KvStreamBase* s) -> KvStatus {
    // The count grows after each object, so it stays right when a later read fails. Any failure
    // other than the end is returned even after some objects, and those already stored still
    // count. With no room the loop is skipped and a valid stream gives SUCCESS.
    for (KvSize i = 0; i < capacity; ++i) {
      const KvStatus st = s->NextObject(&objects[i]);
      if (!KV_STS_SUCCESS(st)) {
        // The end after some objects is a full answer; the next call reports the end.
        return i > 0 && SameMessage(st, STS_KORVANE_ENDOFSTREAM) ? STS_KORVANE_SUCCESS : st;
      }
      *count = i + 1;
    }
    return STS_KORVANE_SUCCESS;
  });
}

// Both results are cleared first, because the stream fills them together and a failure must not
// leave one from an earlier call.
KvStatus KvCtxNextProperty(KvContext* ctx, KvStream stream, KvOid* property, int* flag) {
  if (ctx == nullptr || property == nullptr || flag == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *property = 0;
  *flag = 0;
  return NextFrom(ctx, stream, "KvNextProperty",
                  [&](KvStreamBase* s) { return s->NextProperty(property, flag); });
}

// Only the object pointer is required here; the array for the key values is passed to the stream
// as given.
KvStatus KvCtxNextIndexEntry(KvContext* ctx, KvStream stream, void** key_values, KvOid* object) {
  if (ctx == nullptr || object == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *object = 0;
  return NextFrom(ctx, stream, "KvNextIndexEntry",
                  [&](KvStreamBase* s) { return s->NextIndexEntry(object, key_values); });
}

// Does not go through NextFrom, whose handle check also looks at the connection state.
KvStatus KvCtxNextVersion(KvContext* ctx, KvStream stream, char* name, KvSize length) {
  if (ctx == nullptr || name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // With a length of 0 there is no room even for the terminator, so nothing is written.
  if (length > 0) name[0] = 0;
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  // Versions are read without a transaction, so only the handle is checked.
  auto* found = static_cast<KvStreamBase*>(ctx->Stream(stream));
  if (found == nullptr) return KvCtxErrorExit(ctx, InvalidStream(stream));
  // The stream gets a copy of the length that it may change; what it leaves there is not reported
  // to the caller.
  uint32_t room = length;
  const KvStatus st = found->NextVersion(name, &room);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// No state rule is asked, so a stream can be closed even in a state where it could not be read.
// The handle goes to KvStreamClose unchecked, and a failure there takes the error exit.
KvStatus KvCtxCloseStream(KvContext* ctx, KvStream stream) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  const KvStatus st = KvStreamClose(ctx, stream);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

}  // extern "C"
