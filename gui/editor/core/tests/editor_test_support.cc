// The editor core's test fixture: a development server, schemas made through the client
// interface, and the editor core connected the way the editor connects.
#include "editor_test_support.h"

namespace kveditor::testing {

// The fixture runs one development server for a whole test suite and builds a fresh editor core
// for each test. A suite first starts the server with a schema, which is made and committed
// through a separate client, and stops it at the end. Objects created later also come from such a
// client, so the editor under test meets them as another user's work. The server pointer is static
// because the suite's start and stop have no fixture object.
kvtest::LiveServer* EditorTest::server_ = nullptr;

// ---- Schema builder ---------------------------------------------------------------------

void SchemaBuilder::Check(KvStatus status) {
  if (KV_STS_SUCCESS(status)) return;
  ok_ = false;
  ADD_FAILURE() << "schema: " << KvError();
}

KvOid SchemaBuilder::Create(const char* meta_class) {
  KvOid object = 0;
  Check(KvCtxCreateObject(ctx_, &object, meta_class));
  return object;
}

KvOid SchemaBuilder::Named(const char* meta_class, const std::string& name) {
  const KvOid object = Create(meta_class);
  // The client interface takes a pointer to non-const data, hence the cast.
  Check(KvCtxSetValue(ctx_, object, "KvName", KV_STRING, const_cast<char*>(name.c_str()), 0));
  return object;
}

KvOid SchemaBuilder::Type(int32_t basic_type) {
  const KvOid type = Create("KvType");
  Check(KvCtxSetValue(ctx_, type, "KvBasicType", KV_INTEGER, &basic_type, 0));
  // Numerics need a precision and a scale; the editor builds them with precision 19.
  if (basic_type == KV_NUMERIC || basic_type == KV_NUMERIC_LIST) {
    int32_t precision_scale[2] = {19, 3};
    Check(KvCtxSetValue(ctx_, type, "KvPrecisionScale", KV_INTEGER_LIST, precision_scale, 1, KvSize{2}));
  }
  return type;
}

// Every attribute gets a type object of its own, even when two have the same basic type.
KvOid SchemaBuilder::Attribute(KvOid owner, const std::string& name, int32_t basic_type) {
  const KvOid attribute = Named("KvAttribute", name);
  Link(attribute, "KvAttributeType", Type(basic_type));
  Link(owner, "KvAttributes", attribute);
  return attribute;
}

// Both directions are made, but only the forward one is attached to its class. For a relationship
// from A to B, the inverse has A as successor and is reached through KvInverseRelationship, not
// from B.
KvOid SchemaBuilder::Relationship(KvOid owner, const std::string& name, KvOid successor_class,
                                  const std::string& inverse_name) {
  const KvOid relationship = Named("KvRelationship", name);
  const KvOid inverse = Named("KvRelationship", inverse_name);
  Link(relationship, "KvSuccessors", successor_class);
  Link(owner, "KvRelationships", relationship);
  Link(inverse, "KvSuccessors", owner);
  Link(relationship, "KvInverseRelationship", inverse);
  return relationship;
}

void SchemaBuilder::Link(KvOid from, const char* relationship, KvOid to) {
  // Successors are appended, so members appear in a class in the order of the calls.
  Check(KvCtxAddSuccessor(ctx_, from, relationship, to, KVAPPEND));
}

KvOid SchemaBuilder::Dictionary(const std::string& name, KvOid attribute) {
  const KvOid dictionary = Named("KvEntryPointDictionary", name);
  Link(dictionary, "KvEntryPointOf", attribute);
  return dictionary;
}

// ---- Other clients ----------------------------------------------------------------------

OtherClient::OtherClient() {
  if (!KV_STS_SUCCESS(KvCtxAllocateContext(&ctx_))) return;
  connected_ = KV_STS_SUCCESS(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr)) &&
               KV_STS_SUCCESS(KvCtxSetConnectionOption(ctx_, 2, 2));
  // An ASSERT cannot be used in a constructor, so callers that depend on the connection check
  // connected() themselves.
  EXPECT_TRUE(connected_) << KvError();
}

