#include "cli/line_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <dlfcn.h>

// libedit's readline interface needs FILE declared first. Only its declarations are used: the
// library itself is loaded at run time (LoadEditLibrary).
#include <editline/readline.h>

namespace xb::cli {
namespace {

// libedit's entry points and variables. Loaded by the first line editor, not at program start:
// a run that only executes statements (a script, a one-off query) would otherwise pay for
// loading and relocating libedit and the three libraries it needs, and every symbol of the
// SQL library loaded later would be looked up through all of them (together about a tenth
// of a point lookup's time). Each is named once here: X(member, symbol).
#define XB_EDIT_ENTRY_POINTS(X)                                      \
  X(readline, readline)                                              \
  X(add_history, add_history)                                        \
  X(using_history, using_history)                                    \
  X(stifle_history, stifle_history)                                  \
  X(read_history, read_history)                                      \
  X(write_history, write_history)                                    \
  X(completion_matches, rl_completion_matches)                       \
  X(line_buffer, rl_line_buffer)                                     \
  X(readline_name, rl_readline_name)                                 \
  X(word_break_characters, rl_basic_word_break_characters)           \
  X(attempted_completion_function, rl_attempted_completion_function) \
  X(attempted_completion_over, rl_attempted_completion_over)

struct TEditLibrary {
#define XB_EDIT_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
  XB_EDIT_ENTRY_POINTS(XB_EDIT_MEMBER)
#undef XB_EDIT_MEMBER
};

TEditLibrary g_edit;  // bound once by LoadEditLibrary, never unbound

template <typename T>
void Bind(void* handle, const std::string& library, const char* name, T& slot) {
  void* address = dlsym(handle, name);
  if (address == nullptr)
    throw std::runtime_error(std::string("line editing function ") + name + " is missing from " +
                             library);
  slot = reinterpret_cast<T>(address);
}

// Binds g_edit to `library` unless it is bound already. The library stays loaded for the life
// of the process: libedit keeps its editor and history in process-wide state.
void LoadEditLibrary(const std::string& library) {
  if (g_edit.readline != nullptr)
    return;
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr)
    throw std::runtime_error("Cannot load line editing library: " + library);
  TEditLibrary bound;
  try {
#define XB_EDIT_BIND(member, symbol) Bind(handle, library, #symbol, bound.member);
    XB_EDIT_ENTRY_POINTS(XB_EDIT_BIND)
#undef XB_EDIT_BIND
  } catch (...) {
    dlclose(handle);
    throw;
  }
  g_edit = bound;
}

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
  *g_edit.attempted_completion_over = 1;
  g_candidates.clear();
  if (g_completer == nullptr)
    return nullptr;
  try {
    // Only blanks before the word: it begins the line (a dot command).
    bool line_start = true;
    const char* buffer = *g_edit.line_buffer;
    for (int i = 0; i < start && buffer != nullptr; ++i)
      line_start = line_start && (buffer[i] == ' ' || buffer[i] == '\t');
    g_candidates = (*g_completer)(text, line_start);
  } catch (const std::exception&) {
    // A completion that fails (a table gone meanwhile) offers nothing rather than ending
    // the session.
    g_candidates.clear();
  }
  if (g_candidates.empty())
    return nullptr;
  return g_edit.completion_matches(text, &NextCandidate);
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

TLineEditor::TLineEditor(std::string history_file, TCompleter completer, const std::string& library)
    : history_file_(std::move(history_file)) {
  if (g_completer != nullptr)
    throw std::logic_error("only one line editor at a time");
  LoadEditLibrary(library);
  completer_ = std::move(completer);
  g_completer = &completer_;
  *g_edit.readline_name = "dbfsql";
  // A dot starts dot commands and a quote starts quoted names: both stay in the word.
  *g_edit.word_break_characters = " \t\n(),;=<>+-*/|";
  *g_edit.attempted_completion_function = &Complete;
  g_edit.using_history();
  g_edit.stifle_history(2000);
  if (!history_file_.empty())
    g_edit.read_history(history_file_.c_str());  // none yet is no error
}

TLineEditor::~TLineEditor() {
  *g_edit.attempted_completion_function = nullptr;
  g_completer = nullptr;
  g_candidates.clear();
}

bool TLineEditor::ReadLine(const std::string& prompt, std::string& line) {
  char* text = g_edit.readline(prompt.c_str());
  if (text == nullptr)
    return false;
  line = text;
  std::free(text);
  if (line.find_first_not_of(" \t\r") != std::string::npos) {
    g_edit.add_history(line.c_str());
    // Written at once, so a session that is killed keeps what was typed.
    if (!history_file_.empty())
      g_edit.write_history(history_file_.c_str());
  }
  return true;
}

}  // namespace xb::cli
