// Which SQLite the SQL functions call.
//
// Linked into libvornahelper, they call libsqlite3 directly. Built into the
// loadable extension (VORNA_SQLITE_EXTENSION), every sqlite3_* call goes
// through the routine table that the loading SQLite hands to the entry
// point, so the extension runs inside any SQLite, including one bundled by
// another runtime, and never links libsqlite3 itself.
#ifndef VORNA_SQL_SQLITE_API_H_
#define VORNA_SQL_SQLITE_API_H_

#ifdef VORNA_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#endif  // VORNA_SQL_SQLITE_API_H_
