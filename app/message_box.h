#pragma once

// The application's error message box, behind a replaceable hook so that tests (and the
// screenshot mode) can capture the text instead of opening a modal box.

#include <functional>
#include <string>

namespace xb {

// Receives the message text (UTF-8).
using TMessageBoxHook = std::function<void(const std::string& message)>;

// Shows `message` the way an unhandled exception of an event handler is reported: a modal
// error box titled with the application name, or the installed hook. GUI thread only.
void ShowErrorMessage(const std::string& message);

// Installs `hook` (an empty function restores the message box) and returns the previous
// one, so a caller can put it back.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

}  // namespace xb
