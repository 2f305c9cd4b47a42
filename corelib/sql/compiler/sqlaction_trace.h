// A record of the semantic actions a parse runs, attached to the parser by tests and
// measurements (a parse for a statement call has none). Each action that runs is noted
// as its name and arguments, "sqlAddFromClass('A')"; the builders can be left out, so
// that the grammar's shape shows without a schema or a connection, and a left-out
// builder can be told to fail.
#ifndef KVSQL_SQLACTION_TRACE_H
#define KVSQL_SQLACTION_TRACE_H

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "kvbase/status.h"
#include "kvsql/sqlactions.h"

class SqlActionTrace {
 public:
  enum class Builders { kRun, kLeaveOut };

  // keep_calls false notes nothing (a measurement of the grammar alone).
  explicit SqlActionTrace(Builders builders, bool keep_calls = true)
      : builders_(builders), keep_calls_(keep_calls) {}

  bool RunsBuilders() const { return builders_ == Builders::kRun; }
  bool KeepsCalls() const { return keep_calls_; }

  // A left-out builder of this name answers status (SUCCESS otherwise).
  void FailWith(const std::string& name, KvStatus status) { failures_[name] = status; }
  KvStatus Outcome(const char* name) const {
    const auto found = failures_.find(name);
    return found != failures_.end() ? found->second : STS_KORVANE_SUCCESS;
  }

  template <typename... A>
  void Note(const char* name, const A&... args) {
    if (!keep_calls_) return;
    std::string call = name;
    if constexpr (sizeof...(A) > 0) {
      call += '(';
      bool first = true;
      ((call += first ? "" : ", ", first = false, AppendArgument(&call, args)), ...);
      call += ')';
    }
    calls_.push_back(std::move(call));
  }

  const std::vector<std::string>& calls() const { return calls_; }
  // The calls joined by blanks.
  std::string Text() const;
  // How many times a call (name and arguments, or the name alone) was noted.
  int Count(const std::string& call) const;

 private:
  template <typename T>
  static void AppendArgument(std::string* out, const T& value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      *out += std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      *out += '-';
    } else {
      AppendPointer(out, value);
    }
  }
  static void AppendPointer(std::string* out, const char* text);
  static void AppendPointer(std::string* out, const SqlDataType* type);
  static void AppendPointer(std::string* out, const SqlFunctionRequest* request);
  static void AppendPointer(std::string* out, const void*) { *out += '&'; }

  Builders builders_;
  bool keep_calls_;
  std::map<std::string, KvStatus> failures_;
  std::vector<std::string> calls_;
};

#endif  // KVSQL_SQLACTION_TRACE_H
