#pragma once

// The prompt's line editing: cursor keys, history (kept in a file across runs) and Tab
// completion, through libedit, which the first editor loads. Only for a terminal; without one,
// or without libedit, the shell reads plain lines. libedit keeps one editor per process, so
// there is at most one TLineEditor at a time.

#include <functional>
#include <string>
#include <vector>

namespace xb::cli {

class TLineEditor {
 public:
  static constexpr const char* kEditLibrary = "libedit.so.2";

  // The words that may complete `prefix`; `line_start`: the word begins the line.
  using TCompleter =
      std::function<std::vector<std::string>(const std::string& prefix, bool line_start)>;

  // `history_file`: where the history is read from now and written to after every line; ""
  // keeps it in memory only. Loads `library` (libedit's readline interface) unless an earlier
  // editor did; raises "Cannot load line editing library: " + its name when it cannot, or
  // names the entry point it lacks.
  TLineEditor(std::string history_file, TCompleter completer,
              const std::string& library = kEditLibrary);
  ~TLineEditor();
  TLineEditor(const TLineEditor&) = delete;
  TLineEditor& operator=(const TLineEditor&) = delete;

  // Reads one line after `prompt`, without its line end; false at end of input (Ctrl-D).
  // A line that is not blank joins the history.
  bool ReadLine(const std::string& prompt, std::string& line);

 private:
  std::string history_file_;
  TCompleter completer_;
};

// The history file of a user: $HOME/.dbfsql_history; "" without HOME.
std::string DefaultHistoryFile();

}  // namespace xb::cli
