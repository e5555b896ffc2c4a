// The file side's C ABI: the calls of host/music_files.h with their
// reports copied into C structs the caller releases, their options read
// only as far as the caller's struct size, and every exception turned into
// VORNA_FILES_ERROR.
#pragma GCC visibility push(default)
#include "ext/vornahelper_files.h"
#pragma GCC visibility pop

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/music_files.h"

namespace {

namespace files = Tormel::Vorna::Core::Files;

char *Copy(const std::string &text) {
  char *out = static_cast<char *>(std::malloc(text.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

template <typename T>
T *Array(size_t count) {
  if (count == 0) return nullptr;
  void *p = std::calloc(count, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T *>(p);
}

// The caller's options, as far as its struct goes, and its callback as
// the C++ calls' progress and cancel flag: a non-zero answer raises the
// flag the call reads before its next file.
struct Options {
  uint32_t flags = 0;
  vorna_progress_fn callback = nullptr;
  void *user = nullptr;
  std::atomic<bool> stop{false};

  bool Read(const vorna_file_options *o) {
    if (o == nullptr) return true;
    if (o->size < sizeof(vorna_file_options)) return false;
    flags = o->flags;
    callback = o->progress;
    user = o->user;
    return true;
  }
  files::Progress Progress() {
    if (callback == nullptr) return {};
    return [this](files::Stage stage, uint64_t done, uint64_t total) {
      if (callback(user, static_cast<int>(stage), done, total) != 0) stop = true;
    };
  }
};

std::vector<std::string> Strings(const char *const *texts, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.emplace_back(texts[i]);
  return out;
}

bool AnyNull(const char *const *texts, size_t count) {
  if (count > 0 && texts == nullptr) return true;
  for (size_t i = 0; i < count; ++i)
    if (texts[i] == nullptr) return true;
  return false;
}

void FreeTexts(char **texts, size_t count) {
  if (texts == nullptr) return;
  for (size_t i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

void Fill(vorna_loudness &out, const files::Loudness &l) {
  out.integrated_lufs = l.integrated_lufs;
  out.range_lu = l.range_lu;
  out.true_peak = l.true_peak;
  out.true_peak_dbtp = l.true_peak_dbtp;
  out.gain_db = l.gain_db;
  out.silent = l.silent() ? 1 : 0;
}

// Sets the result's error (it is known to hold the field) and answers
// VORNA_FILES_ERROR; the message is dropped when even that copy fails.
template <typename Result>
int Fail(Result *result, const char *message) {
  std::free(result->error);
  result->error = nullptr;
  try {
    result->error = Copy(message);
  } catch (const std::bad_alloc &) {
  }
  return VORNA_FILES_ERROR;
}

template <typename Result>
void Clear(Result *result) {
  const uint32_t size = result->size;
  std::memset(result, 0, sizeof *result);
  result->size = size;
}

}  // namespace

extern "C" {

int vorna_files_abi_version(void) { return VORNA_FILES_ABI_VERSION; }

int vorna_scan(const char *library, const char *const *dirs, size_t dir_count,
               const vorna_file_options *options, vorna_scan_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_scan_result)) return VORNA_FILES_ERROR;
  Clear(result);
  Options o;
  if (!o.Read(options)) return Fail(result, "vorna_scan: options.size is smaller than vorna_file_options");
  if (library == nullptr) return Fail(result, "vorna_scan: no library path");
  if (dir_count == 0) return Fail(result, "vorna_scan: no folder to scan");
  if (AnyNull(dirs, dir_count)) return Fail(result, "vorna_scan: a folder is NULL");
  try {
    files::ScanOptions scan;
    scan.loudness = (o.flags & VORNA_SCAN_LOUDNESS) != 0;
    scan.progress = o.Progress();
    scan.cancel = &o.stop;
    const files::ScanReport r = files::Scan(library, Strings(dirs, dir_count), scan);
    result->added = r.added;
    result->updated = r.updated;
    result->removed = r.removed;
    result->unchanged = r.unchanged;
    result->measured = r.measured;
    result->skipped = Array<char *>(r.skipped.size());
    for (const std::string &s : r.skipped) result->skipped[result->skipped_count++] = Copy(s);
    result->truncated = Array<char *>(r.truncated.size());
    for (const std::string &s : r.truncated) result->truncated[result->truncated_count++] = Copy(s);
    if (!r.error.empty()) return Fail(result, r.error.c_str());
    if (r.cancelled) return VORNA_FILES_CANCELLED;
    return r.skipped.empty() && r.truncated.empty() ? VORNA_FILES_OK : VORNA_FILES_PARTIAL;
  } catch (const std::bad_alloc &) {
    return Fail(result, "vorna_scan: out of memory");
  } catch (const std::exception &e) {
    return Fail(result, e.what());
  }
}

void vorna_scan_result_free(vorna_scan_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_scan_result)) return;
  FreeTexts(result->skipped, result->skipped_count);
  FreeTexts(result->truncated, result->truncated_count);
  std::free(result->error);
  Clear(result);
}

int vorna_measure_loudness(const char *const *paths, size_t count,
                           const vorna_file_options *options, vorna_measure_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_measure_result)) return VORNA_FILES_ERROR;
  Clear(result);
  Options o;
  if (!o.Read(options))
    return Fail(result, "vorna_measure_loudness: options.size is smaller than vorna_file_options");
  if (AnyNull(paths, count)) return Fail(result, "vorna_measure_loudness: a path is NULL");
  try {
    files::MeasureOptions measure;
    measure.album = (o.flags & VORNA_MEASURE_ALBUM) != 0;
    measure.progress = o.Progress();
    measure.cancel = &o.stop;
    const files::LoudnessReport r = files::MeasureLoudness(Strings(paths, count), measure);
    result->tracks = Array<vorna_track_loudness>(r.tracks.size());
    bool all = true;
    for (const files::TrackLoudness &t : r.tracks) {
      vorna_track_loudness &out = result->tracks[result->count++];
      if (t.error.empty()) {
        Fill(out.loudness, t.loudness);
      } else {
        out.error = Copy(t.error);
        all = false;
      }
    }
    if (r.album) {
      result->has_album = 1;
      Fill(result->album, *r.album);
    }
    if (r.cancelled) return VORNA_FILES_CANCELLED;
    return all ? VORNA_FILES_OK : VORNA_FILES_PARTIAL;
  } catch (const std::bad_alloc &) {
    return Fail(result, "vorna_measure_loudness: out of memory");
  } catch (const std::exception &e) {
    return Fail(result, e.what());
  }
}

void vorna_measure_result_free(vorna_measure_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_measure_result)) return;
  if (result->tracks != nullptr)
    for (size_t i = 0; i < result->count; ++i) std::free(result->tracks[i].error);
  std::free(result->tracks);
  std::free(result->error);
  Clear(result);
}

