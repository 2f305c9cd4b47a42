// svcinstall built without the window toolkit: it always prints its log.
#include "setup_window.h"

namespace kvsetup {

std::optional<int> RunInWindow(const std::string&) { return std::nullopt; }

}  // namespace kvsetup
