/*
 * Turns the program's arguments into a target and credentials, then settles on a database that
 * answers. The arguments are joined and cut again at blanks, and ChooseTarget splits the target
 * text and repeats test connection, message and dialog until a connection works or the user
 * cancels.
 */
#include "kvbackup/command_line.h"

#include <cstdlib>

namespace kvbackup {

namespace {

constexpr const char* kBlanks = " \t";

std::optional<std::string> Present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string RawCommandLine(const std::vector<std::string>& arguments) {
  std::string raw;
  for (const std::string& argument : arguments) {
    if (!raw.empty()) raw += ' ';
    raw += argument;
  }
  return raw;
}

CommandLine ParseCommandLine(const std::string& raw) {
  CommandLine line;
  const size_t blank = raw.find(' ');
  line.target_text = raw.substr(0, blank);
  if (blank == std::string::npos) return line;
  const std::string rest = raw.substr(blank + 1);
  // In "demo  pw", with two blanks, the user is cut out empty and so counts as absent, and "pw"
  // becomes the password. In "demo bob a b" the password is "a b".
  const size_t next = rest.find(' ');
  line.credentials.user = Present(rest.substr(0, next));
  if (next != std::string::npos) line.credentials.password = Present(rest.substr(next + 1));
  return line;
}

std::optional<std::string> TakePasswordFromEnvironment() {
  const char* value = std::getenv("KORVANE_PASSWORD");
  if (value == nullptr) return std::nullopt;
  // Copied before unsetenv, which may invalidate the pointer from getenv. A variable set to
  // nothing gives an empty string, not an absent one.
  std::string password = value;
  unsetenv("KORVANE_PASSWORD");
  return password;
}

Target SplitTarget(const std::string& target_text) {
  const std::string text = Trim(target_text);
  const size_t at = text.find('@');
  if (at == std::string::npos) return Target{text, std::string()};
  return Target{text.substr(0, at), text.substr(at + 1)};
}

std::string TargetText(const Target& target) {
  return target.host.empty() ? target.database : target.database + "@" + target.host;
}

std::optional<Target> ChooseTarget(const std::string& target_text, const StartupHooks& hooks) {
  std::optional<std::string> text = target_text;
  if (text->empty()) text = hooks.ask_target(std::string());
  while (text) {
    const Target target = SplitTarget(*text);
    if (!target.database.empty() && KV_STS_SUCCESS(hooks.test_connection(target))) return target;
    // A text such as "@host" names no database, so the dialog comes back empty and without a
    // message. A failed connection shows a message and offers the same target again.
    if (target.database.empty()) {
      text = hooks.ask_target(std::string());
      continue;
    }
    hooks.show_message(target.host.empty()
                           ? "Unable to connect to database " + target.database
                           : "Unable to connect to database " + target.database + " on host " + target.host);
    text = hooks.ask_target(TargetText(target));
  }
  return std::nullopt;
}

}  // namespace kvbackup
