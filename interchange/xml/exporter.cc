// The exporter's entries: documents of listed objects, of the whole database and of one
// object, into files and buffers, and the export counters.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "documentwriter.h"
#include "exportsink.h"
#include "kvxml/exporter.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

// The meta-schema classes whose instances, and those of classes derived from them, a
// full export leaves out.
constexpr const char* kSchemaClasses[] = {"KvClass",  "KvAttribute", "KvRelationship",
                                          "KvType",   "KvDomain",    "KvMethod",
                                          "KvTrigger", "KvIndex",    "KvEntryPointDictionary"};

// Folds a client call's status into the library's: what ClientOk accepts becomes plain success, so
// the KV_STS_SUCCESS chains below go on, and anything else is reported here and returned.
KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

// The export counters live in the same statistics record as the import's, in whichever apply
// context is in force for the calling thread.
XMLImportStats& Stats() { return CurrentApplyContext().stats; }

// Every export starts its counters afresh; only a completed one can be asked for them.
void BeginExport() {
  XMLImportStats& stats = Stats();
  // State 1 means begun and 3 completed. A failed export stays at 1, so Counter refuses its
  // numbers until a later export completes.
  stats.export_state = 1;
  stats.top_written = 0;
  stats.objects_written = 0;
  stats.links_left_out = 0;
  stats.left_out_names.clear();
}

// Ends what BeginExport began. The flush runs only after error-free writing, and state 3 is set
// only after the flush, so a file whose last buffered bytes could not go out does not count as
// exported.
KvStatus EndExport(ExportSink& sink, KvStatus status) {
  if (KV_STS_SUCCESS(status)) status = sink.Flush();
  if (KV_STS_SUCCESS(status)) Stats().export_state = 3;
  return status;
}

// What a document holds besides its objects.
enum class Frame { kObjectOnly, kHeaderOnly, kWhole };

// The frame decides which steps run: kObjectOnly writes just the objects, kHeaderOnly puts the
// header before them, and kWhole adds the instruction and the root element around them. The first
// failure skips the steps after it, and its status reaches EndExport.
KvStatus WriteObjects(ExportSink& sink, ExportForm form, Frame frame, const KvOid* oids, int count) {
  BeginExport();
  DocumentWriter writer(sink, form, Stats());
  KvStatus status = frame == Frame::kObjectOnly ? STS_KVXML_SUCCESS : writer.Header();
  // The writer is given the whole list before the instruction and the first object are written.
  if (KV_STS_SUCCESS(status) && frame == Frame::kWhole) status = writer.PlanListed(oids, count);
  if (KV_STS_SUCCESS(status) && frame == Frame::kWhole) status = writer.Instruction();
  if (KV_STS_SUCCESS(status) && frame == Frame::kWhole) status = writer.RootStart();
  // With a count of 0 the loop writes nothing, but a whole document still gets the start and end
  // of its root.
  for (int i = 0; KV_STS_SUCCESS(status) && i < count; ++i) status = writer.TopLevel(oids[i]);
  if (KV_STS_SUCCESS(status) && frame == Frame::kWhole) status = writer.RootEnd();
  return EndExport(sink, status);
}

// True when one of the class's superclasses is a schema class.
KvStatus DerivesFromSchema(KvOid cls, const std::vector<KvOid>& schema_classes, bool* derives) {
  KvSize count = 0;
  KvOid* supers = nullptr;
  // The array comes from an M call and is this function's to free, so nothing returns between here
  // and KvMFree.
  const KvStatus status = Client(Kv_MGetAllSuperclasses(&count, &supers, cls));
  *derives = false;
  // Stops at the first superclass that matches. The class itself is not compared, and after a
  // failed call the loop does not run, so *derives stays false.
  for (KvSize i = 0; KV_STS_SUCCESS(status) && i < count && !*derives; ++i) {
    for (KvOid schema_class : schema_classes) *derives = *derives || supers[i] == schema_class;
  }
  KvMFree(supers);
  return status;
}

