// Passwords asked for on the terminal, as the command's options say.
#include <cstring>

#include "kvbase/sysinfo.h"
#include "kvxml/runs.h"

namespace kvxml {

namespace {

// Prompt kinds of the base services' password prompt: naming the user, or not.
constexpr int kPromptForUser = 2;
constexpr int kPromptForProcessUser = 1;

}  // namespace

void ResolvePassword(XMLRunParameters* parameters) {
  if (!parameters->has_user && !parameters->prompt_password) return;
  int kind = kPromptForUser;
  if (!parameters->has_user) {
    char name[KVS_USERNAME_BUF] = {};
    process_username(name);
    parameters->has_user = true;
    parameters->user = name;
    kind = kPromptForProcessUser;
  }
  parameters->has_password = false;
  parameters->password.clear();
  char answer[KVS_USERNAME_BUF] = {};
  if (kvs_getuserpwd(parameters->user.c_str(), answer, kind) != nullptr) {
    parameters->has_password = true;
    parameters->password = answer;
  }
  std::memset(answer, 0, sizeof answer);
}

}  // namespace kvxml
