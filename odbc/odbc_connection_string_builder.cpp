/*
 * Turns a connection's numbered properties into one text of names and values, and back. Build
 * walks the list from Parameters, asks the connection for each property and has ValueText write
 * it; Apply splits a text with Pairs, looks the names up in that same list and hands the converted
 * values to SetProp. Both directions read the virtual Parameters, so a derived class extends both
 * by overriding that one method.
 */
#include "odbc/odbc_connection_string_builder.h"

#include <utility>

#include "contract/ascii_text.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/ql_connection.h"

namespace xb {

namespace {

std::string ValueText(const TZentaOption& option, const Variant& value) {
  switch (option.kind) {
    case TZentaOptionKind::kBoolean:
      return value.AsBoolean() ? "True" : "False";
    case TZentaOptionKind::kInteger:
      return std::to_string(value.AsInteger());
    case TZentaOptionKind::kEnumeration: {
      const int ordinal = value.AsInteger();
      // An ordinal without a name is written as its number, which also keeps the index below in
      // range.
      if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= option.enum_names.size())
        return std::to_string(ordinal);
      const std::string& name = option.enum_names[static_cast<std::size_t>(ordinal)];
      // The prefix is cut only where the name really starts with it; other names are written
      // whole.
      const bool prefixed = !option.enum_prefix.empty() && name.rfind(option.enum_prefix, 0) == 0;
      return prefixed ? name.substr(option.enum_prefix.size()) : name;
    }
    case TZentaOptionKind::kText:
      break;
  }
  const std::string text = value.AsString();
  // Only text with a semicolon or brace needs quoting: a}b becomes {a}}b}, which Pairs reads back
  // as a}b.
  if (text.find_first_of(";{}") == std::string::npos)
    return text;
  std::string quoted = "{";
  for (char c : text)
    quoted += c == '}' ? std::string("}}") : std::string(1, c);
  return quoted + "}";
}

// "a=1; b = {x;y}" as pairs; braces keep semicolons and "}}" stands for "}".
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eq = text.find('=', pos);
    const std::size_t semi = text.find(';', pos);
    // No '=' before the next ';' means a segment without a value. Blank ones, as in "a=1;;b=2",
    // are skipped; anything else is an error.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      const std::string junk =
          TrimBlanks(text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
      if (!junk.empty())
        throw EDatabaseError(Format("Unknown option \"%s\"", junk));
      if (semi == std::string::npos)
        break;
      pos = semi + 1;
      continue;
    }
    const std::string name = TrimBlanks(text.substr(pos, eq - pos));
    std::size_t v = eq + 1;
    while (v < text.size() && text[v] == ' ')
      ++v;
    std::string value;
    if (v < text.size() && text[v] == '{') {
      std::size_t i = v + 1;
      for (; i < text.size(); ++i) {
        if (text[i] == '}') {
          // A doubled brace is one literal '}' and the extra step skips its twin; a single one
          // ends the value.
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      // The search starts at the closing brace, so semicolons inside the braces cannot end the
      // pair.
      const std::size_t next = text.find(';', i);
      pos = next == std::string::npos ? text.size() : next + 1;
    } else {
      const std::size_t end = text.find(';', v);
      value = TrimBlanks(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    pairs.emplace_back(name, value);
  }
  return pairs;
}

}  // namespace

std::vector<TZentaOption> TCustomODBCConnectionStringBuilder::Parameters() const {
  using K = TZentaOptionKind;
  return {
      {"ConnectionTimeout", K::kInteger, "15", prConnectionTimeout, {}, "", "TODBCConnection"},
      {"ColumnWiseBinding", K::kBoolean, "False", prColumnWiseBinding, {}, "", "TODBCConnection"},
  };
}

std::string TCustomODBCConnectionStringBuilder::Build(const TQlConnection& connection) const {
  std::string text;
  for (const TZentaOption& option : Parameters()) {
    Variant value;
    // An unanswered or empty property adds neither name nor separator. Answers of 15 and false
    // give "ConnectionTimeout=15;ColumnWiseBinding=False".
    if (!connection.GetProp(option.prop, value) || value.IsEmpty())
      continue;
    if (!text.empty())
      text += ";";
    text += option.name + "=" + ValueText(option, value);
  }
  return text;
}

void TCustomODBCConnectionStringBuilder::Apply(const std::string& text,
                                               TQlConnection& connection) const {
  const std::vector<TZentaOption> parameters = Parameters();
  std::vector<std::pair<int, Variant>> props;
  for (const auto& [name, value] : Pairs(text)) {
    const TZentaOption* found = nullptr;
    // Names match without regard to ASCII case. The loop runs to the end, so the last parameter
    // with a matching name wins.
    for (const TZentaOption& option : parameters)
      if (SameTextAscii(option.name, name))
        found = &option;
    if (found == nullptr)
      throw EDatabaseError(Format("Unknown option \"%s\"", name));
    props.emplace_back(found->prop, ZentaOptionValue(*found, value));
  }
  // Reached only when every pair has converted, so a bad pair leaves the connection untouched. A
  // name given twice is set twice, in text order.
  for (const auto& [prop, value] : props)
    connection.SetProp(prop, value);
}

}  // namespace xb
