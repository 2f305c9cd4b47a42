// The importer's entries: the current object list, parsing and applying one object,
// batches, whole-document imports and the counters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "apply.h"
#include "handles_internal.h"
#include "instruction.h"
#include "links.h"
#include "kvxml/importer.h"
#include "kvxml/status.h"
#include "objectbuild.h"
#include "parsecontext.h"

namespace kvxml {

namespace {

// Shared by all threads that have not set a context of their own through SetThreadApplyContext.
XMLApplyContext process_context;
thread_local XMLApplyContext* thread_context = nullptr;
// Not an owner: the list belongs to whoever called XMLCreateObjectList, and its destructor clears
// this pointer.
XMLObjectList* current_list = nullptr;

// The parsed, unbuilt elements of the current batch.
struct Batch {
  // There is one batch for the whole process, whichever handle it was read from. The lists stay
  // after an apply, so the same batch can be applied again.
  std::vector<XMLMarkupList> lists;
  XMLRunObjects* applied_run = nullptr;  // where the last apply of the batch entered objects
  BatchPlace place;
} batch;

KvStatus AddToCurrentList(std::unique_ptr<XMLObject> object) {
  if (current_list == nullptr) return Report(STS_KVXML_KORVANE_ERROR, "There is no object list");
  if (!current_list->Add(std::move(object))) return Report(STS_KVXML_KORVANE_ERROR, "The object list is full");
  return STS_KVXML_SUCCESS;
}

// False when there is no list at all; that case is reported separately, by AddToCurrentList or by
// the caller.
bool ListFull() { return current_list != nullptr && current_list->count() >= current_list->capacity(); }

// The key a batch element is ordered by: the text after its first key mark ("" when
// none follows), or nothing when it holds no mark.
std::optional<std::string> SortKey(const XMLMarkupList& markup) {
  size_t pos = 0;
  while (pos < markup.size() && markup[pos].kind != kMarkupKeyStart && markup[pos].kind != kMarkupKeyAttr) ++pos;
  // Having no mark is kept apart from an empty key, because XMLSortObjectBatch sorts only if the
  // first element has a mark.
  if (pos == markup.size()) return std::nullopt;
  while (pos < markup.size() && markup[pos].kind != kMarkupText) ++pos;
  std::string key;
  // Joins adjacent pieces of text: "Smi" followed by "th" gives the key "Smith".
  for (; pos < markup.size() && markup[pos].kind == kMarkupText; ++pos) key += markup[pos].text;
  return key;
}

// The value of the first `oid` attribute of the element.
int64_t FirstDocumentOid(const XMLMarkupList& markup) {
  // Written as pos + 1 < size, since size() - 1 would wrap round to a huge number for an empty
  // list.
  for (size_t pos = 0; pos + 1 < markup.size(); ++pos) {
    if (markup[pos].kind == kMarkupAttrName && markup[pos].text == kAttrOid &&
        markup[pos + 1].kind == kMarkupAttrValue) {
      // Text that does not start with a number gives 0, which Prefetch takes as no identifier.
      return strtoll(markup[pos + 1].text.c_str(), nullptr, 10);
    }
  }
  return 0;
}

// Loads into the client cache, in one call, the objects the batch's document oids
// already stand for.
KvStatus Prefetch(const XMLRunObjects& run) {
  // Without an identifier table no document oid can be matched to an object, so there is nothing
  // to load.
  if (!run.oid_table) return STS_KVXML_SUCCESS;
  std::vector<KvOid> known;
  for (const XMLMarkupList& markup : batch.lists) {
    KvOid object = 0;
    const int64_t document_oid = FirstDocumentOid(markup);
    // Elements without an oid, and those whose oid has no object yet, are passed over; the batch
    // may create the latter when it is applied.
    if (document_oid != 0 && run.oid_table->Find(document_oid, &object)) known.push_back(object);
  }
  if (known.empty()) return STS_KVXML_SUCCESS;
  const KvStatus status = KvLoadNumObjects(static_cast<KvSize>(known.size()), known.data());
  return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status);
}

// Copies all the identifiers or none: with room for 10 and 12 to copy, nothing is written. `room`
// is read only when there is an array, and CheckArrays has made sure it is not null then.
KvStatus CopyIds(const std::vector<KvOid>& ids, int* room, KvOid* out, const char* what) {
  if (out == nullptr) return STS_KVXML_SUCCESS;
  if (static_cast<size_t>(*room) < ids.size()) return Report(STS_KVXML_NOTENOUGHSPACE, what);
  std::copy(ids.begin(), ids.end(), out);
  return STS_KVXML_SUCCESS;
}

// Hands the counts and identifier lists of the statistics to the caller's arguments.
KvStatus CopyOut(const XMLImportStats& stats, int* read_count, int* created_count, KvOid* parsed_ids,
                 KvOid* created_ids) {
  KvStatus status = CopyIds(stats.parsed_ids, read_count, parsed_ids, "Cannot copy the OIDs of all the parsed objects");
  if (KV_STS_SUCCESS(status)) {
    status = CopyIds(stats.created_ids, created_count, created_ids, "Cannot copy the OIDs of all the created objects");
  }
  if (!KV_STS_SUCCESS(status)) return status;
  // The counts go out last because the same variables hold the arrays' room on entry; writing them
  // sooner would destroy the size the copies are checked against. When a copy fails they keep
  // their entry values.
  if (read_count != nullptr) *read_count = stats.objects_read;
  if (created_count != nullptr) *created_count = stats.objects_created;
  return STS_KVXML_SUCCESS;
}

KvStatus CheckArrays(const int* read_count, const int* created_count, const void* parsed_ids,
                     const void* created_ids) {
  // An array without its count has no known room. The callers check this before they apply
  // anything, so a wrong call changes nothing in the database.
  if ((parsed_ids != nullptr && read_count == nullptr) || (created_ids != nullptr && created_count == nullptr)) {
    return Report(STS_KVXML_NULLPOINTER);
  }
  return STS_KVXML_SUCCESS;
}

// Parses the whole document of `context` and applies each top-level element as soon as
// it is complete, into the current transaction.
KvStatus ImportDocument(ParseContext& context, int update, int* line) {
  XMLApplyContext& apply = CurrentApplyContext();
  XMLImportStats& stats = apply.stats;
  // Has to come before `update` is stored, so that the reset cannot undo it.
  stats.Reset();
  stats.update = update != 0;
  // Lives only for this call. The instruction handler and the target refer to it, so neither may
  // be used after the return.
  XMLDocument document;
  context.state().SetInstructionHandler(InstructionHandlerFor(&document, &context.state()));
  const ApplyTarget target = TargetFor(apply, &document);
  // These records may still hold entries of an earlier import or batch, and CheckWrittenObjects
  // below is meant to see this document's objects.
  apply.written.clear();
  apply.link_orders.clear();
  apply.inverse_sides.clear();
  apply.relationships.clear();
  KvStatus status = context.ReadDocument([&](XMLMarkupList& markup) {
    // Counted before the element is built, so one that fails to build or apply is included.
    ++stats.objects_read;
    ++stats.objects_created;
    std::unique_ptr<XMLObject> object;
    const KvStatus built = BuildObject(markup, document, &stats, &object);
    return KV_STS_SUCCESS(built) ? ApplyTopLevel(apply, target, *object) : built;
  });
  // Stored and handed out whatever the outcome, so the caller gets the line even when the import
  // failed.
  stats.error_line = context.error_line();
  if (line != nullptr) *line = stats.error_line;
  // The check waits until all elements are applied, because links of a later object may complete
  // an earlier one.
  if (KV_STS_SUCCESS(status)) status = CheckWrittenObjects(apply, target);
  if (KV_STS_SUCCESS(status)) stats.import_state = 2;
  return status;
}

// This pair of overloads lets the templates below take a file or a text with the same code.
std::unique_ptr<ParseContext> ContextFor(FILE* file) { return ParseContext::ForFile(file); }
std::unique_ptr<ParseContext> ContextFor(const char* text) { return ParseContext::ForText(text); }

template <typename Input>
KvStatus Import(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids, Input input,
                int update, int* line) {
  if (input == nullptr) return Report(STS_KVXML_NULLPOINTER);
  KvStatus status = CheckArrays(read_count, created_count, parsed_ids, created_ids);
  if (!KV_STS_SUCCESS(status)) return status;
  // The context is a temporary that lives until the end of this statement, which covers the whole
  // import.
  status = ImportDocument(*ContextFor(input), update, line);
  if (!KV_STS_SUCCESS(status)) return status;
  // This can still fail when an array is too small. The objects are already in the transaction by
  // then, so the caller decides whether to commit or abort.
  return CopyOut(CurrentApplyContext().stats, read_count, created_count, parsed_ids, created_ids);
}

KvOid* Allocated(const std::vector<KvOid>& ids) {
  // Asks for room for at least one identifier, because malloc(0) may return null and an empty list
  // would then look like a lack of memory.
  auto* out = static_cast<KvOid*>(malloc(std::max<size_t>(ids.size(), 1) * sizeof(KvOid)));
  if (out != nullptr) std::copy(ids.begin(), ids.end(), out);
  return out;
}

// Like Import, but the identifiers go into malloc memory that the caller frees. The counts are
// output only here, so they need no room on entry.
template <typename Input>
KvStatus ImportAllocating(int* read_count, int* created_count, KvOid** parsed_ids, KvOid** created_ids,
                          Input input, int update, int* line) {
  if (input == nullptr) return Report(STS_KVXML_NULLPOINTER);
  KvStatus status = CheckArrays(read_count, created_count, parsed_ids, created_ids);
  if (!KV_STS_SUCCESS(status)) return status;
  status = ImportDocument(*ContextFor(input), update, line);
  if (!KV_STS_SUCCESS(status)) return status;
  const XMLImportStats& stats = CurrentApplyContext().stats;
  if (parsed_ids != nullptr) *parsed_ids = Allocated(stats.parsed_ids);
  if (created_ids != nullptr) *created_ids = Allocated(stats.created_ids);
  // The arrays are passed as null because they were handed over above. CopyOut then sets just the
  // counts and does not read their old values as room.
  return CopyOut(stats, read_count, created_count, nullptr, nullptr);
}

// Builds the objects of a whole document into the current list without applying them. Instructions
// met on the way are recorded in the caller's document, which BuildObject then uses.
template <typename Input>
KvStatus ParseObjects(XMLDocument* document, Input input, int* line) {
  if (document == nullptr || input == nullptr) return Report(STS_KVXML_NULLPOINTER);
  XMLImportStats& stats = CurrentApplyContext().stats;
  stats.Reset();
  std::unique_ptr<ParseContext> context = ContextFor(input);
  context->state().SetInstructionHandler(InstructionHandlerFor(document, &context->state()));
  const KvStatus status = context->ReadDocument([&](XMLMarkupList& markup) {
    // Checked before building, so no work is spent on an object that has no place. Objects added
    // earlier stay in the list when the parse stops here.
    if (ListFull()) return Report(STS_KVXML_KORVANE_ERROR, "The object list is full");
    std::unique_ptr<XMLObject> object;
    const KvStatus built = BuildObject(markup, *document, &stats, &object);
    return KV_STS_SUCCESS(built) ? AddToCurrentList(std::move(object)) : built;
  });
  stats.error_line = context->error_line();
  if (line != nullptr) *line = stats.error_line;
  return status;
}

KvStatus Counter(int* out, int32_t XMLImportStats::*field) {
  if (out == nullptr) return Report(STS_KVXML_NULLPOINTER);
  const XMLImportStats& stats = CurrentApplyContext().stats;
  // Of the entries here, only a completed whole-document import sets state 2; applying single
  // objects or batches does not.
  if (stats.import_state != 2) return Report(STS_KVXML_NOTIMPORTED);
  *out = stats.*field;
  return STS_KVXML_SUCCESS;
}

}  // namespace

