// The round trip's run (roundtrip_cells.h).
#include "roundtrip_cells.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace roundtrip {
namespace {

// Counts of one writer and reader pair.
struct Tally {
  // `refused` counts refusals the table expects. A read that fails without one, a differing value
  // and a value read in spite of one count as `wrong`.
  int exact = 0;
  int refused = 0;
  int wrong = 0;
};

// The tag joins the writer's number and the row's index, as in "3.17", so the same row written by
// two paths gives two objects that can be told apart.
std::string Tag(PathId writer, size_t row) { return std::to_string(static_cast<int>(writer)) + "." + std::to_string(row); }

// True once some reader's cell with this writer is checked; a writer without one would only store
// objects nobody reads.
bool Writes(PathId writer, const std::vector<PathEntry>& paths, const CellFilter& checked) {
  for (const PathEntry& reader : paths) {
    if (checked(writer, reader.id)) return true;
  }
  return false;
}

}  // namespace

const std::vector<PathEntry>& LibraryPaths() {
  static const std::vector<PathEntry> paths = {
      {PathId::kCapi, MakeCapiPath}, {PathId::kSql, MakeSqlPath}, {PathId::kKvSql, MakeKvSqlPath},
      {PathId::kXml, MakeXmlPath},   {PathId::kCsv, MakeCsvPath}, {PathId::kCom, MakeComPath},
      {PathId::kEditor, MakeEditorPath},
  };
  return paths;
}

void RoundTrip::SetUp() {
  ASSERT_TRUE(server_.Available()) << "the development server is not built";
  // A zone west of Greenwich with half hours: local and universal time never agree.
  env_.Set("TZ", "XST+03:30");
  // The server starts after the zone is set so that it inherits it.
  ASSERT_TRUE(server_.Start()) << server_.Log();
  setting_.database = server_.database();
  setting_.work_dir = server_.home();
  std::string output;
  ASSERT_EQ(LoadSchema(setting_, Columns(), &output), 0) << output;
}

void RoundTrip::RunCells(const std::vector<PathEntry>& paths, const CellFilter& checked) {
  const std::vector<Row>& rows = Rows();
  std::map<std::string, std::pair<PathId, const Row*>> written;  // tag -> writer, row

  for (const PathEntry& writer : paths) {
    if (!Writes(writer.id, paths, checked)) continue;
    std::vector<WriteJob> jobs;
    for (size_t r = 0; r < rows.size(); ++r) jobs.push_back({&rows[r], Tag(writer.id, r)});
    const std::vector<Outcome> outcomes = writer.make(setting_)->Write(jobs);
    // The loops below index outcomes by row, so a wrong count ends the run here.
    ASSERT_EQ(outcomes.size(), jobs.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string refusal = Refusal(writer.id, Direction::kWrite, rows[r]);
      const std::string cell = std::string(PathName(writer.id)) + " writes " + rows[r].column->cls + " " +
                               rows[r].label + " " + Describe(rows[r].value);
      if (!refusal.empty()) {
        EXPECT_FALSE(outcomes[r].ok) << cell << ": should be refused (" << refusal << ")";
        EXPECT_FALSE(outcomes[r].ok && outcomes[r].error.empty()) << cell;
      } else {
        EXPECT_TRUE(outcomes[r].ok) << cell << ": " << outcomes[r].error;
        // Only accepted rows are remembered and looked for later. The pointer stays valid because
        // Rows() returns a static table.
        if (outcomes[r].ok) written[jobs[r].tag] = {writer.id, &rows[r]};
      }
    }
  }

  std::vector<std::pair<std::string, KvOid>> tagged;
  std::string error;
  ASSERT_TRUE(FindTagged(setting_, &tagged, &error)) << error;
  std::vector<Target> targets;
  for (const auto& [tag, oid] : tagged) {
    auto it = written.find(tag);
    // An object whose tag is not among the accepted writes is passed over.
    if (it == written.end()) continue;
    targets.push_back({oid, it->second.second, tag});
  }
  EXPECT_EQ(targets.size(), written.size()) << "objects written but not found by tag";

  std::map<std::pair<int, int>, Tally> tallies;
  for (const PathEntry& reader : paths) {
    std::vector<Target> mine;
    for (const Target& target : targets) {
      // Each target's tag came out of `written`, so this lookup finds an entry and adds none.
      if (checked(written[target.tag].first, reader.id)) mine.push_back(target);
    }
    // Without this a reader with no checked cell would still connect.
    if (mine.empty()) continue;
    const std::vector<Outcome> outcomes = reader.make(setting_)->Read(mine);
    ASSERT_EQ(outcomes.size(), mine.size());
    for (size_t t = 0; t < mine.size(); ++t) {
      const Row& row = *mine[t].row;
      const PathId writer = written[mine[t].tag].first;
      Tally& tally = tallies[{static_cast<int>(writer), static_cast<int>(reader.id)}];
      const std::string refusal = Refusal(reader.id, Direction::kRead, row);
      const std::string cell = std::string(PathName(writer)) + " -> " + PathName(reader.id) + ", " +
                               row.column->cls + " " + row.label;
      if (!refusal.empty()) {
        EXPECT_FALSE(outcomes[t].ok) << cell << ": should be refused (" << refusal << "), read "
                                     << Describe(outcomes[t].value);
        // A value that arrives where a refusal was expected is wrong, even when it equals the
        // row's.
        ++(outcomes[t].ok ? tally.wrong : tally.refused);
        continue;
      }
      if (!outcomes[t].ok) {
        ADD_FAILURE() << cell << ": " << outcomes[t].error;
        ++tally.wrong;
        continue;
      }
      // The check compares descriptions, so a failure prints both values in readable form; the
      // tally compares the values themselves.
      EXPECT_EQ(Describe(outcomes[t].value), Describe(row.value)) << cell;
      ++(outcomes[t].value == row.value ? tally.exact : tally.wrong);
    }
  }

  std::ostringstream table;
  table << "writer -> reader: exact / refused / wrong\n";
  // Pairs come out ordered by writer, then reader. The counts cover reads only, so a row refused
  // on writing is in none of them.
  for (const auto& [pair, tally] : tallies) {
    table << "  " << PathName(static_cast<PathId>(pair.first)) << " -> " << PathName(static_cast<PathId>(pair.second))
          << ": " << tally.exact << " / " << tally.refused << " / " << tally.wrong << "\n";
  }
  std::printf("%s", table.str().c_str());
}

}  // namespace roundtrip
