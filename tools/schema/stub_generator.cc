// What the stub generators share: registration by language, the class walk's marks, the
// name and type helpers, the identifier check, the date text and the file helpers.
#include "stub_generator.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "cxx_stub_generator.h"
#include "eiffel_stub_generator.h"
#include "java_stub_generator.h"
#include "kvbase/filetools.h"
#include "sdl_context.h"

namespace {

template <class Generator>
std::unique_ptr<StubGenerator> Make(SdlContext& ctx) {
  return std::make_unique<Generator>(ctx);
}

struct LanguageRow {
  int32_t language;
  std::unique_ptr<StubGenerator> (*make)(SdlContext&);
};

constexpr LanguageRow kLanguages[] = {
    {kSdlStubCxx, Make<CxxStubGenerator>},
    {kSdlStubJava, Make<JavaStubGenerator>},
    {kSdlStubEiffel, Make<EiffelStubGenerator>},
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// gen_successors returns a reference, so its empty answer needs an object that outlives the call.
const ModelArray kNoElements;

// The kind test is what makes the static_cast valid: T has to be the class that elements of `kind`
// really have. Other elements are skipped and the rest keep their order.
template <class T>
std::vector<T*> MembersOfKind(const SchemaClass& cls, const char* value_name, int32_t kind) {
  std::vector<T*> out;
  for (SchemaElement* element : gen_successors(cls, value_name)) {
    if (element->kind == kind) out.push_back(static_cast<T*>(element));
  }
  return out;
}

}  // namespace

bool sdl_register_stub_generator(SdlContext& ctx, int32_t language) {
  for (const LanguageRow& row : kLanguages) {
    if (row.language != language) continue;
    ctx.AddGenerator(row.make(ctx));
    return true;
  }
  return false;
}

// ---- Walking the classes ------------------------------------------------------------------

void gen_clear_generated_marks(SdlContext& ctx) {
  for (SchemaClass* cls : ctx.classes) cls->written = 0;
}

void gen_clear_visit_marks(SdlContext& ctx) {
  for (SchemaClass* cls : ctx.classes) cls->visit_mark = 0;
}

// ---- Names and types ------------------------------------------------------------------------

const SdlTypeSpec* gen_attribute_type(const SchemaAttribute& attribute) {
  // Searching from the back makes the last usable record win: records A, B and a null one give B.
  // The pointer leads to the attribute's own record, so the caller does not delete it.
  for (auto it = attribute.types.rbegin(); it != attribute.types.rend(); ++it) {
    if ((*it)->kind != kSdlNull) return it->get();
  }
  return nullptr;
}

std::string gen_lower_first(const std::string& name) {
  std::string copy = name;
  if (!copy.empty() && copy[0] >= 'A' && copy[0] <= 'Z') copy[0] = static_cast<char>(copy[0] - 'A' + 'a');
  return copy;
}

std::string gen_upper_first(const std::string& name) {
  std::string copy = name;
  if (!copy.empty() && copy[0] >= 'a' && copy[0] <= 'z') copy[0] = static_cast<char>(copy[0] - 'a' + 'A');
  return copy;
}

int gen_check_identifier(const std::string& name, const char* label) {
  if (name.empty() || !(IsLetter(name[0]) || name[0] == '_')) {
    std::fprintf(stderr, "%s: First char of name \"%s\" should be alphabetic or a '_'\n", label, name.c_str());
    return 0;
  }
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (IsLetter(c) || IsDigit(c) || c == '_') continue;
    // i counts from 0 and the message from 1, always with "th": "c-2" fails at i = 1 and is
    // reported as the "2th" char, a text the tests compare literally.
    std::fprintf(stderr, "%s: %ldth char of name \"%s\" should be alphanumeric or a '_'\n", label,
                 static_cast<long>(i + 1), name.c_str());
    return 0;
  }
  return 1;
}

const ModelArray& gen_successors(const SchemaElement& element, const char* value_name) {
  const SchemaRelationshipValue* value = element.RelationshipValue(value_name);
  return value != nullptr ? value->elements : kNoElements;
}

std::vector<SchemaAttribute*> gen_class_attributes(const SchemaClass& cls) {
  return MembersOfKind<SchemaAttribute>(cls, "KvAttributes", kSdlAttribute);
}

std::vector<SchemaRelationship*> gen_class_relationships(const SchemaClass& cls) {
  return MembersOfKind<SchemaRelationship>(cls, "KvRelationships", kSdlRelationship);
}

std::vector<SchemaElement*> gen_class_indexes(const SchemaClass& cls) {
  const ModelArray& indexes = gen_successors(cls, "KvIndexes");
  return std::vector<SchemaElement*>(indexes.begin(), indexes.end());
}

