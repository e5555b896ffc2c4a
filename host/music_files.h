// The file side of VornaHelper for a host: bringing a library database up
// to date with folders of music, measuring loudness as EBU R128 does,
// writing ReplayGain 2.0 tags, and gaining a file's audio. The `vorna`
// command's scan, loudness, loudness --tag and gain are these same calls
// with arguments parsed and results printed.
//
//   namespace files = Tormel::Vorna::Core::Files;
//   files::ScanOptions options;
//   options.loudness = true;                      // measure files without a gain
//   files::ScanReport r = files::Scan("library.db", {"/music"}, options);
//   if (!r.error.empty()) ...;                    // the library could not be written
//   for (const std::string &s : r.skipped) ...;   // "PATH: reason", the scan went on
//
//   files::MeasureOptions album;
//   album.album = true;
//   files::LoudnessReport l = files::MeasureLoudness({"01.flac", "02.flac"}, album);
//   l.tracks[0].loudness.integrated_lufs;         // -14.02
//   files::WriteReplayGainTags(files::ReplayGainTagsFor(l), {});
//
//   files::GainRequest g{"live.wav", "level.flac"};
//   g.normalize = true;                           // to -18 LUFS
//   g.no_clip = true;
//   files::GainReport done = files::GainFile(g);  // done.applied_db: -4.31
//
// Link with -lvornahelper_files (libvornahelper_files.so, Linux). It holds
// its own copy of the SQL functions for the library connections it opens,
// and reads files with TagLib and libsndfile. The C ABI over the same calls
// is ext/vornahelper_files.h.
//
// Every call is blocking and may take minutes; run it off a UI thread. It
// measures on up to one thread per core. Failures are in the report; only
// exhausted memory throws (std::bad_alloc). Calls may run at once on several threads; two scans of one
// library at once take turns on SQLite's write lock. No call touches the
// process's signal dispositions: a write past RLIMIT_FSIZE fails with EFBIG
// (the file untouched) only in a process that ignores SIGXFSZ.
//
// Progress and cancelling: `progress`, when set, is called on the calling
// thread as work completes, with the stage and `done` of `total` units:
// files when reading tags and tagging, audio frames (about fifty times a
// second) when measuring. `cancel`, when set, is read as often: once it
// holds true the call stops, between files or, measuring, within 128 Ki
// frames of each file in hand, with `cancelled` set. What a cancelled call finished stays done: a scan keeps
// the rows it committed (whole rows, which a later scan completes), a tag
// writer the files it tagged. A progress callback must not throw.
#ifndef VORNA_HOST_MUSIC_FILES_H_
#define VORNA_HOST_MUSIC_FILES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tormel::Vorna::Core::Files {

// What a long call is doing when it reports progress.
enum class Stage {
  kReadingTags = 1,  // a scan reading new and changed files into the library
  kMeasuring = 2,    // measuring loudness, file by file
  kTagging = 3,      // writing ReplayGain tags
  kGaining = 4,      // writing a file's gained audio, in frames
};

using Progress = std::function<void(Stage stage, uint64_t done, uint64_t total)>;

// ReplayGain 2.0's reference loudness: a track is played at the gain that
// brings its integrated loudness to -18 LUFS.
constexpr double kReplayGainReference = -18.0;

// ---------------------------------------------------------------------------
// Scanning folders into a library

struct ScanOptions {
  // Measure the files whose tags hold no ReplayGain track gain, and store
  // the gain that brings them to -18 LUFS in their rows (a silent file has
  // none: it keeps a NULL gain, marked measured, so later scans skip it).
  bool loudness = false;
  Progress progress;
  const std::atomic<bool> *cancel = nullptr;
};