int vorna_write_replaygain_tags(const vorna_replaygain *tags, size_t count,
                                const vorna_file_options *options, vorna_tag_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_tag_result)) return VORNA_FILES_ERROR;
  Clear(result);
  Options o;
  if (!o.Read(options))
    return Fail(result, "vorna_write_replaygain_tags: options.size is smaller than vorna_file_options");
  if (count > 0 && tags == nullptr) return Fail(result, "vorna_write_replaygain_tags: no files");
  for (size_t i = 0; i < count; ++i)
    if (tags[i].path == nullptr) return Fail(result, "vorna_write_replaygain_tags: a path is NULL");
  try {
    std::vector<files::ReplayGainTags> in(count);
    for (size_t i = 0; i < count; ++i) {
      const vorna_replaygain &t = tags[i];
      in[i] = {t.path, t.track_gain_db, t.track_peak, t.album != 0, t.album_gain_db, t.album_peak};
    }
    files::TagOptions tag;
    tag.progress = o.Progress();
    tag.cancel = &o.stop;
    const files::TagReport r = files::WriteReplayGainTags(in, tag);
    result->errors = Array<char *>(r.errors.size());
    bool all = true;
    for (const std::string &e : r.errors) {
      char *&out = result->errors[result->count++];
      if (!e.empty()) {
        out = Copy(e);
        all = false;
      }
    }
    if (r.cancelled) return VORNA_FILES_CANCELLED;
    return all ? VORNA_FILES_OK : VORNA_FILES_PARTIAL;
  } catch (const std::bad_alloc &) {
    return Fail(result, "vorna_write_replaygain_tags: out of memory");
  } catch (const std::exception &e) {
    return Fail(result, e.what());
  }
}