std::string gen_meta_class(const SchemaElement& element, const char* fallback) {
  return element.meta_class_name.empty() ? std::string(fallback) : element.meta_class_name;
}

GenMemberNames gen_member_names(const SchemaElement& element, const char* meta_fallback) {
  return {element.name, gen_lower_first(element.name), gen_upper_first(element.name),
          gen_meta_class(element, meta_fallback)};
}

std::string gen_successor_name(const SchemaRelationship& relationship, const char* fallback) {
  const ModelArray& successors = gen_successors(relationship, "KvSuccessors");
  return successors.Count() == 1 ? successors.At(0)->name : std::string(fallback);
}

// The value is read as a list of integers: 0, 1 gives 1, while a list with one integer gives -1
// just as a missing value does.
int32_t gen_max_cardinality(const SchemaRelationship& relationship) {
  const SchemaAttributeValue* value = relationship.AttributeValue("KvCardinality");
  if (value == nullptr || value->value == nullptr) return -1;
  const std::vector<int32_t> bounds = value->value->Integers();
  return bounds.size() >= 2 ? bounds[1] : -1;
}

// Each pass adds one criterion to the nine texts. For criteria count and Name, whose parameter
// type is "int", lookup_parameters becomes "int count, int name", start_parameters "int fromCount,
// int fromName" and end_parameters "int toCount, int toName". An index without criteria leaves the
// texts empty.
GenCriteriaTexts gen_criteria_texts(const SchemaElement& index, GenCriterionType parameter_type,
                                    GenCriterionValue key_value) {
  GenCriteriaTexts t;
  const char* separator = "";
  for (const SchemaElement* criterion : gen_successors(index, "KvCriteria")) {
    // The cast holds only for an attribute, so it stands behind the kind test. A criterion of
    // another kind hands null to both callbacks, which have to accept it.
    const SdlTypeSpec* type =
        criterion->kind == kSdlAttribute ? gen_attribute_type(*static_cast<const SchemaAttribute*>(criterion)) : nullptr;
    const std::string argument = parameter_type(type);
    const char* a = argument.c_str();
    const std::string lower = gen_lower_first(criterion->name);
    const std::string from = "from" + gen_upper_first(criterion->name);
    const std::string to = "to" + gen_upper_first(criterion->name);
    t.parameter_comments += gen_format("     * @param %s search parameter\n", lower.c_str());
    t.lookup_parameters += gen_format("%s%s %s", separator, a, lower.c_str());
    t.lookup_values += separator + key_value(type, lower);
    t.from_comments += gen_format("     * @param %s search parameter\n", from.c_str());
    t.start_parameters += gen_format("%s%s %s", separator, a, from.c_str());
    t.start_values += separator + key_value(type, from);
    t.to_comments += gen_format("     * @param %s search parameter\n", to.c_str());
    t.end_parameters += gen_format("%s%s %s", separator, a, to.c_str());
    t.end_values += separator + key_value(type, to);
    separator = ", ";
  }
  return t;
}

// ---- Date text ------------------------------------------------------------------------------

time_t gen_clock() { return std::time(nullptr); }

