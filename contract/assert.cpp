#include "contract/assert.h"

#include <string>

#include "contract/errors.h"

namespace xb {

void AssertionFailed(std::string_view what, const char* /*file*/, int /*line*/) {
  // Users meet these on damaged files: the message says what is inconsistent, and where in
  // the source it was noticed is of no use to them.
  throw EAssertionFailed("Assertion failed: " + std::string(what));
}

}  // namespace xb
