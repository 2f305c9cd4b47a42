// The round trip's run: a development server with the table's schema (loaded by kv_sdl),
// every row written by each writer and read back by the readers its cells name. Each cell
// is exact, or a refusal that the table names and that the path reports as an error.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_ROUNDTRIP_CELLS_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_ROUNDTRIP_CELLS_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "live_server.h"
#include "paths.h"

namespace roundtrip {

using Factory = std::unique_ptr<Path> (*)(const Setting&);

struct PathEntry {
  PathId id;
  Factory make;
};

// The paths of the client library and its users (the Java bridge has a binary of its own).
const std::vector<PathEntry>& LibraryPaths();

// Whether the writer x reader cell is checked.
using CellFilter = std::function<bool(PathId writer, PathId reader)>;

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes with every path that writes for a checked cell, reads with every path that
  // reads one, checks each cell and prints the table of counts.
  void RunCells(const std::vector<PathEntry>& paths, const CellFilter& checked);

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  kvtest::ScopedEnvironment env_;
  Setting setting_;
};

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_ROUNDTRIP_CELLS_H
