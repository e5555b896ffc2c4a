// The host runtime's error types, as C++ exceptions.
//
// A managed host raises these where the helper's contract says "fails with
// the runtime's null-reference error" or "... overflow error". Callers of the
// C++ API catch them like any std::exception; the C ABI and the SQLite
// extension never let them escape (they turn them into return codes).
#ifndef VORNA_HOST_EXCEPTIONS_H_
#define VORNA_HOST_EXCEPTIONS_H_

#include <stdexcept>

namespace Tormel::Vorna::Core::Runtime {

// An object was needed and there was none: a missing boxed pointer, an
// absent callback invoked, a null buffer handed to an operation.
class NullReferenceException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A count or size was out of range for the object being made, such as an
// array with a negative element count.
class OverflowException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Tormel::Vorna::Core::Runtime

#endif  // VORNA_HOST_EXCEPTIONS_H_
