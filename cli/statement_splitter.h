#pragma once

// Splitting SQL text into statements at ';'. The framework's SQL lexer does the
// reading, so a ';' inside a 'string', a "quoted identifier" or a comment never splits.

#include <string>
#include <string_view>
#include <vector>

namespace xb::cli {

// The statements of `text`, in order, each without its ';' and without the blanks and
// comments before it. Empty statements (";;", a comment alone) are dropped. The text
// after the last ';' is a statement too when it holds anything but blanks and comments.
std::vector<std::string> SplitStatements(std::string_view text);

// Statements read piece by piece (lines of standard input): a statement is complete
// once its ';' has been read outside strings and comments.
class TStatementBuffer {
 public:
  // Adds `text` and returns the statements it completed, in order.
  std::vector<std::string> Append(std::string_view text);
  // The statement still being read (text after the last ';'), or "" when only blanks
  // and comments are pending. Clears the buffer.
  std::string Finish();
  // Nothing but blanks and comments is pending.
  bool Empty() const;

 private:
  std::string pending_;  // text after the last complete statement
};

}  // namespace xb::cli
