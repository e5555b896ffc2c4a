#include "host/music_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "audio/file_loudness.h"
#include "library/library_schema.h"
#include "library/scan.h"
#include "media/replaygain_tags.h"

namespace Tormel::Vorna::Core::Files {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;

using Audio::kCancelled;

bool Stopped(const std::atomic<bool> *cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

void Report(const Progress &progress, Stage stage, uint64_t done, uint64_t total) {
  if (progress) progress(stage, done, total);
}

// Thrown from the scan's progress callback to leave ScanFolders, whose
// readers join and whose open batch rolls back as it unwinds.
struct ScanCancelled {};

Loudness From(const Audio::Loudness &l) {
  Loudness out;
  out.integrated_lufs = l.integrated;
  out.range_lu = l.range;
  out.true_peak = l.true_peak;
  out.true_peak_dbtp = Audio::PeakDb(l.true_peak);
  out.gain_db = l.silent() ? NAN : kReplayGainReference - l.integrated;
  return out;
}

// The measured files of one call, each with its meters, so an album is
// gated over all of them.
struct Measurement {
  std::vector<Audio::MeasuredFile> files;
  bool cancelled = false;
};

Measurement Measure(const std::vector<std::string> &paths, const Progress &progress,
                    const std::atomic<bool> *cancel) {
  Measurement m;
  m.files.reserve(paths.size());
  for (const std::string &p : paths) m.files.emplace_back(p.c_str());
  if (Stopped(cancel)) {
    for (Audio::MeasuredFile &f : m.files) f.error = kCancelled;
    m.cancelled = true;
    return m;
  }
  Audio::MeasureFiles(
      m.files,
      [&](int64_t done, int64_t total) {
        Report(progress, Stage::kMeasuring, static_cast<uint64_t>(done), static_cast<uint64_t>(total));
      },
      cancel);
  for (const Audio::MeasuredFile &f : m.files) m.cancelled = m.cancelled || f.error == kCancelled;
  return m;
}

// The entries of `files` in groups that name one file (by one path or
// another: a link, a second name), each group in the order given, so that
// what is written to a file twice is written in turn, the last one kept.
std::vector<std::vector<size_t>> SameFiles(const std::vector<ReplayGainTags> &files) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::pair<dev_t, ino_t>, size_t> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat st;
    if (stat(files[i].path.c_str(), &st) == 0) {
      const auto [at, added] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), groups.size());
      if (!added) {
        groups[at->second].push_back(i);
        continue;
      }
    }
    groups.push_back({i});
  }
  return groups;
}

// One file's tags; "" when written, else why not.
std::string WriteOne(const ReplayGainTags &f) {
  if (!std::isfinite(f.track_gain_db) || !std::isfinite(f.track_peak) ||
      (f.album && (!std::isfinite(f.album_gain_db) || !std::isfinite(f.album_peak))))
    return "a gain or peak that is not a finite number";
  Media::ReplayGainValues v{f.track_gain_db, f.track_peak};
  v.album = f.album;
  v.album_gain_db = f.album_gain_db;
  v.album_peak = f.album_peak;
  v.reference_lufs = kReplayGainReference;
  return Media::WriteReplayGain(f.path.c_str(), v);
}

}  // namespace

bool Loudness::silent() const { return !std::isfinite(integrated_lufs); }

ScanReport Scan(const std::string &library, const std::vector<std::string> &dirs,
                const ScanOptions &options) {
  ScanReport report;
  if (Stopped(options.cancel)) {
    report.cancelled = true;
    return report;
  }
  std::string error;
  sqlite3 *db = Library::OpenLibraryForWriting(library, error);
  if (db == nullptr) {
    report.error = "cannot open " + library + ": " + error;
    return report;
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3 *)> owner(db, sqlite3_close);

  Library::ScanOptions scan;
  scan.progress = [&](size_t done, size_t total) {
    Report(options.progress, Stage::kReadingTags, done, total);
    if (Stopped(options.cancel)) throw ScanCancelled{};
  };
  Library::ScanResult r;
  try {
    r = Library::ScanFolders(db, dirs, scan);
  } catch (const ScanCancelled &) {
    report.cancelled = true;
    return report;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &e) {
    report.error = std::string("scan failed: ") + e.what();
    return report;
  }
  report.added = r.added;
  report.updated = r.updated;
  report.removed = r.removed;
  report.unchanged = r.unchanged;
  report.skipped = std::move(r.skipped);
  report.truncated = std::move(r.truncated);
  if (!r.error.empty()) {
    report.error = "cannot write " + library + ": " + r.error;
    return report;
  }
  if (!options.loudness || r.without_gain.empty()) return report;

  if (Stopped(options.cancel)) {
    report.cancelled = true;
    return report;
  }
  Measurement m = Measure(r.without_gain, options.progress, options.cancel);
  report.cancelled = m.cancelled;
  // The gains go in one transaction, so a library never holds half of a
  // measuring pass.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    report.error = "cannot write " + library + ": " + sqlite3_errmsg(db);
    return report;
  }
  for (const Audio::MeasuredFile &f : m.files) {
    if (!f.error.empty()) {
      // The measurer names the file itself; here the entry is "PATH: reason".
      const std::string path = f.path, named = "'" + path + "' ";
      const bool leads = f.error.compare(0, named.size(), named) == 0;
      report.skipped.push_back(path + ": " + (leads ? "it " + f.error.substr(named.size()) : f.error));
      continue;
    }
    const int rc = Library::StoreMeasuredGain(
        db, f.path, f.result.silent() ? NAN : kReplayGainReference - f.result.integrated,
        f.result.true_peak);
    if (rc != SQLITE_OK) {
      report.error = "cannot write " + library + ": " + sqlite3_errmsg(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return report;
    }
    ++report.measured;
  }
  std::sort(report.skipped.begin(), report.skipped.end());
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    report.error = "cannot write " + library + ": " + sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    report.measured = 0;
  }
  return report;
}

