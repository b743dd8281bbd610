#pragma once

// TDBFFormatter: how portable SQL is written for DBF. Portable text names functions in ODBC
// escapes, {fn CHAR_LENGTH(x)}, and macros in braces, {VARCHAR}; Format rewrites both with the
// provider's two module-wide maps:
//   functions: name -> template; the arguments fill the %s places in order, or by index with
//              %0:s, %1:s (LOCATE(a, b) is written POSSTR(b, a));
//   macros:    name -> text (PROVIDER -> DBF, DBF -> empty, DATETIME -> DATE, DOUBLE -> DOUBLE,
//              VARCHAR -> TEXT).
// Names are matched without regard to letter case; a function or macro the maps lack is left
// as written. The maps are built once and shared by every formatter (not copied); any thread
// may read them.

#include <map>
#include <string>
#include <vector>

namespace xb {

// Keys are upper-case.
using TDBFFunctionMap = std::map<std::string, std::string>;
using TDBFMacroMap = std::map<std::string, std::string>;

const TDBFFunctionMap& DBFFunctionMap();
const TDBFMacroMap& DBFMacroMap();

class TDBFFormatter {
 public:
  TDBFFormatter();

  const TDBFFunctionMap& FunctionMap() const { return *functions_; }
  const TDBFMacroMap& MacroMap() const { return *macros_; }

  // The DBF text of function `name` called with `args`; false when the map lacks the name.
  // Raises EDatabaseError 'Function "%s" takes more arguments' when the template asks for an
  // argument the call does not give.
  bool FormatFunction(const std::string& name, const std::vector<std::string>& args,
                      std::string& result) const;
  // `sql` with every {fn NAME(args)} escape and every {MACRO} replaced; quoted text is kept.
  std::string Format(const std::string& sql) const;

 private:
  const TDBFFunctionMap* functions_;  // the module's map; not owned
  const TDBFMacroMap* macros_;        // the module's map; not owned
};

}  // namespace xb
