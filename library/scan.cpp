/*
 * Compares the audio files under some folders with the rows stored for them and writes the
 * differences. ScanFolders splits the paths into unchanged, vanished and to be read, removes the
 * vanished rows, then takes tags from Readers in list order and gives them to Writer. The reader
 * threads never touch the database; the calling thread does all of that. Writer keeps its last
 * SQLite code in rc_, and after an error it refuses further work, which ends the storing loop and
 * puts the message in the result. StoreMeasuredGain serves the rows listed in without_gain.
 */
#include "library/scan.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "library/audio_files.h"
#include "library/text_form.h"
#include "library/track_tags.h"

namespace Tormel::Vorna::Core::Library {

namespace {

// What a row says of its file when last read. The upgrade from version 0 sets mtime_ns to -1, so
// those rows compare as changed and are read again.
struct Known {
  int64_t size, mtime_ns;
};

// True for a root itself and for what lies below it. The character after the prefix must be a
// slash, so /music covers /music/a.flac but not /music2/a.flac. "/" is excepted because its slash
// is already in the prefix; other roots must come without a trailing slash.
bool Under(const std::string &path, const std::vector<std::string> &roots) {
  for (const std::string &root : roots) {
    if (path == root) return true;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        (root == "/" || path[root.size()] == '/'))
      return true;
  }
  return false;
}

// One file's tags, filled by a reader thread and taken by the writer.
struct Slot {
  TrackTags tags;
  std::string error;
  bool ok = false;
};

// The tag readers: each takes the next unread file, reads it into its slot
// and marks it ready; the writer waits for the slots in order.
class Readers {
 public:
  // `files` is held by reference and must outlive this object. The slots are sized before a thread
  // starts and never move, so the references Wait returns stay valid. Zero threads suits only an
  // empty list, since Wait would otherwise block for good.
  Readers(const std::vector<const FoundFile *> &files, unsigned threads)
      : files_(files), slots_(files.size()), ready_(files.size(), false) {
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { Work(); });
  }
  // A worker finishes the file it is on and claims no other, so leaving early costs at most one
  // read per thread.
  ~Readers() {
    stop_ = true;
    for (std::thread &t : pool_) t.join();
  }

  // Blocks until slot i is filled. The slot is then used without the lock: its worker is done with
  // it, and taking the mutex makes the worker's writes visible here.
  Slot &Wait(size_t i) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return static_cast<bool>(ready_[i]); });
    return slots_[i];
  }

 private:
  void Work() {
    // fetch_add gives each index to one worker, so slots are filled without a lock.
    for (size_t i; !stop_ && (i = next_.fetch_add(1)) < files_.size();) {
      Slot &slot = slots_[i];
      slot.ok = ReadTrackTags(files_[i]->path, slot.tags, slot.error);
      {
        // The lock is needed even though workers set different entries: vector<bool> packs its
        // flags as bits, and neighbours share a word.
        std::lock_guard lock(mutex_);
        ready_[i] = true;
      }
      cv_.notify_all();
    }
  }

  const std::vector<const FoundFile *> &files_;
  std::vector<Slot> slots_;
  std::vector<bool> ready_;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> pool_;
};

// What storing one file did, judged inside the write transaction: another
// scan running at the same time may have stored the same file already.
enum class Stored { kAdded, kUpdated, kUnchanged, kFailed };

