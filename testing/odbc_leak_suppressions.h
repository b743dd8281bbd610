#pragma once

// Included by exactly one source of each test program that loads unixODBC: the driver manager,
// its installer library and Debian's SQLite driver keep allocations until the process ends,
// which LeakSanitizer would report against our sanitized tests. Only those libraries' own
// allocations are suppressed; a leak of ours still fails the run. Unused without sanitizers.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\n";
}
