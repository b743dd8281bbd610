#pragma once

// Included by exactly one source of each test program that loads unixODBC: the driver manager,
// its installer library and Debian's SQLite driver keep allocations until the process ends,
// which LeakSanitizer would report against our sanitized tests. Only those libraries' own
// allocations are suppressed; a leak of ours still fails the run. Unused without sanitizers.
//
// A suppression matches a library by name, which a report can only give while the library is
// loaded: the driver manager unloads a driver when its last connection goes, so the drivers
// the tests use are pinned for the life of the program.

#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\n";
}

namespace xb::testing {

inline const bool kOdbcDriversPinned = [] {
  for (const char* library :
       {"libodbc.so.2", "libodbcinst.so.2", "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
#ifdef XB_DBFODBC_PATH
        ,
        XB_DBFODBC_PATH
#endif
       }) {
    // A missing library is the tests' to report (they skip), not this pin's.
    static_cast<void>(dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  }
  return true;
}();

}  // namespace xb::testing
