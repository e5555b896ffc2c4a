#include "media/gain_pass.h"

#include <algorithm>

#include "audio/exact_true_peak.h"
#include "audio/pcm_gain.h"
#include "audio/true_peak.h"
#include "host/vorna_helper.h"
#include "media/library_messages.h"

namespace Tormel::Vorna::Core::Media {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;
namespace Runtime = Tormel::Vorna::Core::Runtime;

// Samples per block: 1 MiB of floats, large enough that per-block costs
// vanish, small enough to stay in cache.
constexpr size_t kBlockSamples = 256 * 1024;

sf_count_t BlockFrames(size_t channels) {
  return static_cast<sf_count_t>(channels >= kBlockSamples ? 1 : kBlockSamples / channels);
}

// Puts each frame's channels in the order `order` gives; nothing for an
// empty order.
template <typename T>
void MoveChannels(const std::vector<int> &order, T *samples, size_t frames, std::vector<T> &frame) {
  if (order.empty()) return;
  const size_t channels = order.size();
  for (size_t i = 0; i < frames; ++i) {
    T *f = samples + i * channels;
    for (size_t c = 0; c < channels; ++c) frame[c] = f[order[c]];
    std::copy(frame.begin(), frame.end(), f);
  }
}

}  // namespace

int IntegerBits(int sf_format) {
  switch (sf_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return 0;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_DWVW_12:
      return 12;
    case SF_FORMAT_ALAC_20:
      return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return 32;
    default:  // 16-bit PCM, and codecs (u-law, ADPCM, ...) fed 16-bit codes
      return 16;
  }
}

std::string ContainerExtension(int sf_format) {
  SF_FORMAT_INFO fi{};
  fi.format = sf_format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) != 0 || fi.extension == nullptr)
    return "wav";
  return fi.extension;
}

Media::ChannelLayout LayoutWritten(const Media::ChannelLayout &in, int out_format) {
  const int channels = static_cast<int>(in.size());
  switch (out_format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_OGG: return Media::VorbisOrder(channels);
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AIFF:
      if (std::find(in.begin(), in.end(), Media::kUnknownSpeaker) == in.end()) return in;
      return Media::DefaultOrder(channels);
    default: return Media::DefaultOrder(channels);
  }
}

PassResult RunGainPass(AudioInput &in, SNDFILE *out, const GainPass &pass) {
  PassResult r;
  const SF_INFO &info = in.info();
  const size_t channels = static_cast<size_t>(info.channels);
  const sf_count_t block_frames = BlockFrames(channels);
  std::vector<float> block(static_cast<size_t>(block_frames) * channels);
  std::vector<int32_t> codes(pass.bits != 0 ? block.size() : 0);
  std::vector<float> frame(channels);
  std::vector<int32_t> code_frame(channels);
  // 32-bit codes out of integer codes in: scaled as integers, exactly.
  // (Only where libsndfile decodes: FFmpeg hands over floats.)
  const bool exact_codes = pass.bits == 32 && IntegerBits(info.format) != 0 && info.seekable != 0;
  Audio::TruePeakMeter meter;
  Audio::ExactTruePeakMeter exact_meter;
  meter.Start(static_cast<unsigned>(info.channels));
  if (pass.exact) exact_meter.Start(static_cast<unsigned>(info.channels), pass.exact_from);
  sf_count_t done = 0;
  while (const sf_count_t frames = exact_codes
                                       ? sf_readf_int(in.file(), codes.data(), block_frames)
                                       : in.ReadFloat(block.data(), block_frames)) {
    const size_t samples = static_cast<size_t>(frames) * channels;
    if (exact_codes)
      MoveChannels(pass.order, codes.data(), static_cast<size_t>(frames), code_frame);
    else
      MoveChannels(pass.order, block.data(), static_cast<size_t>(frames), frame);
    sf_count_t written;
    {
      // What libsndfile's coders print as they write; the progress below
      // is the caller's own.
      LibraryFileScope scope(in.path());
      if (exact_codes) {
        r.clipped += Audio::ScaleIntegerCodes(codes.data(), codes.data(), samples,
                                              Audio::GainFactor(pass.db, pass.volume), pass.bits);
        written = sf_writef_int(out, codes.data(), frames);
      } else {
        VornaHelper::ApplyGain(Runtime::IntPtr(block.data()), static_cast<uint32_t>(samples * 4),
                               pass.db, pass.volume);
        if (pass.bits != 0) {
          r.clipped += Audio::FloatsToIntegerCodes(block.data(), codes.data(), samples, pass.bits);
          written = sf_writef_int(out, codes.data(), frames);
        } else {
          written = sf_writef_float(out, block.data(), frames);
        }
      }
    }
    // What a player decodes: the codes back at full scale 1.0 (exact in
    // float for up to 24 bits, within 2^-24 beyond).
    if (pass.measure && pass.bits != 0)
      for (size_t i = 0; i < samples; ++i) block[i] = static_cast<float>(codes[i] * 0x1p-31);
    if (written != frames) {
      r.outcome = PassResult::kWriteFailed;
      r.error = sf_strerror(out);
      return r;
    }
    if (pass.measure) meter.Add(block.data(), static_cast<size_t>(frames));
    if (pass.exact) exact_meter.Add(block.data(), static_cast<size_t>(frames));
    done += frames;
    if (pass.progress && !pass.progress(done)) {
      r.outcome = PassResult::kStopped;
      return r;
    }
  }
  meter.Finish();
  r.true_peak = meter.Peak();
  if (pass.exact) {
    exact_meter.Finish();
    r.true_peak = std::max(r.true_peak, exact_meter.Peak());
  }
  if (std::string shortfall = in.ReadShortfall(done); !shortfall.empty()) {
    r.outcome = PassResult::kShortInput;
    r.error = std::move(shortfall);
  }
  return r;
}

double ExactPeakOf(AudioInput &in) {
  const size_t channels = static_cast<size_t>(in.info().channels);
  const sf_count_t block_frames = BlockFrames(channels);
  std::vector<float> block(static_cast<size_t>(block_frames) * channels);
  Audio::ExactTruePeakMeter meter;
  meter.Start(static_cast<unsigned>(channels));
  while (const sf_count_t frames = in.ReadFloat(block.data(), block_frames))
    meter.Add(block.data(), static_cast<size_t>(frames));
  meter.Finish();
  return in.Seek(0) ? meter.Peak() : -1;
}

}  // namespace Tormel::Vorna::Core::Media