// Writes the same frame as a kWhole export but has no list to plan from: it walks the classes and
// writes their objects class by class. It uses the kOid form, with no choice for the caller.
KvStatus WriteAll(ExportSink& sink) {
  BeginExport();
  DocumentWriter writer(sink, ExportForm::kOid, Stats());
  KvStatus status = writer.Header();
  if (KV_STS_SUCCESS(status)) status = writer.Instruction();
  if (KV_STS_SUCCESS(status)) status = writer.RootStart();
  std::vector<KvOid> schema_classes;
  // After a failed lookup the remaining names add 0 without a client call. Those zeros are never
  // compared, because the class walk below does not start on a failure.
  for (const char* name : kSchemaClasses) {
    KvOid cls = 0;
    if (KV_STS_SUCCESS(status)) status = Client(KvGetClass(&cls, name));
    schema_classes.push_back(cls);
  }
  if (KV_STS_SUCCESS(status)) {
    status = ForEachClass([&](KvOid cls) {
      int predefined = 0;
      KvStatus checked = Client(KvIsPredefinedObject(&predefined, cls));
      // Covers two cases with one return: a failed check hands its error to ForEachClass, and a
      // predefined class returns the success already in `checked`, which passes over it.
      if (!KV_STS_SUCCESS(checked) || predefined) return checked;
      bool derived = false;
      checked = DerivesFromSchema(cls, schema_classes, &derived);
      // The same pattern as above, for a user's class derived from one of the schema classes.
      if (!KV_STS_SUCCESS(checked) || derived) return checked;
      // A class's objects in the order of their identifiers, whatever order the stream
      // gives, so that a document imported and exported again comes out the same.
      std::vector<KvOid> objects;
      // The identifiers are gathered first and written after the stream has been read, since
      // sorting needs them all. This holds one class's identifiers in memory at a time.
      checked = ForEachInstance([&](KvStream* stream) { return Kv_OpenOwnInstancesStream(stream, cls, 0); },
                                [&](KvOid object) {
                                  objects.push_back(object);
                                  return STS_KVXML_SUCCESS;
                                });
      // Sorting is harmless after a failed stream, because the loop below then writes nothing.
      // Identifiers gathered as 30, 10, 20 are written as 10, 20, 30.
      std::sort(objects.begin(), objects.end());
      for (size_t i = 0; KV_STS_SUCCESS(checked) && i < objects.size(); ++i) checked = writer.TopLevel(objects[i]);
      return checked;
    });
  }
  if (KV_STS_SUCCESS(status)) status = writer.RootEnd();
  return EndExport(sink, status);
}

// Copies the variadic identifiers into a vector. The caller must pass at least `count` arguments
// whose type really is KvOid: variadic arguments are not converted to it, and a mismatch is
// undefined behaviour. A count of 0 or less gives an empty vector.
std::vector<KvOid> Arguments(int count, va_list args) {
  std::vector<KvOid> oids;
  for (int i = 0; i < count; ++i) oids.push_back(va_arg(args, KvOid));
  return oids;
}

// Into the caller's buffer; *size is its room on entry and the length on return.
KvStatus ToBuffer(int* size, char* buffer, Frame frame, const KvOid* oids, int count) {
  // A null list is accepted with a count of 0, because data() of an empty vector may be null. A
  // negative size is refused, since the cast to size_t below would turn it into an enormous room.
  if (size == nullptr || buffer == nullptr || (oids == nullptr && count > 0) || *size < 0) {
    return Report(STS_KVXML_NULLPOINTER);
  }
  // The room includes the closing zero byte: a text of 99 bytes needs *size to be at least 100,
  // and *size comes back as 99.
  BufferSink sink(buffer, static_cast<size_t>(*size));
  // *size is set after a failure too, to the length of the text that fitted before it.
  const KvStatus status = WriteObjects(sink, ExportForm::kIndented, frame, oids, count);
  *size = static_cast<int>(sink.length());
  return status;
}

// Into a buffer of the library's; on failure nothing is handed out.
KvStatus ToAllocatedBuffer(int* size, char** buffer, Frame frame, const KvOid* oids, int count) {
  // Unlike in ToBuffer, the value in *size is not looked at, because here it is output only.
  if (size == nullptr || buffer == nullptr || (oids == nullptr && count > 0)) return Report(STS_KVXML_NULLPOINTER);
  *buffer = nullptr;
  *size = 0;
  // The sink owns its memory until Release, so the early return below frees a partly written text
  // through the destructor.
  BufferSink sink;
  KvStatus status = WriteObjects(sink, ExportForm::kIndented, frame, oids, count);
  // The length has to be read before Release, which sets it back to 0.
  if (!KV_STS_SUCCESS(status)) return status;
  *size = static_cast<int>(sink.length());
  *buffer = sink.Release();
  return *buffer != nullptr ? status : Report(STS_KVXML_NOTENOUGHSPACE, "No more memory");
}

