// The file side through Node (bindings/node/files.js over the addon and
// libvornahelper_files), on files made by sox and flac: Promises settled
// off the event loop, progress, AbortSignal, errors.
//
//   VORNAHELPER_EXTENSION=build/vornahelper.so node --test tests/node
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Database = require('better-sqlite3');

const extension =
  process.env.VORNAHELPER_EXTENSION || path.join(__dirname, '..', '..', 'build', 'vornahelper.so');
process.env.VORNAHELPER_FILES_ADDON ||= path.join(path.dirname(extension), 'vornahelper_files.node');
const vornahelper = require('../../bindings/node/index.js');

// A 997 Hz sine of peak `volume` in every channel: sox, then flac.
function sine(file, { seconds = 3, volume = 0.5, channels = 2 } = {}) {
  const wav = file.replace(/\.flac$/, '.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-c', String(channels), '-b', '16', wav,
    'synth', String(seconds), 'sine', '997', 'vol', String(volume)]);
  if (file.endsWith('.flac')) {
    execFileSync('flac', ['-s', '-f', '-o', file, wav]);
    fs.rmSync(wav);
  }
  return file;
}

function folder(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-files-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const music = path.join(dir, 'music');
  fs.mkdirSync(music);
  return {
    dir,
    music,
    loud: sine(path.join(music, 'loud.flac')),
    quiet: sine(path.join(music, 'quiet.flac'), { volume: 0.05, channels: 1 }),
  };
}

test('measureLoudness resolves with each track, the album and the files it could not read', async (t) => {
  const f = folder(t);
  const m = await vornahelper.measureLoudness([f.loud, f.quiet, path.join(f.dir, 'missing.flac')],
    { album: true });
  const [loud, quiet, missing] = m.tracks;
  // -6 dBFS in both channels is -6 LUFS; one mono channel counts once.
  assert.ok(Math.abs(loud.integratedLufs + 6.02) < 0.05, String(loud.integratedLufs));
  assert.ok(Math.abs(quiet.integratedLufs + 29.03) < 0.05, String(quiet.integratedLufs));
  assert.equal(loud.gainDb, -18 - loud.integratedLufs);
  assert.equal(loud.error, null);
  assert.match(missing.error, /No such file/);
  assert.equal(m.album, null, 'no album once a track failed');

  const both = await vornahelper.measureLoudness([f.loud, f.quiet], { album: true });
  assert.equal(both.album.truePeak, both.tracks[0].truePeak);

  const silent = sine(path.join(f.dir, 'silent.wav'), { volume: 0 });
  const [s] = (await vornahelper.measureLoudness([silent])).tracks;
  assert.deepEqual([s.silent, s.integratedLufs, s.gainDb], [true, -Infinity, null]);
});

test('the event loop runs while files are measured, and progress arrives', async (t) => {
  const f = folder(t);
  const long = [0, 1, 2, 3].map((i) => sine(path.join(f.dir, `long${i}.wav`), { seconds: 40 }));
  let ticks = 0;
  const timer = setInterval(() => ticks++, 1);
  const seen = [];
  await vornahelper.measureLoudness(long, { onProgress: (stage, done, total) => seen.push([stage, done, total]) });
  clearInterval(timer);
  assert.ok(ticks > 0, 'timers fired during the call');
  const frames = 4 * 40 * 44100;
  assert.ok(seen.every(([stage, , total]) => stage === 'measuring' && total === frames), String(seen[0]));
  assert.deepEqual(seen.at(-1), ['measuring', frames, frames]);
});

test('an aborted signal and a throwing onProgress reject, keeping what was done', async (t) => {
  const f = folder(t);
  // Long enough that the first report reaches the event loop well before the end.
  const long = sine(path.join(f.dir, 'long.wav'), { seconds: 40 });
  const paths = Array.from({ length: 80 }, (_, i) => (i % 2 ? long : f.quiet));
  const controller = new AbortController();
  const error = await vornahelper
    .measureLoudness(paths, { onProgress: () => controller.abort(), signal: controller.signal })
    .then(() => null, (e) => e);
  assert.equal(error?.name, 'AbortError');
  assert.equal(error.partial.tracks.at(-1).error, 'cancelled');

  const thrown = new Error('stop here');
  await assert.rejects(
    vornahelper.scan(path.join(f.dir, 'library.db'), [f.music], { onProgress: () => { throw thrown; } }),
    (e) => e === thrown,
  );
  await assert.rejects(vornahelper.measureLoudness([f.loud], { signal: AbortSignal.abort() }),
    { name: 'AbortError' });
});

