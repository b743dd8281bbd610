#pragma once

// Running the built dbfsql on a pseudo-terminal of the test's own, which plays the user's
// keyboard and screen. Test support only: header-only, XB_DBFSQL_PATH comes from the test
// target (which links util for forkpty).

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace xb::cli::testing {

// How long a wait for the program goes on before the test gives up. Only a failing test
// waits this long; the sanitized build runs the large import several times slower.
inline constexpr std::chrono::seconds kPatience{90};

// dbfsql run on a pseudo-terminal (standard input, output and error) with HOME set.
class TTerminal {
 public:
  TTerminal(const std::vector<std::string>& args, const std::string& home) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      std::vector<char*> argv;
      std::string program = XB_DBFSQL_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& a : copies)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  bool Started() const { return pid_ > 0; }

  void Type(const std::string& keys) {
    for (std::size_t done = 0; done < keys.size();) {
      const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
      if (n <= 0)
        return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads the screen until `text` shows after what earlier waits consumed; true when it did
  // within kPatience. The search goes on after the found text next time.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const std::size_t at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
        return false;
    }
  }

  // Waits for the program to end (up to kPatience); its exit status, -1 otherwise.
  int Exit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ReadSome(50);
    }
    return -1;
  }

  // Ends the session with Ctrl-D once the line editor has the terminal, and returns the exit
  // status (-1 when it did not end). A Ctrl-D typed while the terminal is still in its line
  // mode (the editor is just taking it over) would be the terminal's end-of-file instead,
  // and never reach the editor as the key, as at a real keyboard.
  int Quit() {
    if (!WaitForEditor())
      return -1;
    Type("\x04");
    return Exit();
  }

  // True once the program reads the terminal key by key (out of line mode), within
  // kPatience: only then do keys the terminal itself interprets reach the program.
  bool WaitForEditor() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      termios mode{};
      if (tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON) == 0)
        return true;
      ReadSome(10);
    }
    return false;
  }

  // Everything the program wrote, escape sequences and all.
  const std::string& Screen() const { return output_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // Nothing yet: the caller's clock decides whether to go on waiting.
    if (poll(&p, 1, timeout_ms) <= 0)
      return true;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t seen_ = 0;
};

}  // namespace xb::cli::testing
