/*
 * Turns an output path, an input's libsndfile format and an optional format word into one
 * SF_FORMAT_* value, or into a refusal that tells the user what to choose instead.
 * ChooseOutputFormat settles the container first, from the word or else from the path's extension,
 * and then the encoding: the one asked for, the one the container's row implies, or the input's
 * own. Candidates go through Writable, which asks libsndfile about them with the input's channel
 * count and rate, and a fallback is tried only after a no. The functions share nothing but
 * constant tables.
 */
#include "media/output_format.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace Tormel::Vorna::Core::Media {
namespace {

// FindContainer may fill one from libsndfile's format list, so both pointers can be to strings the
// library owns; nothing here frees them.
struct Container {
  const char *name;  // as an extension and as --format's word
  int major;
  int encoding;  // the one the name implies, or 0
  const char *shown;
};

// Searched before libsndfile's own list, so these rows decide the display name and implied
// encoding of an extension that both know.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0, "WAV"},       {"wave", SF_FORMAT_WAV, 0, "WAV"},
    {"aiff", SF_FORMAT_AIFF, 0, "AIFF"},    {"aif", SF_FORMAT_AIFF, 0, "AIFF"},
    {"aifc", SF_FORMAT_AIFF, 0, "AIFF"},    {"au", SF_FORMAT_AU, 0, "AU"},
    {"snd", SF_FORMAT_AU, 0, "AU"},         {"caf", SF_FORMAT_CAF, 0, "CAF"},
    {"flac", SF_FORMAT_FLAC, 0, "FLAC"},    {"ogg", SF_FORMAT_OGG, 0, "Ogg"},
    {"oga", SF_FORMAT_OGG, 0, "Ogg"},       {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Ogg"},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MPEG"},
    {"w64", SF_FORMAT_W64, 0, "W64"},       {"rf64", SF_FORMAT_RF64, 0, "RF64"},
};

// Formats vorna reads through its decoder but has no writer for.
constexpr std::pair<const char *, const char *> kReadOnly[] = {
    {"m4a", "MP4"},      {"m4b", "MP4"},      {"mp4", "MP4"},     {"aac", "AAC"},
    {"wma", "WMA"},      {"asf", "WMA"},      {"mka", "Matroska"}, {"mkv", "Matroska"},
    {"webm", "WebM"},    {"wv", "WavPack"},   {"ape", "Monkey's Audio"},
    {"mpc", "Musepack"}, {"tak", "TAK"},      {"mp2", "MPEG layer II"},
    {"spx", "Speex"},
};

struct Encoding {
  const char *name;
  int subtype;
};

// Rows of one subtype must stay adjacent: HeldEncodings drops a repeat by comparing it with the
// last subtype it listed. The first spelling is the one a refusal shows, pcm8 rather than s8.
constexpr Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8},       {"s8", SF_FORMAT_PCM_S8},
    {"u8", SF_FORMAT_PCM_U8},         {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24},      {"pcm32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT},       {"double", SF_FORMAT_DOUBLE},
    {"ulaw", SF_FORMAT_ULAW},         {"alaw", SF_FORMAT_ALAW},
    {"vorbis", SF_FORMAT_VORBIS},     {"opus", SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG_LAYER_III},
};
// No ALAC: libsndfile's ALAC encoder overruns its buffers on 20- to 32-bit
// audio that does not compress (a heap overflow in the host's process).

// A container by its name, or by an extension libsndfile lists for one of
// its other formats (paf, voc, sd2, ...). The display name is libsndfile's.
bool FindContainer(std::string_view word, Container *out) {
  for (const Container &c : kContainers) {
    // A string_view need not end in a null, so the lengths are compared first; that keeps
    // strncasecmp inside `word` and stops "wav" from matching "wave".
    if (word.size() == std::strlen(c.name) && !strncasecmp(word.data(), c.name, word.size())) {
      *out = c;
      return true;
    }
  }
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO f{};
    // The command takes the index in `format` and overwrites it with the container's SF_FORMAT_*
    // value, which is why f.format can be stored below.
    f.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f);
    if (f.extension && word.size() == std::strlen(f.extension) &&
        !strncasecmp(word.data(), f.extension, word.size())) {
      *out = {f.extension, f.format, 0, f.name};
      return true;
    }
  }
  return false;
}

