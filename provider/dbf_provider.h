#pragma once

// The "DBF" provider: registers TDBFConnection with the provider list (TZentaProviders)
// together with its connection options (CollatingSequence, ColumnWiseBinding,
// ConnectionTimeout, UseUnicode, Direct, DBFFormat).
//
// Linking the provider library registers it at start-up, but a static library's object is
// only linked when something refers to it: every client (dbfsql, the viewer, tests) calls
// RegisterDBFProvider() once before connecting. Calling it again does nothing harmful.

#include "contract/zenta.h"

namespace xb {

// Registers the provider under "DBF". Any thread; idempotent.
void RegisterDBFProvider();
// Removes the registration (for tests).
void UnregisterDBFProvider();
// The provider's entry as registered.
TZentaProviderInfo DBFProviderInfo();

}  // namespace xb
