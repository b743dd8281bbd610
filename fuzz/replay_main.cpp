// Replays fuzz inputs without libFuzzer: runs LLVMFuzzerTestOneInput of the target it is
// linked with once on every file named on the command line (folders: every file inside,
// in name order), so the seeds and regression inputs run in the normal and the sanitized
// test builds with the normal compiler.
//
//   xb_fuzz_<target>_replay PATH...        replay; exit 0 when every input ran through
//                                          (missing PATHs are passed over; no input at
//                                          all fails)
//   xb_fuzz_<target>_replay --dump-fixed DIR
//                                          write the fixed task tables (fuzz_support.h)
//
// A fault shows as a crash or a sanitizer report of the input named last on stderr.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file())
        out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
  } else {
    out.push_back(path);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump-fixed") {
    xb::fuzz::DumpFixedFiles(argv[2]);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH... | --dump-fixed DIR\n", argv[0]);
    return 2;
  }
  int count = 0;
  for (int arg = 1; arg < argc; ++arg) {
    if (!std::filesystem::exists(argv[arg])) {
      // A target without regression inputs has no folder for them.
      std::fprintf(stderr, "%s: no such file or folder, passed over\n", argv[arg]);
      continue;
    }
    for (const std::filesystem::path& input : InputsOf(argv[arg])) {
      std::fprintf(stderr, "replaying %s\n", input.c_str());
      std::ifstream file(input, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                            std::istreambuf_iterator<char>());
      if (!file.eof() && file.fail()) {
        std::fprintf(stderr, "%s: cannot read\n", input.c_str());
        return 2;
      }
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++count;
    }
  }
  std::printf("%d inputs replayed\n", count);
  return count > 0 ? 0 : 1;
}
