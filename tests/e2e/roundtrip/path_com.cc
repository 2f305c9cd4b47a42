// The automation object: registered with kvregsvr into the test's settings store,
// activated by program identifier and driven through IDispatch as a script drives it
// (SetValue with a VARIANT, GetType and GetValue back).
#include <cmath>
#include <cstring>

#include "dispatch_client.h"
#include "kvcom/com.h"
#include "paths.h"

namespace roundtrip {
namespace {

using kvtest::Answer;
using kvtest::Dispatcher;

// What an automation DATE holds: milliseconds, from year 100 on.
bool DateOf(const std::string& item, DATE* date) {
  KvTimestamp t{};
  ParseTimestamp(item, &t);
  // A DATE is kept to the millisecond here, so 1500 microseconds, with 500 left over, is turned
  // down rather than cut to 1 millisecond.
  if (t.microsecond % 1000 != 0) return false;
  SYSTEMTIME s{};
  s.wYear = t.year, s.wMonth = t.month, s.wDay = t.day, s.wHour = t.hour, s.wMinute = t.minute, s.wSecond = t.second;
  s.wMilliseconds = static_cast<WORD>(t.microsecond / 1000);
  if (!SystemTimeToVariantTime(&s, date)) return false;
  SYSTEMTIME back{};
  // The DATE is a floating count of days, so it is turned back into fields and compared with what
  // went in. Only a date that survives both ways counts as held; on false, date may already have
  // been written.
  return VariantTimeToSystemTime(*date, &back) && back.wYear == s.wYear && back.wMonth == s.wMonth &&
         back.wDay == s.wDay && back.wHour == s.wHour && back.wMinute == s.wMinute && back.wSecond == s.wSecond &&
         back.wMilliseconds == s.wMilliseconds;
}

// The way back from DateOf: 250 milliseconds become 250000 microseconds in the text.
std::string DateItem(DATE date, bool date_only) {
  SYSTEMTIME s{};
  VariantTimeToSystemTime(date, &s);
  const KvTimestamp t{s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds * 1000u};
  return TimestampText(t, date_only);
}

// Gives an interval as signed days: 1 day and 12 hours is 1.5, and the same with sign -1 is -1.5.
double DaysOf(const KvInterval& i) {
  const double days = i.days + (i.hours + i.minutes / 60.0 + i.seconds / 3600.0 + i.microseconds / 3600000000.0) / 24.0;
  return i.sign == -1 ? -days : days;
}

// Undoes DaysOf. For 1.5 days, whole is 1 and the remaining half day is 43200000000 microseconds,
// which gives 12 hours, 0 minutes and 0 seconds.
std::string IntervalItem(double days) {
  const bool negative = days < 0;
  // The sign is set aside first because floor rounds downwards: -1.5 would give -2 whole days
  // instead of 1 with a negative sign.
  double magnitude = std::fabs(days);
  double whole = std::floor(magnitude);
  int64_t micros = std::llround((magnitude - whole) * 86400e6);
  // Rounding to the microsecond can fill a whole day: 2.999999999999995 days leaves 86400000000
  // microseconds, which is carried to make 3 days and 0. Without the carry the hours would read
  // 24.
  if (micros >= 86400000000LL) {
    micros -= 86400000000LL;
    whole += 1;
  }
  const KvInterval i{static_cast<int16_t>(negative ? -1 : 1), static_cast<int32_t>(whole),
                     static_cast<uint16_t>(micros / 3600000000LL), static_cast<uint16_t>(micros / 60000000LL % 60),
                     static_cast<uint16_t>(micros / 1000000LL % 60), static_cast<int32_t>(micros % 1000000LL)};
  return IntervalText(i);
}

// One element as a VARIANT; false when automation values cannot hold it.
bool ElementVariant(KvType element, const std::optional<std::string>& item, kvtest::Value* out) {
  if (!item) return true;  // VT_EMPTY
  VARIANT* v = out->get();
  const std::string& text = *item;
  switch (element) {
    case KV_INTEGER:
      v->vt = VT_I4, v->lVal = std::stoi(text);
      return true;
    case KV_SHORT:
      v->vt = VT_I2, v->iVal = static_cast<SHORT>(std::stoi(text));
      return true;
    case KV_BYTE:
    case KV_CHAR:
      // The item of a char is its code in decimal, not the character: "97" is sent as the byte 97,
      // and ItemOf writes it back as "97".
      v->vt = VT_UI1, v->bVal = static_cast<BYTE>(std::stoi(text));
      return true;
    case KV_BOOLEAN:
      // VARIANT_TRUE is -1, not 1, which is why ItemOf tests for anything but 0.
      v->vt = VT_BOOL, v->boolVal = text == "1" ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case KV_DOUBLE:
      v->vt = VT_R8, v->dblVal = DoubleOf(text);
      return true;
    case KV_FLOAT:
      v->vt = VT_R4, v->fltVal = static_cast<float>(DoubleOf(text));
      return true;
    case KV_DATE:
    case KV_TIMESTAMP:
      v->vt = VT_DATE;
      return DateOf(text, &v->date);
    case KV_INTERVAL: {
      KvInterval i{};
      ParseInterval(text, &i);
      v->vt = VT_R8, v->dblVal = DaysOf(i);
      // The interval travels as a double, which loses microseconds when the days are many: at
      // 1000000000 days neighbouring doubles are about 10 milliseconds apart. It counts as held
      // only if the text read back from the double is the same.
      return IntervalItem(v->dblVal) == IntervalText(i);
    }
    default:  // texts, longs and numerics travel as texts
      *out = kvtest::Value(text);
      return true;
  }
}

// Undoes ElementVariant. The element type, not v.vt, picks the member that is read, so the VARIANT
// must have the form ElementVariant gives that type; only the texts check vt.
std::string ItemOf(KvType element, const VARIANT& v, const Column& column) {
  switch (element) {
    case KV_INTEGER:
      return std::to_string(v.lVal);
    case KV_SHORT:
      return std::to_string(v.iVal);
    case KV_BYTE:
    case KV_CHAR:
      return std::to_string(v.bVal);
    case KV_BOOLEAN:
      return v.boolVal != 0 ? "1" : "0";
    case KV_DOUBLE:
      return DoubleText(v.dblVal);
    case KV_FLOAT:
      return FloatText(v.fltVal);
    case KV_DATE:
    case KV_TIMESTAMP:
      return DateItem(v.date, element == KV_DATE);
    case KV_INTERVAL:
      return IntervalItem(v.dblVal);
    default: {
      std::string text;
      if (v.vt == VT_BSTR) kv::com::Utf8FromBstr(v.bstrVal, &text);
      // A numeric comes back as text and is brought to the column's precision and scale, the form
      // in which values are compared.
      return element == KV_NUMERIC ? NumericCanon(text, column.precision, column.scale) : text;
    }
  }
}

class ComPath : public Path {
 public:
  // Registers the module once for the path. A failure is kept in error_, and each Session then
  // reports it for every job or target.
  explicit ComPath(const Setting& setting) : setting_(setting) {
    std::string output;
    registered_ = RunProgram(KVREGSVR_PATH, {"-s", KORVANECOM_MODULE_PATH}, "", &output) == 0;
    if (!registered_) error_ = "kvregsvr: " + output;
  }

