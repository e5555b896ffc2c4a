#include "host/host_math.h"
#include "host/vorna_helper.h"

#include <cstring>

namespace Tormel::Vorna::Core {

// Plain loop for now; every sample widened, multiplied, rounded back.
void VornaHelper::ApplyGain(const Runtime::BoxedIntPtr &destBuffer, uint32_t length,
                            double gaindB, double volume) {
  double factor = Runtime::Math::Pow(10.0, gaindB / 20.0) * volume;
  uint32_t count = length >> 2;
  if (count == 0) return;
  auto *bytes = static_cast<unsigned char *>(Runtime::Unbox(destBuffer));
  if (bytes == nullptr) throw Runtime::NullReferenceException("ApplyGain: null buffer");
  float f = static_cast<float>(factor);
  for (uint32_t i = 0; i < count; ++i) {
    float s;
    std::memcpy(&s, bytes + 4 * i, 4);
    s = static_cast<float>(static_cast<double>(s) * static_cast<double>(f));
    std::memcpy(bytes + 4 * i, &s, 4);
  }
}

}  // namespace Tormel::Vorna::Core
