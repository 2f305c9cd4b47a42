// The process-wide result buffer and the status checks.
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvxml/status.h"

namespace {

// StartJobMessages copies this text back at each job's start. The initialiser of result_buffer
// spells out the same words, so a caller that asks for a message before the first job reads the
// same text; change both together.
constexpr char kFirstText[] = "Error upon completion.";

char result_buffer[DTS_RESULT_SIZE] = "Error upon completion.";
int csv_line = 0;

// "line N: " for a message about line N of the CSV file; nothing when it is about none.
std::string LinePrefix() { return csv_line > 0 ? "line " + std::to_string(csv_line) + ": " : std::string(); }

}  // namespace

// Each call replaces the whole message. vsnprintf cuts at the buffer's size and still ends the
// text with a NUL. No argument may point into result_buffer, because the text would then be read
// while it is being overwritten.
extern "C" int DTSFormatMessage(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(result_buffer, sizeof result_buffer, format, args);
  va_end(args);
  return status;
}

extern "C" const char* DTSResultMessage(void) { return result_buffer; }

namespace kvcsv {

void StartJobMessages() {
  snprintf(result_buffer, sizeof result_buffer, "%s", kFirstText);
  csv_line = 0;
}

void SetCsvLine(int line) { csv_line = line; }
int CsvLine() { return csv_line; }

int ClientCheck(KvStatus status) {
  if (status == STS_KORVANE_SUCCESS) return DTS_SUCCESS;
  const char* text = KvError();
  const std::string line = LinePrefix();
  if (text != nullptr && *text != '\0') return DTSFormatMessage(DTS_CLIENT_ERROR, "%sError: %s.", line.c_str(), text);
  // Starts empty so that the format below still gets a terminated string if sts_msgl writes
  // nothing.
  char own[KV_STS_MSG_SIZE] = "";
  sts_msgl(own, status, 0, nullptr);
  return DTSFormatMessage(DTS_CLIENT_ERROR, "%sError: %s - Status 0x%X.", line.c_str(), own,
                          static_cast<unsigned>(status));
}

int XmlCheck(KvStatus status) {
  if (status == STS_KVXML_SUCCESS) return DTS_SUCCESS;
  const char* text = XMLErrorText();
  const std::string line = LinePrefix();
  if (text != nullptr && *text != '\0') return DTSFormatMessage(DTS_CLIENT_ERROR, "%sError: %s.", line.c_str(), text);
  return DTSFormatMessage(DTS_CLIENT_ERROR, "%sError: Status 0x%X.", line.c_str(), static_cast<unsigned>(status));
}

void AppendResult(const std::string& text) {
  // The text is at most DTS_RESULT_SIZE - 1 long, so the size passed below is at least 1; on a
  // full buffer only the terminator is rewritten.
  const size_t used = strlen(result_buffer);
  snprintf(result_buffer + used, sizeof result_buffer - used, "%s", text.c_str());
}

void PrefixResult(const std::string& text) {
  // Joined in a separate string first, since snprintf must not read from the buffer it writes to.
  const std::string message = text + result_buffer;
  snprintf(result_buffer, sizeof result_buffer, "%s", message.c_str());
}

int FileError(int status, const char* format, const std::string& path) {
  // Taken before any other call can change errno. The format must hold two %s, the path first and
  // then the system's error text.
  const int saved = errno;
  return DTSFormatMessage(status, format, path.c_str(), strerror(saved));
}

}  // namespace kvcsv
