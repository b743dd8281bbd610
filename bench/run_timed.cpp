// xb_run_timed OUT PROGRAM [ARG...]
//
// Runs PROGRAM with the arguments and the standard streams it was given, waits for it, and
// writes "WALL_SECONDS CPU_SECONDS PEAK_KB" to the file OUT (CPU: user + system). Exits with
// the program's status (128 + signal when a signal ended it; 127 when it could not start).
//
// The wall time runs from just before the fork to the end of the wait, so it holds the
// program's start and exit but nothing of the caller's own: a shell that reads the clock
// with date(1) around /usr/bin/time also counts starting date and time themselves, about
// 1.5 ms on this machine, which is a third of a point lookup.

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xb_run_timed OUT PROGRAM [ARG...]\n");
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("xb_run_timed: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("xb_run_timed: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("xb_run_timed: wait");
      return 127;
    }
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 127;
  }
  std::fprintf(out, "%.6f %.6f %ld\n", Seconds(end) - Seconds(start),
               Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 127;
  }
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
