#pragma once

// TCustomODBCConnectionStringBuilder: a connection's settings as one "Name=Value;..." text and
// back, each parameter bound to a numbered property. The base lists ConnectionTimeout (4,
// integer, 15) and ColumnWiseBinding (1009, Boolean, false); a provider appends its own.
// Booleans are written True/False, enumerations by member name without their prefix, and a
// value holding ';' or braces is written in braces.

#include <string>
#include <vector>

#include "contract/zenta.h"

namespace xb {

class TQlConnection;

class TCustomODBCConnectionStringBuilder {
 public:
  virtual ~TCustomODBCConnectionStringBuilder() = default;

  // The parameters in the order they are written.
  virtual std::vector<TZentaOption> Parameters() const;
  // The text of `connection`'s current settings (GetProp of each parameter; a parameter the
  // connection does not answer is left out).
  std::string Build(const TQlConnection& connection) const;
  // Sets the parameters `text` names on `connection` (SetProp). Every pair is checked before
  // any is set: EDatabaseError 'Unknown option "%s"' or 'Invalid value "%s" for option "%s"'.
  void Apply(const std::string& text, TQlConnection& connection) const;
};

}  // namespace xb
