// Schema queries of one object each: the class of objects, schema objects by name, the
// attributes, relationships and methods of a class by name, and an attribute's type.
#include <algorithm>
#include <cstdlib>

#include "callforms.h"
#include "kvbase/aoc.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/propops.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Room for a method's KvName: the longest schema name, its terminator and one byte more.
constexpr uint32_t kMethodNameBuffer = 258;

// A class given by name must be named; one given by identifier may be any value.
using kv::api::MissingName;

// The schema object of `kind` named `name`, anywhere in the schema.
KvStatus FindNamedSchemaObject(KvContext* ctx, KvOid* out, const char* name, int32_t kind, KvStatus not_found,
                               const char* function) {
  // The context is tested before anything else, as the guard and the lookup below both work
  // through it.
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *out = 0;
  // The output is already 0 when the state rule is checked, so a call refused here leaves no stale
  // identifier with the caller.
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  // The status starts as the not-found code of the kind asked for and goes into the lookup by
  // address. A search for an index that finds nothing and leaves the status alone thus ends in
  // STS_KORVANE_NOSUCHINDEX.
  KvStatus st = not_found;
  KvObjHandle* found = KvSchemaLookup::FindSchemaObject(*ctx, name, kind, &st);
  // The identifier is read when the status is good and there is a handle; otherwise the output
  // keeps its 0.
  if (KV_STS_SUCCESS(st) && found != nullptr) *out = found->Oid();
  return rule.Exit(st);
}

// Serves the name form and the identifier form alike: the type of `class_ref` selects the
// MissingName and KvResolveClass overloads, and the remaining steps are shared.
template <typename Class>
KvStatus ClassAttributeImpl(KvContext* ctx, KvOid* attribute, Class class_ref, const char* name,
                            const char* function) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (attribute == nullptr || MissingName(class_ref) || name == nullptr) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  *attribute = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_ref, &class_object);
  // `class_object` is still null after a failed resolve, so this step must hang on the status. The
  // status of whichever step failed goes out through the guard.
  if (KV_STS_SUCCESS(st)) st = class_object->GetClassAttribute(ctx, name, attribute);
  return rule.Exit(st);
}

// How the class is named in NOSUCHCLASSREL: as the caller wrote it, or by its display name.
const char* ClassNameForMessage(KvContext*, KvClassObj*, const char* class_name) { return class_name; }
// The identifier form has no name from the caller, so the class object is asked for one.
// ClassRelationshipImpl replaces a null result by an empty string before it builds the message.
const char* ClassNameForMessage(KvContext* ctx, KvClassObj* class_object, KvOid) {
  return class_object->DisplayName(ctx, nullptr);
}

// The relationship of the class named `name`, which must be an inverse relationship of the
// class (`want_inverse`) or must not be one. A relationship of the other kind stays in the
// output while the call fails.
template <typename Class>
KvStatus ClassRelationshipImpl(KvContext* ctx, KvOid* relationship, Class class_ref, const char* name,
                               bool want_inverse, const char* function) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (relationship == nullptr || MissingName(class_ref) || name == nullptr) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  *relationship = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_ref, &class_object);
  int inverse = 0;
  // One call yields both the identifier and the inverse flag. The identifier goes straight into
  // the caller's output, before the flag has been judged.
  if (KV_STS_SUCCESS(st)) st = class_object->GetClassRelationship(ctx, name, relationship, &inverse);
  // The flag is an int, so it is reduced to a bool before the comparison. With `want_inverse`
  // false, a flag of 0 passes and a flag of 1 gives NOSUCHCLASSREL; with `want_inverse` true it is
  // the other way round.
  if (KV_STS_SUCCESS(st) && (inverse != 0) != want_inverse) {
    const char* class_name = ClassNameForMessage(ctx, class_object, class_ref);
    st = KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSREL, 2, name, class_name != nullptr ? class_name : "");
  }
  return rule.Exit(st);
}

// Whether the KvName of `method` is `name`, ignoring case. A failed read ends the search.
KvStatus MethodNameMatches(KvContext* ctx, KvOid method, const char* name, bool* matches) {
  *matches = false;
  char text[kMethodNameBuffer] = {};
  KvType type = 0;
  KvSize rank = 0;
  // The size goes in as the room in `text`, terminator included, and is a variable because the
  // value call takes its address.
  KvSize size = sizeof text;
  int is_default = 0;
  const KvStatus st = KvCtxGetValue(ctx, method, "KvName", &type, text, &rank, &size, &is_default);
  if (!KV_STS_SUCCESS(st)) return st;
  // A value that filled the whole buffer would leave no terminator for aoccasecmp, so the last
  // byte is forced to zero. A method whose name is null does not match, whatever `name` is.
  text[sizeof text - 1] = '\0';
  *matches = type != KV_NULL && aoccasecmp(text, name) == 0;
  return st;
}

}  // namespace

