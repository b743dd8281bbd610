/*
 * Sends error text to the one process-wide hook if set, otherwise to a modal Qt box.
 */
#include "app/message_box.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>

namespace xb {
namespace {

// Function-local static, so the hook is constructed on first use, whatever the initialization
// order.
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

}  // namespace

void ShowErrorMessage(const std::string& message) {
  if (Hook()) {
    Hook()(message);
    return;
  }
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                        QString::fromStdString(message));
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace xb