std::string gen_date_text(time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  // If the time cannot be converted, the zeroed fields still give a well-formed text, "Sun Jan  0
  // 00:00:00 1900".
  if (localtime_r(&when, &local) == nullptr) local = tm{};
  char text[64];
  // The double remainder keeps the table index in range even for a negative field: for -1 the day
  // index is 6. With a four-digit year the text is 24 characters and the line end.
  std::snprintf(text, sizeof text, "%.3s %.3s %2d %.2d:%.2d:%.2d %d\n", kDays[(local.tm_wday % 7 + 7) % 7],
                kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

// ---- Files ------------------------------------------------------------------------------------

StubFile::~StubFile() { Discard(); }

bool StubFile::Open(const std::string& name, const char* mode) {
  // Has to come before replacing_ changes, because Discard uses the old value to choose how the
  // previous file is closed.
  Discard();
  name_ = name;
  error_ = 0;
  replacing_ = std::strcmp(mode, "w") == 0;
  if (replacing_) {
    file_ = output_.Open(name) ? output_.file() : nullptr;
  } else {
    file_ = std::fopen(name.c_str(), mode);
  }
  return file_ != nullptr;
}

// The destructor calls this too, so an object that goes away without Close loses its "w" output
// and the earlier file stays. After Close file_ is null and nothing happens.
void StubFile::Discard() {
  if (file_ == nullptr) return;
  if (replacing_) {
    output_.Discard();
  } else {
    std::fclose(file_);
  }
  file_ = nullptr;
}

// Later writes still run after a failure, but the first error is the one kept. It must not be 0,
// which Close takes for success, hence EIO when errno says nothing.
void StubFile::Put(const char* text) {
  if (file_ != nullptr && std::fputs(text, file_) == EOF && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void StubFile::Write(const char* data, size_t size) {
  if (file_ != nullptr && std::fwrite(data, 1, size, file_) != size && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void StubFile::Printf(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

bool StubFile::Close() {
  if (file_ == nullptr) return true;
  // Writes made on the stream directly are checked here too.
  if (std::ferror(file_) && error_ == 0) error_ = EIO;
  // output_ owns the stream here, so there is no fclose. Commit is reached only without a recorded
  // error; after a failed write the unfinished text is dropped and does not take the name.
  if (replacing_) {
    if (error_ != 0) {
      output_.Discard();
    } else if (!output_.Commit()) {
      error_ = errno != 0 ? errno : EIO;
    }
    file_ = nullptr;
    // Set last, because the calls above may have changed errno and callers print it through
    // gen_report_system_error.
    errno = error_;
    return error_ == 0;
  }
  // fclose writes out what is still buffered, so a full disk may show only here. The stream is
  // gone even when it fails, so file_ is cleared either way.
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  errno = error_;
  return error_ == 0;
}

// Formats twice, once to measure and once to write. The first vsnprintf uses up its argument list,
// so it gets a copy. A negative length, from a format error, gives an empty string.
std::string gen_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size counts the closing null, which lands on the string's own terminator: "%s %s" with
  // "int" and "count" measures 9, and the call is given 10.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

void gen_report_system_error(const std::string& name) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
}

bool gen_file_exists(const std::string& name) { return ft_filexists(name.c_str()) != 0; }

bool gen_delete_file(const std::string& name) { return ft_deletefile(name.c_str()) == STS_SS_NORMAL; }

bool gen_rename_file(const std::string& from, const std::string& to) {
  const KvStatus status = ft_renamefile(from.c_str(), to.c_str());
  if (status == STS_SS_NORMAL) return true;
  // A bad-parameter status that left errno at 0 becomes EEXIST, so that gen_report_system_error
  // has a reason to print.
  if (status == STS_SS_BADPARAM && errno == 0) errno = EEXIST;
  return false;
}

namespace {

// Puts the backup back under the file's own name; false when it stays renamed.
bool RestoreBackup(const std::string& name, const std::string& backup) {
  // The rename refuses an existing target, so the name is freed first. The result is ignored
  // because the name may already be free, as after a kRename backup.
  gen_delete_file(name);
  return gen_rename_file(backup, name);
}

void WarnNotRenamedBack(const std::string& name, const std::string& backup, const char* how) {
  std::fprintf(stderr, "       *** WARNING ***: the file %s has been renamed to %s, and it %s possible to rename it back\n",
               name.c_str(), backup.c_str(), how);
}

}  // namespace

int gen_update_through_backup(const std::string& name, const std::string& backup, GenBackup how, const char* label,
                              const std::function<int(StubFile& out, FILE* old)>& merge) {
  if (gen_file_exists(backup)) gen_delete_file(backup);
  if (how == GenBackup::kRename ? !gen_rename_file(name, backup)
                                : ft_copyfile(name.c_str(), backup.c_str(), O_RDONLY, 0644) != STS_SS_NORMAL) {
    std::fprintf(stderr, "%s: Unable to %s %s to %s\n", label, how == GenBackup::kRename ? "rename" : "copy",
                 name.c_str(), backup.c_str());
    return 0;
  }
  // Opened with "w", the output is written beside the name, so with kCopy the original stays in
  // place until Close.
  StubFile out;
  if (!out.Open(name, "w")) {
    std::fprintf(stderr, "%s: unable to open %s in write mode\n", label, name.c_str());
    if (!RestoreBackup(name, backup)) WarnNotRenamedBack(name, backup, "'s not");
    return 0;
  }
  StubFile in;
  if (!in.Open(backup, "r")) {
    out.Close();
    std::fprintf(stderr, "%s: unable to open %s in read mode\n", label, backup.c_str());
    if (RestoreBackup(name, backup)) {
      std::fprintf(stderr, "       Note: the file %s has been renamed back to %s\n", backup.c_str(), name.c_str());
    } else {
      WarnNotRenamedBack(name, backup, "has not been");
    }
    return 0;
  }
  // merge only borrows the backup's stream, which is closed below. A result other than 0 counts as
  // success and is returned as it is.
  int result = merge(out, in.file());
  in.Close();
  if (!result) {
    out.Discard();
  } else if (!out.Close()) {
    gen_report_system_error(name);
    result = 0;
  }
  // Covers a failed merge and a failed Close. Restoring renames the backup, so it is gone
  // afterwards, also with kCopy; on success it stays.
  if (!result && !RestoreBackup(name, backup)) WarnNotRenamedBack(name, backup, "has not been");
  return result;
}
