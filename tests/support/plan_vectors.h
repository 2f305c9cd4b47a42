// The golden plan lists of corelib/sql/plan/wire/vectors/plan_nodes.vec, read for the
// tests of the client and of the development server. Header-only; the including target
// defines KVSQL_PLAN_VECTORS as the file's path.
#ifndef KVTEST_PLAN_VECTORS_H
#define KVTEST_PLAN_VECTORS_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

struct PlanVector {
  std::string name;
  bool other_order = false;  // written for a server of the other byte order ("be")
  std::vector<uint8_t> bytes;
};

inline std::vector<PlanVector> ReadPlanVectors() {
  std::ifstream in(KVSQL_PLAN_VECTORS);
  std::vector<PlanVector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PlanVector v;
    std::string order, hex;
    fields >> v.name >> order >> hex;
    v.other_order = order == "be";
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      v.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    vectors.push_back(v);
  }
  return vectors;
}

}  // namespace kvtest

#endif