XMLApplyContext& CurrentApplyContext() { return thread_context != nullptr ? *thread_context : process_context; }

// Affects the calling thread alone, and null returns it to the process-wide context. The context
// is not copied, so it must stay alive until it is replaced.
void SetThreadApplyContext(XMLApplyContext* context) { thread_context = context; }

// Clears the records of written objects and inverse sides but leaves link_orders as the batch
// filled it when OrderLinks is called.
KvStatus FinishAppliedBatch() {
  XMLApplyContext& context = CurrentApplyContext();
  context.written.clear();
  context.inverse_sides.clear();
  return OrderLinks(context);
}

BatchPlace CurrentBatchPlace() {
  BatchPlace place = batch.place;
  // The line range comes from parsing and this number from applying, so it is 0 for a batch that
  // has been parsed but not yet applied.
  place.made = batch.applied_run != nullptr ? batch.applied_run->created.LastMadeInBatch() : 0;
  return place;
}

// Undoes what the last apply entered in its run's objects; it makes no transaction call. Without
// an applied batch it does nothing, and it still succeeds.
KvStatus RollbackObjectBatch() {
  if (batch.applied_run != nullptr) batch.applied_run->RollbackBatch();
  return STS_KVXML_SUCCESS;
}

}  // namespace kvxml