// Reads the one counter that `field` points to, so the public getters differ only in the member
// they name. When it refuses, *out keeps its old value.
KvStatus Counter(int* out, int32_t XMLImportStats::*field) {
  if (out == nullptr) return Report(STS_KVXML_NULLPOINTER);
  const XMLImportStats& stats = Stats();
  if (stats.export_state != 3) return Report(STS_KVXML_NOTEXPORTED);
  *out = stats.*field;
  return STS_KVXML_SUCCESS;
}

}  // namespace

}  // namespace kvxml

using kvxml::Frame;

// Any nonzero oid_form selects the kOid form, and 0 the plain one. The file is flushed on success
// but stays open, as the sink does not own it.
KvStatus XMLExportOids(FILE* file, int count, KvOid* oids, int oid_form) {
  if (file == nullptr || oids == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  kvxml::FileSink sink(file);
  return kvxml::WriteObjects(sink, oid_form ? kvxml::ExportForm::kOid : kvxml::ExportForm::kPlain, Frame::kWhole,
                             oids, count);
}

KvStatus XMLExportAll(FILE* file, int* count) {
  if (file == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  kvxml::FileSink sink(file);
  const KvStatus status = kvxml::WriteAll(sink);
  // Set on failure as well, to what top_written had reached. WriteAll starts that counter at 0, so
  // no number of an earlier export shows here.
  if (count != nullptr) *count = kvxml::Stats().top_written;
  return status;
}

// Writes the bare object in plain form, without a header, whereas the buffer variants for one
// object write a header and use the indented form.
KvStatus XMLExportObject(FILE* file, KvOid oid) {
  if (file == nullptr) return kvxml::Report(STS_KVXML_NULLPOINTER);
  kvxml::FileSink sink(file);
  return kvxml::WriteObjects(sink, kvxml::ExportForm::kPlain, Frame::kObjectOnly, &oid, 1);
}

KvStatus XMLExportObjectToBuffer(int* size, char* buffer, KvOid oid) {
  return kvxml::ToBuffer(size, buffer, Frame::kHeaderOnly, &oid, 1);
}

KvStatus XMLExportOidListToBuffer(int* size, char* buffer, int count, ...) {
  va_list args;
  va_start(args, count);
  // The identifiers are copied out before va_end, because a va_list must be ended in the function
  // that started it and cannot be read afterwards.
  const std::vector<KvOid> oids = kvxml::Arguments(count, args);
  va_end(args);
  return kvxml::ToBuffer(size, buffer, Frame::kWhole, oids.data(), static_cast<int>(oids.size()));
}

KvStatus XMLExportOidsToBuffer(int* size, char* buffer, int count, KvOid* oids) {
  return kvxml::ToBuffer(size, buffer, Frame::kWhole, oids, count);
}

// On success the caller owns *buffer, which is malloc memory to be given to free. On a failed
// export it is null and *size is 0.
KvStatus XMLMExportObjectToBuffer(int* size, char** buffer, KvOid oid) {
  return kvxml::ToAllocatedBuffer(size, buffer, Frame::kHeaderOnly, &oid, 1);
}

KvStatus XMLMExportOidListToBuffer(int* size, char** buffer, int count, ...) {
  va_list args;
  va_start(args, count);
  const std::vector<KvOid> oids = kvxml::Arguments(count, args);
  va_end(args);
  return kvxml::ToAllocatedBuffer(size, buffer, Frame::kWhole, oids.data(), static_cast<int>(oids.size()));
}

KvStatus XMLMExportOidsToBuffer(int* size, char** buffer, int count, KvOid* oids) {
  return kvxml::ToAllocatedBuffer(size, buffer, Frame::kWhole, oids, count);
}

KvStatus XMLGetExportedCount(int* count) { return kvxml::Counter(count, &XMLImportStats::top_written); }

KvStatus XMLGetWrittenCount(int* count) { return kvxml::Counter(count, &XMLImportStats::objects_written); }
