// The control instructions of statement lists in method bodies: the result lists of
// FOR loops and SELECT ... INTO (made, collected into, limited, walked), FROM SELF,
// and LOOKUP's check of its object.
//
// A result list is an object-id list in a value register: 118 empties it, 114 adds the
// row's object once, 43 keeps the rows its limit and offset leave, 117 runs the rest of
// its statement list once per object with the FROM register bound to it, and 111 binds
// the FROM register to the one object a SELECT ... INTO found (NOOBJSELECTED when none,
// TOOMANYOBJS when several). A 111 without a FROM register (-1) reads a projection's row
// instead: the one row of the lists of values and NULL flags the projection just made
// (registers b and c), its value into register d.
#ifndef KVS_PLAN_CONTROLS_H
#define KVS_PLAN_CONTROLS_H

#include <cstdint>
#include <vector>

#include "kvstore/store.h"
#include "plan_blocks.h"
#include "plan_changes.h"
#include "plan_reader.h"

namespace kvs {

class ControlRunner {
 public:
  ControlRunner(BlockHost& host, ChangeHost& changes, const BlockRunner& blocks)
      : host_(host), changes_(changes), blocks_(blocks) {}

  static bool Takes(int32_t opcode);
  // The rows a node hands on: the rest of its list runs once per object with the
  // object register bound to it (register kNoRows: the row goes on as it is).
  struct Rows {
    uint32_t reg = kNoRows;
    std::vector<kvstore::Oid> oids;
    uint8_t label = 0;  // of the loop the rows make (0: none)
  };
  static constexpr uint32_t kNoRows = UINT32_MAX;
  // Runs one node; whether the row goes on (as `rows` says).
  bool Run(const PlanNode& node, Rows* rows);

 private:
  bool Fail(KvStatus status, const ChangeFault& fault = {});
  // The result list of register `reg`; false (the run failed) for another value.
  bool ResultList(int32_t reg, std::vector<kvstore::Oid>* oids);
  bool SetResultList(int32_t reg, const std::vector<kvstore::Oid>& oids);
  bool Lookup(const PlanNode& node);
  // 111 without a FROM register: the value of the projection's one row of a column.
  bool ProjectedRow(int32_t rows_reg, int32_t nulls_reg, int32_t value_reg);

  BlockHost& host_;
  ChangeHost& changes_;
  const BlockRunner& blocks_;
};

}  // namespace kvs

#endif