struct ScanReport {
  size_t added = 0, updated = 0, removed = 0, unchanged = 0;
  size_t measured = 0;  // with `loudness`: files measured and stored
  // "PATH: reason" for each file or folder that could not be read, in path
  // order, then why each file that could not be measured was not; the scan
  // went on without it (an old row of a file that cannot be read stays).
  std::vector<std::string> skipped;
  // "PATH: ..." for each FLAC whose stream ends before its header says; its
  // row holds the duration its frames reach.
  std::vector<std::string> truncated;
  bool cancelled = false;
  // Set when the library itself could not be opened or written; the scan
  // stopped there, with the rows committed before kept.
  std::string error;
};

// Brings the library database at `library` (created when missing, with
// its schema) up to date with the audio files under `dirs`; see
// library/scan.h for what is read again and what is kept. A database that
// is not a library (a `tracks` table of another shape) is refused, not
// altered.
ScanReport Scan(const std::string &library, const std::vector<std::string> &dirs,
                const ScanOptions &options);

// ---------------------------------------------------------------------------
// Measuring loudness

struct Loudness {
  double integrated_lufs = 0;  // -infinity: nothing above the -70 LUFS gate (silent)
  double range_lu = 0;         // 0 for silence
  double true_peak = 0;        // linear, the highest channel's (1.0 is 0 dBTP)
  double true_peak_dbtp = 0;   // -infinity for digital silence
  double gain_db = 0;          // ReplayGain 2.0: -18 - integrated; NaN when silent
  bool silent() const;
};

struct TrackLoudness {
  std::string path;
  std::string error;  // why it could not be measured (missing, not audio, empty, truncated)
  Loudness loudness;  // when `error` is empty
};

struct MeasureOptions {
  bool album = false;  // the album's values too: every track's audio gated as one
  Progress progress;
  const std::atomic<bool> *cancel = nullptr;
};

struct LoudnessReport {
  std::vector<TrackLoudness> tracks;  // one per path, in the order given
  // With `album`, once every track was measured; none when one failed.
  std::optional<Loudness> album;
  bool cancelled = false;  // the tracks not reached have the error "cancelled"
};

// Measures each file (any format libsndfile reads): spans of long files
// and several files side by side.
LoudnessReport MeasureLoudness(const std::vector<std::string> &paths,
                               const MeasureOptions &options);

// ---------------------------------------------------------------------------
// Writing ReplayGain tags

struct ReplayGainTags {
  std::string path;
  double track_gain_db = 0;
  double track_peak = 0;  // linear
  bool album = false;     // write the album pair too
  double album_gain_db = 0;
  double album_peak = 0;
};

struct TagOptions {
  Progress progress;
  const std::atomic<bool> *cancel = nullptr;
};

struct TagReport {
  // One per file, in the order given: "" when tagged, else why not (the
  // file then as it was; "cancelled" for those not reached).
  std::vector<std::string> errors;
  bool cancelled = false;
};

// Writes each file's ReplayGain 2.0 tags as media/replaygain_tags.h
// describes (the audio untouched; each file all or nothing; a read-only
// file refused). A gain that is not finite is refused for that file. The
// files are written on up to one thread per core at once; a file named
// more than once (by one path or by its links) is written in turn, in the
// order given.
TagReport WriteReplayGainTags(const std::vector<ReplayGainTags> &files, const TagOptions &options);

// The tags `vorna loudness --tag` writes for a report: every measured,
// non-silent track, with the album's values when the report has them.
std::vector<ReplayGainTags> ReplayGainTagsFor(const LoudnessReport &report);

// ---------------------------------------------------------------------------
// Gaining a file

struct GainRequest {
  GainRequest() = default;
  GainRequest(std::string in, std::string out) : input(std::move(in)), output(std::move(out)) {}