extern "C" {

// Fetches the object's header and reads the class identifier from its handle. The output is 0
// until GetClassOid writes it, so a failed fetch leaves 0.
KvStatus KvCtxGetObjectClass(KvContext* ctx, KvOid* class_oid, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (class_oid == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *class_oid = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetObjectClass");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = ctx->FetchHeader(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = handle->GetClassOid(class_oid);
  return rule.Exit(st);
}

// The array is input and output at once: each object identifier is replaced by that of its class.
// After a failure part way, the leading entries may already hold classes while later ones still
// hold objects, so the same array cannot simply be passed in again.
KvStatus KvCtxGetObjectsClasses(KvContext* ctx, KvOid* objects, KvSize count) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (objects == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // An empty request succeeds before the state rule is looked at. The null test comes first, so a
  // null array fails even with a count of 0.
  if (count == 0) return STS_KORVANE_SUCCESS;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetObjectsClasses");
  if (!rule.ok()) return rule.status();
  // Objects already cached are answered here; from the first one that is not, the rest
  // of the array goes to the server, which writes the classes in place.
  KvSize next = 0;
  for (; next < count; ++next) {
    KvObjHandle* cached = ctx->Lookup(objects[next]);
    // The first miss ends the cached part for good. Objects after it go to the server even if they
    // are cached, which keeps the remainder one contiguous run that can be sent in place.
    if (cached == nullptr) break;
    // Overwrites the entry just looked up. `next` must then move past it, or the class identifier
    // would be taken for an object in the server part.
    const KvStatus st = cached->GetClassOid(&objects[next]);
    if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  }
  // One batch fills at most what a single exchange of this connection carries.
  const uint32_t batch_limit = std::max<uint32_t>(1, ctx->BufferSize() / sizeof(KvOid));
  // Starts where the cached part stopped. With a limit of 100 and 250 entries left, the batches
  // are 100, 100 and 50. The lower bound of 1 on the limit matters here: a limit of 0 would give
  // empty batches and `next` would stand still.
  while (next < count) {
    const KvSize batch = std::min<KvSize>(batch_limit, count - next);
    const KvStatus st = ctx->GetObjectsClasses(&objects[next], batch, ctx->LookupOption());
    if (!KV_STS_SUCCESS(st)) return st;
    next += batch;
  }
  return STS_KORVANE_SUCCESS;
}

// Like the other by-name queries below, this one differs in three things: the kind to search for,
// the code for a name that is not found, and the function name given to the state guard. A new
// kind needs all three to agree.
KvStatus KvCtxGetClass(KvContext* ctx, KvOid* class_oid, const char* class_name) {
  return FindNamedSchemaObject(ctx, class_oid, class_name, kKvKindClass, STS_KORVANE_NOSUCHCLASS, "KvGetClass");
}

KvStatus KvCtxGetAttribute(KvContext* ctx, KvOid* attribute, const char* attribute_name) {
  return FindNamedSchemaObject(ctx, attribute, attribute_name, kKvKindAttribute, STS_KORVANE_NOSUCHATT,
                               "KvGetAttribute");
}

KvStatus KvCtxGetRelationship(KvContext* ctx, KvOid* relationship, const char* relationship_name) {
  return FindNamedSchemaObject(ctx, relationship, relationship_name, kKvKindRelationship, STS_KORVANE_NOSUCHREL,
                               "KvGetRelationship");
}

KvStatus KvCtxGetIndex(KvContext* ctx, KvOid* index, const char* index_name) {
  return FindNamedSchemaObject(ctx, index, index_name, kKvKindIndex, STS_KORVANE_NOSUCHINDEX, "KvGetIndex");
}

KvStatus KvCtxGetEntryPointDictionary(KvContext* ctx, KvOid* dictionary, const char* dictionary_name) {
  return FindNamedSchemaObject(ctx, dictionary, dictionary_name, kKvKindEntryPointDictionary,
                               STS_KORVANE_NOSUCHEPDICT, "KvGetEntryPointDictionary");
}

KvStatus KvCtxGetClassAttribute(KvContext* ctx, KvOid* attribute, const char* class_name,
                                const char* attribute_name) {
  return ClassAttributeImpl(ctx, attribute, class_name, attribute_name, "KvGetClassAttribute");
}

KvStatus KvCtx_GetClassAttribute(KvContext* ctx, KvOid* attribute, KvOid class_oid, const char* attribute_name) {
  return ClassAttributeImpl(ctx, attribute, class_oid, attribute_name, "Kv_GetClassAttribute");
}

// The type is not read as a value but followed as a relationship: the attribute's object is
// loaded, KvAttributeType is resolved on it, and the first successor is the answer.
KvStatus KvCtx_GetAttributeType(KvContext* ctx, KvOid* type, KvOid attribute) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (type == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *type = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "Kv_GetAttributeType");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = KvSchemaLookup::GetAttribute(*ctx, attribute, &handle);
  KvRelationshipObj* attribute_type = nullptr;
  // The relationship is looked up in the class of the attribute object, not in the schema at
  // large, so `handle` must have been loaded by the step before.
  if (KV_STS_SUCCESS(st)) st = KvResolveRelationship(ctx, handle, "KvAttributeType", KvRelScope::kObjectClass,
                                                     &attribute_type);
  int32_t count = 0;
  KvOid* successors = nullptr;
  if (KV_STS_SUCCESS(st)) st = KvPropOps::MGetSuccessors(ctx, handle, attribute_type, &count, &successors);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  // The first identifier is copied out before the array is released. Further successors are
  // ignored, and an empty list leaves the output 0, which decides the status below.
  if (count > 0 && successors != nullptr) *type = successors[0];
  std::free(successors);
  // An attribute without a type is answered with the code alone; the thread's last
  // message stays what it was.
  return *type != 0 ? STS_KORVANE_SUCCESS : STS_KORVANE_OBJECTNOTFOUND;
}

KvStatus KvCtxGetClassRelationship(KvContext* ctx, KvOid* relationship, const char* class_name,
                                   const char* relationship_name) {
  return ClassRelationshipImpl(ctx, relationship, class_name, relationship_name, false, "KvGetClassRelationship");
}

KvStatus KvCtx_GetClassRelationship(KvContext* ctx, KvOid* relationship, KvOid class_oid,
                                    const char* relationship_name) {
  return ClassRelationshipImpl(ctx, relationship, class_oid, relationship_name, false, "Kv_GetClassRelationship");
}

KvStatus KvCtxGetClassInverseRelationship(KvContext* ctx, KvOid* relationship, const char* class_name,
                                          const char* relationship_name) {
  return ClassRelationshipImpl(ctx, relationship, class_name, relationship_name, true,
                               "KvGetClassInverseRelationship");
}

KvStatus KvCtx_GetClassInverseRelationship(KvContext* ctx, KvOid* relationship, KvOid class_oid,
                                           const char* relationship_name) {
  return ClassRelationshipImpl(ctx, relationship, class_oid, relationship_name, true,
                               "Kv_GetClassInverseRelationship");
}

// Works in two steps, class name to identifier and then the identifier form, so the method search
// exists once. Each step opens its own state guard under its own function name.
KvStatus KvCtxGetClassMethod(KvContext* ctx, KvOid* method, const char* class_name, const char* method_name) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (method == nullptr || class_name == nullptr || method_name == nullptr) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  *method = 0;
  KvOid class_oid = 0;
  const KvStatus st = KvCtxGetClass(ctx, &class_oid, class_name);
  // A class that cannot be found ends the call with the status of the class query; the method
  // output was set to 0 beforehand.
  if (!KV_STS_SUCCESS(st)) return st;
  return KvCtx_GetClassMethod(ctx, method, class_oid, method_name);
}

