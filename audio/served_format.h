// The sample rates and channel counts the meters serve, checked before a
// file's header values are used for anything: a rate or count read from a
// file is whatever its bytes say (a damaged WAV can claim 2 Hz or 0
// channels), and the meters' block lengths and filters are only right
// inside these limits.
//
//   if (std::string why = Audio::WhyNotServed(channels, rate); !why.empty())
//     refuse("'x.wav' " + why);
//
// Rates: 8 000 Hz (telephone audio, the lowest in use) to 768 000 Hz (the
// highest PCM rate in use). Below 8 kHz the K-weighting shelf at 1.68 kHz
// nears the Nyquist frequency, where its bilinear design no longer holds,
// and a 100 ms block shrinks to nothing at 4 Hz. Channels: 1 to 64.
#ifndef VORNA_AUDIO_SERVED_FORMAT_H_
#define VORNA_AUDIO_SERVED_FORMAT_H_

#include <string>

namespace Tormel::Vorna::Core::Audio {

constexpr long kLowestServedRate = 8000;
constexpr long kHighestServedRate = 768000;
constexpr long kMostServedChannels = 64;

constexpr bool SampleRateServed(long rate) {
  return rate >= kLowestServedRate && rate <= kHighestServedRate;
}

constexpr bool ChannelCountServed(long channels) {
  return channels >= 1 && channels <= kMostServedChannels;
}

// Why a stream of `channels` at `rate` Hz is not served, as the end of a
// sentence naming the file ("declares a sample rate of 2 Hz; vorna
// measures 8000 to 768000 Hz"); "" when it is.
inline std::string WhyNotServed(long channels, long rate) {
  if (!SampleRateServed(rate))
    return "declares a sample rate of " + std::to_string(rate) + " Hz; vorna measures " +
           std::to_string(kLowestServedRate) + " to " + std::to_string(kHighestServedRate) + " Hz";
  if (!ChannelCountServed(channels))
    return "declares " + std::to_string(channels) + " channels; vorna measures 1 to " +
           std::to_string(kMostServedChannels);
  return "";
}

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_SERVED_FORMAT_H_
