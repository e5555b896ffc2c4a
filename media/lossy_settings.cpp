#include "media/lossy_settings.h"

#include <taglib/audioproperties.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisproperties.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "media/tag_format.h"

namespace Tormel::Vorna::Core::Media {
namespace {

int Codec(int f) { return f & SF_FORMAT_SUBMASK; }

// The average bitrate, or with `nominal` a Vorbis stream's nominal one: the
// rate its quality setting stands for, whatever the music made of it.
int Kbps(TagLib::IOStream *stream, int sf_format, bool nominal = false) {
  const std::unique_ptr<TagLib::File> f = OpenTagFile(TagFormatOf(sf_format), stream, true);
  if (!f || !f->audioProperties()) return 0;
  if (nominal)
    if (auto *v = dynamic_cast<const TagLib::Vorbis::Properties *>(f->audioProperties()))
      if (v->bitrateNominal() > 0) return v->bitrateNominal() / 1000;
  return f->audioProperties()->bitrate();
}

// libvorbis's nominal rate for stereo 44.1 kHz at quality 0..10, in kb/s.
constexpr double kVorbisKbps[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};

std::string Text(const char *fmt, double a, double b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

}  // namespace

bool IsLossy(int f) {
  const int c = Codec(f);
  return c == SF_FORMAT_VORBIS || c == SF_FORMAT_OPUS || c == SF_FORMAT_MPEG_LAYER_I ||
         c == SF_FORMAT_MPEG_LAYER_II || c == SF_FORMAT_MPEG_LAYER_III;
}

const char *LossyName(int f) {
  switch (Codec(f)) {
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I: return "MPEG layer I";
    case SF_FORMAT_MPEG_LAYER_II: return "MPEG layer II";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: return "lossy";
  }
}

EncoderAim AimLike(const char *in_path, SNDFILE *in, const SF_INFO &in_info, int out_format) {
  EncoderAim aim;
  if (!IsLossy(in_info.format)) return aim;
  TagLib::FileStream stream(in_path, true);
  const bool vorbis_to_vorbis =
      Codec(in_info.format) == SF_FORMAT_VORBIS && Codec(out_format) == SF_FORMAT_VORBIS;
  aim.in_kbps = stream.isOpen() ? Kbps(&stream, in_info.format, vorbis_to_vorbis) : 0;
  if (aim.in_kbps <= 0 || !IsLossy(out_format)) return aim;
  const double kbps = aim.in_kbps;
  const double channels = in_info.channels;
  switch (Codec(out_format)) {
    case SF_FORMAT_MPEG_LAYER_III: {
      double top = 320, bottom = 32;  // MPEG-1's range; MPEG-2 and 2.5 below 32 and 16 kHz
      if (in_info.samplerate < 16000) {
        top = 64, bottom = 8;
      } else if (in_info.samplerate < 32000) {
        top = 160, bottom = 8;
      }
      const int in_mode = Codec(in_info.format) == SF_FORMAT_MPEG_LAYER_III
                              ? sf_command(in, SFC_GET_BITRATE_MODE, nullptr, 0)
                              : SF_BITRATE_MODE_VARIABLE;
      aim.bitrate_mode =
          in_mode == SF_BITRATE_MODE_CONSTANT ? SF_BITRATE_MODE_CONSTANT : SF_BITRATE_MODE_AVERAGE;
      // libsndfile truncates top - level * (top - bottom) to whole kb/s:
      // aim half a unit above so the truncation lands on IN's rate.
      const double target = std::clamp(kbps, bottom, top);
      aim.level = std::clamp((top - target - 0.5) / (top - bottom), 0.0, 1.0);
      aim.what = Text(aim.bitrate_mode == SF_BITRATE_MODE_CONSTANT ? "constant %.0f kb/s"
                                                                    : "average %.0f kb/s",
                      target);
      break;
    }
    case SF_FORMAT_OPUS: {
      const double per_channel = std::clamp(kbps * 1000 / channels, 6000.0, 256000.0);
      // libsndfile's Opus encoder has no mode knob: it stays variable.
      aim.level = std::clamp(1.0 - (per_channel - 6000.0) / 250000.0, 0.0, 1.0);
      aim.what = Text("variable, aiming at %.0f kb/s", per_channel * channels / 1000);
      break;
    }
    case SF_FORMAT_VORBIS: {
      // The table is for two channels; the rate scales about with their count.
      const double stereo = kbps * 2 / channels;
      double q = 10;
      for (int i = 0; i < 10; ++i) {
        if (stereo <= kVorbisKbps[i + 1]) {
          q = i + std::max(0.0, (stereo - kVorbisKbps[i]) / (kVorbisKbps[i + 1] - kVorbisKbps[i]));
          break;
        }
      }
      aim.level = std::clamp(1.0 - q / 10, 0.0, 1.0);
      aim.what = Text(vorbis_to_vorbis ? "quality %.1f (nominal %.0f kb/s)"
                                       : "quality %.1f (nominal about %.0f kb/s)",
                      q, kbps);
      break;
    }
    default:
      return aim;
  }
  aim.set = true;
  return aim;
}

bool SetEncoder(SNDFILE *out, const EncoderAim &aim) {
  if (!aim.set) return true;
  // The mode first: libsndfile reads the level in the light of it. Its
  // answer to setting the mode says nothing; asking back does.
  int mode = aim.bitrate_mode;
  if (mode >= 0) {
    sf_command(out, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    if (sf_command(out, SFC_GET_BITRATE_MODE, nullptr, 0) != mode) return false;
  }
  double level = aim.level;
  return sf_command(out, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

int FileKbps(int fd, int sf_format) {
  const int copy = Rewound(fd);
  if (copy < 0) return 0;
  TagLib::FileStream stream(copy, true);
  return Kbps(&stream, sf_format);
}

}  // namespace Tormel::Vorna::Core::Media
