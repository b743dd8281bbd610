#include "cli/statement_splitter.h"

#include "contract/sql_parser.h"

namespace xb::cli {
namespace {

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ')
    --end;
  return std::string(text.substr(0, end));
}

// Splits `text` at its ';' tokens. `rest` receives the text after the last ';' when it
// holds a token (else it is cleared); `consumed` is the offset just after that ';'.
std::vector<std::string> Split(std::string_view text, std::string& rest, std::size_t& consumed) {
  std::vector<std::string> statements;
  TSQLParser parser(text);
  std::size_t start = std::string::npos;  // first token of the current statement
  consumed = 0;
  for (;;) {
    const TSQLTokenKind kind = parser.GetNext();
    if (kind == tkEnd)
      break;
    if (kind == tkSymbol && parser.TokenText() == ";") {
      if (start != std::string::npos)
        statements.push_back(TrimRight(text.substr(start, parser.Token().pos - start)));
      start = std::string::npos;
      consumed = parser.CurrPos();
      continue;
    }
    if (start == std::string::npos)
      start = parser.Token().pos;
  }
  rest = start == std::string::npos ? std::string() : TrimRight(text.substr(start));
  return statements;
}

}  // namespace

std::vector<std::string> SplitStatements(std::string_view text) {
  std::string rest;
  std::size_t consumed = 0;
  std::vector<std::string> statements = Split(text, rest, consumed);
  if (!rest.empty())
    statements.push_back(rest);
  return statements;
}

std::vector<std::string> TStatementBuffer::Append(std::string_view text) {
  pending_.append(text);
  std::string rest;
  std::size_t consumed = 0;
  std::vector<std::string> statements = Split(pending_, rest, consumed);
  // The tail after the last ';' stays as written: it may end inside a string or a
  // comment that the next piece closes.
  pending_.erase(0, consumed);
  return statements;
}

std::string TStatementBuffer::Finish() {
  std::string rest;
  std::size_t consumed = 0;
  Split(pending_, rest, consumed);
  pending_.clear();
  return rest;
}

bool TStatementBuffer::Empty() const {
  std::string rest;
  std::size_t consumed = 0;
  Split(pending_, rest, consumed);
  return rest.empty();
}

}  // namespace xb::cli
