// What the core and data layers need from whoever shows things to the
// administrator. The console installs its handlers; the headless server
// installs none, and the messages then go to the program log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorin {

using TMessageHandler = std::function<void(const std::string& message)>;

// Installs the handler for error messages meant for the administrator (an
// empty one removes it). Call before other threads use ShowError.
void SetErrorHandler(TMessageHandler handler);

// Shows an error to the administrator, or logs it when no handler is set.
void ShowError(std::string_view message);

}  // namespace quorin
