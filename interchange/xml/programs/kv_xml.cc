// kv_xml: imports an XML data document into a database, exports objects of a database as
// a document, or checks a document type declaration inside a transaction.
//
// Exit status: 4 after an argument error or a failed export or check; 3 after a failed
// import (or an import file that cannot be read); after an import 1 when fewer objects
// were created than read, else 0.
#include <cstdio>
#include <string>
#include <vector>

#include "commandline.h"
#include "kvbase/bulkheap.h"
#include "kvbase/sysinfo.h"
#include "kvxml/runs.h"
#include "kvxml/status.h"

namespace {

constexpr int kExitArguments = 4;
constexpr int kExitExport = 4;
constexpr int kExitCheck = 4;
constexpr int kExitImport = 3;
constexpr int kExitSomeExisted = 1;

// The heading, the failure's text, and what the failed run left (lines of their own).
void PrintFailure(const char* heading, const std::string& left = "") {
  std::fprintf(stderr, "%s\n%s\n%s\n", heading, XMLErrorText(), left.c_str());
}

void PrintImportCounts(const kvxml::XMLRunCounts& counts) {
  std::fprintf(stderr, "Number of top-level objects read from xml: %d\n", counts.read);
  std::fprintf(stderr, "Number of top-level objects newly created: %d\n", counts.created);
  if (counts.made_for_references > 0) {
    std::fprintf(stderr, "Number of objects created for relationship elements alone: %d\n",
                 counts.made_for_references);
  }
}

std::string Names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Elements that are neither attributes nor relationships are skipped by the import; a
// misspelt attribute would otherwise lose its value unseen.
void PrintSkipped(const kvxml::XMLRunCounts& counts) {
  if (counts.skipped == 0) return;
  std::fprintf(stderr,
               "kv_xml: Warning: %d element(s) skipped as neither an attribute nor a relationship of their class "
               "(%s)\n",
               counts.skipped, Names(counts.skipped_names).c_str());
}

// Successors an import could not find again are left out of an export: say which.
void PrintLeftOut(const kvxml::XMLRunCounts& counts) {
  if (counts.left_out == 0) return;
  std::fprintf(stderr,
               "kv_xml: Warning: %d relationship successor(s) left out, as an import could not find them again (%s): "
               "a successor is written when a unique entry-point dictionary or index of its class finds it by a "
               "text key, or, with -foid, when it is one of the objects exported\n",
               counts.left_out, Names(counts.left_out_names).c_str());
}

int Export(const kvxml::CommandLine& command, kvxml::XMLRunParameters run) {
  run.standard_stream = command.output;
  if (run.full) run.oid_form = true;
  kvxml::ResolvePassword(&run);
  kvxml::XMLRunCounts counts;
  if (kvxml::RunExport(run, &counts) != kvxml::kRunOk) {
    PrintFailure("\nError in Exporting Objects: ");
    return kExitExport;
  }
  if (command.verbose) std::fprintf(stderr, "Number of top-level objects exported: %d\n", counts.exported);
  PrintLeftOut(counts);
  return 0;
}

int Check(const kvxml::CommandLine& command, kvxml::XMLRunParameters run) {
  run.standard_stream = command.input;
  kvxml::ResolvePassword(&run);
  if (kvxml::RunDocumentTypeCheck(run) != kvxml::kRunOk) {
    PrintFailure("\nError in Generating the Korvane Schema: ");
    return kExitCheck;
  }
  if (command.verbose) PrintImportCounts(kvxml::XMLRunCounts());
  return 0;
}

int Import(const kvxml::CommandLine& command, kvxml::XMLRunParameters run) {
  run.standard_stream = command.input;
  kvxml::ResolvePassword(&run);
  kvxml::XMLRunCounts counts;
  if (kvxml::RunImport(run, &counts) != kvxml::kRunOk) {
    // What the database holds of the document: committed batches stay.
    PrintFailure("\nError in Importing an XML Document: ", kvxml::StopReport(counts));
    return kExitImport;
  }
  if (command.verbose) PrintImportCounts(counts);
  PrintSkipped(counts);
  // A document without objects imports nothing, as an export of no rows writes it; a file
  // left empty by mistake should not pass unseen.
  if (counts.read == 0) {
    std::fprintf(stderr, "kv_xml: Warning: %s holds no object: nothing was imported\n",
                 command.input ? "the standard input" : run.path.c_str());
  }
  return counts.created < counts.read ? kExitSomeExisted : 0;
}

}  // namespace

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  const std::string usage = kvxml::UsageText(argc > 0 ? argv[0] : "kv_xml");
  char node[SYSINFO_NAME_BUF] = {};
  kvxml::CommandLine command;
  if (!kvxml::ReadCommandLine(argc, argv, SysInfoNodeName(node), &command)) {
    std::fputs(usage.c_str(), stderr);
    return kExitArguments;
  }
  std::string message;
  switch (kvxml::CheckCommandLine(command, &message)) {
    case kvxml::CommandCheck::kUsage:
      std::fputs((message + usage).c_str(), stderr);
      return kExitArguments;
    case kvxml::CommandCheck::kMissingFile:
      std::fputs(message.c_str(), stderr);
      return kExitImport;
    case kvxml::CommandCheck::kRun:
      break;
  }
  std::unique_lock<std::mutex> lock = kvxml::LockRuns();
  int status = 0;
  if (command.export_mode) {
    status = Export(command, command.run);
  } else if (command.dtd) {
    status = Check(command, command.run);
  } else {
    status = Import(command, command.run);
  }
  kvxml::FinalCleanup();
  return status;
}
