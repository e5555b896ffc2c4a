#include "sql/current_timestamp64.h"

#include <cstdint>

#include "platform/ftime.h"

namespace Tormel::Vorna::Core {

void current_timestamp64(sqlite3_context *ctx, int, sqlite3_value **) {
  Platform::TimeB64 tv{};
  Platform::_ftime64_s(&tv);
  int32_t offset = tv.timezone * 60;
  sqlite3_result_int64(ctx, tv.time - static_cast<int64_t>(offset));
}

}  // namespace Tormel::Vorna::Core