  // One Session serves all the jobs, and each job has its own transaction.
  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    Session session(*this);
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!session.ok()) {
        outcomes[i].error = session.error();
        continue;
      }
      Dispatcher& d = session.dispatcher();
      const Row& row = *jobs[i].row;
      kvtest::Value value;
      // This comes before StartTransaction, so a value that automation cannot hold is skipped with
      // no transaction left open.
      if (!VariantOf(row, &value)) {
        outcomes[i].error = "an automation value cannot hold it (DATE milliseconds, days of a double, one dimension)";
        continue;
      }
      std::string error;
      // Keeps the first failure only and passes the answer on, so its value can be used in the
      // same expression. A failure without a description is recorded as "HRESULT", because an
      // empty error means success below.
      const auto call = [&](Answer answer) {
        if (error.empty() && answer.hr != S_OK) error = answer.description.empty() ? "HRESULT" : answer.description;
        return answer;
      };
      call(d.Call("StartTransaction"));
      const int32_t cls = call(d.Call("GetClass", row.column->cls)).value.Int();
      const int32_t object = call(d.Call("CreateObject", cls)).value.Int();
      const int32_t tag = call(d.Call("GetClassAttribute", cls, "tag")).value.Int();
      const int32_t v = call(d.Call("GetClassAttribute", cls, "v")).value.Int();
      call(d.Call("SetValue", object, tag, int32_t{KV_STRING}, jobs[i].tag));
      call(d.Call("SetValue", object, v, int32_t{row.value.type}, value));
      call(d.Call("CommitTransaction"));
      outcomes[i].ok = error.empty();
      outcomes[i].error = error;
      if (!error.empty()) d.Call("AbortTransaction");
    }
    return outcomes;
  }

  // All targets are read in one version access, and a target that fails does not stop the ones
  // after it.
  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    Session session(*this);
    if (session.ok()) session.dispatcher().Call("StartVersionAccess");
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!session.ok()) {
        outcomes[i].error = session.error();
        continue;
      }
      Dispatcher& d = session.dispatcher();
      const Column& column = *targets[i].row->column;
      const int32_t cls = d.Call("GetClass", column.cls).value.Int();
      const int32_t v = d.Call("GetClassAttribute", cls, "v").value.Int();
      // The VARIANT alone does not tell the type: dates and timestamps both come as VT_DATE,
      // doubles and intervals as VT_R8, bytes and chars as VT_UI1. ValueOf therefore needs the
      // type the object itself reports.
      const Answer type = d.Call("GetType", static_cast<int32_t>(targets[i].oid), v);
      const Answer got = d.Call("GetValue", static_cast<int32_t>(targets[i].oid), v);
      if (type.hr != S_OK || got.hr != S_OK) {
        outcomes[i].error = got.hr != S_OK ? got.description : type.description;
        continue;
      }
      outcomes[i].ok = true;
      outcomes[i].value = ValueOf(type.value.Int(), got.value, column);
    }
    if (session.ok()) session.dispatcher().Call("EndVersionAccess");
    return outcomes;
  }

 private:
  // One automation object connected to the database, on this thread's apartment.
  class Session {
   public:
    // Any step that fails sets error_ and ends the construction, so ok() must be asked before
    // dispatcher() is used: the pointer may still be null.
    explicit Session(const ComPath& path) {
      if (!path.registered_) {
        error_ = path.error_;
        return;
      }
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CLSID clsid{};
      if (CLSIDFromProgID(u"Korvane.KvNative", &clsid) != S_OK ||
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object_)) !=
              S_OK) {
        error_ = "the automation object cannot be made";
        return;
      }
      dispatcher_ = std::make_unique<Dispatcher>(object_);
      const Answer connected = dispatcher_->Call("ConnectDatabase", "localhost", path.setting_.database);
      if (connected.hr != S_OK) error_ = "ConnectDatabase: " + connected.description;
    }
    // The order matters: the disconnect needs the dispatcher, the dispatcher works on object_, and
    // the object must be released before COM is shut down on this thread.
    ~Session() {
      if (dispatcher_) dispatcher_->Call("DisconnectDatabase");
      dispatcher_.reset();
      if (object_ != nullptr) object_->Release();
      CoUninitialize();
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    Dispatcher& dispatcher() { return *dispatcher_; }

   private:
    IDispatch* object_ = nullptr;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::string error_;
  };

  // Builds the argument for SetValue, or returns false when the value has more than one dimension
  // or an element that automation cannot hold.
  static bool VariantOf(const Row& row, kvtest::Value* out) {
    const Value& value = row.value;
    // A null value leaves out empty. The test comes first because the code below reads items[0].
    if (value.IsNull()) return true;
    if (value.dims.size() > 1) return false;
    if (IsByteListType(value.type)) {
      std::vector<kvtest::Value> bytes;
      // A byte list is a single item of hex text for the whole value, so it is split here: "4142"
      // becomes two VT_UI1 elements, 0x41 and 0x42.
      for (unsigned char c : Unhex(*value.items[0])) {
        kvtest::Value b;
        b.get()->vt = VT_UI1, b.get()->bVal = c;
        bytes.push_back(b);
      }
      *out = kvtest::Value::Array(bytes);
      return true;
    }
    if (IsListType(value.type) || IsArrayType(value.type)) {
      std::vector<kvtest::Value> items;
      for (const auto& item : value.items) {
        kvtest::Value element;
        // One element that cannot be held refuses the whole list.
        if (!ElementVariant(ElementType(value.type), item, &element)) return false;
        items.push_back(element);
      }
      *out = kvtest::Value::Array(items);
      return true;
    }
    return ElementVariant(value.type, value.items[0], out);
  }

  // Undoes VariantOf, so that what was read can be compared with the row's value. A null type or
  // an empty VARIANT gives a default Value.
  static Value ValueOf(KvType type, const kvtest::Value& got, const Column& column) {
    Value value;
    if (type == KV_NULL || got.vt() == VT_EMPTY) return value;
    value.type = type;
    if (IsByteListType(type)) {
      std::string bytes;
      for (const kvtest::Value& b : got.Elements()) bytes += static_cast<char>(b.get()->bVal);
      value.items.emplace_back(Hex(bytes));
      return value;
    }
    if (IsListType(type) || IsArrayType(type)) {
      for (const kvtest::Value& element : got.Elements()) {
        // ElementVariant leaves a null element as VT_EMPTY; on the way back VT_NULL is taken as
        // null too.
        if (element.vt() == VT_NULL || element.vt() == VT_EMPTY) {
          value.items.emplace_back(std::nullopt);
        } else {
          value.items.emplace_back(ItemOf(ElementType(type), *element.get(), column));
        }
      }
      // Three elements give the dimensions {3}, while an empty list keeps none rather than {0}.
      if (!value.items.empty()) value.dims = {static_cast<uint32_t>(value.items.size())};
      return value;
    }
    value.items.emplace_back(ItemOf(type, *got.get(), column));
    return value;
  }

  Setting setting_;
  bool registered_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Path> MakeComPath(const Setting& setting) { return std::make_unique<ComPath>(setting); }

// Runs the same conversion as Write and drops the result, so the two agree on what can be held. It
// judges a single element; the limit of one dimension is applied in VariantOf.
bool AutomationHolds(KvType element, const std::string& item) {
  kvtest::Value ignored;
  return ElementVariant(element, item, &ignored);
}

}  // namespace roundtrip
