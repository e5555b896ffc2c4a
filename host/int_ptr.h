// Native pointers as they cross the host boundary.
//
// A managed host hands native pointers over boxed: an object holding a
// pointer-sized integer, or no object at all. `IntPtr` is the value;
// `BoxedIntPtr` is the box, which may be missing (std::nullopt). A zero
// value is the null pointer; a missing box is a different, stronger absence
// that raises NullReferenceException when the pointer is taken out.
//
//   Runtime::BoxedIntPtr box = Runtime::IntPtr(db);
//   sqlite3 *p = static_cast<sqlite3 *>(Runtime::Unbox(box));
#ifndef VORNA_HOST_INT_PTR_H_
#define VORNA_HOST_INT_PTR_H_

#include <cstdint>
#include <optional>

#include "host/exceptions.h"

namespace Tormel::Vorna::Core::Runtime {

class IntPtr {
 public:
  constexpr IntPtr() = default;
  constexpr explicit IntPtr(void *p) : value_(p) {}
  constexpr explicit IntPtr(const void *p) : value_(const_cast<void *>(p)) {}

  // The pointer, unchanged.
  constexpr void *ToPointer() const { return value_; }
  constexpr bool IsZero() const { return value_ == nullptr; }

  friend constexpr bool operator==(IntPtr, IntPtr) = default;

 private:
  void *value_ = nullptr;
};

inline constexpr IntPtr kZero{};

using BoxedIntPtr = std::optional<IntPtr>;

// Takes the pointer out of a box. A missing box raises
// NullReferenceException; a boxed zero yields nullptr.
inline void *Unbox(const BoxedIntPtr &box) {
  if (!box) throw NullReferenceException("boxed pointer expected, got no object");
  return box->ToPointer();
}

}  // namespace Tormel::Vorna::Core::Runtime

#endif  // VORNA_HOST_INT_PTR_H_
