/*
 * Turns what a source says about its channels (a bare count, a speaker mask or libsndfile's
 * channel map) into one ordered list of speaker positions, entry i naming channel i. That list
 * then serves to write a libsndfile map, weight channels for loudness, match two orders or print
 * the positions. A source that says nothing usable gets the default order for its count, and a
 * single channel without a known position holds kUnknownSpeaker. The functions share only constant
 * tables.
 */
#include "media/channel_layout.h"

#include <algorithm>
#include <iterator>

namespace Tormel::Vorna::Core::Media {
namespace {

// One row serves both directions: reading searches by `sndfile`, writing and printing by
// `speaker`, where the first matching row wins.
struct MapName {
  int sndfile;  // SF_CHANNEL_MAP_*
  Speaker speaker;
  const char *text;
};

// Where libsndfile has two names for a position, the first is written:
// the one its WAVE_FORMAT_EXTENSIBLE writer maps to a mask bit.
constexpr MapName kMap[] = {
    {SF_CHANNEL_MAP_LEFT, kFrontLeft, "L"},
    {SF_CHANNEL_MAP_FRONT_LEFT, kFrontLeft, "L"},
    {SF_CHANNEL_MAP_RIGHT, kFrontRight, "R"},
    {SF_CHANNEL_MAP_FRONT_RIGHT, kFrontRight, "R"},
    {SF_CHANNEL_MAP_CENTER, kFrontCentre, "C"},
    {SF_CHANNEL_MAP_FRONT_CENTER, kFrontCentre, "C"},
    {SF_CHANNEL_MAP_MONO, kFrontCentre, "C"},
    {SF_CHANNEL_MAP_LFE, kLowFrequency, "LFE"},
    {SF_CHANNEL_MAP_REAR_LEFT, kBackLeft, "Lb"},
    {SF_CHANNEL_MAP_REAR_RIGHT, kBackRight, "Rb"},
    {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, kFrontLeftOfCentre, "Lc"},
    {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, kFrontRightOfCentre, "Rc"},
    {SF_CHANNEL_MAP_REAR_CENTER, kBackCentre, "Cb"},
    {SF_CHANNEL_MAP_SIDE_LEFT, kSideLeft, "Ls"},
    {SF_CHANNEL_MAP_SIDE_RIGHT, kSideRight, "Rs"},
    {SF_CHANNEL_MAP_TOP_CENTER, kTopCentre, "Tc"},
    {SF_CHANNEL_MAP_TOP_FRONT_LEFT, kTopFrontLeft, "Tfl"},
    {SF_CHANNEL_MAP_TOP_FRONT_CENTER, kTopFrontCentre, "Tfc"},
    {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, kTopFrontRight, "Tfr"},
    {SF_CHANNEL_MAP_TOP_REAR_LEFT, kTopBackLeft, "Tbl"},
    {SF_CHANNEL_MAP_TOP_REAR_CENTER, kTopBackCentre, "Tbc"},
    {SF_CHANNEL_MAP_TOP_REAR_RIGHT, kTopBackRight, "Tbr"},
};

// Row n - 1 holds the order for n channels, in ascending order of the WAVE mask bits. Shorter rows
// are padded with zero values, so only the first n entries mean anything.
constexpr Speaker kDefault[8][8] = {
    {kFrontCentre},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontRight, kFrontCentre},
    {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontRight, kFrontCentre, kBackLeft, kBackRight},
    {kFrontLeft, kFrontRight, kFrontCentre, kLowFrequency, kBackLeft, kBackRight},
    {kFrontLeft, kFrontRight, kFrontCentre, kLowFrequency, kBackCentre, kSideLeft, kSideRight},
    {kFrontLeft, kFrontRight, kFrontCentre, kLowFrequency, kBackLeft, kBackRight, kSideLeft,
     kSideRight},
};

// Laid out like kDefault, but in the Vorbis order: the centre comes second from three channels up,
// and the LFE last.
constexpr Speaker kVorbis[8][8] = {
    {kFrontCentre},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontCentre, kFrontRight},
    {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight, kLowFrequency},
    {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft, kSideRight, kBackCentre, kLowFrequency},
    {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight,
     kLowFrequency},
};

ChannelLayout FromTable(const Speaker (&table)[8][8], int channels) {
  // No row exists for these counts, so each channel is unknown; a negative count gives an empty
  // layout.
  if (channels < 1 || channels > 8) return ChannelLayout(std::max(channels, 0), kUnknownSpeaker);
  return ChannelLayout(table[channels - 1], table[channels - 1] + channels);
}

}  // namespace

ChannelLayout DefaultOrder(int channels) { return FromTable(kDefault, channels); }

ChannelLayout VorbisOrder(int channels) { return FromTable(kVorbis, channels); }