bool FindEncoding(std::string_view word, int *subtype) {
  for (const Encoding &e : kEncodings) {
    if (word.size() == std::strlen(e.name) && !strncasecmp(word.data(), e.name, word.size())) {
      *subtype = e.subtype;
      return true;
    }
  }
  return false;
}

// Depends on the input as well as the format: FLAC, for one, holds at most eight channels, so an
// encoding it takes in stereo is refused for a ten-channel input.
bool Writable(int format, const SF_INFO &in) {
  // libsndfile's check passes MPEG audio in WAV, which it reads but
  // cannot write: only an MPEG file is written as one.
  const int subtype = format & SF_FORMAT_SUBMASK;
  if ((subtype == SF_FORMAT_MPEG_LAYER_I || subtype == SF_FORMAT_MPEG_LAYER_II ||
       subtype == SF_FORMAT_MPEG_LAYER_III) &&
      (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
    return false;
  SF_INFO probe{};
  probe.format = format;
  probe.channels = in.channels;
  probe.samplerate = in.samplerate;
  return sf_format_check(&probe) != 0;
}

// "pcm8, pcm16, pcm24" for a refusal: the encodings `major` holds.
std::string HeldEncodings(int major, const SF_INFO &in) {
  std::string list;
  int last = 0;
  for (const Encoding &e : kEncodings) {
    // For FLAC, pcm8 sets `last` to SF_FORMAT_PCM_S8, and s8, the same subtype, is then skipped.
    // `major` carries no byte order, so the list is of what the container takes in its default
    // one.
    if (e.subtype == last || !Writable(major | e.subtype, in)) continue;
    last = e.subtype;
    list += list.empty() ? "" : ", ";
    list += e.name;
  }
  return list.empty() ? "none for this channel count and rate" : list;
}

OutputFormat Refuse(std::string why) { return {0, std::move(why)}; }

}  // namespace

// Masks off container and byte order, so a whole format and a bare subtype give the same text.
std::string EncodingName(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  switch (subtype) {
    case SF_FORMAT_PCM_S8: return "signed 8-bit PCM";
    case SF_FORMAT_PCM_U8: return "unsigned 8-bit PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    default: break;
  }
  // Subtypes without a name above get libsndfile's; one it does not know is shown in hex, so a
  // message is never left without a name.
  SF_FORMAT_INFO f{};
  f.format = subtype;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &f, sizeof f) == 0 && f.name) return f.name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(subtype));
  return std::string("encoding ") + hex;
}

