/*
 * Caps gains in dB so that peak plus gain stays a margin under a ceiling.
 */
#include "audio/gain_ceiling.h"

#include <algorithm>

#include "audio/file_loudness.h"

namespace Tormel::Vorna::Core::Audio {

double GainUnderMeteredCeiling(double wanted_db, double peak_db) {
  if (peak_db + wanted_db > kMeteredCeilingDb - kPeakMarginDb)
    return kMeteredCeilingDb - kPeakMarginDb - peak_db;
  return wanted_db;
}

bool CeilingMayBind(double peak_db, double wanted_db) {
  return peak_db + wanted_db > kPeakCeilingDb - 6;
}

double GainUnderExactCeiling(double wanted_db, double exact_peak) {
  // A linear peak of 0 becomes -infinity dB, so wanted_db passes uncapped.
  return std::min(wanted_db, kWrittenCeilingDb - kPeakMarginDb - PeakDb(exact_peak));
}

// Positive means over the ceiling, in dB; silence gives -infinity.
double ExcessOverCeiling(double written_peak) { return PeakDb(written_peak) - kWrittenCeilingDb; }

}  // namespace Tormel::Vorna::Core::Audio
