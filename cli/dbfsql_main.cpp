// dbfsql: runs SQL on a folder of xBase tables (see cli/shell.h).

#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/shell.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return xb::cli::RunDbfsql(args, std::cin, std::cout, std::cerr, isatty(0) != 0, isatty(1) != 0,
                            isatty(2) != 0, isatty(0) != 0);
}
