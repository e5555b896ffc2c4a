/*
** vornahelper_files.h: the C ABI of VornaHelper's file side.
**
** Scanning folders into a library database, measuring loudness (EBU R128),
** writing ReplayGain 2.0 tags and gaining a file's audio, for any language with a foreign-function
** interface: the calls host/music_files.h offers C++, with no C++ type and
** no exception crossing. Link with -lvornahelper_files (Linux). In C:
**
**   const char *dirs[] = {"/music"};
**   vorna_file_options options = {.size = sizeof options, .flags = VORNA_SCAN_LOUDNESS};
**   vorna_scan_result r = {.size = sizeof r};
**   int rc = vorna_scan("library.db", dirs, 1, &options, &r);
**   if (rc < 0) fprintf(stderr, "%s\n", r.error);
**   else printf("%llu added, %zu skipped\n", (unsigned long long)r.added, r.skipped_count);
**   vorna_scan_result_free(&r);
**
** This is a library of its own, not part of libvornahelper or of the
** loadable extension vornahelper.so: it needs TagLib, libsndfile and
** libsqlite3, which the extension (libc only, loaded into any SQLite) must
** not. It opens the library databases it scans itself, with the SQLite it
** is linked to, so no connection of the host's SQLite ever crosses.
**
** Versions: every struct starts with `size`, which the caller sets to
** sizeof the struct it was compiled with. The library reads and writes no
** field past it, so a program built against this header keeps working with
** a later library that appends fields; a size smaller than the first
** release's is refused (VORNA_FILES_ERROR). vorna_files_abi_version() is
** VORNA_FILES_ABI_VERSION of the library loaded.
**
** Return codes: VORNA_FILES_OK, every file done; VORNA_FILES_PARTIAL, done,
** but some file was skipped or failed (named in the result);
** VORNA_FILES_CANCELLED, stopped by the progress callback, with what was
** done kept (a scan's committed rows, the files tagged); VORNA_FILES_ERROR,
** the call failed as a whole (bad arguments, a library database that
** cannot be opened or written, exhausted memory), with `error` saying why.
** Whatever the code, the result is filled as far as the work went, and
** must be released with its _free function (which also takes a result the
** call never filled, as long as it was zeroed).
**
** Threads: each call blocks until done (minutes, for a big scan) and uses
** threads of its own for the work; calls may run at once on any threads.
** The progress callback is called on the calling thread as work is done;
** returning non-zero from it stops the call at the next file, or while
** measuring within 128 Ki frames of each file in hand.
** Signals: no call installs a handler or changes a disposition. A write
** past RLIMIT_FSIZE raises SIGXFSZ, which ends the process unless the host
** ignores it; then the write fails (EFBIG) and the file is left as it was.
** Texts are UTF-8 (paths: the file system's bytes), 0-terminated, and
** owned by the result.
*/
#ifndef VORNAHELPER_FILES_H
#define VORNAHELPER_FILES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 2 added vorna_gain_file and VORNA_STAGE_GAINING. */
#define VORNA_FILES_ABI_VERSION 2

enum {
  VORNA_FILES_OK = 0,
  VORNA_FILES_PARTIAL = 1,
  VORNA_FILES_CANCELLED = 2,
  VORNA_FILES_ERROR = -1
};

/* What a call is doing when it reports progress (the stage argument). */
enum {
  VORNA_STAGE_READING_TAGS = 1, /* a scan storing new and changed files */
  VORNA_STAGE_MEASURING = 2,    /* measuring loudness */
  VORNA_STAGE_TAGGING = 3,      /* writing ReplayGain tags */
  VORNA_STAGE_GAINING = 4       /* writing a gained file, in audio frames */
};

/*
** Progress: `done` of `total` units of the stage finished: files, or
** audio frames while measuring (then about fifty times a second). Returns
** 0 to go on, non-zero to stop. It must not longjmp or unwind out of the call.
*/
typedef int (*vorna_progress_fn)(void *user, int stage, uint64_t done, uint64_t total);

/* flags */
#define VORNA_SCAN_LOUDNESS 1u /* vorna_scan: measure files that have no ReplayGain gain */
#define VORNA_MEASURE_ALBUM 2u /* vorna_measure_loudness: the album's values too */

