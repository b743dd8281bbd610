#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace xb::testing {

// A fresh folder under the system's temporary directory, removed with everything
// in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() joined with `name`, as a string.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The folder of real files made by other programs, or an empty path when it is not
// on this machine (a user's fresh clone has no ../shared beside it). Tests that need
// it call GTEST_SKIP() with a message when this is empty.
std::filesystem::path CorpusDir();

// Whole-file helpers for building fixtures and damaging them.
std::vector<std::uint8_t> ReadAll(const std::string& path);
// The whole file as text; empty when it cannot be read (the caller's assertion says why).
std::string ReadText(const std::string& path);
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
void SetByte(const std::string& path, std::uint64_t offset, std::uint8_t value);
void TruncateTo(const std::string& path, std::uint64_t size);

// "03 7c 05" -> bytes; blanks are ignored.
std::vector<std::uint8_t> FromHex(const std::string& hex);

// Runs a shell command and returns its exit status; its standard output goes to `out`.
int RunCommand(const std::string& command, std::string* out);

// The lines of `text` without their line ends ("\n" or "\r\n"); no empty last line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace xb::testing

#define XB_SKIP_WITHOUT_CORPUS()                    \
  do {                                              \
    if (::xb::testing::CorpusDir().empty())         \
      GTEST_SKIP() << "../shared/corpus is absent"; \
  } while (0)
