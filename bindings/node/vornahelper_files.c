/*
** The file side for Node (scan, measureLoudness, writeReplayGainTags,
** gainFile), as
** a Node-API addon over libvornahelper_files (ext/vornahelper_files.h).
** Each call copies its arguments, runs on libuv's thread pool and settles
** a Promise on the main thread, so the event loop never waits on a file.
** Progress goes back through a thread-safe function, without blocking the
** worker; a cancel token is a flag the worker's progress callback reads.
**
** Used through bindings/node/files.js, which checks the arguments; here
** they are taken as given:
**   scan(library, dirs[], flags, onProgress|null, token|null)
**   measureLoudness(paths[], flags, onProgress|null, token|null)
**   writeReplayGainTags(paths[], gains Float64Array(5 a file), onProgress|null, token|null)
**   gainFile(input, output|null, format|null, flags, gainDb, targetLufs, onProgress|null,
**            token|null)
**   newCancelToken() -> token;  cancel(token)
*/
#define NAPI_VERSION 8
#include <math.h>
#include <node_api.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ext/vornahelper_files.h"

/* The kind picks the library call in Execute, the error field in Settle and the shape built by
   Result. The last two treat kTag as their final else, so a new kind needs its own branch in each. */
enum Kind { kScan, kMeasure, kTag, kGain };

/* The item Complete queues behind the progress calls: settle the Promise. */
static char kSettle;

/* Written on the main thread and read on the worker, hence atomic. Nothing clears the flag again,
   so a token once cancelled stops each later job that is given it. */
typedef struct {
  atomic_int stop;
} Token;

/* One progress report, copied to the heap by OnProgress on the worker and freed by CallProgress on
   the main thread. */
typedef struct {
  int stage;
  uint64_t done, total;
} Tick;

/* Everything one call needs, from argument copies to results. The main thread fills it before the
   work is queued, the worker then writes rc and one result, and the main thread reads those only
   after Complete. FreeJob ends it once. */
typedef struct {
  enum Kind kind;
  napi_async_work work;
  napi_deferred deferred;
  napi_threadsafe_function progress; /* NULL: no callback */
  napi_ref token_ref;                /* keeps the token alive while the job runs */
  /* Borrowed from the JavaScript external, which owns it; FreeJob leaves it alone. */
  Token *token;
  napi_ref thrown; /* what the progress callback threw, if it did */
  uint32_t flags;
  char *library;
  char **paths;
  /* Number of strings in paths, and of entries in tags for a tagging job. */
  size_t count;
  /* The entries point at the strings in paths, so both must live equally long. */
  vorna_replaygain *tags;
  char *input, *output, *format; /* gainFile's; output and format may be NULL */
  double gain_db, target_lufs;
  /* Negative for failure, VORNA_FILES_CANCELLED for a stopped run; Settle takes anything else as
     success. */
  int rc;
  /* How the async work itself ended; when it is not napi_ok, rc says nothing. */
  napi_status status;
  /* Of the four results only the one matching kind is filled; the others keep just their size. */
  vorna_scan_result scan;
  vorna_measure_result measure;
  vorna_tag_result tag;
  vorna_gain_result gain;
} Job;

static const char *StageName(int stage) {
  switch (stage) {
    case VORNA_STAGE_READING_TAGS: return "reading tags";
    case VORNA_STAGE_MEASURING: return "measuring";
    case VORNA_STAGE_TAGGING: return "tagging";
    case VORNA_STAGE_GAINING: return "gaining";
    default: return "working";
  }
}

/* Also accepts a half-built job: NewJob zeroes the memory, so pointers not yet set are NULL. It
   must not run while items are still queued for CallProgress, which gets the job as its context. */
static void FreeJob(Job *job) {
  if (job->paths != NULL)
    for (size_t i = 0; i < job->count; ++i) free(job->paths[i]);
  free(job->paths);
  free(job->library);
  free(job->tags);
  free(job->input);
  free(job->output);
  free(job->format);
  vorna_gain_result_free(&job->gain);
  vorna_scan_result_free(&job->scan);
  vorna_measure_result_free(&job->measure);
  vorna_tag_result_free(&job->tag);
  free(job);
}

/* ---- on the worker thread ------------------------------------------------ */

