// dbfview [--screenshot FILE] [FOLDER]
//
// Shows the viewer's main form on FOLDER (default: DefaultDataFolder()). With --screenshot
// it clicks Button1 itself, saves a picture of the window to FILE (PNG) and exits: 0 when
// the click succeeded, 1 with the error on standard error when it failed.

#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>

#include "app/form1.h"
#include "app/message_box.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: dbfview [--screenshot FILE] [FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication takes its own options (-platform ...) out of argv first.
  QApplication app(argc, argv);
  QApplication::setApplicationName("dbfview");

  std::string folder = xb::DefaultDataFolder();
  std::string screenshot;
  bool have_folder = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (!options_done && std::strcmp(arg, "--screenshot") == 0) {
      if (++i >= argc)
        return Usage();
      screenshot = argv[i];
    } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      return Usage();
    } else if (!have_folder) {
      // argv bytes as given: the folder reaches the connection unchanged.
      folder = arg;
      have_folder = true;
    } else {
      return Usage();
    }
  }

  xb::TForm1 form(folder);
  form.show();
  if (screenshot.empty())
    return QApplication::exec();

  bool failed = false;
  xb::SetMessageBoxHook([&failed](const std::string& message) {
    failed = true;
    std::fprintf(stderr, "dbfview: %s\n", message.c_str());
  });
  form.Button1->click();
  QApplication::processEvents();
  if (!form.grab().save(QString::fromStdString(screenshot), "PNG")) {
    std::fprintf(stderr, "dbfview: cannot write %s\n", screenshot.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
