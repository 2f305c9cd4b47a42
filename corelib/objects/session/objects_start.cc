// Gathers the object model's start steps and installs them once per process.
#include "kvobjects/objects_start.h"

#include "kvbase/kvthread.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/checks.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/propagation.h"
#include "kvobjects/propops.h"
#include "kvobjects/valuetype.h"

namespace {

// The shared values are made on first use; touching them here makes them before any
// thread can race to them and reports a failed allocation at the start.
KvStatus MakeSharedNullValue() {
  return KvSharedEmptySlot() != nullptr ? STS_KORVANE_SUCCESS : STS_KORVANE_MEMORYFAULT;
}

KvStatus MakeSharedEmptyRelValue() {
  return KvSharedEmptyRelValue() != nullptr ? STS_KORVANE_SUCCESS : STS_KORVANE_MEMORYFAULT;
}

// The KvObject link of a class is an ordinary successor change of the connection, so that
// commit writes it and both sides of the superclass relationship stay in step; the
// meta-schema daemons stay out of it, since the link is itself their upkeep. A cache that
// belongs to no connection has no transaction to record in and keeps the cached edit.
KvStatus EditSuccessorInTransaction(KvObjCache* cache, KvObjHandle* object, KvOid relationship, KvOid successor,
                                    int add) {
  auto* ctx = dynamic_cast<KvContext*>(cache);
  if (ctx == nullptr) return KvEditSuccessorInCache(cache, object, relationship, successor, add);
  KvObjHandle* meta = nullptr;
  KvStatus st = ctx->FetchObject(relationship, &meta, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* rel = KvAsRelationshipObject(meta);
  if (rel == nullptr) return KvSetErrorArgs(STS_KORVANE_RELEXPECTED, 1, meta->DisplayName(ctx, nullptr));
  ctx->SetDaemonsSuppressed(1);
  st = add ? KvPropOps::AddSuccessor(ctx, object, rel, successor, kKvFirst, 0)
           : KvPropOps::RemoveSuccessors(ctx, object, rel, 1, &successor);
  ctx->SetDaemonsSuppressed(0);
  return st;
}

KvStatus FillKindFactories() {
  KvInstallIndexFactories();
  KvInstallClassFactory();
  KvInstallAttributeFactory(KvBuiltInBeforeUpdate);
  KvInstallAttributeKeyHooks();
  KvSetSuccessorEdit(EditSuccessorInTransaction);
  return STS_KORVANE_SUCCESS;
}

kvs_once g_install_once = 0;

int InstallOnce(void*) {
  KvStartSteps steps{};
  steps.make_shared_null_value = MakeSharedNullValue;
  steps.make_shared_empty_rel_value = MakeSharedEmptyRelValue;
  // No shared map entry exists in this object model: entries are made per map.
  steps.make_shared_map_entry = nullptr;
  steps.register_services = KvRegisterServiceFunctions;
  steps.fill_kind_factories = FillKindFactories;
  steps.build_daemon_attachments = KvBuildDaemonAttachmentIndex;
  KvInstallStartSteps(steps);
  return 0;
}

}  // namespace

void KvInstallObjectModelStart() { kvs_thread_once(InstallOnce, nullptr, &g_install_once); }
