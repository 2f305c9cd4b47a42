// Gathers the object model's start steps and installs them once per process.
#include "kvobjects/objects_start.h"

#include "kvbase/kvthread.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/checks.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaschema.h"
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

KvStatus FillKindFactories() {
  KvInstallIndexFactories();
  KvInstallClassFactory();
  KvInstallAttributeFactory(KvBuiltInBeforeUpdate);
  KvInstallAttributeKeyHooks();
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
