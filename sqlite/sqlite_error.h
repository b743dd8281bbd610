#pragma once

// Queries on ESQLiteError (contract/errors.h) that the framework asks of a database error.

#include "contract/errors.h"

namespace xb {

// An SQLite error never breaks the connection.
inline bool IsFatalError(const ESQLiteError& /*error*/) {
  return false;
}

// A constraint violation: the primary result code (low byte) is SQLITE_CONSTRAINT (19), so
// the extended codes (1555 primary key, 2067 unique, ...) count as well. Testing only the
// bits of 19 would also take 23 (authorization denied) and 27 (warning) for violations.
inline bool IsKeyViolation(const ESQLiteError& error) {
  return (error.ErrorCode() & 0xFF) == 0x13;
}

}  // namespace xb
