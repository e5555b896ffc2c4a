// The host runtime's double-precision power function.
#ifndef VORNA_HOST_HOST_MATH_H_
#define VORNA_HOST_HOST_MATH_H_

#include <cmath>

namespace Tormel::Vorna::Core::Runtime::Math {

// x raised to y, correctly following IEEE special cases (std::pow).
inline double Pow(double x, double y) { return std::pow(x, y); }

}  // namespace Tormel::Vorna::Core::Runtime::Math

#endif  // VORNA_HOST_HOST_MATH_H_
