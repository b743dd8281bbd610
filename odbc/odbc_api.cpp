/*
 * Resolves the driver manager's entry points into function pointers held by the object and turns
 * ODBC return codes into exceptions. Construction either fills the whole set or throws, so callers
 * use the pointers without null checks. Check lets success codes pass and otherwise asks
 * Diagnostics for the text it throws.
 */
#include "odbc/odbc_api.h"

#include <dlfcn.h>

#include "contract/errors.h"
#include "odbc/odbc_error.h"

namespace xb {

TODBCAPI::TODBCAPI(const std::string& library) : library_(library) {
  // The driver manager stays loaded for the life of the process once used: it keeps
  // process-wide state (its configuration cache, loaded drivers) that unloading would orphan.
  handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr)
    throw Exception("Cannot load client library: " + library);
// The destructor does not run when a constructor throws, so a missing entry point has to close the
// library here.
#define XB_ODBC_LOOKUP(name, ret, params)                                  \
  name = reinterpret_cast<ret(*) params>(dlsym(handle_, #name));           \
  if (name == nullptr) {                                                   \
    dlclose(handle_);                                                      \
    handle_ = nullptr;                                                     \
    throw Exception("ODBC function " #name " is missing from " + library); \
  }
  XB_ODBC_ENTRY_POINTS(XB_ODBC_LOOKUP)
#undef XB_ODBC_LOOKUP
}

TODBCAPI::~TODBCAPI() {
  if (handle_ != nullptr)
    dlclose(handle_);
}

std::string TODBCAPI::Diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::string text;
  // Records count from 1, and the first code other than a success ends the loop. A message cut to
  // fit the buffer comes back as kSuccessWithInfo and is kept.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, state, &native, message,
                                       sizeof message, &length);
    if (rc != odbc::kSuccess && rc != odbc::kSuccessWithInfo)
      break;
    if (!text.empty())
      text += "; ";
    text += "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
            std::string(reinterpret_cast<char*>(message));
  }
  return text;
}

void TODBCAPI::Check(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
  // No data is a normal outcome, such as a fetch past the last row.
  if (rc == odbc::kSuccess || rc == odbc::kSuccessWithInfo || rc == odbc::kNoData)
    return;
  if (rc == odbc::kInvalidHandle)
    throw EODBCError("Invalid ODBC handle", "HY000");
  std::string text = Diagnostics(handle_type, handle);
  // The state is cut from the first record: "[HY000] text" gives "HY000".
  std::string state = text.size() > 6 && text[0] == '[' ? text.substr(1, 5) : std::string();
  if (text.empty())
    text = "ODBC call failed with result " + std::to_string(rc);
  throw EODBCError(text, state);
}

}  // namespace xb
