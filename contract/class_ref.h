#pragma once

// A class reference: what the framework's class factories (GetCommandClass,
// GetRecordSetClass, ...) return. It answers both "which class" (Name) and "make one"
// (Create), so a connection can tell whether an object it holds is of the class it
// would hand out now, and tests can check a factory without creating anything.

#include <memory>
#include <string_view>

#include "contract/errors.h"

namespace xb {

template <class Base>
struct TClassRef {
  const char* name = nullptr;                   // class name, e.g. "TSQLiteCommand"; null: none
  std::unique_ptr<Base> (*create)() = nullptr;  // makes a new default-constructed instance

  explicit operator bool() const { return create != nullptr; }
  std::string_view Name() const { return name != nullptr ? name : ""; }

  // A new instance. Raises EDatabaseError when the reference names no class.
  std::unique_ptr<Base> Create() const {
    if (create == nullptr)
      throw EDatabaseError("Class is not defined");
    return create();
  }

  friend bool operator==(const TClassRef& a, const TClassRef& b) { return a.Name() == b.Name(); }
};

// The reference of `Derived` as a `Base`, e.g. MakeClassRef<TSQLiteCommand, TQlCommand>(
// "TSQLiteCommand"). `Derived` must be default-constructible.
template <class Derived, class Base>
TClassRef<Base> MakeClassRef(const char* name) {
  return TClassRef<Base>{name,
                         []() -> std::unique_ptr<Base> { return std::make_unique<Derived>(); }};
}

}  // namespace xb
