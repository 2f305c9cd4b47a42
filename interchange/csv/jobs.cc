// Connecting, disconnecting and running the three jobs.
#include "jobs.h"

#include <cstdio>

#include "dumper.h"
#include "interrupt.h"
#include "kvbase/settings.h"
#include "kvcsv/dts.h"
#include "linker.h"
#include "loader.h"
#include "messages.h"

namespace {

// Connection options.
constexpr KvConnectionOption kOptionPriority = 0;
constexpr KvConnectionOption kOptionLockWait = 1;
constexpr KvConnectionOption kOptionAccessMode = 2;
constexpr KvConnectionOption kOptionLookupFlag = 3;
constexpr KvConnectionOption kOptionSizeChoice = 4;
constexpr KvConnectionOption kOptionFirstSize = 5;
constexpr KvConnectionOption kOptionSecondSize = 6;

constexpr int32_t kExportPriority = 3;
constexpr int32_t kReadOnlyData = 1;
constexpr int32_t kWaitWithoutLimit = -1;

// The pointer belongs to the optional's string, so it holds only while the arguments live
// unchanged. An unset value reaches the client as null, an empty one as "".
const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Options set before connecting.
int SetOptions(KvConnection connection, const DTStransportOptions& transport, bool read_only, bool lock_options) {
  using kvcsv::ClientCheck;
  // Each later call runs only while status is still DTS_SUCCESS, so the first refused option ends
  // the setup and its status is returned.
  int status = DTS_SUCCESS;
  // The buffer size goes to a different option for each transport; the memory transport must also
  // be chosen first, and its size is set only if that choice was accepted.
  if (transport.memoryTransport) {
    status = ClientCheck(KvSetConnectionOption(connection, kOptionSizeChoice, 1));
    if (status == DTS_SUCCESS) {
      status = ClientCheck(KvSetConnectionOption(connection, kOptionSecondSize, transport.transportBufferSize));
    }
  } else {
    status = ClientCheck(KvSetConnectionOption(connection, kOptionFirstSize, transport.transportBufferSize));
  }
  if (status == DTS_SUCCESS && read_only) {
    status = ClientCheck(KvSetConnectionOption(connection, kOptionPriority, kExportPriority));
    if (status == DTS_SUCCESS) status = ClientCheck(KvSetConnectionOption(connection, kOptionAccessMode, kReadOnlyData));
  }
  // Connect asks for these only for an update job whose accessForUpdate is nonzero, so an export
  // never sets them.
  if (status == DTS_SUCCESS && lock_options) {
    status = ClientCheck(KvSetConnectionOption(connection, kOptionLockWait, kWaitWithoutLimit));
    if (status == DTS_SUCCESS) status = ClientCheck(KvSetConnectionOption(connection, kOptionLookupFlag, 1));
  }
  return status;
}

}  // namespace

int DTSjob::Connect(const DTSjobArguments& arguments, const DTStransportOptions& transport, Access access,
                    bool access_for_update) {
  // Port 0 leaves the environment as it is. Otherwise the address must be in place before the
  // connection is made: port 5000 gives "tcp-5000". The variable belongs to the process, so it
  // stays set after the job.
  if (arguments.port != 0) {
    const std::string address = "tcp-" + std::to_string(arguments.port);
    if (!KV_STS_SUCCESS(kvs_setenv("KORVANE_PORTMON_ADDR", address.c_str()))) {
      return DTSFormatMessage(DTS_CLIENT_ERROR, "Unable to set KORVANE_PORTMON_ADDR to %s", address.c_str());
    }
  }
  KvConnection connection = 0;
  int status = kvcsv::ClientCheck(KvAllocateConnection(&connection));
  if (status != DTS_SUCCESS) return status;
  status = SetOptions(connection, transport, access == Access::kReadOnly,
                      access == Access::kUpdate && access_for_update);
  if (status == DTS_SUCCESS) {
    status = kvcsv::ClientCheck(KvConnectDatabase(connection, OrNull(arguments.host), OrNull(arguments.database),
                                                  OrNull(arguments.user), OrNull(arguments.password)));
    if (status == DTS_SUCCESS) {
      status = kvcsv::ClientCheck(KvSetCurrentConnection(connection));
      // The database is already attached here, so it is detached before the handle is freed below.
      // The result is ignored to keep the status of the failure that led here.
      if (status != DTS_SUCCESS) KvDisconnectDatabase(connection);
    }
  }
  // A connection that never became current is this job's alone to free.
  if (status != DTS_SUCCESS) {
    KvFreeConnection(connection);
    return status;
  }
  // Stored only once the connection is attached and current, so a failed Connect leaves nothing
  // for Disconnect to undo.
  connection_ = connection;
  return DTS_SUCCESS;
}

