// Saving and restoring the benchmark server's data.
#include "bench_server.h"

#include <filesystem>

namespace kvbench {

namespace fs = std::filesystem;

// Snapshots are whole-folder copies between data and saved under the server's home, made with the
// server stopped; SaveState must have succeeded before RestoreState, which deletes the live data
// first.
BenchServer::BenchServer() : server_(KVS_PROGRAM_PATH) {}

std::string BenchServer::StoreFolder() const {
  std::error_code error;
  // A missing data folder sets error and yields no entries, giving the empty result.
  for (const auto& entry : fs::directory_iterator(DataFolder(), error)) {
    if (entry.path().extension() == ".objects") return entry.path().string();
  }
  return std::string();
}

bool BenchServer::SaveState() {
  server_.Stop();
  std::error_code error;
  // Cleared first, because fs::copy without an overwrite option fails on existing files.
  fs::remove_all(SavedFolder(), error);
  fs::copy(DataFolder(), SavedFolder(), fs::copy_options::recursive, error);
  if (error) return false;
  return server_.Start();
}

bool BenchServer::RestoreState() {
  server_.Stop();
  std::error_code error;
  fs::remove_all(DataFolder(), error);
  fs::copy(SavedFolder(), DataFolder(), fs::copy_options::recursive, error);
  if (error) return false;
  return server_.Start();
}

}  // namespace kvbench
