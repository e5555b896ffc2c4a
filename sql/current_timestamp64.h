// current_timestamp64(): the current time as whole seconds since
// 1970-01-01 00:00:00, shifted by the local zone's standard offset.
//
//   SELECT current_timestamp64();             -- e.g. 1767225600
//   -- TZ=Asia/Tokyo: UTC seconds + 32400
//   -- TZ=America/New_York: UTC seconds - 18000, in winter and in summer
//   -- TZ=Europe/Dublin: UTC seconds, in winter and in summer
//
// The value is local standard time: while daylight saving time is in
// effect it lags the local clock by the daylight shift. Standard is the
// zone's winter offset, whatever the zone data call it (platform/ftime.h).
// It never carries a fraction of a second, so two calls within one second
// answer the same. The zone is the C library's (TZ, else the system's),
// read on every call. Always a 64-bit integer, never NULL.
#ifndef VORNA_SQL_CURRENT_TIMESTAMP64_H_
#define VORNA_SQL_CURRENT_TIMESTAMP64_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void current_timestamp64(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_CURRENT_TIMESTAMP64_H_
