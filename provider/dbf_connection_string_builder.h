#pragma once

// TDBFConnectionStringBuilder: the ODBC builder's parameters, then Database (24, text),
// CollatingSequence (2001, text), Direct (2002, Boolean, false) and DBFFormat (2003, written
// dBaseIII, dBaseIV, dBaseV, dBaseVII, FoxPro2, VisualFoxPro or HiPerSix; default dBaseVII).

#include <vector>

#include "odbc/odbc_connection_string_builder.h"

namespace xb {

class TDBFConnectionStringBuilder : public TCustomODBCConnectionStringBuilder {
 public:
  std::vector<TZentaOption> Parameters() const override;
};

}  // namespace xb