static int OnProgress(void *user, int stage, uint64_t done, uint64_t total) {
  Job *job = user;
  if (job->progress != NULL) {
    Tick *tick = malloc(sizeof *tick);
    /* Without memory the report is dropped, but the cancel flag below is still answered. */
    if (tick != NULL) {
      tick->stage = stage;
      tick->done = done;
      tick->total = total;
      /* Once queued, the tick belongs to CallProgress; if the queue refuses it, it is still ours
         to free. */
      if (napi_call_threadsafe_function(job->progress, tick, napi_tsfn_nonblocking) != napi_ok)
        free(tick);
    }
  }
  /* Nonzero asks the library to stop. Without a token the answer is always 0. */
  return job->token != NULL && atomic_load(&job->token->stop);
}

/* Runs on a pool thread, where JavaScript values may not be touched, so results stay in the job as
   plain C data until Settle converts them. */
static void Execute(napi_env env, void *data) {
  (void)env;
  Job *job = data;
  /* May live on this stack because the library calls below return only when the work is done. The
     job travels as the user pointer that OnProgress gets back. */
  vorna_file_options options = {sizeof options, job->flags, OnProgress, job};
  switch (job->kind) {
    case kScan:
      job->rc = vorna_scan(job->library, (const char *const *)job->paths, job->count, &options,
                           &job->scan);
      break;
    case kMeasure:
      job->rc = vorna_measure_loudness((const char *const *)job->paths, job->count, &options,
                                       &job->measure);
      break;
    case kTag:
      job->rc = vorna_write_replaygain_tags(job->tags, job->count, &options, &job->tag);
      break;
    case kGain: {
      /* The request's own flags; the options carry only the callback. */
      const vorna_gain_request request = {sizeof request, job->flags, job->input, job->output,
                                          job->format, job->gain_db, job->target_lufs};
      options.flags = 0;
      job->rc = vorna_gain_file(&request, &options, &job->gain);
      break;
    }
  }
}

/* ---- on the main thread --------------------------------------------------- */

static void Settle(napi_env env, Job *job);

/* Runs on the main thread, once for each queued item in queue order. A NULL env means the
   environment is closing: no JavaScript may run then, but a tick must still be freed. */
static void CallProgress(napi_env env, napi_value callback, void *context, void *data) {
  Job *job = context;
  /* Told apart by address alone. The test must come before the cast below, since kSettle is
     neither a Tick nor heap memory. */
  if (data == &kSettle) {
    /* Queued by Complete behind every tick; the job is freed once released. */
    if (env != NULL) Settle(env, job);
    /* Gives up the single thread count taken in Start, which leads to FinalizeProgress and
       FreeJob. The job must not be used after this. */
    napi_release_threadsafe_function(job->progress, napi_tsfn_release);
    return;
  }
  Tick *tick = data;
  /* Ticks already queued when the callback threw are freed without calling it again, so the first
     exception is the one kept. */
  if (env != NULL && callback != NULL && job->thrown == NULL) {
    napi_value args[3], undefined;
    napi_create_string_utf8(env, StageName(tick->stage), NAPI_AUTO_LENGTH, &args[0]);
    /* JavaScript numbers are doubles, so counts are exact up to 2^53. */
    napi_create_double(env, (double)tick->done, &args[1]);
    napi_create_double(env, (double)tick->total, &args[2]);
    napi_get_undefined(env, &undefined);
    if (napi_call_function(env, undefined, callback, 3, args, NULL) == napi_pending_exception) {
      /* The call stops at its next file and rejects with this. */
      napi_value error;
      /* The exception must be taken off the environment here, or it would stay pending after this
         function returns. The reference keeps it alive until Settle rejects with it. */
      napi_get_and_clear_last_exception(env, &error);
      napi_create_reference(env, error, 1, &job->thrown);
      if (job->token != NULL) atomic_store(&job->token->stop, 1);
    }
  }
  free(tick);
}

/* NaN becomes null, so a value that does not exist cannot slip into arithmetic as a number.
   Infinities pass through unchanged. */
static void SetNumber(napi_env env, napi_value object, const char *name, double value) {
  napi_value v;
  if (isnan(value)) {
    napi_get_null(env, &v);
  } else {
    napi_create_double(env, value, &v);
  }
  napi_set_named_property(env, object, name, v);
}

static void SetText(napi_env env, napi_value object, const char *name, const char *text) {
  napi_value v;
  if (text == NULL) {
    napi_get_null(env, &v);
  } else {
    napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &v);
  }
  napi_set_named_property(env, object, name, v);
}