  std::string input;   // any format MeasureLoudness reads
  // The file written, in the format its name says (out.flac is FLAC), with
  // IN's sample encoding and rate, or `format`'s; ignored with `in_place`
  // or a stream.
  std::string output;
  bool in_place = false;  // replace IN itself, in IN's format exactly
  // Instead of `output`, a stream of WAV or FLAC written to this open
  // descriptor (left open); IN's tags cannot follow it once written.
  int stream_fd = -1;
  // OUT's container, encoding or both, as `vorna gain --format` takes
  // them: "flac", "pcm24", "wav:float". Empty: from OUT's name.
  std::string format;

  // Every sample scaled by 10^(gain_db/20) * volume...
  double gain_db = 0;
  double volume = 1;
  // ...or, with `normalize`, by the gain that brings IN's integrated
  // loudness (measured first) to `target_lufs`; `no_clip` lowers it where
  // it would push the true peak over -1 dBTP, and checks what it wrote.
  bool normalize = false;
  double target_lufs = kReplayGainReference;
  bool no_clip = false;

  // A lossy IN (MP3, Vorbis, Opus) is decoded and encoded again only with
  // this. Without it, MP3 or Opus into its own format (or in place) is
  // gained losslessly: MP3 by whole 1.5 dB steps of every granule's
  // global_gain, Opus in its header's output gain; any other lossy IN is
  // refused.
  bool reencode = false;

  // How refusals name what the caller can change: by default this
  // request's fields; the vorna command gives its flags.
  struct Words {
    const char *reencode = "set reencode";  // "... to re-encode it"
    const char *in_place = "set in_place";  // "... to replace it"
    const char *format = "format";          // "choose one with format flac"
    const char *output = "output";          // "write a new output instead"
    const char *the_output = "the output";  // "an encoding the output no longer has"
    const char *tag = "write ReplayGain tags to";  // "... 'x.mp3'", leaving the audio as it is
    const char *terminal = "give a file or a pipe instead";  // a stream_fd that is a terminal
  } words;

  Progress progress;  // kMeasuring with `normalize`, then kGaining
  const std::atomic<bool> *cancel = nullptr;
};

enum class GainOutcome {
  kWritten = 0,
  kRefused = 1,    // the request or IN cannot be used; nothing was written
  kFailed = 2,     // writing OUT failed; any file OUT names is as it was
  kCancelled = 3,  // stopped before OUT was put in place
};

struct GainReport {
  GainOutcome outcome = GainOutcome::kWritten;
  std::string error;  // why, unless written

  double applied_db = 0;  // the gain the audio got (for a lossless MP3, its steps')
  bool lossless = false;  // MP3 or Opus gained without decoding
  int mp3_steps = 0;      // the 1.5 dB steps of a lossless MP3 gain
  // With `normalize`: IN's loudness as measured, and the gain it asked
  // for before `no_clip` lowered it to applied_db.
  Loudness before;
  double wanted_db = 0;
  // The true peak written (linear), measured with `normalize` on what was
  // decoded and re-encoded; over_ceiling when `no_clip` still found it
  // above -1 dBTP (a stream cannot be written again).
  double written_peak = 0;
  bool over_ceiling = false;
  uint64_t clipped = 0;  // samples clipped to full scale by integer codes
  // What else a user should know, as sentences without a trailing newline:
  // channels with no place by position in OUT's order (found before
  // writing, so set on a failure too), tags OUT cannot hold or that stay
  // behind, the encoder settings chosen, the steps of a lossless gain.
  std::vector<std::string> warnings;
};

// Writes IN's audio gained as `request` asks, through a nameless file
// beside the target renamed over it only when complete: a failure or a
// kill never leaves a half-written OUT, and in place never a damaged IN;
// a file replaced keeps its owner, group and mode. IN's tags, pictures,
// chunks and user.* extended attributes go into OUT where it holds them,
// ReplayGain values corrected by the gain applied. In place refuses a
// file with other hard links (they would keep the old audio) and a file
// IN's reader cannot write.
GainReport GainFile(const GainRequest &request);

}  // namespace Tormel::Vorna::Core::Files

#endif  // VORNA_HOST_MUSIC_FILES_H_
