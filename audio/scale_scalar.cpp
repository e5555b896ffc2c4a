#include <cstring>

#include "audio/scale_kernels.h"

namespace Tormel::Vorna::Core::Audio {

void ScaleScalar(void *samples, uint32_t count, float factor) {
  auto *bytes = static_cast<unsigned char *>(samples);
  const double wide_factor = factor;
  for (uint32_t i = 0; i < count; ++i) {
    // memcpy: the buffer need not be aligned for float.
    float s;
    std::memcpy(&s, bytes + 4 * static_cast<size_t>(i), 4);
    s = static_cast<float>(static_cast<double>(s) * wide_factor);
    std::memcpy(bytes + 4 * static_cast<size_t>(i), &s, 4);
  }
}

}  // namespace Tormel::Vorna::Core::Audio