/* Copies the strings into JavaScript, so the library's array can be freed with the job afterwards. */
static void SetTexts(napi_env env, napi_value object, const char *name, char **texts, size_t count) {
  napi_value list;
  napi_create_array_with_length(env, count, &list);
  for (size_t i = 0; i < count; ++i) {
    napi_value s;
    napi_create_string_utf8(env, texts[i], NAPI_AUTO_LENGTH, &s);
    napi_set_element(env, list, (uint32_t)i, s);
  }
  napi_set_named_property(env, object, name, list);
}

/* Adds its properties to an object the caller has made, so a track can carry path and error beside
   them. */
static void SetLoudness(napi_env env, napi_value object, const vorna_loudness *l) {
  napi_value silent;
  SetNumber(env, object, "integratedLufs", l->integrated_lufs);
  SetNumber(env, object, "rangeLu", l->range_lu);
  SetNumber(env, object, "truePeak", l->true_peak);
  SetNumber(env, object, "truePeakDbtp", l->true_peak_dbtp);
  SetNumber(env, object, "gainDb", l->gain_db);
  napi_get_boolean(env, l->silent != 0, &silent);
  napi_set_named_property(env, object, "silent", silent);
}

/* Builds the value the Promise resolves with, and also the `partial` property of a cancelled call,
   so it must cope with a result that covers only some of the files. */
static napi_value Result(napi_env env, Job *job) {
  napi_value out, list;
  napi_create_object(env, &out);
  if (job->kind == kScan) {
    SetNumber(env, out, "added", (double)job->scan.added);
    SetNumber(env, out, "updated", (double)job->scan.updated);
    SetNumber(env, out, "removed", (double)job->scan.removed);
    SetNumber(env, out, "unchanged", (double)job->scan.unchanged);
    SetNumber(env, out, "measured", (double)job->scan.measured);
    SetTexts(env, out, "skipped", job->scan.skipped, job->scan.skipped_count);
    SetTexts(env, out, "truncated", job->scan.truncated, job->scan.truncated_count);
  } else if (job->kind == kMeasure) {
    napi_create_array_with_length(env, job->measure.count, &list);
    /* Results are matched to files by position: tracks[i] is taken as the measurement of paths[i]. */
    for (size_t i = 0; i < job->measure.count; ++i) {
      const vorna_track_loudness *t = &job->measure.tracks[i];
      napi_value track;
      napi_create_object(env, &track);
      SetText(env, track, "path", job->paths[i]);
      /* A failed file gets only path and error; a measured one gets the loudness properties and a
         null error. */
      if (t->error == NULL) SetLoudness(env, track, &t->loudness);
      SetText(env, track, "error", t->error);
      napi_set_element(env, list, (uint32_t)i, track);
    }
    napi_set_named_property(env, out, "tracks", list);
    napi_value album;
    if (job->measure.has_album) {
      napi_create_object(env, &album);
      SetLoudness(env, album, &job->measure.album);
    } else {
      napi_get_null(env, &album);
    }
    napi_set_named_property(env, out, "album", album);
  } else if (job->kind == kGain) {
    const vorna_gain_result *g = &job->gain;
    napi_value flag, before;
    SetNumber(env, out, "appliedDb", g->applied_db);
    napi_get_boolean(env, g->lossless != 0, &flag);
    napi_set_named_property(env, out, "lossless", flag);
    SetNumber(env, out, "mp3Steps", g->mp3_steps);
    napi_value wanted, peak;
    const int normalized = (job->flags & VORNA_GAIN_NORMALIZE) != 0;
    /* All three start as null, so the properties exist on each result. A plain gain leaves them
       null; a normalized lossless one sets before and wantedDb but keeps writtenPeak null; a
       normalized one that is not lossless sets all three. */
    napi_get_null(env, &before);
    napi_get_null(env, &wanted);
    napi_get_null(env, &peak);
    if (normalized) {
      napi_create_object(env, &before);
      SetLoudness(env, before, &g->before);
      napi_create_double(env, g->wanted_db, &wanted);
      if (!g->lossless) napi_create_double(env, g->written_peak, &peak);
    }
    napi_set_named_property(env, out, "before", before);
    napi_set_named_property(env, out, "wantedDb", wanted);
    napi_set_named_property(env, out, "writtenPeak", peak);
    napi_get_boolean(env, g->over_ceiling != 0, &flag);
    napi_set_named_property(env, out, "overCeiling", flag);
    SetNumber(env, out, "clipped", (double)g->clipped);
    SetTexts(env, out, "warnings", g->warnings, g->warning_count);
  } else {
    /* {path: reason} for the files not tagged */
    for (size_t i = 0; i < job->tag.count; ++i)
      if (job->tag.errors[i] != NULL) SetText(env, out, job->paths[i], job->tag.errors[i]);
  }
  return out;
}