// Statements of the writer, prepared once.
class Writer {
 public:
  explicit Writer(sqlite3 *db) : db_(db) {
    Prepare(find_, "SELECT size, mtime_ns, id FROM tracks WHERE path = ?1");
    // An upsert keeps the id of an existing row, where a replace would delete it and make a new
    // one. It also sets gain_measured to 0, so a measured gain is dropped when its file changes
    // and the row is listed for measuring again unless the tags give a gain.
    Prepare(upsert_,
            "INSERT INTO tracks(path, title, artist, album, album_artist, track_number, duration,"
            " sample_rate, channels, replaygain_track_gain, replaygain_track_peak,"
            " replaygain_album_gain, replaygain_album_peak, gain_measured, size, mtime_ns,"
            " title_key)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14, ?15,"
            " LCMapUpper(?16))"
            " ON CONFLICT(path) DO UPDATE SET title = ?2, artist = ?3, album = ?4,"
            " album_artist = ?5, track_number = ?6, duration = ?7, sample_rate = ?8,"
            " channels = ?9, replaygain_track_gain = ?10, replaygain_track_peak = ?11,"
            " replaygain_album_gain = ?12, replaygain_album_peak = ?13, gain_measured = 0,"
            " size = ?14, mtime_ns = ?15, title_key = LCMapUpper(?16)");
    Prepare(clear_artists_, "DELETE FROM track_artists WHERE track_id = ?1");
    Prepare(add_artist_, "INSERT INTO track_artists(track_id, position, artist) VALUES(?1, ?2, ?3)");
    Prepare(remove_, "DELETE FROM tracks WHERE path = ?1");
  }
  // A transaction is still open here when an error kept Commit from ending it; the whole
  // unfinished batch is then undone.
  ~Writer() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (sqlite3_stmt *s : {find_, upsert_, clear_artists_, add_artist_, remove_})
      sqlite3_finalize(s);
  }

  // A step that succeeds returns SQLITE_DONE or SQLITE_ROW rather than SQLITE_OK, so all three
  // count as good.
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_DONE || rc_ == SQLITE_ROW; }
  std::string error() const { return sqlite3_errmsg(db_); }

  // Looks the file up under the write lock, and writes nothing if size and time already match.
  // Otherwise it writes the row and then replaces its artists. A failure at any step leaves the
  // error in rc_, so the batch is never committed with a half-stored file.
  Stored Store(const FoundFile &file, const TrackTags &t) {
    if (!Begin()) return Stored::kFailed;
    Stored outcome = Stored::kAdded;
    // The row's id, for its artists: the found row's, else the one the
    // insert makes. Both are settled, as the write transaction is already
    // held; no RETURNING, which SQLite before 3.35 (Debian 11's) lacks.
    sqlite3_int64 id = 0;
    sqlite3_reset(find_);
    sqlite3_bind_text(find_, 1, file.path.c_str(), -1, SQLITE_STATIC);
    rc_ = sqlite3_step(find_);
    if (rc_ == SQLITE_ROW) {
      if (sqlite3_column_int64(find_, 0) == file.size &&
          sqlite3_column_int64(find_, 1) == file.mtime_ns) {
        sqlite3_reset(find_);
        return EndStep() ? Stored::kUnchanged : Stored::kFailed;
      }
      outcome = Stored::kUpdated;
      id = sqlite3_column_int64(find_, 2);
    }
    sqlite3_reset(find_);
    if (!ok()) return Stored::kFailed;

    // Both strings are bound without a copy and must live until the upsert has been stepped.
    const std::string artist = JoinedArtists(t.artists);
    const std::string form = SearchForm(t.title);
    sqlite3_reset(upsert_);
    sqlite3_bind_text(upsert_, 1, file.path.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 2, t.title.c_str(), -1, SQLITE_STATIC);
    Text(3, artist);
    Text(4, t.album);
    Text(5, t.album_artist);
    // Zero or less means no track number and is stored as NULL.
    if (t.track_number > 0)
      sqlite3_bind_int(upsert_, 6, t.track_number);
    else
      sqlite3_bind_null(upsert_, 6);
    sqlite3_bind_double(upsert_, 7, t.duration);
    sqlite3_bind_int(upsert_, 8, t.sample_rate);
    sqlite3_bind_int(upsert_, 9, t.channels);
    Real(10, t.track_gain);
    Real(11, t.track_peak);
    Real(12, t.album_gain);
    Real(13, t.album_peak);
    sqlite3_bind_int64(upsert_, 14, file.size);
    sqlite3_bind_int64(upsert_, 15, file.mtime_ns);
    sqlite3_bind_text(upsert_, 16, form.c_str(), -1, SQLITE_STATIC);
    rc_ = sqlite3_step(upsert_);
    // Read only after an insert: when the upsert takes its update branch, SQLite does not set the
    // last insert rowid.
    if (outcome == Stored::kAdded) id = sqlite3_last_insert_rowid(db_);
    sqlite3_reset(upsert_);
    // Old artists go first. Otherwise position 0 would collide with the primary key, and a file
    // going from three artists to one would keep positions 1 and 2.
    if (ok()) Step(clear_artists_, [&] { sqlite3_bind_int64(clear_artists_, 1, id); });
    for (size_t i = 0; ok() && i < t.artists.size(); ++i)
      Step(add_artist_, [&] {
        sqlite3_bind_int64(add_artist_, 1, id);
        sqlite3_bind_int64(add_artist_, 2, static_cast<sqlite3_int64>(i));
        sqlite3_bind_text(add_artist_, 3, t.artists[i].c_str(), -1, SQLITE_STATIC);
      });
    return ok() && EndStep() ? outcome : Stored::kFailed;
  }

  // True when this scan removed the row (another may have done it first).
  bool Remove(const std::string &path) {
    if (!Begin()) return false;
    Step(remove_, [&] { sqlite3_bind_text(remove_, 1, path.c_str(), -1, SQLITE_STATIC); });
    // sqlite3_changes counts the DELETE's own rows, not the artists that the trigger removes.
    const bool removed = ok() && sqlite3_changes(db_) > 0;
    // EndStep comes first so that it runs even when no row was removed.
    return EndStep() && removed;
  }

  // Ends the open transaction, if any.
  void Commit() {
    // After an error nothing is committed and open_ stays true, which leaves the rollback to the
    // destructor.
    if (open_ && ok()) rc_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (ok()) open_ = false;
  }

  size_t batch = 256;

 private:
  void Prepare(sqlite3_stmt *&stmt, const char *sql) {
    if (ok()) rc_ = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  }
  // SQLite refuses to bind to a statement that is mid-run, hence the reset before `bind`. The one
  // after ends the run, and rc_ keeps the step's own result.
  template <typename Bind>
  void Step(sqlite3_stmt *stmt, Bind bind) {
    sqlite3_reset(stmt);
    bind();
    rc_ = sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  void Text(int i, const std::string &v) {
    if (v.empty())
      sqlite3_bind_null(upsert_, i);
    else
      sqlite3_bind_text(upsert_, i, v.c_str(), -1, SQLITE_STATIC);
  }
  void Real(int i, const std::optional<double> &v) {
    if (v)
      sqlite3_bind_double(upsert_, i, *v);
    else
      sqlite3_bind_null(upsert_, i);
  }
  // Opens a transaction only when there is work and none is open. IMMEDIATE makes the lookup in
  // Store reliable, since no other connection can write between it and the upsert.
  bool Begin() {
    if (!ok()) return false;
    if (!open_) {
      rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      open_ = ok();
      in_batch_ = 0;
    }
    return ok();
  }
  // Counts a file into the batch, committing a full one.
  bool EndStep() {
    // Removals and unchanged files count too. With a batch of 256, 600 steps commit after 256 and
    // 512, and the last 88 wait for the Commit in ScanFolders.
    if (ok() && ++in_batch_ >= batch) Commit();
    return ok();
  }

  sqlite3 *db_;
  sqlite3_stmt *find_ = nullptr, *upsert_ = nullptr, *clear_artists_ = nullptr,
               *add_artist_ = nullptr, *remove_ = nullptr;
  int rc_ = SQLITE_OK;
  bool open_ = false;
  size_t in_batch_ = 0;
};

