// A host callback (a "delegate"): something the helper can Invoke.
//
// A delegate is either absent (default-constructed, or made from nullptr)
// or holds a callable. It is invoked synchronously, on the calling thread.
// Invoking an absent delegate raises NullReferenceException, as a managed
// runtime would; callers that treat absence as "no answer" test it first
// with `if (delegate)`.
#ifndef VORNA_HOST_DELEGATE_H_
#define VORNA_HOST_DELEGATE_H_

#include <cstddef>
#include <functional>
#include <utility>

#include "host/exceptions.h"

namespace Tormel::Vorna::Core::Runtime {

template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  Delegate() = default;
  Delegate(std::nullptr_t) {}  // NOLINT: an absent delegate reads as nullptr
  template <class F,
            class = std::enable_if_t<std::is_invocable_r_v<R, F &, Args...> &&
                                     !std::is_same_v<std::decay_t<F>, Delegate>>>
  Delegate(F f) : fn_(std::move(f)) {}  // NOLINT: lambdas convert implicitly

  explicit operator bool() const { return static_cast<bool>(fn_); }

  R Invoke(Args... args) const {
    if (!fn_) throw NullReferenceException("delegate is absent");
    return fn_(std::forward<Args>(args)...);
  }

 private:
  std::function<R(Args...)> fn_;
};

}  // namespace Tormel::Vorna::Core::Runtime

#endif  // VORNA_HOST_DELEGATE_H_
