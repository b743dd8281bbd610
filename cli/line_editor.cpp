#include "cli/line_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

// libedit's readline interface needs FILE declared first.
#include <editline/readline.h>

namespace xb::cli {
namespace {

// libedit calls back through plain functions; the one live editor's completer and its
// candidates for the word being completed live here.
TLineEditor::TCompleter* g_completer = nullptr;
std::vector<std::string> g_candidates;

char* NextCandidate(const char* /*text*/, int state) {
  static std::size_t next = 0;
  if (state == 0)
    next = 0;
  if (next >= g_candidates.size())
    return nullptr;
  // libedit frees what it is given with free().
  return strdup(g_candidates[next++].c_str());
}

char** Complete(const char* text, int start, int /*end*/) {
  // No file names when nothing fits: they are never what a statement wants.
  rl_attempted_completion_over = 1;
  g_candidates.clear();
  if (g_completer == nullptr)
    return nullptr;
  try {
    // Only blanks before the word: it begins the line (a dot command).
    bool line_start = true;
    for (int i = 0; i < start && rl_line_buffer != nullptr; ++i)
      line_start = line_start && (rl_line_buffer[i] == ' ' || rl_line_buffer[i] == '\t');
    g_candidates = (*g_completer)(text, line_start);
  } catch (const std::exception&) {
    // A completion that fails (a table gone meanwhile) offers nothing rather than ending
    // the session.
    g_candidates.clear();
  }
  if (g_candidates.empty())
    return nullptr;
  return rl_completion_matches(text, &NextCandidate);
}

}  // namespace

std::string DefaultHistoryFile() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return "";
  std::string path = home;
  if (path.back() != '/')
    path += '/';
  return path + ".dbfsql_history";
}

TLineEditor::TLineEditor(std::string history_file, TCompleter completer)
    : history_file_(std::move(history_file)) {
  if (g_completer != nullptr)
    throw std::logic_error("only one line editor at a time");
  completer_ = std::move(completer);
  g_completer = &completer_;
  rl_readline_name = "dbfsql";
  // A dot starts dot commands and a quote starts quoted names: both stay in the word.
  rl_basic_word_break_characters = " \t\n(),;=<>+-*/|";
  rl_attempted_completion_function = &Complete;
  using_history();
  stifle_history(2000);
  if (!history_file_.empty())
    read_history(history_file_.c_str());  // none yet is no error
}

TLineEditor::~TLineEditor() {
  rl_attempted_completion_function = nullptr;
  g_completer = nullptr;
  g_candidates.clear();
}

bool TLineEditor::ReadLine(const std::string& prompt, std::string& line) {
  char* text = readline(prompt.c_str());
  if (text == nullptr)
    return false;
  line = text;
  std::free(text);
  if (line.find_first_not_of(" \t\r") != std::string::npos) {
    add_history(line.c_str());
    // Written at once, so a session that is killed keeps what was typed.
    if (!history_file_.empty())
      write_history(history_file_.c_str());
  }
  return true;
}

}  // namespace xb::cli