OutputFormat ChooseOutputFormat(const std::string &out_path, const SF_INFO &in,
                                const char *option, const char *format_word,
                                const char *output_word) {
  const std::string option_word = format_word;
  std::string_view container_word, encoding_word;
  Container container{};
  int encoding = 0;
  if (option != nullptr) {
    const std::string_view value = option;
    const size_t colon = value.find(':');
    // "wav:float" splits into "wav" and "float". An empty half counts as not given: ":pcm24" still
    // takes its container from the path, and "flac:" leaves the encoding to the rules below.
    if (colon != std::string_view::npos) {
      container_word = value.substr(0, colon);
      encoding_word = value.substr(colon + 1);
    } else if (FindContainer(value, &container)) {
      container_word = value;
    } else if (FindEncoding(value, &encoding) ||
               (value.size() >= 4 && !strncasecmp(value.data(), "alac", 4))) {
      // The alac words pass as encodings here so that they reach their own refusal below instead
      // of being called unknown.
      encoding_word = value;
    } else {
      return Refuse(option_word + ": '" + std::string(value) +
                    "' is neither a container (wav, aiff, flac, ogg, opus, mp3, ...) nor an "
                    "encoding (pcm16, pcm24, float, vorbis, ...)");
    }
    if (!container_word.empty() && !FindContainer(container_word, &container))
      return Refuse(option_word + ": unknown container '" + std::string(container_word) +
                    "' (wav, aiff, flac, ogg, opus, mp3, caf, w64, rf64, au, ...)");
    // Must precede FindEncoding, whose table has no such row. Matching the prefix covers alac16 to
    // alac32 at once.
    if (encoding_word.size() >= 4 && !strncasecmp(encoding_word.data(), "alac", 4))
      return Refuse(option_word + ": ALAC is read but not written; flac keeps the audio as "
                    "losslessly");
    if (!encoding_word.empty() && !FindEncoding(encoding_word, &encoding))
      return Refuse(option_word + ": unknown encoding '" + std::string(encoding_word) +
                    "' (pcm8, pcm16, pcm24, pcm32, float, double, ulaw, alaw, vorbis, opus, "
                    "mp3)");
  }
  if (container_word.empty()) {
    const size_t slash = out_path.rfind('/');
    const size_t dot = out_path.rfind('.');
    // The dot must come after the first character of the last path component. In "out/.flac" the
    // slash is at 3 and the dot at 4, not past 4, so a hidden file has no extension; in "a.b/song"
    // the dot is before the slash.
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    // A view into out_path itself; std::string's substr would make a temporary and leave the view
    // dangling.
    const std::string_view extension =
        has_extension ? std::string_view(out_path).substr(dot + 1) : std::string_view();
    // Looked up before FindContainer so that take.m4a is told its format is read-only. With a
    // container given in the option, the path's extension is not looked at.
    for (const auto &[name, shown] : kReadOnly)
      if (extension.size() == std::strlen(name) &&
          !strncasecmp(extension.data(), name, extension.size()))
        return Refuse("'" + out_path + "' names " + shown +
                      ", which vorna reads but does not write: name " + output_word +
                      " .flac, .wav, .aiff, .caf, .ogg, .opus or .mp3");
    if (!has_extension || !FindContainer(extension, &container))
      return Refuse("cannot tell an audio format from the name '" + out_path +
                    "'; name one with " + option_word + " (wav, aiff, flac, ogg, opus, mp3, ...)");
  }

  const int in_major = in.format & SF_FORMAT_TYPEMASK;
  const int in_subtype = in.format & SF_FORMAT_SUBMASK;
  // A byte order is a property of a container: kept only within IN's own.
  const int endian = container.major == in_major ? (in.format & SF_FORMAT_ENDMASK) : 0;
  if (encoding == 0) encoding = container.encoding;
  // An encoding implied by the container counts as asked for, just like one from the option: it
  // rules out the 8-bit switch below and changes the refusal's wording.
  const bool asked = encoding != 0;
  if (!asked) encoding = in_subtype;

  int format = container.major | encoding | endian;
  // The input's byte order is a preference, dropped when the container refuses this encoding with
  // it.
  if (!Writable(format, in)) format = container.major | encoding;
  if (!Writable(format, in) && !asked) {
    // 8-bit PCM is signed in some containers and unsigned in others.
    const int other = encoding == SF_FORMAT_PCM_S8   ? SF_FORMAT_PCM_U8
                      : encoding == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8
                                                     : 0;
    // Unsigned 8-bit WAV into FLAC ends here: FLAC refuses SF_FORMAT_PCM_U8 and takes
    // SF_FORMAT_PCM_S8. No byte order is added, as one-byte samples have none. An explicit flac:u8
    // is refused instead.
    if (other != 0 && Writable(container.major | other, in)) format = container.major | other;
  }
  if (!Writable(format, in)) {
    // A lossy codec libsndfile has no encoding for (AAC, WMA) decodes to
    // samples of no stated depth.
    const std::string what = asked           ? EncodingName(encoding) + " samples"
                             : encoding == 0 ? std::string("the decoded samples of its input")
                                             : "the " + EncodingName(encoding) + " samples of its input";
    return Refuse(std::string(container.shown) + " cannot hold " + what + " (" +
                  std::to_string(in.channels) + " channel(s) at " +
                  std::to_string(in.samplerate) + " Hz); choose an encoding it holds with " + option_word + ": " +
                  HeldEncodings(container.major, in));
  }
  return {format, ""};
}

}  // namespace Tormel::Vorna::Core::Media