/* The code becomes the error's `code` property, which callers can test without reading the
   message. */
static napi_value MakeError(napi_env env, const char *code, const char *message) {
  napi_value c, m, error;
  napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &c);
  napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &m);
  napi_create_error(env, c, m, &error);
  return error;
}

/* Settles the Promise: after every progress call, so none comes later. */
static void Settle(napi_env env, Job *job) {
  /* Points into the job's result, so it must be turned into a JavaScript string before FreeJob. */
  const char *failure = job->kind == kScan      ? job->scan.error
                        : job->kind == kMeasure ? job->measure.error
                        : job->kind == kGain    ? job->gain.error
                                                : job->tag.error;
  /* Tested first: a throwing callback also sets the token's stop flag, and the run may then come
     back as cancelled. The caller should see its own exception, not an AbortError. */
  if (job->thrown != NULL) {
    napi_value thrown;
    napi_get_reference_value(env, job->thrown, &thrown);
    napi_reject_deferred(env, job->deferred, thrown);
    napi_delete_reference(env, job->thrown);
    job->thrown = NULL;
  } else if (job->status != napi_ok) {
    /* This case must come before the tests of rc, which is still 0 when Execute never ran and
       would pass for success. */
    napi_reject_deferred(env, job->deferred, MakeError(env, "VORNA_FILES_ERROR", "the call did not run"));
  } else if (job->rc < 0) {
    /* gainFile tells a refused request or input from a failed write. */
    const char *code = job->kind == kGain && job->gain.refused ? "VORNA_GAIN_REFUSED" : "VORNA_FILES_ERROR";
    napi_reject_deferred(env, job->deferred,
                         MakeError(env, code, failure ? failure : "the file side failed"));
  } else if (job->rc == VORNA_FILES_CANCELLED) {
    /* Shaped like Node's own abort errors, name and code alike, with what was done before the stop
       attached as `partial`. */
    napi_value error = MakeError(env, "ABORT_ERR", "cancelled"), name;
    napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name);
    napi_set_named_property(env, error, "name", name);
    napi_set_named_property(env, error, "partial", Result(env, job));
    napi_reject_deferred(env, job->deferred, error);
  } else {
    napi_resolve_deferred(env, job->deferred, Result(env, job));
  }
  /* From here on the token may be collected once JavaScript holds it no longer. */
  if (job->token_ref != NULL) napi_delete_reference(env, job->token_ref);
  job->token_ref = NULL;
}

/* Back on the main thread after Execute has returned, so no further tick can be queued. Who frees
   the job depends on the callback: without one it is freed here, with one FinalizeProgress does
   it, because queued ticks still refer to the job. */
static void Complete(napi_env env, napi_status status, void *data) {
  Job *job = data;
  job->status = status;
  napi_delete_async_work(env, job->work);
  if (job->progress == NULL) {
    Settle(env, job);
    FreeJob(job);
  } else if (napi_call_threadsafe_function(job->progress, &kSettle, napi_tsfn_nonblocking) != napi_ok) {
    /* The queue is unbounded; only a closing environment refuses. */
    Settle(env, job);
    napi_release_threadsafe_function(job->progress, napi_tsfn_release);
  }
}

/* Called when the thread-safe function is torn down and no call can use the job any more. This is
   the only place that frees a job with a progress callback. */
static void FinalizeProgress(napi_env env, void *data, void *hint) {
  (void)env;
  (void)hint;
  FreeJob(data);
}

/* ---- arguments ------------------------------------------------------------ */

static char *Text(napi_env env, napi_value value) {
  size_t length = 0;
  /* The first call only measures: the length is in bytes, without the terminator. "café" gives 5,
     so 6 bytes are allocated. A NULL result means either a value that is no string or no memory. */
  if (napi_get_value_string_utf8(env, value, NULL, 0, &length) != napi_ok) return NULL;
  char *text = malloc(length + 1);
  if (text != NULL) napi_get_value_string_utf8(env, value, text, length + 1, &length);
  return text;
}

