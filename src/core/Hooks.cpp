/*
 * Keeps one handler for the process in a function-local static, built on first use; an empty
 * handler means logging.
 */
#include "Hooks.h"

#include "Log.h"

namespace quorin {

namespace {
TMessageHandler& ErrorHandler() {
  static TMessageHandler handler;
  return handler;
}
}  // namespace

void SetErrorHandler(TMessageHandler handler) {
  ErrorHandler() = std::move(handler);
}

void ShowError(std::string_view message) {
  if (ErrorHandler())
    ErrorHandler()(std::string(message));
  else
    Log(message);
}

}  // namespace quorin
