#pragma once

// The exception hierarchy every room throws and catches. what() is the message
// text exactly as the system defines it, with no prefix.

#include <stdexcept>
#include <string>

namespace xb {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Failures of database operations: files, records, statements.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A failure reported by the SQLite library; ErrorCode() is its extended result code.
class ESQLiteError : public EDatabaseError {
 public:
  ESQLiteError(const std::string& message, int error_code)
      : EDatabaseError(message), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;  // SQLite's extended result code
};

// Raised by the virtual query layer (row sources, value conversion).
class EVirtualQueryError : public Exception {
 public:
  using Exception::Exception;
};

// An internal consistency check failed; active in every build.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// A value could not be converted to the requested type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be opened or created.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// The framework's fail-over signal: the connection was lost and may be re-established.
class EFailOver : public Exception {
 public:
  using Exception::Exception;
};

// A silent abort: the operation stops without an error to show.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace xb
