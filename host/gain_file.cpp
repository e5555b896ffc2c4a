// Files::GainFile: the checks, the measuring and the writing passes of a
// file's gain, in the order that makes a refusal cost no work: IN opened
// and the request checked against it, OUT's format settled, IN measured
// (with `normalize`), then OUT written once, or again with the gain
// lowered when a no-clip ceiling was passed after all.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/file_loudness.h"
#include "audio/gain_ceiling.h"
#include "host/music_files.h"
#include "media/audio_input.h"
#include "media/channel_layout.h"
#include "media/checked_output.h"
#include "media/formatted.h"
#include "media/gain_pass.h"
#include "media/library_messages.h"
#include "media/lossless_gain.h"
#include "media/lossy_settings.h"
#include "media/output_format.h"
#include "media/replace_file.h"
#include "media/replaygain_tags.h"
#include "media/sndfile_metadata.h"
#include "media/stream_output.h"
#include "media/tag_copy.h"

namespace Tormel::Vorna::Core::Files {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;
namespace Media = Tormel::Vorna::Core::Media;
using Media::Formatted;

struct SndFile {
  SNDFILE *f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

bool Stopped(const std::atomic<bool> *cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// One gain in hand: the request, IN, and where OUT goes.
class Gain {
 public:
  explicit Gain(const GainRequest &r)
      : r_(r), in_path_(r.input.c_str()), to_stream_(!r.in_place && r.stream_fd >= 0),
        out_name_(r.in_place ? r.input : to_stream_ ? StreamName(r.stream_fd) : r.output) {}

  GainReport Run();

 private:
  static std::string StreamName(int fd) {
    return fd == STDOUT_FILENO ? "standard output" : "the stream";
  }
  GainReport &Stop(GainOutcome outcome, std::string error) {
    report_.outcome = outcome;
    report_.error = std::move(error);
    return report_;
  }
  GainReport &Refuse(std::string error) { return Stop(GainOutcome::kRefused, std::move(error)); }
  GainReport &Failed(std::string error) { return Stop(GainOutcome::kFailed, std::move(error)); }
  GainReport &Cancelled() { return Stop(GainOutcome::kCancelled, Audio::kCancelled); }
  void Report(Stage stage, uint64_t done, uint64_t total) const {
    if (r_.progress) r_.progress(stage, done, total);
  }
  // How OUT is named in messages: quoted, or the stream's words bare.
  std::string Quoted() const { return to_stream_ ? out_name_ : "'" + out_name_ + "'"; }

  bool Measure();
  GainReport &Write(int out_format, const std::string &target, const struct stat *like);
  void NoteTagsLost(const std::vector<std::string> &lost);
  void NoteTagsLeftBehind();

  const GainRequest &r_;
  const char *in_path_;
  const bool to_stream_;
  const std::string out_name_;
  Media::AudioInput in_;
  GainReport report_;
};

// With `normalize`: measures IN, and settles the gain the fast reading
// allows. False when stopped, with the report saying why.
bool Gain::Measure() {
  std::vector<Audio::MeasuredFile> files;
  files.emplace_back(in_path_);
  Audio::MeasureFiles(
      files,
      [&](int64_t done, int64_t total) {
        Report(Stage::kMeasuring, static_cast<uint64_t>(done), static_cast<uint64_t>(total));
      },
      r_.cancel);
  if (files[0].error == Audio::kCancelled || Stopped(r_.cancel)) {
    Cancelled();
    return false;
  }
  if (!files[0].error.empty()) {
    Refuse(files[0].error);
    return false;
  }
  const Audio::Loudness &l = files[0].result;
  report_.before.integrated_lufs = l.integrated;
  report_.before.range_lu = l.range;
  report_.before.true_peak = l.true_peak;
  report_.before.true_peak_dbtp = Audio::PeakDb(l.true_peak);
  report_.before.gain_db = l.silent() ? NAN : kReplayGainReference - l.integrated;
  if (l.silent()) {
    Refuse(Formatted("'%s' is silent (-inf LUFS): no gain brings it to %.2f LUFS", in_path_,
                     r_.target_lufs));
    return false;
  }
  report_.wanted_db = report_.applied_db = r_.target_lufs - l.integrated;
  if (r_.no_clip)
    report_.applied_db =
        Audio::GainUnderMeteredCeiling(report_.wanted_db, report_.before.true_peak_dbtp);
  return true;
}

void Gain::NoteTagsLost(const std::vector<std::string> &lost) {
  if (lost.empty()) return;
  std::string names;
  for (const std::string &l : lost) names += (names.empty() ? "" : ", ") + l;
  report_.warnings.push_back(Formatted("%s has no place for these tags of '%s': %s",
                                       Quoted().c_str(), in_path_, names.c_str()));
}

// Tags are copied from the formats libsndfile reads; a file only FFmpeg
// reads (MP4, WMA, WavPack, ...) has its tags named instead, as TagLib
// reads them, so none is dropped without a word.
void Gain::NoteTagsLeftBehind() {
  if (in_.file() != nullptr || (in_.info().format & SF_FORMAT_TYPEMASK) != 0) return;
  TagLib::FileRef ref(in_path_, false);
  if (ref.isNull() || ref.file()->properties().isEmpty()) return;
  std::string names;
  for (const auto &[key, values] : ref.file()->properties())
    names += (names.empty() ? "" : ", ") + key.to8Bit(true);
  report_.warnings.push_back(Formatted("the tags of '%s' (%s) are not copied to %s: %s", in_path_,
                                       in_.FormatName().c_str(), Quoted().c_str(), names.c_str()));
}

GainReport Gain::Run() {
  if (!r_.in_place && !to_stream_ && r_.output.empty())
    return Refuse("no output: name a file, a stream, or ask for in place");
  if (!std::isfinite(r_.gain_db) || !std::isfinite(r_.volume) || !std::isfinite(r_.target_lufs))
    return Refuse("a gain, volume or target that is not a finite number");
  if (r_.no_clip && !r_.normalize) return Refuse("no-clip goes with normalize");
  if (r_.in_place && !r_.format.empty())
    return Refuse("in place keeps IN's format; a format needs an output");
  std::string error;
  if (!in_.Open(in_path_, &error)) return Refuse(error);
  const SF_INFO &info = in_.info();
  const struct stat &in_st = in_.stat();
  const char *format = r_.format.empty() ? nullptr : r_.format.c_str();
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const bool lossless =
      (sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_III) && !to_stream_ &&
      (r_.normalize || r_.volume > 0) &&
      (r_.in_place ||
       Media::ChooseOutputFormat(r_.output.c_str(), info, format).format == info.format);
  // FFmpeg reads formats libsndfile cannot write: in place they are refused.
  const bool read_only = in_.file() == nullptr && (info.format & SF_FORMAT_TYPEMASK) == 0;
  const GainRequest::Words &w = r_.words;
  const std::string reencode =
      r_.in_place && read_only
          ? Formatted("%s and write a new %s (.opus, .ogg, .mp3, ...)", w.reencode, w.output)
          : std::string(w.reencode);
  if (in_.lossy() && !r_.reencode && !lossless && Media::CanWriteReplayGain(in_path_))
    return Refuse(Formatted(
        "'%s' is %s: decoding and encoding it again would lose quality.\n"
        "To play it at another loudness with its audio untouched, tag it:\n"
        "  %s '%s'\n"
        "or %s to re-encode it anyway.",
        in_path_, in_.FormatName().c_str(), w.tag, in_path_, reencode.c_str()));
  if (in_.lossy() && !r_.reencode && !lossless)
    return Refuse(Formatted(
        "'%s' is %s: decoding and encoding it again would lose quality, and vorna cannot tag its "
        "container (it tags %s).\n"
        "To re-encode it anyway, %s.",
        in_path_, in_.FormatName().c_str(), Media::ReplayGainFormats(), reencode.c_str()));
  if (info.frames == 0)
    return Refuse(Formatted("'%s' holds no audio (0 frames): there is nothing to scale", in_path_));
  if (to_stream_ && isatty(r_.stream_fd))
    return Refuse(Formatted("%s is a terminal: %s", out_name_.c_str(), w.terminal));

  // In place through a symlink replaces the file it points to, not the link.
  std::string target = r_.in_place ? r_.input : r_.output;
  if (r_.in_place) {
    if (in_st.st_nlink > 1)
      return Refuse(Formatted(
          "'%s' has %ju hard links: replaced in place, the other names would keep the old audio; "
          "write a new %s instead",
          in_path_, static_cast<uintmax_t>(in_st.st_nlink), w.output));
    if (const std::string why = Media::WhyNotWritable(r_.input, in_st); !why.empty())
      return Refuse(Formatted("cannot replace '%s': %s", in_path_, why.c_str()));
    if (char *real = realpath(in_path_, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat out_st;
  const bool out_exists = !to_stream_ && stat(out_name_.c_str(), &out_st) == 0;
  if (!r_.in_place && out_exists && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino)
    return Refuse(Formatted("'%s' is the input itself; %s to replace it", out_name_.c_str(),
                            w.in_place));
  if (out_exists && S_ISDIR(out_st.st_mode))
    return Refuse(Formatted("'%s' is a directory", out_name_.c_str()));

  // The format is settled before measuring, so a refusal costs none. A
  // stream takes its container from `format` or IN.
  if (r_.in_place && read_only)
    return Refuse(Formatted(
        "'%s' is %s, which vorna reads but cannot write: write a new %s instead (%s)",
        in_path_, in_.FormatName().c_str(), w.output,
        in_.lossy() ? ".opus, .ogg, .mp3, ..." : ".flac, .wav, .aiff, ..."));
  int out_format = info.format;
  if (!r_.in_place) {
    const std::string name =
        to_stream_ ? "stdout." + Media::ContainerExtension(info.format) : r_.output;
    const Media::OutputFormat chosen =
        Media::ChooseOutputFormat(name, info, format, w.format, w.output);
    if (chosen.format == 0) return Refuse(chosen.error);
    out_format = chosen.format;
    if (to_stream_ && !Media::StreamableFormat(out_format))
      return Refuse(Formatted(
          "%s ('-') takes WAV or FLAC, which can be written as a stream, not %s: choose one with "
          "%s wav or %s flac",
          out_name_.c_str(), Media::ContainerExtension(out_format).c_str(), w.format, w.format));
  }
  // Past stereo a new WAV file says where its channels go in a
  // WAVE_FORMAT_EXTENSIBLE mask, which libsndfile writes only for WAVEX.
  if (!r_.in_place && !to_stream_ && (out_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
      info.channels > 2)
    out_format = (out_format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;

  if (Stopped(r_.cancel)) return Cancelled();
  if (r_.normalize) {
    if (!Measure()) return report_;
  } else {
    report_.applied_db = r_.gain_db + 20 * std::log10(std::fabs(r_.volume));
  }
  // Where the ceiling may bind (the fast reading can be some 6 dB short),
  // IN's exact peak sets the gain: a stream and a lossless gain are never
  // measured after writing, and a file need not be written twice.
  if (r_.no_clip && Audio::CeilingMayBind(report_.before.true_peak_dbtp, report_.wanted_db)) {
    const double exact = Media::ExactPeakOf(in_);
    if (exact < 0)
      return Failed(Formatted("cannot read '%s' again to measure its true peak", in_path_));
    if (exact > 0) report_.applied_db = Audio::GainUnderExactCeiling(report_.wanted_db, exact);
  }
  const struct stat *like = out_exists ? &out_st : (r_.in_place ? &in_st : nullptr);
  if (lossless && !r_.reencode) {
    if (Stopped(r_.cancel)) return Cancelled();
    Media::LosslessGain g = Media::GainLosslessly(
        in_, in_path_, target, out_name_.c_str(), like,
        r_.normalize ? report_.applied_db : r_.gain_db + 20 * std::log10(r_.volume), r_.no_clip,
        r_.in_place, w.reencode);
    if (g.outcome == Media::LosslessGain::kRefused) return Refuse(std::move(g.error));
    if (g.outcome == Media::LosslessGain::kWriteFailed) return Failed(std::move(g.error));
    report_.lossless = true;
    report_.applied_db = g.applied_db;
    report_.mp3_steps = g.mp3_steps;
    report_.warnings = std::move(g.notes);
    return report_;
  }
  return Write(out_format, target, like);
}

GainReport &Gain::Write(int out_format, const std::string &target, const struct stat *like) {
  const SF_INFO &info = in_.info();
  const double volume = r_.normalize ? 1.0 : r_.volume;
  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = out_format;
  const Media::EncoderAim aim = Media::AimLike(in_path_, in_.file(), info, out_format);
  const Media::ChannelLayout out_layout = Media::LayoutWritten(in_.layout(), out_format);
  Media::GainPass pass;
  pass.bits = Media::IntegerBits(out_format);
  pass.volume = volume;
  pass.order = Media::Reorder(in_.layout(), out_layout);
  if (pass.order.empty() && in_.layout() != out_layout)
    report_.warnings.push_back(Formatted(
        "the channels of '%s' (%s) have no place by position in %s's order (%s): they are written "
        "in the order they are read",
        in_path_, Media::LayoutText(in_.layout()).c_str(),
        Media::ContainerExtension(out_format).c_str(), Media::LayoutText(out_layout).c_str()));
  if (std::is_sorted(pass.order.begin(), pass.order.end())) pass.order.clear();  // as read
  pass.measure = r_.normalize;
  // The no-clip gain came from IN's exact peak where the ceiling may bind,
  // and holds for what is written up to the rounding of its codes: at 16
  // bits and more that moves the peak by under 0.001 dB, inside the
  // margin; codes of fewer bits are measured again exactly, which need
  // only be exact near the ceiling.
  pass.exact = r_.no_clip && pass.bits != 0 && pass.bits < 16;
  pass.exact_from = std::pow(10.0, (Audio::kWrittenCeilingDb - 0.5) / 20);
  const uint64_t total = static_cast<uint64_t>(info.frames);
  pass.progress = [&](int64_t done) {
    Report(Stage::kGaining, static_cast<uint64_t>(done), total);
    return !Stopped(r_.cancel);
  };
  const std::string wav_chunks = to_stream_ && (out_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV
                                     ? Media::WavStreamChunks(in_path_, info.format)
                                     : std::string();
  std::string error;

  // With no_clip, what was written is checked with the exact meter: should
  // rounding to integer codes (8-bit ones, say), or material the fast
  // reading of IN fell short on (clipping near half the rate), lift the
  // true peak over the ceiling after all, the gain is lowered by the excess
  // and OUT written again. A stream cannot be rewritten, so there the
  // excess is only reported.
  for (int attempt = 0;; ++attempt) {
    pass.db = r_.normalize ? report_.applied_db : r_.gain_db;
    Media::ReplaceFile temp;
    Media::CheckedOutput checked;  // knows why a write failed; libsndfile does not
    SndFile out;
    if (to_stream_) {
      // FFmpeg's lengths are the container's word, not a count of frames.
      out.f = Media::OpenStreamOutput(r_.stream_fd, &out_info,
                                            info.seekable ? info.frames : SF_COUNT_MAX, &error,
                                            wav_chunks, r_.words.format);
      if (out.f == nullptr)
        return Refuse(Formatted("cannot write %s to %s: %s",
                                Media::EncodingName(out_format).c_str(), out_name_.c_str(),
                                error.c_str()));
    } else {
      if (!temp.Begin(target, like, &error))
        return r_.in_place && error.find("owner") != std::string::npos ? Refuse(error)
                                                                       : Failed(error);
      out.f = checked.Open(temp.fd(), &out_info);
      if (out.f == nullptr)
        return Refuse(Formatted("cannot write '%s' as %s (%s)", out_name_.c_str(),
                                Media::EncodingName(out_format).c_str(), sf_strerror(nullptr)));
    }
    Media::SetSndfileLayout(out.f, out_layout);
    if (!Media::SetEncoder(out.f, aim))
      return Failed(Formatted("cannot set the encoder of '%s' to %s", out_name_.c_str(),
                              aim.what.c_str()));
    const std::vector<std::string> refused = in_.file() ? Media::CopySndfileMetadata(in_.file(), out.f)
                                                        : std::vector<std::string>();
    const Media::PassResult w = Media::RunGainPass(in_, out.f, pass);
    if (w.outcome == Media::PassResult::kStopped) return Cancelled();
    if (w.outcome == Media::PassResult::kWriteFailed)
      return Failed(Formatted("cannot write '%s': %s", out_name_.c_str(),
                              checked.failed() ? checked.error().c_str() : w.error.c_str()));
    if (w.outcome == Media::PassResult::kShortInput) return Refuse(w.error);
    int close_err;
    {
      Media::LibraryFileScope scope(in_.path());  // the coder's last frames
      close_err = sf_close(out.f);
    }
    out.f = nullptr;
    if (checked.failed())
      return Failed(Formatted("cannot write '%s': %s", out_name_.c_str(), checked.error().c_str()));
    if (close_err != 0)
      return Failed(Formatted("cannot write '%s': %s", out_name_.c_str(), sf_error_number(close_err)));
    const double over_db = Audio::ExcessOverCeiling(w.true_peak);
    if (r_.no_clip && over_db > 0 && !to_stream_ && attempt < 3) {
      report_.applied_db -= over_db + Audio::kPeakMarginDb;
      if (!in_.Seek(0)) return Failed(Formatted("cannot read '%s' again to lower the gain", in_path_));
      continue;  // `temp` is abandoned: nothing was put in place
    }
    // A stream cannot be tagged once written: only a file gets IN's tags.
    Media::TagCopy tags =
        to_stream_ ? Media::TagCopy{"", Media::TagNames(in_path_, info.format, out_format), {}}
                   : Media::CopyTags(in_path_, info.format, temp.fd(), out_format,
                                           std::pow(10.0, pass.db / 20) * volume);
    if (!tags.error.empty())
      return Failed(Formatted("cannot tag '%s': %s", out_name_.c_str(), tags.error.c_str()));
    // A WAV stream from a WAV has IN's bext and cue chunks as stored.
    if (wav_chunks.empty())
      for (const std::string &r : refused)
        if (std::find(tags.lost.begin(), tags.lost.end(), r) == tags.lost.end()) tags.lost.push_back(r);
    const int out_kbps = aim.set && !to_stream_ ? Media::FileKbps(temp.fd(), out_format) : 0;
    if (Stopped(r_.cancel)) return Cancelled();
    if (!to_stream_ && !temp.Commit(&error)) return Failed(error);
    report_.written_peak = w.true_peak;
    report_.clipped = w.clipped;
    report_.over_ceiling = r_.no_clip && over_db > 0;
    NoteTagsLost(tags.lost);
    NoteTagsLeftBehind();
    if (!tags.dropped.empty()) {
      std::string names;
      for (const std::string &d : tags.dropped) names += (names.empty() ? "" : ", ") + d;
      report_.warnings.push_back(Formatted(
          "left out %s of '%s': it describes an encoding %s no longer has", names.c_str(),
          in_path_, r_.words.the_output));
    }
    if (aim.set && !to_stream_)
      report_.warnings.push_back(Formatted("encoded '%s' %s, as '%s' was (%d kb/s); it came out at %d kb/s",
                                           out_name_.c_str(), aim.what.c_str(), in_path_, aim.in_kbps,
                                           out_kbps));
    if (report_.over_ceiling)
      report_.warnings.push_back(Formatted("the true peak written is %.2f dBTP, above %.2f dBTP",
                                           Audio::PeakDb(w.true_peak), Audio::kWrittenCeilingDb));
    if (w.clipped != 0)
      report_.warnings.push_back(Formatted("%llu samples clipped to full scale in '%s'",
                                           static_cast<unsigned long long>(w.clipped),
                                           out_name_.c_str()));
    return report_;
  }
}

}  // namespace

GainReport GainFile(const GainRequest &request) { return Gain(request).Run(); }

}  // namespace Tormel::Vorna::Core::Files