static int Texts(napi_env env, napi_value array, Job *job) {
  uint32_t n = 0;
  if (napi_get_array_length(env, array, &n) != napi_ok) return 0;
  /* At least one slot is asked for, so that NULL means no memory even for an empty array. */
  job->paths = calloc(n ? n : 1, sizeof(char *));
  if (job->paths == NULL) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    napi_value item;
    napi_get_element(env, array, i, &item);
    if ((job->paths[i] = Text(env, item)) == NULL) return 0;
    /* Raised one by one so that FreeJob frees just the copies made. If the third string fails,
       count is 2 and paths[0] and paths[1] are released. */
    job->count = i + 1;
  }
  job->count = n;
  return 1;
}

/* Takes over the job, which from here is freed by Complete or FinalizeProgress and no longer by
   the caller. A token or callback of another type, such as null, counts as absent. */
static napi_value Start(napi_env env, Job *job, napi_value progress, napi_value token) {
  napi_value promise, name;
  napi_valuetype type;
  napi_create_promise(env, &job->deferred, &promise);
  napi_typeof(env, token, &type);
  if (type == napi_external) {
    napi_get_value_external(env, token, (void **)&job->token);
    /* A strong reference: without it the token could be collected, and its memory freed by
       FreeToken, while the worker still reads the flag. */
    napi_create_reference(env, token, 1, &job->token_ref);
  }
  napi_create_string_utf8(env, "vornahelper_files", NAPI_AUTO_LENGTH, &name);
  napi_typeof(env, progress, &type);
  /* The 0 leaves the queue unbounded, so a slow callback costs memory but no reports. The 1 is the
     thread count that CallProgress releases at the end. If creation fails, the job runs without
     progress. */
  if (type == napi_function &&
      napi_create_threadsafe_function(env, progress, NULL, name, 0, 1, job, FinalizeProgress, job,
                                      CallProgress, &job->progress) != napi_ok)
    job->progress = NULL;
  napi_create_async_work(env, NULL, name, Execute, Complete, job, &job->work);
  /* Must stay last: the worker may start at once, so deferred, token and progress have to be in
     place already. */
  napi_queue_async_work(env, job->work);
  return promise;
}

/* Zeroed memory is what lets FreeJob run at any later point. On failure an exception is already
   pending and the caller just returns. */
static Job *NewJob(napi_env env, enum Kind kind) {
  Job *job = calloc(1, sizeof *job);
  if (job == NULL) {
    napi_throw_error(env, "ENOMEM", "vornahelper: out of memory");
    return NULL;
  }
  job->kind = kind;
  /* Each result carries its own size, set before the library or a free function sees it. */
  job->scan.size = sizeof job->scan;
  job->measure.size = sizeof job->measure;
  job->tag.size = sizeof job->tag;
  job->gain.size = sizeof job->gain;
  return job;
}

/* For failures before Start only, while no Promise exists yet: the call throws at once instead of
   rejecting. */
static napi_value OutOfMemory(napi_env env, Job *job) {
  FreeJob(job);
  napi_throw_error(env, "ENOMEM", "vornahelper: out of memory");
  return NULL;
}

static napi_value Scan(napi_env env, napi_callback_info info) {
  size_t argc = 5;
  napi_value argv[5];
  napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  Job *job = NewJob(env, kScan);
  if (job == NULL) return NULL;
  if ((job->library = Text(env, argv[0])) == NULL || !Texts(env, argv[1], job))
    return OutOfMemory(env, job);
  /* If the value is not a number, flags keeps the 0 from calloc. */
  napi_get_value_uint32(env, argv[2], &job->flags);
  return Start(env, job, argv[3], argv[4]);
}

static napi_value Measure(napi_env env, napi_callback_info info) {
  size_t argc = 4;
  napi_value argv[4];
  napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  Job *job = NewJob(env, kMeasure);
  if (job == NULL) return NULL;
  if (!Texts(env, argv[0], job)) return OutOfMemory(env, job);
  napi_get_value_uint32(env, argv[1], &job->flags);
  return Start(env, job, argv[2], argv[3]);
}

