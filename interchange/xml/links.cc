// The order of ordered relationships and the bounds of the inverse side of links.
#include "links.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "exportschema.h"
#include "kvxml/status.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

KvStatus KeepsOrder(KvOid relationship, bool* ordered) {
  return Client(SchemaFlag(relationship, "KvPreserveOrder", ordered));
}

KvStatus Successors(KvOid object, KvOid relationship, std::vector<KvOid>* out) {
  return ClientIdentifiers([&](KvSize* n, KvOid** o) { return Kv_MGetSuccessors(n, o, object, relationship); }, out);
}

// `current` with the successors `wanted` names in wanted's order, in the places they hold
// in `current`; the others stay where they are.
std::vector<KvOid> Reordered(const std::vector<KvOid>& current, const std::vector<KvOid>& wanted) {
  const std::unordered_set<KvOid> present(current.begin(), current.end());
  std::unordered_set<KvOid> named;
  std::vector<KvOid> order;
  for (KvOid successor : wanted) {
    if (present.count(successor) != 0 && named.insert(successor).second) order.push_back(successor);
  }
  std::vector<KvOid> result = current;
  size_t next = 0;
  for (KvOid& slot : result) {
    if (named.count(slot) != 0) slot = order[next++];
  }
  return result;
}

using Side = std::pair<KvOid, KvOid>;  // (object, relationship)

// The order each noted side asks for; the last note of a side counts.
using Wanted = std::map<Side, std::vector<KvOid>>;

// The relationship of `object` that keeps no order on its inverse side: made again in the
// wanted order (its successors' inverse sides end as they were, as sets).
KvStatus Reorder(KvOid object, KvOid relationship, const std::vector<KvOid>& order) {
  KvStatus status = Client(Kv_RemoveAllSuccessors(object, relationship));
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<KvOid> successors = order;
  return Client(Kv_AddNumSuccessors(object, relationship, static_cast<KvSize>(successors.size()), successors.data()));
}