test('scan fills a library better-sqlite3 reads, then finds it unchanged', async (t) => {
  const f = folder(t);
  fs.writeFileSync(path.join(f.music, 'broken.flac'), 'fLaC and no more');
  const library = path.join(f.dir, 'library.db');
  const counts = await vornahelper.scan(library, [f.music], { loudness: true });
  assert.deepEqual([counts.added, counts.measured, counts.skipped.length], [2, 2, 1]);
  assert.match(counts.skipped[0], /broken\.flac/);
  const db = new Database(library, { readonly: true });
  const gain = db.prepare('SELECT replaygain_track_gain FROM tracks WHERE path = ?').pluck()
    .get(fs.realpathSync(f.loud));
  db.close();
  const [loud] = (await vornahelper.measureLoudness([f.loud])).tracks;
  assert.ok(Math.abs(gain - loud.gainDb) < 1e-9);
  const again = await vornahelper.scan(library, [f.music]);
  assert.deepEqual([again.added, again.unchanged], [0, 2]);

  const other = path.join(f.dir, 'other.db');
  new Database(other).exec('CREATE TABLE tracks(name TEXT)').close();
  await assert.rejects(vornahelper.scan(other, [f.music]), { code: 'VORNA_FILES_ERROR' });
});

test('writeReplayGainTags writes what was measured and names the file it refused', async (t) => {
  const f = folder(t);
  const m = await vornahelper.measureLoudness([f.loud, f.quiet], { album: true });
  assert.deepEqual(await vornahelper.writeReplayGainTags(vornahelper.replayGainTags(m)), {});
  const tags = execFileSync('metaflac', ['--export-tags-to=-', f.loud], { encoding: 'utf8' });
  assert.match(tags, new RegExp(`REPLAYGAIN_TRACK_GAIN=${m.tracks[0].gainDb.toFixed(2)} dB`));
  assert.match(tags, new RegExp(`REPLAYGAIN_ALBUM_GAIN=${m.album.gainDb.toFixed(2)} dB`));

  fs.chmodSync(f.quiet, 0o444);
  const failed = await vornahelper.writeReplayGainTags([{ path: f.quiet, trackGainDb: -1, trackPeak: 0.5 }]);
  assert.match(failed[f.quiet], /read-only/);
});

test('gainFile resolves with the gain written and rejects an input it cannot use', async (t) => {
  const f = folder(t);
  const out = path.join(f.dir, 'level.wav');
  const stages = new Set();
  const g = await vornahelper.gainFile(f.loud, out,
    { normalize: true, targetLufs: -20, onProgress: (stage) => stages.add(stage) });
  assert.deepEqual([...stages], ['measuring', 'gaining']);
  assert.ok(Math.abs(g.before.integratedLufs + g.appliedDb + 20) < 1e-9, String(g.appliedDb));
  assert.deepEqual([g.lossless, g.clipped, g.warnings], [false, 0, []]);
  assert.equal(g.wantedDb, g.appliedDb);
  assert.ok(g.writtenPeak > 0 && g.writtenPeak <= 1, String(g.writtenPeak));
  // Every field is there in every result, null where nothing was measured.
  const fixed = await vornahelper.gainFile(f.loud, path.join(f.dir, 'fixed.wav'), { gainDb: -1 });
  assert.deepEqual(Object.keys(fixed).sort(), Object.keys(g).sort());
  assert.deepEqual([fixed.appliedDb, fixed.before, fixed.wantedDb, fixed.writtenPeak], [-1, null, null, null]);
  const [level] = (await vornahelper.measureLoudness([out])).tracks;
  assert.ok(Math.abs(level.integratedLufs + 20) < 0.02, String(level.integratedLufs));

  const missing = path.join(f.dir, 'missing.flac');
  await assert.rejects(vornahelper.gainFile(missing, path.join(f.dir, 'x.flac'), { gainDb: 1 }),
    (e) => e.code === 'VORNA_GAIN_REFUSED' && /missing\.flac/.test(e.message));
  assert.equal(fs.existsSync(path.join(f.dir, 'x.flac')), false);
  assert.throws(() => vornahelper.gainFile(f.loud, out, { gainDb: 1, inPlace: true }), TypeError);
  for (const wrong of [{ gainDb: '3' }, { gainDb: null }, { normalize: true, targetLufs: '-18' }])
    assert.throws(() => vornahelper.gainFile(f.loud, out, wrong), TypeError, JSON.stringify(wrong));
});
