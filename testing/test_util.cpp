/*
 * Gives tests a throwaway folder, helpers that build, damage and read back files, and a way to run
 * shell commands. The byte helpers hold whole files in memory: SetByte loads the file, changes one
 * byte and writes everything back, so it suits small fixtures. Callers must tell two styles of
 * failure apart, since some functions throw while ReadText, CorpusDir and RunCommand report
 * through their return value.
 */
#include "testing/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sys/wait.h>

namespace xb::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("xbtest-" + std::to_string(rd()) + std::to_string(attempt));
    // False means the name already exists, so a folder made by someone else is never adopted and
    // the next attempt draws a new name. Other errors throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // With an error code the removal does not throw on a file system error, which would end the
  // program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (path_ / name).string();
}

std::filesystem::path CorpusDir() {
  std::vector<std::string> candidates;
  // The environment variable is tried before the fixed folder; a candidate counts only if it holds
  // README.md.
  if (const char* env = std::getenv("XB_CORPUS_DIR"))
    candidates.emplace_back(env);
  candidates.emplace_back("/work/shared/corpus");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!c.empty() && std::filesystem::is_directory(c, ec) &&
        std::filesystem::exists(std::filesystem::path(c) / "README.md", ec))
      return std::filesystem::canonical(c);
  }
  return {};
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators copy each byte as it is, without skipping whitespace.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, because the stream stays in its failed state through the write.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void SetByte(const std::string& path, std::uint64_t offset, std::uint8_t value) {
  auto bytes = ReadAll(path);
  // Changes existing bytes only: in a 10-byte file, offset 9 is the last one accepted.
  if (offset >= bytes.size())
    throw std::runtime_error("SetByte past the end of " + path);
  bytes[offset] = value;
  WriteAll(path, bytes);
}

void TruncateTo(const std::string& path, std::uint64_t size) {
  // A size beyond the present end grows the file with zero bytes instead of failing.
  std::filesystem::resize_file(path, size);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Holds the pending high digit, or -1 when none is waiting. "7c" stores 7, then pushes 7 * 16 +
  // 12 = 124.
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return -1;
  char buf[4096];
  std::size_t n;
  // The pipe is drained even without `out`, so the command cannot block on a full pipe. Output is
  // appended to what `out` already holds.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out)
      out->append(buf, n);
  int status = pclose(p);
  // A shell ended by a signal has no exit status and gives -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Stopping at the end of the text means "a\n" gives one line, while "a\n\nb" keeps its empty
  // middle line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace xb::testing
