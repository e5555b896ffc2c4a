// The loadable extension inside better-sqlite3, whose SQLite is its own
// (bundled, newer than Debian's): every SQL function, as a Node program
// sees it.
//
//   VORNAHELPER_EXTENSION=build/vornahelper.so node --test tests/node
'use strict';

// The zone is fixed before anything reads the clock, so that local standard
// time differs from UTC and, in summer, from the local clock too.
process.env.TZ = 'America/New_York';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const Database = require('better-sqlite3');

const extension =
  process.env.VORNAHELPER_EXTENSION || path.join(__dirname, '..', '..', 'build', 'vornahelper.so');

function open() {
  const db = new Database(':memory:');
  db.loadExtension(extension);
  return db;
}

const one = (db, sql, ...params) => db.prepare(sql).pluck().get(...params);

test('REGEXP matches slash patterns, NULLs and bad patterns answer 0', () => {
  const db = open();
  const cases = [
    ["SELECT 'Love Me Tender' REGEXP '/^love/i'", 1],
    ["SELECT 'Love Me Tender' REGEXP '/^love/'", 0],
    ["SELECT 'a' || char(10) || 'b' REGEXP '/^b$/'", 1],
    ["SELECT 123 REGEXP '/^12/'", 1],
    ["SELECT 'Ärger' REGEXP '/^ä/i'", 1],
    ["SELECT 'abc' REGEXP 'b'", 0], // no slashes: never a pattern
    ["SELECT 'abc' REGEXP '/abc/I'", 0], // only a lower-case i is a flag
    ["SELECT regexp('/(/', 'x')", 0], // does not compile
    ["SELECT regexp('/a/', NULL)", 0],
    ["SELECT regexp('//', NULL)", 1], // a NULL text is the empty text
    ['SELECT regexp(NULL, NULL)', 0],
  ];
  for (const [sql, expected] of cases) assert.equal(one(db, sql), expected, sql);
  assert.throws(() => db.prepare("SELECT regexp('/a/')"), /wrong number of arguments/);
  db.close();
});

test('REGEXP filters rows with bound parameters', () => {
  const db = open();
  db.exec('CREATE TABLE tracks(title TEXT)');
  const insert = db.prepare('INSERT INTO tracks VALUES (?)');
  for (const t of ['Love Me Tender', 'Lovesong', 'Glove', 'love', null]) insert.run(t);
  const rows = db.prepare('SELECT title FROM tracks WHERE title REGEXP ? ORDER BY title').pluck();
  assert.deepEqual(rows.all('/^love/i'), ['Love Me Tender', 'Lovesong', 'love']);
  assert.deepEqual(rows.all('/\\blove\\b/'), ['love']);
  db.close();
});

test('migemo finds romaji queries in kana and kanji through the built-in generator', () => {
  const db = open();
  const cases = [
    ["SELECT migemo('abc', 'xxabcxx')", 1], // literally
    ["SELECT migemo('', 'anything')", 1],
    ["SELECT migemo('kaze', '風の歌')", 1], // kanji from the dictionary
    ["SELECT migemo('kaze', 'カゼノウタ')", 1], // katakana
    ["SELECT migemo('kaze', 'かぜ')", 1], // hiragana
    ["SELECT migemo('KAZE', 'the kaze')", 1], // case-insensitive expression
    ["SELECT migemo('kaze', '夜に駆ける')", 0],
    ['SELECT migemo(NULL, 1)', 0],
  ];
  for (const [sql, expected] of cases) assert.equal(one(db, sql), expected, sql);
  db.close();
});

test('LCMapUpper folds case, width and kana', () => {
  const db = open();
  const cases = [
    ['abc', 'ABC'],
    ['ＡＢＣ１２３ｘｙｚ', 'ABC123XYZ'],
    ['カタカナ', 'かたかな'],
    ['ｶﾞｰﾙ', 'ｶﾞｰﾙ'],
    ['ガール', 'がｰる'],
    ['がーる', 'がｰる'],
    ['straße', 'STRAßE'], // no expansion: the result is never longer
    ['', ''],
  ];
  for (const [text, folded] of cases) assert.equal(one(db, 'SELECT LCMapUpper(?)', text), folded, text);
  assert.equal(one(db, "SELECT typeof(LCMapUpper('x'))"), 'text');
  db.close();
});

test('current_timestamp64 is an integer of local standard time', () => {
  const db = open();
  assert.equal(one(db, 'SELECT typeof(current_timestamp64())'), 'integer');
  const before = Math.floor(Date.now() / 1000);
  const value = one(db, 'SELECT current_timestamp64()');
  const after = Math.floor(Date.now() / 1000);
  // New York's standard time is UTC-5 in every season.
  const standard = -5 * 3600;
  assert.ok(Number.isInteger(value));
  assert.ok(value >= before + standard && value <= after + standard, `${value} vs ${before}`);
  const big = db.prepare('SELECT current_timestamp64()').pluck().safeIntegers().get();
  assert.equal(typeof big, 'bigint');
  assert.throws(() => db.prepare('SELECT current_timestamp64(1)'), /wrong number of arguments/);
  db.close();
});

test('two connections share one loaded module', () => {
  const a = open();
  const b = open();
  assert.equal(one(a, "SELECT 'x' REGEXP '/x/'"), 1);
  assert.equal(one(b, "SELECT 'x' REGEXP '/x/'"), 1);
  a.close();
  assert.equal(one(b, "SELECT migemo('kaze', '風')"), 1);
  b.close();
});
