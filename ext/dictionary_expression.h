// The dictionary generator every door shares: the one the loadable
// extension installs, the one vorna_dictionary_expression answers through,
// and VornaHelper::DictionaryGenerator in the linked library. One per
// process (per module), opened on the first query that needs it.
#ifndef VORNA_EXT_DICTIONARY_EXPRESSION_H_
#define VORNA_EXT_DICTIONARY_EXPRESSION_H_

#include <cstdint>

#include "host/int_ptr.h"

namespace Tormel::Vorna::Core {

// The dictionary's expression for a query, on the global heap for the
// caller to release; zero when there is no dictionary or no expression.
// Raises std::bad_alloc when memory ran out opening the dictionary or
// making the expression (migemo then fails the statement with
// SQLITE_NOMEM). Called with GeneratorMutex() held.
Runtime::IntPtr DictionaryExpression(Runtime::IntPtr utf8_src, int32_t length);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_EXT_DICTIONARY_EXPRESSION_H_
