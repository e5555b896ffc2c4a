// VornaHelper's SQLite extension for Node.
//
//   const Database = require('better-sqlite3');
//   const vornahelper = require('vornahelper');
//   const db = new Database(':memory:');
//   vornahelper.load(db);                       // or db.loadExtension(vornahelper.getLoadablePath())
//   db.prepare("SELECT 'Love Me Tender' REGEXP '/^love/i'").pluck().get();   // 1
//
// The SQL functions (regexp / REGEXP, migemo with its built-in dictionary
// generator, LCMapUpper, current_timestamp64, __x_vorna_count_continuous)
// come with the extension. The C functions that SQL cannot reach come
// through a prebuilt Node-API addon, so no compiler is needed:
// clearRepeatCount(n), counter() and applyGain(samples, gainDb, volume).
// Registering a migemo generator written in JavaScript is not offered: the
// extension would call it from inside SQLite's step, where Node-API gives
// no safe way back into JavaScript.
//
// State is the extension's, shared by every database in the process.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// The prebuilt modules live in lib/<platform>-<arch>/, chosen at run time:
// linux-x64 and linux-arm64 today.
const platform = `${process.platform}-${process.arch}`;
const folder = path.join(__dirname, 'lib', platform);
const extension = path.join(folder, process.platform === 'win32' ? 'vornahelper.dll' : 'vornahelper.so');
let abi = null;

function requireBuilt() {
  if (!fs.existsSync(extension)) {
    let built = [];
    try {
      built = fs.readdirSync(path.join(__dirname, 'lib'));
    } catch {
      // no lib/ at all
    }
    throw new Error(`vornahelper: no prebuilt module for ${platform} (this package has: ${built.join(', ') || 'none'})`);
  }
}

// The functions of the module SQLite loaded (or will load) from the same file.
function native() {
  if (abi === null) {
    requireBuilt();
    const addon = require(path.join(folder, 'vornahelper_abi.node'));
    addon.bind(extension);
    abi = addon;
  }
  return abi;
}

/** The path of the loadable extension, for db.loadExtension() or any SQLite. */
function getLoadablePath() {
  requireBuilt();
  return extension;
}

/** Loads the extension into a better-sqlite3 database; returns the database. */
function load(db) {
  requireBuilt();
  db.loadExtension(extension);
  return db;
}

/** Resets the repeat counter for a statement of at most n rows (0 to 2^31-1). */
function clearRepeatCount(n) {
  native().clearRepeatCount(n);
}

/** The counts since the last reset, as an Int32Array copy; null before any reset. */
function counter() {
  return native().counter();
}

/**
 * Scales float32 samples in place by 10^(gainDb/20) * volume: a Float32Array,
 * or a Buffer / Uint8Array holding length / 4 floats in the machine's order.
 */
function applyGain(samples, gainDb, volume = 1) {
  native().applyGain(samples, gainDb, volume);
}

// The file side (files.js): scan, measureLoudness, writeReplayGainTags,
// replayGainTags and gainFile, loaded on first use, since the package carries the SQL
// module alone for now.
function fileSide(name) {
  return (...args) => require('./files')[name](...args);
}

module.exports = {
  getLoadablePath,
  load,
  clearRepeatCount,
  counter,
  applyGain,
  scan: fileSide('scan'),
  measureLoudness: fileSide('measureLoudness'),
  writeReplayGainTags: fileSide('writeReplayGainTags'),
  replayGainTags: fileSide('replayGainTags'),
  gainFile: fileSide('gainFile'),
};
