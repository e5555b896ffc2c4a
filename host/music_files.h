// The file side of VornaHelper for a host: bringing a library database up
// to date with folders of music, measuring loudness as EBU R128 does, and
// writing ReplayGain 2.0 tags. The `vorna` command's scan, loudness and
// loudness --tag are these same calls with arguments parsed and results
// printed.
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
// Link with -lvornahelper_files (libvornahelper_files.so, Linux). It holds
// its own copy of the SQL functions for the library connections it opens,
// and reads files with TagLib and libsndfile. The C ABI over the same calls
// is ext/vornahelper_files.h.
//
// Every call is blocking and may take minutes; run it off a UI thread. It
// measures on up to one thread per core. Failures are in the report; only
// exhausted memory throws (std::bad_alloc). Calls may run at once on several threads; two scans of one
// library at once take turns on SQLite's write lock.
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
#include <vector>

namespace Tormel::Vorna::Core::Files {

// What a long call is doing when it reports progress.
enum class Stage {
  kReadingTags = 1,  // a scan reading new and changed files into the library
  kMeasuring = 2,    // measuring loudness, file by file
  kTagging = 3,      // writing ReplayGain tags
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
// file refused). A gain that is not finite is refused for that file.
TagReport WriteReplayGainTags(const std::vector<ReplayGainTags> &files, const TagOptions &options);

// The tags `vorna loudness --tag` writes for a report: every measured,
// non-silent track, with the album's values when the report has them.
std::vector<ReplayGainTags> ReplayGainTagsFor(const LoudnessReport &report);

}  // namespace Tormel::Vorna::Core::Files

#endif  // VORNA_HOST_MUSIC_FILES_H_