typedef struct vorna_file_options {
  uint32_t size; /* sizeof(vorna_file_options) */
  uint32_t flags;
  vorna_progress_fn progress; /* NULL: none */
  void *user;                 /* handed to progress */
} vorna_file_options;

/* The ABI version of the library loaded: VORNA_FILES_ABI_VERSION it was built with. */
int vorna_files_abi_version(void);

/*
** ---------------------------------------------------------------------------
** vorna_scan: brings the library database at `library` (created when
** missing) up to date with the audio files under the `dir_count` folders
** `dirs`. Unchanged files (same size and time) are not read again, files
** no longer found are removed, only rows under `dirs` are touched. A
** database whose `tracks` table is not a library's is refused, not
** altered. With VORNA_SCAN_LOUDNESS, the files whose tags hold no
** ReplayGain track gain are measured and their gain to -18 LUFS stored.
** PARTIAL when some file was skipped or truncated; ERROR when the
** database failed.
*/
typedef struct vorna_scan_result {
  uint32_t size; /* sizeof(vorna_scan_result), set by the caller */
  uint64_t added, updated, removed, unchanged;
  uint64_t measured;    /* with VORNA_SCAN_LOUDNESS */
  size_t skipped_count; /* files and folders not read: "PATH: reason", in path order */
  char **skipped;
  size_t truncated_count; /* FLACs whose stream ends before their header says: "PATH: ..."; */
  char **truncated;       /* their rows hold the duration their frames reach */
  char *error;            /* NULL, or why the call failed */
} vorna_scan_result;

int vorna_scan(const char *library, const char *const *dirs, size_t dir_count,
               const vorna_file_options *options, vorna_scan_result *result);
void vorna_scan_result_free(vorna_scan_result *result);

/*
** ---------------------------------------------------------------------------
** vorna_measure_loudness: measures each of the `count` files as EBU R128
** does (BS.1770 K-weighting, gated; loudness range; true peak, eight
** points a sample) and the ReplayGain 2.0 gain to -18 LUFS; with
** VORNA_MEASURE_ALBUM, the album's values over all tracks gated together,
** once every track was measured. PARTIAL when some file could not be
** measured (missing, not audio, empty, truncated).
*/
typedef struct vorna_loudness {
  double integrated_lufs; /* -INFINITY when silent (nothing above the -70 LUFS gate) */
  double range_lu;        /* 0 for silence */
  double true_peak;       /* linear, the highest channel's; 1.0 is 0 dBTP */
  double true_peak_dbtp;  /* -INFINITY for digital silence */
  double gain_db;         /* -18 - integrated_lufs; NAN when silent */
  int silent;
} vorna_loudness;

typedef struct vorna_track_loudness {
  vorna_loudness loudness; /* when error is NULL */
  char *error;             /* NULL, or why this file was not measured ("cancelled") */
} vorna_track_loudness;

typedef struct vorna_measure_result {
  uint32_t size; /* sizeof(vorna_measure_result), set by the caller */
  size_t count;  /* the tracks, one per path in the order given */
  vorna_track_loudness *tracks;
  int has_album; /* album holds the album's values */
  vorna_loudness album;
  char *error;
} vorna_measure_result;

int vorna_measure_loudness(const char *const *paths, size_t count,
                           const vorna_file_options *options, vorna_measure_result *result);
void vorna_measure_result_free(vorna_measure_result *result);

/*
** ---------------------------------------------------------------------------
** vorna_write_replaygain_tags: writes each file's ReplayGain 2.0 tags
** (REPLAYGAIN_TRACK_GAIN/PEAK, _ALBUM_ with `album`, the reference
** loudness; R128_*_GAIN in Opus; TXXX frames in MP3, WAV, AIFF), leaving
** the audio byte for byte. Each file is written all or nothing; a
** read-only file is refused. PARTIAL when some file was not tagged.
*/
typedef struct vorna_replaygain {
  const char *path;
  double track_gain_db;
  double track_peak; /* linear */
  int album;         /* write the album pair too */
  double album_gain_db;
  double album_peak;
} vorna_replaygain;

