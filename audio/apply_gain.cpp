#include "audio/scale_kernels.h"
#include "host/host_math.h"
#include "host/vorna_helper.h"

namespace Tormel::Vorna::Core {

void VornaHelper::ApplyGain(const Runtime::BoxedIntPtr &destBuffer, uint32_t length, double gaindB,
                            double volume) {
  // A missing box is no buffer object at all and raises whatever the
  // length. A boxed zero with bytes to scale raises too, before anything
  // is touched, rather than writing through address zero; lengths 1 to 3
  // hold no sample but still claim a buffer.
  void *samples = Runtime::Unbox(destBuffer);
  if (samples == nullptr && length != 0)
    throw Runtime::NullReferenceException("ApplyGain: null buffer with a non-zero length");

  const double factor = Runtime::Math::Pow(10.0, gaindB / 20.0) * volume;
  const uint32_t count = length >> 2;
  if (count == 0) return;
  Audio::BestScaleKernel().run(samples, count, static_cast<float>(factor));
}

}  // namespace Tormel::Vorna::Core