// Gets the class's list of methods and reads the name of one after another until one matches. The
// cost therefore grows with the number of methods, one value read for each method tried.
KvStatus KvCtx_GetClassMethod(KvContext* ctx, KvOid* method, KvOid class_oid, const char* method_name) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (method == nullptr || method_name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *method = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "Kv_GetClassMethod");
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_oid, &class_object);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  int32_t count = 0;
  KvOid* methods = nullptr;
  st = class_object->GetClassMethods(ctx, &count, &methods);
  if (!KV_STS_SUCCESS(st)) return st;
  bool found = false;
  // Stops at the first match, at the end of the list or at a failed read. If the third of five
  // names cannot be read, the last two are not tried and the read's status is returned instead of
  // a not-found code.
  for (int32_t i = 0; i < count && !found && KV_STS_SUCCESS(st); ++i) {
    st = MethodNameMatches(ctx, methods[i], method_name, &found);
    if (found) *method = methods[i];
  }
  // The array is released before the outcomes are told apart, so the three returns below need not
  // free it. The matching identifier has been copied by then.
  KvMFree(methods);
  if (!KV_STS_SUCCESS(st)) return st;
  if (found) return STS_KORVANE_SUCCESS;
  // The class name is needed for the message alone, so it is fetched once the search has come to
  // nothing.
  const char* class_name = class_object->DisplayName(ctx, nullptr);
  return rule.Exit(KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSMETH, 2, method_name,
                                  class_name != nullptr ? class_name : ""));
}

}  // extern "C"