// Rows outside the roots are left out here, and so can never be taken for vanished.
std::map<std::string, Known> LoadKnown(sqlite3 *db, const std::vector<std::string> &roots) {
  std::map<std::string, Known> known;
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT path, size, mtime_ns FROM tracks", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string path(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    if (Under(path, roots))
      known.emplace(std::move(path),
                    Known{sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2)});
  }
  sqlite3_finalize(stmt);
  return known;
}

// A NULL gain alone is not enough: a silent file that was measured has a NULL gain with
// gain_measured 1, and is left out.
std::vector<std::string> WithoutGain(sqlite3 *db, const std::vector<std::string> &roots) {
  std::vector<std::string> paths;
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT path FROM tracks WHERE replaygain_track_gain IS NULL AND NOT gain_measured"
                     " ORDER BY path",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string path(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    if (Under(path, roots)) paths.push_back(std::move(path));
  }
  sqlite3_finalize(stmt);
  return paths;
}

}  // namespace

// The affinity call can fail, for one when the machine has more CPUs than cpu_set_t holds. The
// fallback may report 0 for unknown, which is raised to 1.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

ScanResult ScanFolders(sqlite3 *db, const std::vector<std::string> &dirs,
                       const ScanOptions &options) {
  ScanResult result;
  std::vector<std::string> roots, incomplete;
  for (const std::string &dir : dirs) roots.push_back(WalkRoot(dir));
  const std::vector<FoundFile> found = FindAudioFiles(dirs, result.skipped, incomplete);
  std::map<std::string, Known> known = LoadKnown(db, roots);

  std::vector<const FoundFile *> to_read;
  for (const FoundFile &f : found) {
    auto it = known.find(f.path);
    if (it != known.end() && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns) {
      ++result.unchanged;
      known.erase(it);
    } else {
      // These pointers lead into `found`, which must not change while the readers run. A changed
      // file's row stays in `known`.
      to_read.push_back(&f);
    }
  }
  // What is left in `known` was not found, or is being read again; a root
  // whose walk did not finish keeps its rows: a folder that is only
  // unmounted for now is not an emptied one.
  std::vector<std::string> vanished;
  for (const auto &[path, k] : known) {
    // The binary search needs `found` sorted by path in std::string order.
    auto at = std::lower_bound(found.begin(), found.end(), path,
                               [](const FoundFile &f, const std::string &p) { return f.path < p; });
    const bool seen = at != found.end() && at->path == path;
    if (!seen && !Under(path, incomplete)) vanished.push_back(path);
  }

  Writer writer(db);
  writer.batch = std::max<size_t>(1, options.batch);
  // Unchanged files are not part of the progress: 2 vanished and 3 to read make a total of 5.
  const size_t total = vanished.size() + to_read.size();
  size_t done = 0;
  for (const std::string &path : vanished) {
    if (writer.Remove(path)) ++result.removed;
    if (options.progress) options.progress(++done, total);
  }
  {
    unsigned threads = options.threads ? options.threads : std::min(8u, UsableCores());
    // No more threads than files. The result is 0 only when there is nothing to read.
    threads = static_cast<unsigned>(std::min<size_t>(threads, to_read.size()));
    Readers readers(to_read, threads);
    for (size_t i = 0; i < to_read.size() && writer.ok(); ++i) {
      const Slot &slot = readers.Wait(i);
      const FoundFile &file = *to_read[i];
      if (slot.ok) {
        if (slot.tags.header_duration) {
          char note[96];
          std::snprintf(note, sizeof note, ": cut short, %.2f s of the %.2f s its header states",
                        slot.tags.duration, *slot.tags.header_duration);
          result.truncated.push_back(file.path + note);
        }
        switch (writer.Store(file, slot.tags)) {
          case Stored::kAdded: ++result.added; break;
          case Stored::kUpdated: ++result.updated; break;
          case Stored::kUnchanged: ++result.unchanged; break;
          case Stored::kFailed: break;
        }
      } else {
        // A file that cannot be read now is not a file known to be gone:
        // its row, if it has one, stays for a later scan to bring up to date.
        result.skipped.push_back(file.path + ": " + slot.error);
      }
      if (options.progress) options.progress(++done, total);
    }
  }
  // Stores the last, partly filled batch. It comes before the check below so that a failing commit
  // is reported too.
  writer.Commit();
  if (!writer.ok()) {
    result.error = writer.error();
    return result;
  }
  // The walk's entries and the readers' entries were added one after the other; sorting merges
  // them into path order.
  std::sort(result.skipped.begin(), result.skipped.end());
  result.without_gain = WithoutGain(db, roots);
  return result;
}

// A path without a row updates nothing and still gives SQLITE_OK. The peak is stored even when the
// gain is not finite.
int StoreMeasuredGain(sqlite3 *db, const std::string &path, double gain, double peak) {
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "UPDATE tracks SET replaygain_track_gain = ?2,"
                              " replaygain_track_peak = ?3, gain_measured = 1 WHERE path = ?1",
                              -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, path.c_str(), -1, SQLITE_STATIC);
    // A gain of minus infinity becomes NULL, and gain_measured = 1 then keeps WithoutGain from
    // listing the file again.
    if (std::isfinite(gain))
      sqlite3_bind_double(stmt, 2, gain);
    else
      sqlite3_bind_null(stmt, 2);
    sqlite3_bind_double(stmt, 3, peak);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}

}  // namespace Tormel::Vorna::Core::Library
