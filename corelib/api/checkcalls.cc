// Validity checks a program may run before commit: an object's consistency checks, and
// the checks of one attribute or relationship value. Name and identifier forms share one
// template each. Inside a transaction the checks run in SRVCHECK.
#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/propops.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

using kv::SameMessage;

// The kind picks both the resolver and the fetch in CheckTypedProperty, so the two have to agree:
// an attribute is looked up on a handle from FetchWithAttributes, a relationship on one from
// FetchWithRelationships.
enum class PropertyKind { kAttribute, kRelationship };

// The resolvers fill a pointer of their own type, so each branch uses a typed local and then
// assigns it to the common handle type. That assignment also happens on failure, so callers must
// test the status before they use *property.
KvStatus ResolveProperty(KvContext* ctx, KvObjHandle* object, const char* name, PropertyKind kind,
                         KvObjHandle** property) {
  if (kind == PropertyKind::kAttribute) {
    KvAttributeObj* attribute = nullptr;
    const KvStatus st = KvResolveAttribute(ctx, object, name, &attribute);
    *property = attribute;
    return st;
  }
  KvRelationshipObj* relationship = nullptr;
  const KvStatus st = KvResolveRelationship(ctx, object, name, KvRelScope::kObjectClass, &relationship);
  *property = relationship;
  return st;
}

// The identifier twin of the function above. CheckTypedProperty picks between them at compile time
// by the type of its property argument, so the template body needs no test for name or identifier.
KvStatus ResolveProperty(KvContext* ctx, KvObjHandle* object, KvOid oid, PropertyKind kind,
                         KvObjHandle** property) {
  if (kind == PropertyKind::kAttribute) {
    KvAttributeObj* attribute = nullptr;
    const KvStatus st = KvResolveAttribute(ctx, object, oid, &attribute);
    *property = attribute;
    return st;
  }
  KvRelationshipObj* relationship = nullptr;
  const KvStatus st = KvResolveRelationship(ctx, object, oid, KvRelScope::kObjectClass, &relationship);
  *property = relationship;
  return st;
}

// The object with the block the property lives in, the property, then its checks.
template <typename Property>
KvStatus CheckTypedProperty(KvContext* ctx, const char* function, PropertyKind kind, Property property,
                            KvOid object) {
  // This test comes before the guard because the fetches below call through ctx.
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kCheck, function);
  // A call the guard refuses returns the guard's own status directly; once admitted, every path
  // leaves through rule.Exit(st), and a new return added below must do the same.
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  // The same handle serves the lookup and the check, so the block that holds the property's value
  // is loaded once, before either.
  KvStatus st = kind == PropertyKind::kAttribute ? ctx->FetchWithAttributes(object, &handle, 0)
                                                 : ctx->FetchWithRelationships(object, &handle, 0);
  KvObjHandle* resolved = nullptr;
  // Each step runs only if the one before succeeded. The first failure therefore reaches Exit
  // unchanged, and CheckProperty is not called with the null that `resolved` starts with.
  if (KV_STS_SUCCESS(st)) st = ResolveProperty(ctx, handle, property, kind, &resolved);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::CheckProperty(ctx, handle, resolved);
  return rule.Exit(st);
}

}  // namespace

extern "C" {

KvStatus KvCtxCheckObject(KvContext* ctx, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kCheck, "KvCheckObject");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  // No property is resolved here, so the handle comes from FetchHeader rather than from one of the
  // fetches that bring in attributes or relationships.
  KvStatus st = ctx->FetchHeader(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::CheckObject(ctx, handle);
  return rule.Exit(st);
}

KvStatus KvCtxCheckProperty(KvContext* ctx, const char* property, KvOid object) {
  if (ctx == nullptr || property == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kCheck, "KvCheckProperty");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  // The name alone does not tell which kind of property it is, so the fetch that suits the kind
  // has to wait until the name is resolved.
  KvStatus st = ctx->FetchUnloaded(object, &handle, 0);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  // An attribute of the object's class first, then a relationship of it.
  KvObjHandle* resolved = nullptr;
  // Attributes are tried first, so a name that fits both an attribute and a relationship is
  // checked as the attribute.
  st = ResolveProperty(ctx, handle, property, PropertyKind::kAttribute, &resolved);
  if (KV_STS_SUCCESS(st)) {
    // The second fetch fills `handle` again, and its status replaces the lookup's, so a failed
    // load also skips the check.
    st = ctx->FetchWithAttributes(object, &handle, 0);
  } else if (SameMessage(st, STS_KORVANE_NOSUCHATT) || SameMessage(st, STS_KORVANE_NOSUCHCLASSATT)) {
    // Only the two "no such attribute" messages lead here; another failure of the attribute lookup
    // is returned as it is. The status is overwritten, so a name that is neither kind reports the
    // error of the relationship lookup.
    st = ResolveProperty(ctx, handle, property, PropertyKind::kRelationship, &resolved);
    if (KV_STS_SUCCESS(st)) st = ctx->FetchWithRelationships(object, &handle, 0);
  }
  if (KV_STS_SUCCESS(st)) st = KvPropOps::CheckProperty(ctx, handle, resolved);
  return rule.Exit(st);
}

KvStatus KvCtx_CheckProperty(KvContext* ctx, KvOid property, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kCheck, "KvCheckProperty");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvObjHandle* resolved = nullptr;
  // An identifier designates its object directly, so there is no search by kind as in the name
  // form. The object is fetched before the property, and if both would fail, the object's error is
  // the one returned.
  KvStatus st = ctx->FetchObject(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = ctx->FetchObject(property, &resolved, 0);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::CheckProperty(ctx, handle, resolved);
  return rule.Exit(st);
}

KvStatus KvCtxCheckAttribute(KvContext* ctx, const char* attribute, KvOid object) {
  // The name is tested here because the template also takes identifiers, which have no null. A
  // null context is left to the template, which answers with the same NULLPOINTER.
  if (ctx != nullptr && attribute == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return CheckTypedProperty(ctx, "KvCheckAttribute", PropertyKind::kAttribute, attribute, object);
}

KvStatus KvCtx_CheckAttribute(KvContext* ctx, KvOid attribute, KvOid object) {
  // Both forms pass the same function name to the guard, without the Ctx part.
  return CheckTypedProperty(ctx, "KvCheckAttribute", PropertyKind::kAttribute, attribute, object);
}

KvStatus KvCtxCheckRelationship(KvContext* ctx, const char* relationship, KvOid object) {
  if (ctx != nullptr && relationship == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return CheckTypedProperty(ctx, "KvCheckRelationship", PropertyKind::kRelationship, relationship, object);
}

KvStatus KvCtx_CheckRelationship(KvContext* ctx, KvOid relationship, KvOid object) {
  // The identifier goes on untested; one that fits no relationship is left to the resolver, after
  // the object has been fetched.
  return CheckTypedProperty(ctx, "KvCheckRelationship", PropertyKind::kRelationship, relationship, object);
}

}  // extern "C"
