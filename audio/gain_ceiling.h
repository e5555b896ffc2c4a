// The true-peak ceiling a normalising gain keeps under when asked not to
// clip, and the gains that follow from each reading of a file's peak.
//
// A gain to a target loudness is settled in up to three readings: the
// fast meter's reading of the input (audio/true_peak.h), which can fall
// some 6 dB short on hard-clipped material; the exact meter's reading of
// the input (audio/exact_true_peak.h), taken only where the ceiling may
// bind; and the exact reading of what was written, which rounding to
// integer codes can lift, and which sends the file through again with the
// excess taken off.
#ifndef VORNA_AUDIO_GAIN_CEILING_H_
#define VORNA_AUDIO_GAIN_CEILING_H_

#include "audio/exact_true_peak.h"

namespace Tormel::Vorna::Core::Audio {

// The ceiling, as ReplayGain players hold it, and a margin for the
// rounding of integer output codes.
constexpr double kPeakCeilingDb = -1.0;
constexpr double kPeakMarginDb = 0.005;
// The fast meter reads hard-clipped material up to this much under an
// ideal reconstruction, so its readings are held this far under the
// ceiling for the ceiling to hold.
constexpr double kMeterShortfallDb = 0.15;
constexpr double kMeteredCeilingDb = kPeakCeilingDb - kMeterShortfallDb;
// What is written is measured with the exact meter, held under the
// ceiling by that meter's own error.
constexpr double kWrittenCeilingDb = kPeakCeilingDb - kExactTruePeakErrorDb;

// `wanted_db`, lowered where the fast reading `peak_db` (dBTP) would put
// the peak over the metered ceiling.
double GainUnderMeteredCeiling(double wanted_db, double peak_db);

// Whether the fast reading leaves the ceiling close enough that the
// input's exact peak must set the gain.
bool CeilingMayBind(double peak_db, double wanted_db);

// The gain the exact peak `exact_peak` (linear, > 0) allows: `wanted_db`
// or less.
double GainUnderExactCeiling(double wanted_db, double exact_peak);

// How far the written peak `written_peak` (linear) is over the written
// ceiling, in dB; not positive when under it.
double ExcessOverCeiling(double written_peak);

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_GAIN_CEILING_H_