int DTSjob::Disconnect() {
  if (connection_ == 0) return DTS_SUCCESS;
  const KvConnection connection = connection_;
  // Cleared before the teardown starts, so a second call returns at once even if a step below
  // fails.
  connection_ = 0;
  // Only the job's own connection is touched: a caller's current connection is left alone.
  if (KvCurrentConnection() != connection) return DTS_SUCCESS;
  KvConnectionState state = CONNECTED;
  KvStatus ended = KvGetConnectionState(&state);
  // A job that stopped midway may still have an access open. The three version and stream states
  // are ended as version accesses; any other open state is aborted, so unfinished changes are not
  // committed here.
  if (KV_STS_SUCCESS(ended) && state != CONNECTED) {
    ended = state == VERSIONMODE || state == STREAMREAD || state == STREAMVERSIONMODE ? KvEndVersionAccess()
                                                                                        : KvAbortTransaction();
  }
  // A failure to end the access goes to stderr only and does not change the returned status; the
  // teardown continues.
  if (!KV_STS_SUCCESS(ended)) fprintf(stderr, "DTS Cleanup Context : System error %d\n", static_cast<int>(ended));
  int status = kvcsv::ClientCheck(KvNoCurrentConnection());
  // Detaching and freeing are attempted even when an earlier step failed, and the first failure is
  // the one returned.
  const int disconnected = kvcsv::ClientCheck(KvDisconnectDatabase(connection));
  if (status == DTS_SUCCESS) status = disconnected;
  const int freed = kvcsv::ClientCheck(KvFreeConnection(connection));
  return status != DTS_SUCCESS ? status : freed;
}

int DTSimport::Run(const DTSjobArguments& arguments, const DTSimportOptions& options) {
  int status = Connect(arguments, options, Access::kUpdate, options.accessForUpdate != 0);
  if (status != DTS_SUCCESS) return status;
  DTSloader loader(options, arguments.report);
  status = loader.Run(arguments.csvFile.value_or(""), options.className.value_or(""));
  // On success the result is that of Disconnect, so a fully loaded file can still yield an error
  // status. On failure connection_ stays set, leaving any open transaction for a later Disconnect.
  // The stop report is told whether a signal ended the job: SIGINT, number 2, gives 130. With no
  // signal the comparison is with 128, which is no DTS code.
  if (status == DTS_SUCCESS) return Disconnect();
  // Batches committed before the failure stay: the text says which lines they hold, so
  // that a rerun does not load them a second time.
  kvcsv::AppendResult(loader.StopReport(status == kvcsv::InterruptedStatus(kvcsv::InterruptSignal())));
  return status;
}

int DTSexport::Run(const DTSjobArguments& arguments, const DTSexportOptions& options) {
  int status = Connect(arguments, options, Access::kReadOnly, false);
  if (status != DTS_SUCCESS) return status;
  DTSdumper dumper(options, arguments.report);
  status = dumper.Run(arguments.csvFile.value_or(""));
  // A failed dump returns its own status with the connection still held, so teardown cannot
  // replace the error.
  return status != DTS_SUCCESS ? status : Disconnect();
}

int DTSlink::Run(const DTSjobArguments& arguments, const DTSlinkOptions& options) {
  int status = Connect(arguments, options, Access::kUpdate, options.accessForUpdate != 0);
  if (status != DTS_SUCCESS) return status;
  // The linker receives the path and the report flag but not the options, which matter only while
  // connecting.
  DTSlinker linker(arguments.xrdFile.value_or(""), arguments.report);
  status = linker.Run();
  return status != DTS_SUCCESS ? status : Disconnect();
}