OtherClient::~OtherClient() {
  if (ctx_ == nullptr) return;
  KvConnectionState state = CONNECTED;
  KvCtxGetConnectionState(ctx_, &state);
  // An open transaction or version access is ended before disconnecting. This also cleans up after
  // a failed assertion that left a function early.
  if (state == TRANSACTION) KvCtxAbortTransaction(ctx_);
  if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx_);
  if (connected_) KvCtxDisconnectDatabase(ctx_);
  KvCtxFreeContext(ctx_);
}

// ---- Fixture ------------------------------------------------------------------------------

void EditorTest::StartServerWith(const SchemaFn& schema) {
  server_ = new kvtest::LiveServer(KVS_PROGRAM_PATH);
  ASSERT_TRUE(server_->Start()) << server_->Log();
  OtherClient client;
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS) << KvError();
  SchemaBuilder build(client.ctx());
  // The schema function must run before ok() is read, which the order of && ensures. If either
  // fails, the assertion returns before the commit and the client's destructor aborts the
  // transaction.
  const bool made = schema(client.ctx(), build) && build.ok();
  ASSERT_TRUE(made);
  ASSERT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
}

void EditorTest::StopServer() {
  delete server_;
  // With the pointer cleared, a later suite that forgot to start a server fails in SetUp instead
  // of using a deleted one.
  server_ = nullptr;
}

void EditorTest::SetUp() {
  ASSERT_NE(server_, nullptr);
  SetBrowsePreferencesForTest();
  // Each object is given a reference to the one made before it, so the order of these three lines
  // is fixed.
  values_ = std::make_unique<ValueHandlers>(ui_, literal_);
  describer_ = std::make_unique<ObjectDescriber>(ui_, *values_);
  state_ = std::make_unique<EditorState>(ui_, *describer_);
  // The callback uses state_ when it is called, not now, so it may run only while the fixture's
  // state exists.
  ui_.back_to_latest = [this] { state_->StartVersionAccess(std::nullopt); };
}

void EditorTest::TearDown() {
  if (state_ != nullptr && state_->IsConnected()) {
    KvConnectionState connection_state = CONNECTED;
    KvGetConnectionState(&connection_state);
    // Calls without a context act on the editor's own connection. A test may stop inside a
    // transaction, which has to be aborted before the disconnect.
    if (connection_state == TRANSACTION) KvAbortTransaction();
    state_->DisconnectFromDatabase();
  }
  // A fatal status fails the test even if none of its own checks noticed it.
  for (const std::string& text : ui_.fatal_texts)
    ADD_FAILURE() << "a fatal status reached the editor: " << text;
  EXPECT_EQ(ui_.wait_depth, 0) << "a wait cursor was left on";
}

// The last value is the new version policy; 2 moves the editor to the newer state.
void EditorTest::SetBrowsePreferencesForTest() { SetBrowsePreferences(0, 100, 1, 2); }

void EditorTest::ConnectEditor() {
  ASSERT_TRUE(state_->ConnectToDatabase("localhost", "demo", "", "")) << KvError();
}

std::vector<KvOid> EditorTest::CreateObjects(const std::string& class_name, int count, const FillFn& fill) {
  std::vector<KvOid> objects(static_cast<size_t>(count));
  OtherClient client;
  EXPECT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(
      KvCtxCreateNumObjects(client.ctx(), static_cast<KvSize>(count), objects.data(), class_name.c_str()),
      STS_KORVANE_SUCCESS)
      << KvError();
  // The optional callback fills each object inside the same transaction, so other sessions see the
  // objects only with their values. Without a callback the loop does not run.
  for (int i = 0; fill != nullptr && i < count; ++i) fill(client.ctx(), objects[i], i);
  EXPECT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  return objects;
}

}  // namespace kveditor::testing
