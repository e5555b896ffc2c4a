#include "sql/count_continuous.h"

#include "host/vorna_helper.h"

namespace Tormel::Vorna::Core {

// Not built yet: the reset makes the array, the function records nothing.
void VornaHelper::ClearRepeatCount(int32_t n) {
  counter = Runtime::Int32Array();
  counter = Runtime::Int32Array::Create(n);
}

void __x_vorna_count_continuous(sqlite3_context *, int, sqlite3_value **) {}

}  // namespace Tormel::Vorna::Core