typedef struct vorna_tag_result {
  uint32_t size; /* sizeof(vorna_tag_result), set by the caller */
  size_t count;  /* one per file, in the order given */
  char **errors; /* errors[i]: NULL when tagged, else why not (the file as it was) */
  char *error;
} vorna_tag_result;

int vorna_write_replaygain_tags(const vorna_replaygain *files, size_t count,
                                const vorna_file_options *options, vorna_tag_result *result);
void vorna_tag_result_free(vorna_tag_result *result);

/*
** ---------------------------------------------------------------------------
** vorna_gain_file: writes `input`'s audio scaled by 10^(gain_db/20) into
** `output`, in the format its name says (out.flac is FLAC) with the
** input's sample encoding and rate, or `format`'s ("flac", "pcm24",
** "wav:float"). With VORNA_GAIN_NORMALIZE the input is measured first and
** the gain is the one that brings it to `target_lufs` (-18 is ReplayGain
** 2.0's reference); VORNA_GAIN_NO_CLIP lowers it where the true peak would
** pass -1 dBTP and checks what was written. VORNA_GAIN_IN_PLACE replaces
** the input itself, in its format exactly (`output` and `format` NULL).
** A lossy input (MP3, Vorbis, Opus) is decoded and encoded again only with
** VORNA_GAIN_REENCODE; without it, MP3 or Opus into its own format is gained
** losslessly (MP3 by whole 1.5 dB steps of every granule's global_gain,
** with mp3gain's undo record; Opus in its header's output gain) and other
** lossy inputs are refused. The input's tags go with it, ReplayGain values
** corrected by the gain. OUT is written beside its target and renamed over
** it only when complete: a failure, a cancel or a kill leaves what was
** there. ERROR with `error` saying why, and `refused` set when the request
** or the input could not be used (nothing was written) rather than writing
** failed; CANCELLED before anything was put in place.
*/
#define VORNA_GAIN_IN_PLACE 1u  /* replace the input; output NULL */
#define VORNA_GAIN_NORMALIZE 2u /* gain to target_lufs instead of gain_db */
#define VORNA_GAIN_NO_CLIP 4u   /* with NORMALIZE: true peak at or below -1 dBTP */
#define VORNA_GAIN_REENCODE 8u  /* decode and encode a lossy input again */

typedef struct vorna_gain_request {
  uint32_t size; /* sizeof(vorna_gain_request) */
  uint32_t flags;
  const char *input;
  const char *output; /* NULL with VORNA_GAIN_IN_PLACE */
  const char *format; /* NULL: from output's name */
  double gain_db;     /* without VORNA_GAIN_NORMALIZE */
  double target_lufs; /* with VORNA_GAIN_NORMALIZE */
} vorna_gain_request;

typedef struct vorna_gain_result {
  uint32_t size;     /* sizeof(vorna_gain_result), set by the caller */
  int refused;       /* with ERROR: the request or input was refused, nothing written */
  double applied_db; /* the gain the audio got (a lossless MP3's: its steps') */
  int lossless;      /* MP3 or Opus gained without decoding */
  int mp3_steps;     /* the 1.5 dB steps of a lossless MP3 gain */
  vorna_loudness before; /* with VORNA_GAIN_NORMALIZE: the input as measured */
  double wanted_db;      /* and the gain it asked for, before NO_CLIP lowered it */
  double written_peak;   /* with NORMALIZE, re-encoded: true peak written, linear */
  int over_ceiling;      /* NO_CLIP found it above -1 dBTP still */
  uint64_t clipped;      /* samples clipped to full scale by integer codes */
  size_t warning_count;  /* what else to tell a user: tags OUT cannot hold, */
  char **warnings;       /* channels kept as read, encoder settings, lossless steps */
  char *error;           /* NULL, or why not */
} vorna_gain_result;

int vorna_gain_file(const vorna_gain_request *request, const vorna_file_options *options,
                    vorna_gain_result *result);
void vorna_gain_result_free(vorna_gain_result *result);

#ifdef __cplusplus
}
#endif

#endif /* VORNAHELPER_FILES_H */
