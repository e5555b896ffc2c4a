// VornaHelper's file side for Node: scanning folders into a library,
// measuring loudness, writing ReplayGain tags, gaining a file. Every call
// returns a Promise
// and works on libuv's thread pool (measuring on up to one thread per
// core), so the event loop stays free.
//
//   const { scan, measureLoudness, writeReplayGainTags } = require('vornahelper');
//   const counts = await scan('library.db', ['/music'], { loudness: true });
//   const m = await measureLoudness(['01.flac', '02.flac'], { album: true });
//   m.tracks[0].integratedLufs;                 // -14.02
//   await writeReplayGainTags(replayGainTags(m)); // {} when every file was tagged
//   const g = await gainFile('live.wav', 'level.flac', { normalize: true, noClip: true });
//   g.appliedDb;                                // -4.31
//
// Options: onProgress(stage, done, total), called as work is done with the
// stage ('reading tags', 'measuring', 'tagging', 'gaining') and the units done of its
// total (files, or audio frames while measuring); signal, an AbortSignal
// read as often: once aborted, the Promise rejects
// with an AbortError whose `partial` holds what was done (kept: a scan's
// committed rows, the files tagged). An onProgress that throws stops the
// call the same way, and the Promise rejects with what it threw. A call
// that fails as a whole (a library database that cannot be opened or
// written) rejects with an Error of code VORNA_FILES_ERROR; a file that
// cannot be read is reported in the result, not thrown.
//
// The addon and libvornahelper_files come with the npm package on Linux
// x86-64 (with the libraries they need beside them), a Linux build or the
// DEB: VORNAHELPER_FILES_ADDON names the addon, else
// lib/<platform>-<arch>/vornahelper_files.node beside this file.
'use strict';

const path = require('node:path');

const SCAN_LOUDNESS = 1;
const MEASURE_ALBUM = 2;
const GAIN_IN_PLACE = 1;
const GAIN_NORMALIZE = 2;
const GAIN_NO_CLIP = 4;
const GAIN_REENCODE = 8;

let addon = null;

function files() {
  if (addon === null) {
    const file =
      process.env.VORNAHELPER_FILES_ADDON ||
      path.join(__dirname, 'lib', `${process.platform}-${process.arch}`, 'vornahelper_files.node');
    try {
      addon = require(file);
    } catch (error) {
      const e = new Error(
        `vornahelper: the file side cannot be loaded from ${file}: ${error.message}; ` +
          'the npm package has it for Linux x86-64 only (elsewhere: a Linux build or the DEB)',
      );
      e.code = 'VORNA_FILES_UNAVAILABLE';
      throw e;
    }
  }
  return addon;
}

function pathList(name, list) {
  if (!Array.isArray(list)) throw new TypeError(`vornahelper: ${name} must be an array of paths`);
  return list.map((p) => {
    if (typeof p !== 'string') throw new TypeError(`vornahelper: ${name} must hold strings`);
    return p;
  });
}

// Runs `start(onProgress, token)`; an aborted signal cancels the token.
function run(options, start) {
  const { onProgress = null, signal = null } = options || {};
  if (onProgress !== null && typeof onProgress !== 'function')
    throw new TypeError('vornahelper: onProgress must be a function');
  const native = files();
  const token = native.newCancelToken();
  if (signal) {
    if (signal.aborted) {
      const e = new Error('cancelled');
      e.name = 'AbortError';
      e.code = 'ABORT_ERR';
      return Promise.reject(e);
    }
    const abort = () => native.cancel(token);
    signal.addEventListener('abort', abort, { once: true });
    return start(onProgress, token).finally(() => signal.removeEventListener('abort', abort));
  }
  return start(onProgress, token);
}

/**
 * Brings the library database at `library` (created when missing) up to
 * date with the audio files under `dirs`. Resolves to {added, updated,
 * removed, unchanged, measured, skipped: ['PATH: reason', ...], truncated:
 * ['PATH: ...'] (FLACs whose stream ends early; their rows hold what their
 * frames reach)}. With
 * `loudness`, files whose tags hold no ReplayGain gain are measured and
 * their gain to -18 LUFS stored.
 */
function scan(library, dirs, options = {}) {
  if (typeof library !== 'string') throw new TypeError('vornahelper: library must be a path');
  const folders = pathList('dirs', dirs);
  if (folders.length === 0) throw new RangeError('vornahelper: scan needs at least one folder');
  const flags = options.loudness ? SCAN_LOUDNESS : 0;
  return run(options, (progress, token) => files().scan(library, folders, flags, progress, token));
}

/**
 * Measures each file as EBU R128 does. Resolves to {tracks: [{path,
 * integratedLufs, rangeLu, truePeak, truePeakDbtp, gainDb, silent,
 * error}], album}: a silent track has integratedLufs -Infinity and gainDb
 * null; one that could not be measured has `error` set; `album` (with
 * `album: true`, once every track was measured) holds the album's values
 * over all tracks gated together, else null.
 */
