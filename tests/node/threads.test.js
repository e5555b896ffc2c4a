// Node worker_threads, each with its own better-sqlite3 connection that
// loads the extension, running REGEXP and migemo with changing patterns
// and queries no row holds (so the caches keep flushing and the generator
// keeps being asked), LCMapUpper and the counter, all at once. Every
// answer must be the one the same statement gets alone.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const Database = require('better-sqlite3');

const extension =
  process.env.VORNAHELPER_EXTENSION || path.join(__dirname, '..', '..', 'build', 'vornahelper.so');

const THREADS = 8;
const ROUNDS = 4;

function connect() {
  const db = new Database(':memory:');
  db.loadExtension(extension);
  db.exec('CREATE TABLE t(x TEXT)');
  const insert = db.prepare('INSERT INTO t VALUES (?)');
  db.transaction(() => {
    for (let i = 0; i < 200; ++i)
      for (const x of [`Love Song ${i}`, `風の歌 ${i}`, `カゼノウタ${i}`, `Ｌｏｖｅ　${i}`]) insert.run(x);
  })();
  return db;
}

function probes(thread) {
  const count = 'SELECT count(*) FROM t WHERE ';
  const out = [
    [count + 'x REGEXP ?', '/^love/i'],
    [count + 'x REGEXP ?', '/\\d{2}$/'],
    [count + 'migemo(?, x)', 'kaze'],
    ['SELECT count(*) FROM t WHERE LCMapUpper(x) = LCMapUpper(?)', 'ｌｏｖｅ　7'],
    ['SELECT count(__x_vorna_count_continuous(x)) FROM t WHERE ? IS NOT NULL', 'x'],
  ];
  for (let k = 0; k < 24; ++k) {
    const n = String(thread * 100 + k);
    out.push([count + 'x REGEXP ?', `/${n}$/`]);
    out.push([count + 'migemo(?, x)', `uta${n}`]); // no row holds it literally
  }
  return out;
}

const answers = (db, thread) => probes(thread).map(([sql, arg]) => db.prepare(sql).pluck().get(arg));

if (isMainThread) {
  test('every worker thread gets the answers it gets alone', async () => {
    const alone = connect();
    const expected = [];
    for (let t = 0; t < THREADS; ++t) expected.push(answers(alone, t));
    alone.close();
    assert.equal(expected[0][0], 200);

    const results = await Promise.all(
      Array.from({ length: THREADS }, (_, thread) =>
        new Promise((resolve, reject) => {
          const worker = new Worker(__filename, { workerData: { thread } });
          worker.once('message', resolve);
          worker.once('error', reject);
          worker.once('exit', (code) => code === 0 || reject(new Error(`worker exited ${code}`)));
        })));
    for (let t = 0; t < THREADS; ++t)
      for (const round of results[t]) assert.deepEqual(round, expected[t], `thread ${t}`);
  });
} else {
  const db = connect();
  const rounds = [];
  for (let r = 0; r < ROUNDS; ++r) rounds.push(answers(db, workerData.thread));
  db.close();
  parentPort.postMessage(rounds);
}
