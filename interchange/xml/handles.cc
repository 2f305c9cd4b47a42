// Document handles: a process-wide table of parse contexts with their document records,
// and the reading functions over it.
#include <mutex>
#include <vector>

#include "declarations.h"
#include "elementtree_internal.h"
#include "handles_internal.h"
#include "instruction.h"
#include "kvxml/document.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

// The table grows by this many slots when no slot is free.
constexpr size_t kHandleGrowth = 8;

// Guards the table and current_document, not the documents themselves: FindOpenDocument gives its
// pointer out after unlocking, so a handle must not be closed while another thread is still using
// it.
std::mutex table_mutex;
std::vector<std::unique_ptr<OpenDocument>> table;  // slot = handle; null when free
// Not an owner: it points into a record held by the table, which is why closing that handle has to
// clear it.
XMLDocument* current_document = nullptr;

// Takes the lowest free slot, so a closed handle's number is given out again by a later open.
int StoreInFreeSlot(std::unique_ptr<OpenDocument> open) {
  std::lock_guard<std::mutex> lock(table_mutex);
  for (size_t slot = 0; slot < table.size(); ++slot) {
    if (!table[slot]) {
      table[slot] = std::move(open);
      return static_cast<int>(slot);
    }
  }
  const size_t slot = table.size();
  // With 8 slots all in use the table grows to 16 and the new handle is 8. Only the owning
  // pointers move, so pointers to open documents stay valid.
  table.resize(slot + kHandleGrowth);
  table[slot] = std::move(open);
  return static_cast<int>(slot);
}

// Makes the context and its document record, and reads the prolog; a failure of the
// prolog is kept for the first read.
std::unique_ptr<OpenDocument> Open(std::unique_ptr<ParseContext> context) {
  auto open = std::make_unique<OpenDocument>();
  open->context = std::move(context);
  open->document = std::make_unique<XMLDocument>();
  ParseState& state = open->context->state();
  // The handler must be in place before the prolog is read, or instructions there would not reach
  // the document record. The record and the context are separate heap objects, so moving `open`
  // into the table does not move them.
  state.SetInstructionHandler(InstructionHandlerFor(open->document.get(), &state));
  open->context->ReadProlog();
  return open;
}

}  // namespace

OpenDocument* FindOpenDocument(int handle) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (handle < 0 || static_cast<size_t>(handle) >= table.size()) return nullptr;
  // A free slot holds null, so a closed handle gives the same answer as one that was never opened.
  return table[handle].get();
}

XMLDocument* CurrentDocument() {
  std::lock_guard<std::mutex> lock(table_mutex);
  return current_document;
}

}  // namespace kvxml

using kvxml::FindOpenDocument;
using kvxml::OpenDocument;

KvStatus XMLOpenDocument(int* handle, FILE* file) {
  if (handle == nullptr || file == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  std::unique_ptr<OpenDocument> open = kvxml::Open(kvxml::ParseContext::ForFile(file));
  // Taken before the move below, after which `open` is empty.
  XMLDocument* document = open->document.get();
  *handle = kvxml::StoreInFreeSlot(std::move(open));
  // Locked only now, because StoreInFreeSlot takes the same mutex, which cannot be locked twice by
  // one thread.
  std::lock_guard<std::mutex> lock(kvxml::table_mutex);
  kvxml::current_document = document;
  return STS_KVXML_SUCCESS;
}

// A document opened from a string does not become the current one, so XMLApplyObject goes on using
// the file document opened last.
KvStatus XMLOpenDocumentString(int* handle, const char* text) {
  if (handle == nullptr || text == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  *handle = kvxml::StoreInFreeSlot(kvxml::Open(kvxml::ParseContext::ForText(text)));
  return STS_KVXML_SUCCESS;
}

KvStatus XMLCloseDocument(int handle) {
  // Declared outside the locked block, so the context and the document are destroyed after the
  // mutex is released and other threads do not wait for it.
  std::unique_ptr<OpenDocument> closed;
  {
    std::lock_guard<std::mutex> lock(kvxml::table_mutex);
    if (handle < 0 || static_cast<size_t>(handle) >= kvxml::table.size() || !kvxml::table[handle]) {
      return kvxml::Report(STS_KVXML_INVALSTREAM);
    }
    closed = std::move(kvxml::table[handle]);
    if (kvxml::current_document == closed->document.get()) kvxml::current_document = nullptr;
  }
  return STS_KVXML_SUCCESS;
}

// Reads one top-level element and builds its tree in *element. On a failure, the end of the
// document included, *element is not touched.
KvStatus XMLNextElement(int handle, XMLElement* element) {
  if (element == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  OpenDocument* open = FindOpenDocument(handle);
  if (open == nullptr) return kvxml::Report(STS_KVXML_INVALSTREAM);
  XMLMarkupList markup;
  const KvStatus status = open->context->ReadElement(&markup);
  if (KV_STS_SUCCESS(status)) kvxml::BuildElementTree(markup, element);
  return status;
}

KvStatus XMLReleaseElement(XMLElement* element) {
  delete element;
  return STS_KVXML_SUCCESS;
}

// Works on a context of its own, without a handle or a place in the table. The declaration tables
// are dropped on return, and the status is the whole answer.
KvStatus XMLCheckDocument(FILE* file) {
  if (file == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  std::unique_ptr<kvxml::ParseContext> context = kvxml::ParseContext::ForFile(file);
  kvxml::DeclarationTables tables;
  return context->CheckDeclarations(&tables);
}