using kvxml::CurrentApplyContext;
using kvxml::Report;

XMLObjectList::~XMLObjectList() {
  // Keeps current_list from pointing at a destroyed list; a list that is no longer current leaves
  // it alone.
  if (kvxml::current_list == this) kvxml::current_list = nullptr;
}

XMLObjectList* XMLCreateObjectList(int capacity) {
  // The new list replaces the current one without deleting it, so the caller still owns both. A
  // negative capacity becomes 0, which makes a list that is full from the start.
  kvxml::current_list = new XMLObjectList(capacity > 0 ? capacity : 0);
  return kvxml::current_list;
}

KvStatus XMLParseNextObject(int handle) {
  XMLImportStats& stats = CurrentApplyContext().stats;
  stats.Reset();
  kvxml::OpenDocument* open = kvxml::FindOpenDocument(handle);
  if (open == nullptr) return Report(STS_KVXML_INVALSTREAM);
  // Both list checks come before ReadElement, which moves the document forward: an element read
  // without a place for it would be lost to the caller.
  if (kvxml::current_list == nullptr) return Report(STS_KVXML_KORVANE_ERROR, "There is no object list");
  if (kvxml::ListFull()) return Report(STS_KVXML_KORVANE_ERROR, "The object list is full");
  XMLMarkupList markup;
  KvStatus status = open->context->ReadElement(&markup);
  if (!KV_STS_SUCCESS(status)) return status;
  std::unique_ptr<XMLObject> object;
  status = kvxml::BuildObject(markup, *open->document, &stats, &object);
  return KV_STS_SUCCESS(status) ? kvxml::AddToCurrentList(std::move(object)) : status;
}

