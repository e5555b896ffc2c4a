// The installed package's file side on the music in argv[2], as files.py
// does it: measure, tag, scan; one line of what came out.
const fs = require('node:fs');
const path = require('node:path');
const { measureLoudness, replayGainTags, writeReplayGainTags, scan } = require('vornahelper');

(async () => {
  const folder = process.argv[2];
  const paths = fs.readdirSync(folder).sort().map((name) => path.join(folder, name));
  const report = await measureLoudness(paths);
  const errors = report.tracks.filter((t) => t.error).map((t) => `${t.path}: ${t.error}`);
  if (errors.length) throw new Error(errors.join('; '));
  const failed = await writeReplayGainTags(replayGainTags(report));
  if (Object.keys(failed).length) throw new Error(`not tagged: ${JSON.stringify(failed)}`);
  const counts = await scan(path.join(folder, '..', 'library.db'), [folder], { loudness: true });
  const lufs = report.tracks.map((t) => Math.round(t.integratedLufs)).join(' ');
  console.log(`${lufs} LUFS, ${paths.length} tagged, ${counts.added} added, ${counts.measured} measured`);
})().catch((e) => {
  console.error(`files.js: ${e.message}`);
  process.exit(1);
});