function measureLoudness(paths, options = {}) {
  const list = pathList('paths', paths);
  const flags = options.album ? MEASURE_ALBUM : 0;
  return run(options, (progress, token) => files().measureLoudness(list, flags, progress, token));
}

/**
 * The tags `vorna loudness --tag` writes for a measureLoudness result:
 * every measured track that is not silent, with the album's pair when the
 * result has an album.
 */
function replayGainTags(measured) {
  const album = measured.album && !measured.album.silent ? measured.album : null;
  return measured.tracks
    .filter((t) => t.error === null && !t.silent)
    .map((t) => ({
      path: t.path,
      trackGainDb: t.gainDb,
      trackPeak: t.truePeak,
      ...(album ? { albumGainDb: album.gainDb, albumPeak: album.truePeak } : {}),
    }));
}

/**
 * Writes ReplayGain 2.0 tags: `tags` holds {path, trackGainDb, trackPeak
 * (linear), albumGainDb?, albumPeak?}. The audio is not touched; each file
 * is written all or nothing; a read-only file is refused. Resolves to
 * {path: reason} for the files not tagged ({} when all were).
 */
function writeReplayGainTags(tags, options = {}) {
  if (!Array.isArray(tags)) throw new TypeError('vornahelper: tags must be an array');
  const list = [];
  const gains = new Float64Array(tags.length * 5);
  tags.forEach((t, i) => {
    if (typeof t.path !== 'string') throw new TypeError('vornahelper: each tag needs a path');
    const album = t.albumGainDb !== undefined && t.albumGainDb !== null;
    list.push(t.path);
    gains.set([Number(t.trackGainDb), Number(t.trackPeak), album ? 1 : 0,
      album ? Number(t.albumGainDb) : 0, album ? Number(t.albumPeak) : 0], i * 5);
  });
  return run(options, (progress, token) => files().writeReplayGainTags(list, gains, progress, token));
}

/**
 * Writes the audio of `input` scaled by `options.gainDb` into `output`, in
 * the format its name says (or `options.format`: 'flac', 'pcm24',
 * 'wav:float'); `output` null with `inPlace: true` replaces `input`
 * itself. `normalize: true` measures the input first and applies the gain
 * that brings it to `targetLufs` (default -18); `noClip` keeps its true
 * peak at or below -1 dBTP. A lossy input is re-encoded only with
 * `reencode`; without it MP3 and Opus into their own format are gained
 * losslessly. The output is put in place only once complete. Resolves to
 * {appliedDb, lossless, mp3Steps, before (the input's loudness with
 * normalize, else null), wantedDb (with normalize, else null), writtenPeak
 * (with normalize of audio decoded and written again, else null),
 * overCeiling, clipped, warnings: [...]}; rejects with code VORNA_GAIN_REFUSED when the request
 * or input cannot be used (nothing written), VORNA_FILES_ERROR when
 * writing failed. A gainDb or targetLufs that is not a number throws a
 * TypeError.
 */
function gainFile(input, output, options = {}) {
  if (typeof input !== 'string') throw new TypeError('vornahelper: input must be a path');
  const inPlace = Boolean(options.inPlace);
  if (inPlace !== (output === null || output === undefined))
    throw new TypeError('vornahelper: gainFile takes an output path or inPlace: true, not both');
  if (!inPlace && typeof output !== 'string') throw new TypeError('vornahelper: output must be a path');
  const normalize = Boolean(options.normalize);
  if (normalize === (options.gainDb !== undefined))
    throw new TypeError('vornahelper: gainFile takes gainDb or normalize: true');
  if (options.format !== undefined && typeof options.format !== 'string')
    throw new TypeError('vornahelper: format must be a string');
  const flags = (inPlace ? GAIN_IN_PLACE : 0) | (normalize ? GAIN_NORMALIZE : 0) |
    (options.noClip ? GAIN_NO_CLIP : 0) | (options.reencode ? GAIN_REENCODE : 0);
  if (!normalize && typeof options.gainDb !== 'number')
    throw new TypeError('vornahelper: gainDb must be a number');
  if (options.targetLufs !== undefined && typeof options.targetLufs !== 'number')
    throw new TypeError('vornahelper: targetLufs must be a number');
  const gainDb = normalize ? 0 : options.gainDb;
  const target = options.targetLufs === undefined ? -18 : options.targetLufs;
  return run(options, (progress, token) =>
    files().gainFile(input, inPlace ? null : output, options.format ?? null, flags, gainDb, target,
      progress, token));
}

module.exports = { scan, measureLoudness, writeReplayGainTags, replayGainTags, gainFile };
