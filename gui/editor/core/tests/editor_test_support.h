// What the editor core's tests share: a user interface that records what the core shows
// and answers what it asks, a schema builder over an explicit-context connection, and a
// fixture with a development server and the editor core connected to it.
#ifndef KVEDITOR_TESTS_EDITOR_TEST_SUPPORT_H
#define KVEDITOR_TESTS_EDITOR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/literal_state.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/value_handlers.h"
#include "live_server.h"

namespace kveditor::testing {

inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

class RecordingUi : public EditorUi {
 public:
  struct Report {
    KvStatus status;
    std::string prefix;
  };
  struct Message {
    std::string text;
    MessageIcon icon;
  };

  void ReportStatus(KvStatus status, const std::string& prefix) override {
    if (status != STS_KORVANE_SUCCESS) reports.push_back(Report{status, prefix});
  }
  KvStatus FatalCheck(KvStatus status) override {
    if (status == STS_KORVANE_CONNLOST || status == STS_KORVANE_SYSTEMERROR) {
      fatal.push_back(status);
      fatal_texts.push_back(KvError());
    }
    return status;
  }
  bool DeadlockCheck(KvStatus status) override {
    if (status != STS_KORVANE_DEADLOCKABORT) return false;
    deadlocks.push_back(status);
    if (back_to_latest) back_to_latest();
    return true;
  }
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    messages.push_back(Message{text, icon});
  }
  bool AskOkCancel(const std::string& question) override {
    questions.push_back(question);
    return answer_ok;
  }
  void BeginWaitCursor() override {
    ++wait_depth;
    ++wait_begun;
  }
  void EndWaitCursor() override { --wait_depth; }
  void SetStatusText(const std::string& text) override { status_texts.push_back(text); }

  std::vector<Report> reports;
  std::vector<KvStatus> fatal;
  std::vector<std::string> fatal_texts;

  // The client library answers a class asked of an object that no longer exists with
  // SYSTEMERROR naming the server's invalid-object-read code, which reaches the fatal
  // check. Tests that look at vanished objects drop those and keep any other.
  void ForgetVanishedObjectReads() {
    const std::string vanished = "System error 0x" + Hex(STS_KVS_INVOBJREAD);
    for (size_t i = fatal_texts.size(); i > 0; --i) {
      if (fatal_texts[i - 1].find(vanished) == std::string::npos) continue;
      fatal.erase(fatal.begin() + static_cast<long>(i - 1));
      fatal_texts.erase(fatal_texts.begin() + static_cast<long>(i - 1));
    }
  }
  std::vector<KvStatus> deadlocks;
  std::vector<Message> messages;
  std::vector<std::string> questions;
  std::vector<std::string> status_texts;
  bool answer_ok = true;
  int wait_depth = 0;
  int wait_begun = 0;
  std::function<void()> back_to_latest;  // what the deadlock check does after reporting
};

// Builds schema objects through an explicit-context connection in schema-change mode.
class SchemaBuilder {
 public:
  explicit SchemaBuilder(KvContext* ctx) : ctx_(ctx) {}
  bool ok() const { return ok_; }

  KvOid Named(const char* meta_class, const std::string& name);
  KvOid Class(const std::string& name) { return Named("KvClass", name); }
  KvOid Type(int32_t basic_type);
  KvOid Attribute(KvOid owner, const std::string& name, int32_t basic_type);
  // A relationship of owner to successor_class, and its inverse of successor_class to
  // owner, named inverse_name (not one of successor_class's own); the first is returned.
  KvOid Relationship(KvOid owner, const std::string& name, KvOid successor_class,
                     const std::string& inverse_name);
  void Link(KvOid from, const char* relationship, KvOid to);
  KvOid Dictionary(const std::string& name, KvOid attribute);
  void Check(KvStatus status);

 private:
  KvOid Create(const char* meta_class);
  KvContext* ctx_;
  bool ok_ = true;
};

// A connection of another client, for concurrent reads, writes and locks.
class OtherClient {
 public:
  OtherClient();
  ~OtherClient();
  KvContext* ctx() const { return ctx_; }
  bool connected() const { return connected_; }

 private:
  KvContext* ctx_ = nullptr;
  bool connected_ = false;
};

// A development server with a schema the test suite made, and the editor core.
class EditorTest : public ::testing::Test {
 protected:
  // Builds the suite's schema and data through ctx inside a transaction; true on success.
  using SchemaFn = std::function<bool(KvContext* ctx, SchemaBuilder& build)>;

  static void StartServerWith(const SchemaFn& schema);
  static void StopServer();
  void SetUp() override;
  void TearDown() override;

  // The default browse preferences.
  static void SetBrowsePreferencesForTest();
  // Connects the editor to the suite's database.
  void ConnectEditor();
  // Objects of class created and committed by another client; fill, when given, sets the
  // values of the i-th.
  using FillFn = std::function<void(KvContext* ctx, KvOid object, int i)>;
  static std::vector<KvOid> CreateObjects(const std::string& class_name, int count,
                                          const FillFn& fill = nullptr);

  static kvtest::LiveServer* server_;
  RecordingUi ui_;
  LiteralState literal_;
  std::unique_ptr<ValueHandlers> values_;
  std::unique_ptr<ObjectDescriber> describer_;
  std::unique_ptr<EditorState> state_;
};

}  // namespace kveditor::testing

#endif  // KVEDITOR_TESTS_EDITOR_TEST_SUPPORT_H