KvStatus XMLApplyObject(const XMLObject* object) {
  // The document is the one XMLOpenDocument opened last, whichever document the object was parsed
  // from.
  XMLDocument* document = kvxml::CurrentDocument();
  if (object == nullptr || document == nullptr) return Report(STS_KVXML_NULLPOINTER);
  XMLApplyContext& context = CurrentApplyContext();
  // Added to rather than reset, so the counts run on over a series of calls.
  ++context.stats.objects_read;
  ++context.stats.objects_created;
  // One object of a batch its caller applies and commits itself: the checks are the
  // caller's (after the batch's last object, whose links may complete this one).
  return kvxml::ApplyTopLevel(context, kvxml::TargetFor(context, document), *object);
}

KvStatus XMLParseObjectBatch(int handle, int count) {
  CurrentApplyContext().stats.Reset();
  kvxml::OpenDocument* open = kvxml::FindOpenDocument(handle);
  if (open == nullptr) return Report(STS_KVXML_INVALSTREAM);
  // Cleared only after the handle has been found, so a wrong handle leaves the previous batch in
  // place.
  kvxml::batch.lists.clear();
  kvxml::batch.place = kvxml::BatchPlace();
  for (int i = 0; i < count; ++i) {
    XMLMarkupList markup;
    const KvStatus status = open->context->ReadElement(&markup);
    // A short batch is a success: asked for 100 with 30 elements left, the call keeps 30, and the
    // next one returns ENDOFSTREAM.
    if (status == STS_KVXML_ENDOFSTREAM) break;
    // The elements read before the error stay in the batch.
    if (!KV_STS_SUCCESS(status)) return status;
    const kvxml::ParseState& state = open->context->state();
    // The list is still empty only for the batch's first element, so first_line is set once, while
    // last_line moves on with each element.
    if (kvxml::batch.lists.empty()) kvxml::batch.place.first_line = state.element_line();
    kvxml::batch.place.last_line = state.element_end_line();
    kvxml::batch.lists.push_back(std::move(markup));
  }
  XMLImportStats& stats = CurrentApplyContext().stats;
  stats.objects_read = stats.objects_created = static_cast<int32_t>(kvxml::batch.lists.size());
  return kvxml::batch.lists.empty() ? Report(STS_KVXML_ENDOFSTREAM) : STS_KVXML_SUCCESS;
}

KvStatus XMLSortObjectBatch(void) {
  std::vector<XMLMarkupList>& lists = kvxml::batch.lists;
  // The first element decides: if it holds no key mark, the batch keeps its document order.
  if (lists.empty() || !kvxml::SortKey(lists[0])) return STS_KVXML_SUCCESS;
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(lists.size());
  // Elements without a mark sort as an empty key, ahead of the others. The index lets the sort
  // move short pairs rather than whole markup lists; keys b, a, b end as indexes 1, 0, 2.
  for (size_t i = 0; i < lists.size(); ++i) keys.emplace_back(kvxml::SortKey(lists[i]).value_or(""), i);
  // Byte-wise, ascending; equal keys keep their document order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<XMLMarkupList> sorted;
  sorted.reserve(lists.size());
  // Each index occurs once, so no list is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(lists[key.second]));
  lists = std::move(sorted);
  return STS_KVXML_SUCCESS;
}

