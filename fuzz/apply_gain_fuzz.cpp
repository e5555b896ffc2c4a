// ApplyGain on random buffers, lengths, start offsets, gains and volumes,
// against the scalar formula, bit for bit, through the C++ class and the C
// ABI.
//
// The buffer is a heap block of exactly offset + length bytes, so a read or
// write past the end is an ASan report; the offset bytes in front and the
// 1 to 3 bytes past the last whole sample must come back untouched.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ext/vornahelper.h"
#include "fuzz_support.h"

namespace vorna_fuzz {
namespace {

// Raw bits half of the time, so NaNs, infinities and subnormals turn up.
double ConsumeDouble(FuzzedDataProvider &in) {
  if (in.ConsumeBool()) {
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  return in.ConsumeFloatingPointInRange<double>(-200.0, 200.0);
}

// Each whole sample: widened, times the factor rounded once to float,
// rounded back.
void Model(unsigned char *buffer, uint32_t length, double gaindB, double volume) {
  uint32_t count = length / 4;
  if (count == 0) return;
  float factor = static_cast<float>(std::pow(10.0, gaindB / 20.0) * volume);
  for (uint32_t i = 0; i < count; ++i) {
    float s;
    std::memcpy(&s, buffer + 4 * i, 4);
    double product = static_cast<double>(s) * static_cast<double>(factor);
    s = static_cast<float>(product);
    std::memcpy(buffer + 4 * i, &s, 4);
  }
}

// Byte for byte, except one freedom IEEE leaves open: when both the sample
// and the factor are NaN, either operand's payload may come out (the
// multiply is commutative and hardware keeps the first operand's).
bool SameAsModel(const unsigned char *got, const unsigned char *want, const unsigned char *original,
                 size_t offset, uint32_t length, double gaindB, double volume) {
  size_t total = offset + length;
  size_t first = offset, last = offset + (length / 4) * 4;
  if (std::memcmp(got, want, first) != 0) return false;
  if (std::memcmp(got + last, want + last, total - last) != 0) return false;
  bool nan_factor = std::isnan(static_cast<float>(std::pow(10.0, gaindB / 20.0) * volume));
  for (size_t i = first; i < last; i += 4) {
    if (std::memcmp(got + i, want + i, 4) == 0) continue;
    float g, s;
    std::memcpy(&g, got + i, 4);
    std::memcpy(&s, original + i, 4);
    if (!(nan_factor && std::isnan(s) && std::isnan(g))) return false;
  }
  return true;
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  FuzzedDataProvider in(data, size);
  double gaindB = ConsumeDouble(in);
  double volume = ConsumeDouble(in);
  size_t offset = in.ConsumeIntegralInRange<size_t>(0, 15);
  bool null_buffer = in.ConsumeIntegralInRange<int>(0, 63) == 0;
  std::vector<uint8_t> samples = in.ConsumeRemainingBytes<uint8_t>();
  // Lengths past the bytes given repeat them, so long buffers (every
  // vector width and tail) come from small inputs.
  uint32_t length = static_cast<uint32_t>(samples.size());
  if (!samples.empty() && samples[0] >= 0xF0)
    length = static_cast<uint32_t>(samples.size()) * (1u + (samples[0] & 0x0F) * 16u);

  if (null_buffer) {
    bool threw = false;
    try {
      VornaHelper::ApplyGain(Runtime::IntPtr(), length, gaindB, volume);
    } catch (const Runtime::NullReferenceException &) {
      threw = true;
    }
    // 1 to 3 bytes hold no sample, so nothing would be written: either
    // answer is sound there.
    if (length == 0 || length >= 4)
      FUZZ_CHECK(threw == (length >= 4), "null buffer, length " + std::to_string(length));
    FUZZ_CHECK(vorna_apply_gain(nullptr, length, gaindB, volume) == (length == 0 ? 0 : -1),
               "C ABI, null buffer, length " + std::to_string(length));
    return 0;
  }

  size_t total = offset + length;
  std::unique_ptr<unsigned char[]> original(new unsigned char[total + 1]);
  for (size_t i = 0; i < total; ++i)
    original[i] = samples.empty() ? static_cast<unsigned char>(i) : samples[i % samples.size()];

  std::unique_ptr<unsigned char[]> want(new unsigned char[total + 1]);
  std::memcpy(want.get(), original.get(), total);
  Model(want.get() + offset, length, gaindB, volume);

  // Exactly sized blocks: one byte past them is outside the allocation.
  std::unique_ptr<unsigned char[]> cxx(new unsigned char[total]);
  std::memcpy(cxx.get(), original.get(), total);
  VornaHelper::ApplyGain(Runtime::IntPtr(cxx.get() + offset), length, gaindB, volume);
  FUZZ_CHECK(SameAsModel(cxx.get(), want.get(), original.get(), offset, length, gaindB, volume),
             "C++ ApplyGain, offset " + std::to_string(offset) + " length " +
                 std::to_string(length) + " gaindB " + std::to_string(gaindB) + " volume " +
                 std::to_string(volume));

  std::unique_ptr<unsigned char[]> c(new unsigned char[total]);
  std::memcpy(c.get(), original.get(), total);
  FUZZ_CHECK(vorna_apply_gain(c.get() + offset, length, gaindB, volume) == 0, "C ABI result");
  FUZZ_CHECK(SameAsModel(c.get(), want.get(), original.get(), offset, length, gaindB, volume),
             "C ABI ApplyGain differs");
  return 0;
}