// Both sides keep an order. Adding a successor places it exactly on the side it is added
// to and appends on the other: so every link between the objects reachable from `start`
// is unmade, then made again from the first side, each placed in its object's order, in
// the order of the other side's objects.
KvStatus ReorderBothSides(const Side& start, KvOid inverse, const Wanted& wanted) {
  const KvOid relationship = start.second;
  std::vector<KvOid> firsts{start.first};
  std::vector<KvOid> seconds;
  std::unordered_set<KvOid> first_seen{start.first};
  std::unordered_set<KvOid> second_seen;
  std::unordered_map<KvOid, std::vector<KvOid>> first_order;
  std::unordered_map<KvOid, std::vector<KvOid>> second_order;
  auto order_of = [&](KvOid object, KvOid side, std::vector<KvOid>* list) {
    const auto noted = wanted.find(Side{object, side});
    if (noted != wanted.end()) *list = Reordered(*list, noted->second);
  };
  // An object's successors on `side` in the order wanted; the objects at their other end
  // join `others` (for the other side) once.
  auto read = [&](KvOid object, KvOid side, std::vector<KvOid>* list, std::unordered_set<KvOid>* others_seen,
                  std::vector<KvOid>* others) {
    const KvStatus status = Successors(object, side, list);
    for (KvOid other : *list) {
      if (others_seen->insert(other).second) others->push_back(other);
    }
    order_of(object, side, list);
    return status;
  };
  for (size_t f = 0, s = 0; f < firsts.size() || s < seconds.size();) {
    const bool first = f < firsts.size();
    const KvOid object = first ? firsts[f++] : seconds[s++];
    const KvStatus status = first ? read(object, relationship, &first_order[object], &second_seen, &seconds)
                                  : read(object, inverse, &second_order[object], &first_seen, &firsts);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  for (KvOid object : firsts) {
    if (first_order[object].empty()) continue;
    const KvStatus status = Client(Kv_RemoveAllSuccessors(object, relationship));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  std::unordered_map<KvOid, std::unordered_set<KvOid>> made;  // first-side object -> successors made again
  for (KvOid second : seconds) {
    for (KvOid first : second_order[second]) {
      const std::vector<KvOid>& order = first_order[first];
      std::unordered_set<KvOid>& present = made[first];
      // After the nearest successor before it in the order that is there already.
      auto at = std::find(order.begin(), order.end(), second);
      KvOid after = 0;
      while (at != order.begin() && after == 0) {
        --at;
        if (present.count(*at) != 0) after = *at;
      }
      const KvStatus status = Client(after != 0 ? Kv_AddSuccessor(first, relationship, second, KVAFTER, after)
                                                : Kv_AddSuccessor(first, relationship, second, KVFIRST));
      if (!KV_STS_SUCCESS(status)) return status;
      present.insert(second);
    }
  }
  return STS_KVXML_SUCCESS;
}

}  // namespace

KvStatus RelationshipFactsOf(XMLApplyContext& context, KvOid relationship, XMLRelationshipFacts* facts) {
  const auto known = context.relationships.find(relationship);
  if (known != context.relationships.end()) {
    *facts = known->second;
    return STS_KVXML_SUCCESS;
  }
  XMLRelationshipFacts read;
  KvStatus status = KeepsOrder(relationship, &read.ordered);
  std::vector<KvOid> inverses;
  if (KV_STS_SUCCESS(status)) {
    status = ClientIdentifiers(
        [&](KvSize* n, KvOid** o) { return KvMGetSuccessors(n, o, relationship, "KvInverseRelationship"); },
        &inverses);
  }
  if (KV_STS_SUCCESS(status) && !inverses.empty()) {
    read.inverse = inverses[0];
    status = KeepsOrder(read.inverse, &read.inverse_ordered);
  }
  if (!KV_STS_SUCCESS(status)) return status;
  context.relationships[relationship] = read;
  *facts = read;
  return STS_KVXML_SUCCESS;
}

KvStatus NoteLinkOrder(XMLApplyContext& context, KvOid object, KvOid relationship, std::vector<KvOid> successors) {
  XMLRelationshipFacts facts;
  const KvStatus status = RelationshipFactsOf(context, relationship, &facts);
  if (KV_STS_SUCCESS(status) && facts.ordered && !successors.empty()) {
    context.link_orders.push_back(XMLLinkOrder{object, relationship, std::move(successors)});
  }
  return status;
}

KvStatus NoteInverseSide(XMLApplyContext& context, KvOid relationship, KvOid successor) {
  XMLRelationshipFacts facts;
  const KvStatus status = RelationshipFactsOf(context, relationship, &facts);
  if (KV_STS_SUCCESS(status) && facts.inverse != 0) context.inverse_sides.emplace_back(successor, facts.inverse);
  return status;
}

KvStatus OrderLinks(XMLApplyContext& context) {
  std::vector<XMLLinkOrder> notes;
  notes.swap(context.link_orders);
  Wanted wanted;
  for (XMLLinkOrder& note : notes) wanted[Side{note.object, note.relationship}] = note.successors;
  for (const auto& [side, order] : wanted) {
    std::vector<KvOid> current;
    KvStatus status = Successors(side.first, side.second, &current);
    if (!KV_STS_SUCCESS(status)) return status;
    const std::vector<KvOid> reordered = Reordered(current, order);
    if (reordered == current) continue;
    XMLRelationshipFacts facts;
    status = RelationshipFactsOf(context, side.second, &facts);
    if (!KV_STS_SUCCESS(status)) return status;
    // A relationship that is its own inverse links both ways at once: each object's order
    // cannot be set apart from its successors' orders, so it is left as the links came.
    if (facts.inverse == side.second) continue;
    status = facts.inverse != 0 && facts.inverse_ordered ? ReorderBothSides(side, facts.inverse, wanted)
                                                         : Reorder(side.first, side.second, reordered);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

KvStatus CheckInverseSides(XMLApplyContext& context, const std::function<bool(KvOid)>& skip) {
  std::vector<Side> sides;
  sides.swap(context.inverse_sides);
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  for (const Side& side : sides) {
    if (skip(side.first)) continue;
    const KvStatus status = Client(Kv_CheckProperty(side.second, side.first));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

}  // namespace kvxml