KvStatus XMLApplyObjectBatch(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids,
                             int handle, int update) {
  KvStatus status = kvxml::CheckArrays(read_count, created_count, parsed_ids, created_ids);
  if (!KV_STS_SUCCESS(status)) return status;
  kvxml::OpenDocument* open = kvxml::FindOpenDocument(handle);
  if (open == nullptr) return Report(STS_KVXML_INVALSTREAM);
  XMLApplyContext& context = CurrentApplyContext();
  XMLImportStats& stats = context.stats;
  // The fields are set one by one instead of through Reset, so the others, such as error_line and
  // import_state, keep their values.
  stats.update = update != 0;
  stats.elements_read = 0;
  stats.elements_skipped = 0;
  stats.skipped_names.clear();
  stats.made_for_references = 0;
  stats.objects_applied = 0;
  stats.parsed_ids.clear();
  stats.created_ids.clear();
  // Applying the batch again after an abort counts it afresh.
  stats.objects_read = stats.objects_created = static_cast<int32_t>(kvxml::batch.lists.size());
  const kvxml::ApplyTarget target = kvxml::TargetFor(context, open->document.get());
  // Marks where the batch starts in the run, before anything is entered, so that
  // RollbackObjectBatch has a point to go back to.
  target.run->BeginBatch();
  // Remembered before the first object is applied, so a batch that fails halfway can be rolled
  // back too.
  kvxml::batch.applied_run = target.run;
  context.written.clear();
  context.link_orders.clear();
  context.inverse_sides.clear();
  context.relationships.clear();
  // Comes before the loop, so that objects already known are loaded in one client call and not
  // singly as they are reached.
  status = kvxml::Prefetch(*target.run);
  for (size_t i = 0; KV_STS_SUCCESS(status) && i < kvxml::batch.lists.size(); ++i) {
    std::unique_ptr<XMLObject> object;
    // Objects are built from the markup again on each apply and dropped after their turn, so a
    // repeated apply does not start from objects an aborted one has used.
    status = kvxml::BuildObject(kvxml::batch.lists[i], *open->document, &stats, &object);
    if (KV_STS_SUCCESS(status)) status = kvxml::ApplyTopLevel(context, target, *object);
  }
  if (KV_STS_SUCCESS(status)) status = kvxml::CheckWrittenObjects(context, target);
  // The caller's counts and arrays are not touched on a failure; the batch stays in memory to be
  // rolled back and applied again, or released.
  if (!KV_STS_SUCCESS(status)) return status;
  return kvxml::CopyOut(stats, read_count, created_count, parsed_ids, created_ids);
}

// Drops the markup and forgets the run, after which RollbackObjectBatch has no effect. The line
// range remains until the next batch is parsed.
KvStatus XMLReleaseObjectBatch(void) {
  kvxml::batch.lists.clear();
  kvxml::batch.applied_run = nullptr;
  return STS_KVXML_SUCCESS;
}

KvStatus XMLImportFile(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids, FILE* file,
                       int update, int* line) {
  return kvxml::Import(read_count, created_count, parsed_ids, created_ids, file, update, line);
}

KvStatus XMLImportString(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids,
                         const char* text, int update, int* line) {
  return kvxml::Import(read_count, created_count, parsed_ids, created_ids, text, update, line);
}

KvStatus XMLMImportFile(int* read_count, int* created_count, KvOid** parsed_ids, KvOid** created_ids, FILE* file,
                        int update, int* line) {
  return kvxml::ImportAllocating(read_count, created_count, parsed_ids, created_ids, file, update, line);
}

KvStatus XMLMImportString(int* read_count, int* created_count, KvOid** parsed_ids, KvOid** created_ids,
                          const char* text, int update, int* line) {
  return kvxml::ImportAllocating(read_count, created_count, parsed_ids, created_ids, text, update, line);
}

KvStatus XMLParseObjectsFile(XMLDocument* document, FILE* file, int* line) {
  return kvxml::ParseObjects(document, file, line);
}

KvStatus XMLParseObjectsString(XMLDocument* document, const char* text, int* line) {
  return kvxml::ParseObjects(document, text, line);
}

// These four differ only in the counter they name; Counter refuses them with NOTIMPORTED until a
// whole-document import has completed.
KvStatus XMLGetReadCount(int* count) { return kvxml::Counter(count, &XMLImportStats::objects_read); }
KvStatus XMLGetCreatedCount(int* count) { return kvxml::Counter(count, &XMLImportStats::objects_created); }
KvStatus XMLGetElementCount(int* count) { return kvxml::Counter(count, &XMLImportStats::elements_read); }
KvStatus XMLGetAppliedCount(int* count) { return kvxml::Counter(count, &XMLImportStats::objects_applied); }
