#include "contract/assert.h"

#include <cstring>
#include <string>

#include "contract/errors.h"

namespace xb {

void AssertionFailed(std::string_view what, const char* file, int line) {
  const char* name = file != nullptr ? file : "?";
  if (const char* slash = std::strrchr(name, '/'); slash != nullptr) {
    name = slash + 1;
  }
  throw EAssertionFailed("Assertion failed: " + std::string(what) + " (" + name + ":" +
                         std::to_string(line) + ")");
}

}  // namespace xb