// Channels take the set bits from the lowest up, which needs each Speaker's value to be its mask
// bit number. Mask 0x3F with two channels keeps bits 0 and 1 and drops the rest.
ChannelLayout FromMask(uint64_t mask, int channels) {
  if (mask == 0) return DefaultOrder(channels);
  ChannelLayout layout;
  for (int bit = 0; bit < 64 && static_cast<int>(layout.size()) < channels; ++bit)
    if (mask & (uint64_t{1} << bit)) layout.push_back(static_cast<Speaker>(bit));
  // Pads when the mask has fewer bits than channels: mask 0x3 with three channels gives bits 0 and
  // 1, then kUnknownSpeaker.
  layout.resize(static_cast<size_t>(std::max(channels, 0)), kUnknownSpeaker);
  return layout;
}

ChannelLayout SndfileLayout(SNDFILE *file, int channels) {
  if (channels <= 0) return {};
  // libsndfile wants room for exactly one int per channel of the file, so `channels` must be the
  // file's own count.
  std::vector<int> map(static_cast<size_t>(channels));
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    return DefaultOrder(channels);
  ChannelLayout layout;
  for (const int m : map) {
    const auto it = std::find_if(std::begin(kMap), std::end(kMap),
                                 [m](const MapName &n) { return n.sndfile == m; });
    layout.push_back(it == std::end(kMap) ? kUnknownSpeaker : it->speaker);
  }
  // A map of nothing known (a WAVE_FORMAT_EXTENSIBLE mask of 0) says no
  // more than the format's default does.
  if (std::all_of(layout.begin(), layout.end(), [](Speaker s) { return s == kUnknownSpeaker; }))
    return DefaultOrder(channels);
  return layout;
}

void SetSndfileLayout(SNDFILE *file, const ChannelLayout &layout) {
  if (layout.size() <= 2) return;
  std::vector<int> map;
  for (const Speaker s : layout) {
    const auto it = std::find_if(std::begin(kMap), std::end(kMap),
                                 [s](const MapName &n) { return n.speaker == s; });
    // One position without a libsndfile name leaves the whole map unset, since a partial one would
    // shift the later channels.
    if (it == std::end(kMap)) return;
    map.push_back(it->sndfile);
  }
  sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
}

// One weight per channel, in layout order. The 0.0 leaves low-frequency channels out of the sum;
// unknown positions count in full, like the front ones.
std::vector<double> LoudnessWeights(const ChannelLayout &layout) {
  std::vector<double> weights;
  for (const Speaker s : layout) {
    switch (s) {
      case kLowFrequency:
      case kLowFrequency2: weights.push_back(0.0); break;
      case kBackLeft:
      case kBackRight:
      case kBackCentre:
      case kSideLeft:
      case kSideRight:
      case kTopBackLeft:
      case kTopBackCentre:
      case kTopBackRight: weights.push_back(1.41); break;
      default: weights.push_back(1.0);
    }
  }
  return weights;
}

// The surround a 5.1 names side in one format and back in another.
Speaker OtherSurround(Speaker s) {
  switch (s) {
    case kSideLeft: return kBackLeft;
    case kSideRight: return kBackRight;
    case kBackLeft: return kSideLeft;
    case kBackRight: return kSideRight;
    default: return kUnknownSpeaker;
  }
}

// Entry i of the result is the index in `from` of the channel that belongs at place i of `to`.
// From the default 5.1 order to the Vorbis one it is {0, 2, 1, 4, 5, 3}. Empty means the layouts
// could not be matched.
std::vector<int> Reorder(const ChannelLayout &from, const ChannelLayout &to) {
  if (from.size() != to.size()) return {};
  std::vector<int> order;
  for (const Speaker s : to) {
    Speaker found = s;
    // A position that is absent from `from`, or there twice, has no single source. With Lb in
    // `from` and Ls in `to`, Ls takes Lb's index.
    if (std::count(from.begin(), from.end(), s) != 1) {
      found = OtherSurround(s);
      // Only when the other spelling is not a channel of `to` in its own right (7.1).
      if (found == kUnknownSpeaker || std::count(to.begin(), to.end(), found) != 0 ||
          std::count(from.begin(), from.end(), found) != 1)
        return {};
    }
    // A lone unknown channel on each side passes the count above, yet nothing shows that the two
    // are the same speaker.
    if (s == kUnknownSpeaker) return {};
    order.push_back(static_cast<int>(std::find(from.begin(), from.end(), found) - from.begin()));
  }
  return order;
}

// Gives "L R C LFE Lb Rb" for the default 5.1 order; a position missing from kMap, such as
// kLowFrequency2, prints as "?".
std::string LayoutText(const ChannelLayout &layout) {
  std::string text;
  for (const Speaker s : layout) {
    const auto it = std::find_if(std::begin(kMap), std::end(kMap),
                                 [s](const MapName &n) { return n.speaker == s; });
    if (!text.empty()) text.push_back(' ');
    text.append(it == std::end(kMap) ? "?" : it->text);
  }
  return text;
}

}  // namespace Tormel::Vorna::Core::Media
