// What kv_backuptool is started with: the target database (optionally "@host"), and the
// user and password to connect as, and the start-up loop that finds a database it can reach.
#ifndef KVBACKUP_COMMAND_LINE_H
#define KVBACKUP_COMMAND_LINE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvbase/status.h"

namespace kvbackup {

// The database a backup is made of; an empty host is the local node.
struct Target {
  std::string database;
  std::string host;
};

// Who connects; each absent part is left to the server (the process's own user).
struct Credentials {
  std::optional<std::string> user;
  std::optional<std::string> password;
};

struct CommandLine {
  std::string target_text;  // empty when there was no argument
  Credentials credentials;
};

// The raw command line as the program sees it: its arguments joined by single blanks.
std::string RawCommandLine(const std::vector<std::string>& arguments);

// Cuts the raw command line at its first blank into the target text and the user, and the
// user at the next blank into user and password (the password is all the rest, blanks
// included). An empty user or password counts as absent.
CommandLine ParseCommandLine(const std::string& raw);

// The password a parent program left in KORVANE_PASSWORD, removed from the environment so
// that programs started later do not inherit it; absent when not set.
std::optional<std::string> TakePasswordFromEnvironment();

// Trims the target text and splits it at '@' into database and host.
Target SplitTarget(const std::string& target_text);

// "db@host", or "db" without a host.
std::string TargetText(const Target& target);

// Opens and closes one connection to the target ("kvsoper"), as every step of a backup does.
KvStatus TestConnection(const Target& target, const Credentials& credentials);

// What the start-up asks of its user and its server.
struct StartupHooks {
  // Shows the connection dialog holding `text`; the text accepted, or none for Cancel.
  std::function<std::optional<std::string>(const std::string& text)> ask_target;
  std::function<void(const std::string& message)> show_message;
  std::function<KvStatus(const Target&)> test_connection;
};

// Finds the target to back up: the command line's target text, or the one the connection
// dialog gives, tried until a test connection works. None when the user cancels.
std::optional<Target> ChooseTarget(const std::string& target_text, const StartupHooks& hooks);

}  // namespace kvbackup

#endif  // KVBACKUP_COMMAND_LINE_H
