// A development server whose data can be put back to a saved state between runs, so that
// the library and the bare socket replay each meet the same database: the same next
// transaction and object identifiers, hence the same answers to the same request bytes.
#ifndef KORVANE_BENCH_BENCH_SERVER_H
#define KORVANE_BENCH_BENCH_SERVER_H

#include <string>

#include "live_server.h"

namespace kvbench {

class BenchServer {
 public:
  BenchServer();

  bool Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }
  // Stops the server, saves its data folder, starts it again.
  bool SaveState();
  // Stops the server, puts the saved data folder back, starts it again.
  bool RestoreState();
  const kvtest::LiveServer& server() const { return server_; }
  kvtest::LiveServer& server() { return server_; }
  // The folder of the store's files inside the data folder (empty when there is none).
  std::string StoreFolder() const;

 private:
  std::string DataFolder() const { return server_.home() + "/data"; }
  std::string SavedFolder() const { return server_.home() + "/saved"; }

  kvtest::LiveServer server_;
};

}  // namespace kvbench

#endif