static napi_value Tag(napi_env env, napi_callback_info info) {
  size_t argc = 4;
  napi_value argv[4];
  napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  Job *job = NewJob(env, kTag);
  if (job == NULL) return NULL;
  if (!Texts(env, argv[0], job)) return OutOfMemory(env, job);
  void *data = NULL;
  size_t length = 0;
  napi_get_typedarray_info(env, argv[1], NULL, &length, &data, NULL, NULL);
  /* Checked before any element is read, since the loop below indexes by file count. Three files
     need exactly 15 numbers. */
  if (length != job->count * 5) {
    FreeJob(job);
    napi_throw_range_error(env, NULL, "vornahelper: five numbers a file");
    return NULL;
  }
  const double *gains = data;
  job->tags = calloc(job->count ? job->count : 1, sizeof *job->tags);
  if (job->tags == NULL) return OutOfMemory(env, job);
  for (size_t i = 0; i < job->count; ++i) {
    /* File i owns elements 5i to 5i + 4, so the second file reads 5 to 9. The third of its numbers
       is a flag, where anything but 0 counts as set. */
    const double *g = gains + 5 * i;
    job->tags[i] = (vorna_replaygain){job->paths[i], g[0], g[1], g[2] != 0, g[3], g[4]};
  }
  return Start(env, job, argv[2], argv[3]);
}

/* A string argument copied, or NULL for null (and then *ok stays 1). */
static char *OptionalText(napi_env env, napi_value value, int *ok) {
  napi_valuetype type;
  napi_typeof(env, value, &type);
  if (type != napi_string) return NULL;
  char *text = Text(env, value);
  /* Keeps a failed copy apart from an argument that was left out, as both return NULL. */
  if (text == NULL) *ok = 0;
  return text;
}

static napi_value Gain(napi_env env, napi_callback_info info) {
  size_t argc = 8;
  napi_value argv[8];
  napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  Job *job = NewJob(env, kGain);
  if (job == NULL) return NULL;
  int ok = 1;
  if ((job->input = Text(env, argv[0])) == NULL) return OutOfMemory(env, job);
  job->output = OptionalText(env, argv[1], &ok);
  job->format = OptionalText(env, argv[2], &ok);
  /* One test covers both optional texts; a failure in either leaves ok at 0, and FreeJob releases
     whichever was copied. */
  if (!ok) return OutOfMemory(env, job);
  napi_get_value_uint32(env, argv[3], &job->flags);
  napi_get_value_double(env, argv[4], &job->gain_db);
  napi_get_value_double(env, argv[5], &job->target_lufs);
  return Start(env, job, argv[6], argv[7]);
}

/* Runs when the external is collected, which the reference in a running job prevents. */
static void FreeToken(napi_env env, void *data, void *hint) {
  (void)env;
  (void)hint;
  free(data);
}

static napi_value NewCancelToken(napi_env env, napi_callback_info info) {
  (void)info;
  /* Owned by the external created below; a job only borrows the pointer. */
  Token *token = calloc(1, sizeof *token);
  napi_value out;
  if (token == NULL) {
    napi_throw_error(env, "ENOMEM", "vornahelper: out of memory");
    return NULL;
  }
  atomic_init(&token->stop, 0);
  napi_create_external(env, token, FreeToken, NULL, &out);
  return out;
}

/* Only sets the flag and returns at once. The job notices at its next progress call, and its
   Promise settles later. Cancelling a finished job does no harm to it, and a value that is no
   token is ignored. */
static napi_value Cancel(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value token;
  Token *t = NULL;
  napi_get_cb_info(env, info, &argc, &token, NULL, NULL);
  if (napi_get_value_external(env, token, (void **)&t) == napi_ok && t != NULL)
    atomic_store(&t->stop, 1);
  return NULL;
}

NAPI_MODULE_INIT() {
  const napi_property_descriptor functions[] = {
      {"scan", NULL, Scan, NULL, NULL, NULL, napi_default, NULL},
      {"measureLoudness", NULL, Measure, NULL, NULL, NULL, napi_default, NULL},
      {"writeReplayGainTags", NULL, Tag, NULL, NULL, NULL, napi_default, NULL},
      {"gainFile", NULL, Gain, NULL, NULL, NULL, napi_default, NULL},
      {"newCancelToken", NULL, NewCancelToken, NULL, NULL, NULL, napi_default, NULL},
      {"cancel", NULL, Cancel, NULL, NULL, NULL, napi_default, NULL},
  };
  /* The functions read their arguments by position, so files.js must pass them in the order given
     at the top. */
  napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
  return exports;
}