LoudnessReport MeasureLoudness(const std::vector<std::string> &paths,
                               const MeasureOptions &options) {
  LoudnessReport report;
  Measurement m = Measure(paths, options.progress, options.cancel);
  report.cancelled = m.cancelled;
  report.tracks.resize(paths.size());
  bool all = !m.cancelled;
  for (size_t i = 0; i < paths.size(); ++i) {
    TrackLoudness &t = report.tracks[i];
    t.path = paths[i];
    if (i >= m.files.size()) {
      t.error = kCancelled;
    } else if (!m.files[i].error.empty()) {
      t.error = m.files[i].error;
      all = false;
    } else {
      t.loudness = From(m.files[i].result);
    }
  }
  if (options.album && all && !paths.empty()) report.album = From(Audio::Album(m.files));
  return report;
}

TagReport WriteReplayGainTags(const std::vector<ReplayGainTags> &files, const TagOptions &options) {
  TagReport report;
  report.errors.resize(files.size());
  Report(options.progress, Stage::kTagging, 0, files.size());
  // The files are written on the cores at once: each is a file of its own,
  // and a replace waits mostly on fsync. Progress comes on this thread.
  std::mutex lock;
  std::condition_variable changed;
  size_t done = 0, running = 0;
  std::exception_ptr thrown;
  const std::vector<std::vector<size_t>> groups = SameFiles(files);
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
  const auto work = [&] {
    for (size_t g; (g = next.fetch_add(1)) < groups.size();)
      for (const size_t i : groups[g]) {
        if (cancelled.load() || Stopped(options.cancel)) {
          cancelled = true;
          report.errors[i] = kCancelled;
          continue;
        }
        try {
          report.errors[i] = WriteOne(files[i]);
        } catch (const std::exception &e) {
          report.errors[i] = e.what();
        } catch (...) {
          const std::lock_guard<std::mutex> hold(lock);
          if (!thrown) thrown = std::current_exception();
          cancelled = true;
        }
        const std::lock_guard<std::mutex> hold(lock);
        ++done;
        changed.notify_one();
      }
    const std::lock_guard<std::mutex> hold(lock);
    --running;
    changed.notify_one();
  };
  const size_t threads = std::min<size_t>(groups.size(), Library::UsableCores());
  std::vector<std::thread> pool;
  running = threads;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  for (size_t reported = 0;;) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return done != reported || running == 0; });
    const size_t now = done;
    const bool finished = running == 0;
    hold.unlock();
    for (; reported < now; ++reported)
      Report(options.progress, Stage::kTagging, reported + 1, files.size());
    if (finished) break;
  }
  for (std::thread &t : pool) t.join();
  if (thrown) std::rethrow_exception(thrown);
  report.cancelled = cancelled;
  return report;
}

std::vector<ReplayGainTags> ReplayGainTagsFor(const LoudnessReport &report) {
  std::vector<ReplayGainTags> tags;
  const bool album = report.album && !report.album->silent();
  for (const TrackLoudness &t : report.tracks) {
    if (!t.error.empty() || t.loudness.silent()) continue;
    ReplayGainTags g{t.path, t.loudness.gain_db, t.loudness.true_peak};
    if (album) {
      g.album = true;
      g.album_gain_db = report.album->gain_db;
      g.album_peak = report.album->true_peak;
    }
    tags.push_back(std::move(g));
  }
  return tags;
}

}  // namespace Tormel::Vorna::Core::Files
