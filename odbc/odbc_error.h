#pragma once

// The error of the ODBC client: the driver manager's or the driver's diagnostics, unchanged,
// with the SQLSTATE of the first record.

#include <string>

#include "contract/errors.h"

namespace xb {

class EODBCError : public EDatabaseError {
 public:
  EODBCError(const std::string& message, std::string state)
      : EDatabaseError(message), state_(std::move(state)) {}
  // Five characters, e.g. "08001"; empty when the call left no diagnostic.
  const std::string& State() const { return state_; }

 private:
  std::string state_;
};

}  // namespace xb
