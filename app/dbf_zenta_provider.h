#pragma once

// The provider component the viewer creates in FormCreate. Creating one makes the "DBF"
// provider available to connections (registering twice is harmless); it is never
// unregistered, since other connections of the process may rely on it.
//
// The viewer's own small stand-in: the provider room offers registration as a function
// (RegisterDBFProvider) and no component object.

#include "provider/dbf_provider.h"

namespace xb {

class TDBFZentaProvider {
 public:
  TDBFZentaProvider() { RegisterDBFProvider(); }
  TDBFZentaProvider(const TDBFZentaProvider&) = delete;
  TDBFZentaProvider& operator=(const TDBFZentaProvider&) = delete;
};

}  // namespace xb