void vorna_tag_result_free(vorna_tag_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_tag_result)) return;
  FreeTexts(result->errors, result->count);
  std::free(result->error);
  Clear(result);
}

int vorna_gain_file(const vorna_gain_request *request, const vorna_file_options *options,
                    vorna_gain_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_gain_result)) return VORNA_FILES_ERROR;
  Clear(result);
  Options o;
  result->refused = 1;
  if (!o.Read(options))
    return Fail(result, "vorna_gain_file: options.size is smaller than vorna_file_options");
  if (request == nullptr || request->size < sizeof(vorna_gain_request))
    return Fail(result, "vorna_gain_file: no request, or request.size is smaller than vorna_gain_request");
  const bool in_place = (request->flags & VORNA_GAIN_IN_PLACE) != 0;
  if (request->input == nullptr) return Fail(result, "vorna_gain_file: no input path");
  if (in_place ? request->output != nullptr : request->output == nullptr)
    return Fail(result, in_place ? "vorna_gain_file: an output path with VORNA_GAIN_IN_PLACE"
                                 : "vorna_gain_file: no output path (or VORNA_GAIN_IN_PLACE)");
  try {
    files::GainRequest g;
    g.input = request->input;
    if (!in_place) g.output = request->output;
    g.in_place = in_place;
    if (request->format != nullptr) g.format = request->format;
    g.gain_db = request->gain_db;
    g.normalize = (request->flags & VORNA_GAIN_NORMALIZE) != 0;
    g.target_lufs = g.normalize ? request->target_lufs : files::kReplayGainReference;
    g.no_clip = (request->flags & VORNA_GAIN_NO_CLIP) != 0;
    g.reencode = (request->flags & VORNA_GAIN_REENCODE) != 0;
    g.progress = o.Progress();
    g.cancel = &o.stop;
    const files::GainReport r = files::GainFile(g);
    result->refused = r.outcome == files::GainOutcome::kRefused ? 1 : 0;
    result->applied_db = r.applied_db;
    result->lossless = r.lossless ? 1 : 0;
    result->mp3_steps = r.mp3_steps;
    if (g.normalize) Fill(result->before, r.before);
    result->wanted_db = r.wanted_db;
    result->written_peak = r.written_peak;
    result->over_ceiling = r.over_ceiling ? 1 : 0;
    result->clipped = r.clipped;
    result->warnings = Array<char *>(r.warnings.size());
    for (const std::string &w : r.warnings) result->warnings[result->warning_count++] = Copy(w);
    if (r.outcome == files::GainOutcome::kCancelled) return VORNA_FILES_CANCELLED;
    if (r.outcome != files::GainOutcome::kWritten) return Fail(result, r.error.c_str());
    return VORNA_FILES_OK;
  } catch (const std::bad_alloc &) {
    result->refused = 0;
    return Fail(result, "vorna_gain_file: out of memory");
  } catch (const std::exception &e) {
    result->refused = 0;
    return Fail(result, e.what());
  }
}

void vorna_gain_result_free(vorna_gain_result *result) {
  if (result == nullptr || result->size < sizeof(vorna_gain_result)) return;
  FreeTexts(result->warnings, result->warning_count);
  std::free(result->error);
  Clear(result);
}

}  // extern "C"
