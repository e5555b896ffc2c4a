/** The path of the loadable extension, for db.loadExtension() or any SQLite. */
export function getLoadablePath(): string;
/** Loads the extension into a better-sqlite3 database; returns the database. */
export function load<D extends { loadExtension(path: string): unknown }>(db: D): D;
/**
 * Resets the repeat counter for a statement of at most n rows (0 to 2^31-1).
 * A RangeError for another n, or an Error (code ERR_VORNA_NO_MEMORY) when the
 * array cannot be made; either way the counter was reset and counter() is null.
 */
export function clearRepeatCount(n: number): void;
/** The counts since the last reset (a copy); null before any reset. */
export function counter(): Int32Array | null;
/** Scales float32 samples in place by 10^(gainDb/20) * volume. */
export function applyGain(samples: Float32Array | Uint8Array, gainDb: number, volume?: number): void;

// The file side (the npm package's on Linux x86-64, else a build or the DEB; see files.js).
export type Stage = 'reading tags' | 'measuring' | 'tagging' | 'gaining';
export interface FileOptions {
  /** Called as work is done with the stage and the units done of its total: files, or audio frames while measuring. */
  onProgress?: (stage: Stage, done: number, total: number) => void;
  /** Read at each report; once aborted, the Promise rejects with an AbortError carrying `partial`. */
  signal?: AbortSignal;
}
export interface ScanCounts {
  added: number;
  updated: number;
  removed: number;
  unchanged: number;
  measured: number;
  /** "PATH: reason" for each file or folder that could not be read, in path order. */
  skipped: string[];
  /** "PATH: ..." for each FLAC whose stream ends before its header says (its row holds what its frames reach). */
  truncated: string[];
}
export interface Loudness {
  /** -Infinity when silent. */
  integratedLufs: number;
  rangeLu: number;
  /** Linear; 1 is 0 dBTP. */
  truePeak: number;
  truePeakDbtp: number;
  /** ReplayGain 2.0 gain to -18 LUFS; null when silent. */
  gainDb: number | null;
  silent: boolean;
}
export interface TrackLoudness extends Partial<Loudness> {
  path: string;
  /** Why the file was not measured; null when it was (the values are then set). */
  error: string | null;
}
export interface LoudnessReport {
  tracks: TrackLoudness[];
  album: Loudness | null;
}
export interface ReplayGainTags {
  path: string;
  trackGainDb: number;
  trackPeak: number;
  albumGainDb?: number;
  albumPeak?: number;
}
/** Brings the library database up to date with the audio files under dirs. */
export function scan(library: string, dirs: string[], options?: FileOptions & { loudness?: boolean }): Promise<ScanCounts>;
/** Measures each file as EBU R128 does; the album's values with album: true. */
export function measureLoudness(paths: string[], options?: FileOptions & { album?: boolean }): Promise<LoudnessReport>;
/** The tags `vorna loudness --tag` writes for a report. */
export function replayGainTags(report: LoudnessReport): ReplayGainTags[];
/** Writes ReplayGain 2.0 tags; resolves to {path: reason} for the files not tagged. */
export function writeReplayGainTags(tags: ReplayGainTags[], options?: FileOptions): Promise<Record<string, string>>;
export interface GainOptions extends FileOptions {
  /** Replace the input itself (output null). */
  inPlace?: boolean;
  /** The gain in dB; or normalize. */
  gainDb?: number;
  /** Measure the input and apply the gain to targetLufs (default -18). */
  normalize?: boolean;
  targetLufs?: number;
  /** With normalize: keep the true peak at or below -1 dBTP. */
  noClip?: boolean;
  /** Decode and encode a lossy input again; without it MP3 and Opus are gained losslessly. */
  reencode?: boolean;
  /** The output's container, encoding or both: 'flac', 'pcm24', 'wav:float'. */
  format?: string;
}
export interface GainResult {
  appliedDb: number;
  /** MP3 or Opus gained without decoding; mp3Steps of 1.5 dB for MP3. */
  lossless: boolean;
  mp3Steps: number;
  /** With normalize: the input's loudness, the gain asked before noClip, the true peak written (linear). */
  before: Loudness | null;
  wantedDb: number | null;
  /** Null unless normalize decoded the audio and wrote it again. */
  writtenPeak: number | null;
  overCeiling: boolean;
  /** Samples clipped to full scale by integer codes. */
  clipped: number;
  /** Tags the output cannot hold, channels kept as read, encoder settings, the steps of a lossless gain. */
  warnings: string[];
}
/** Writes the input's audio gained into output (or in place); rejects with code VORNA_GAIN_REFUSED or VORNA_FILES_ERROR. */
export function gainFile(input: string, output: string | null, options: GainOptions): Promise<GainResult>;
