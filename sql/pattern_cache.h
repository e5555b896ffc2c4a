// Caches of compiled patterns, one per matching function.
//
// SQLite calls a matching function once per row, nearly always with the
// same pattern text, so each text is compiled once and kept. A cache maps
// the pattern argument's bytes to the RE2 object compiled for them, whether
// or not compilation succeeded: a broken pattern stays cached and never
// matches (RE2 says so on stderr at each attempt).
//
// The cache is bounded by one blunt rule, applied before every lookup: when
// it holds more than kFlushAbove entries, every entry goes. There is no LRU
// and no per-entry bookkeeping; a statement with one pattern never flushes,
// and a stream of distinct patterns keeps memory bounded.
//
// regex_cache serves `regexp` (its entries are RegexpPattern: the RE2
// object with the shortcuts regexp keeps beside it), migemo_cache serves
// `migemo` (plain RE2 objects); they never see each other's entries. Both are process-wide and unguarded: callers run on
// one thread at a time. They are defined together so that they are built in
// the order regex_cache, migemo_cache and discarded in the reverse order.
#ifndef VORNA_SQL_PATTERN_CACHE_H_
#define VORNA_SQL_PATTERN_CACHE_H_

#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core {

template <class Pattern>
class PatternCache {
 public:
  static constexpr size_t kFlushAbove = 16;

  // Empties the cache if it holds more than kFlushAbove entries.
  void FlushIfFull() {
    if (entries_.size() > kFlushAbove) entries_.clear();
  }

  // The pattern stored under `key`, or nullptr. Allocates nothing.
  const Pattern *Find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
  }

  // Stores `pattern` under `key` (which must not be present) and returns it.
  const Pattern *Insert(std::string_view key, std::unique_ptr<Pattern> pattern) {
    return entries_.emplace(std::string(key), std::move(pattern)).first->second.get();
  }

  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  std::map<std::string, std::unique_ptr<Pattern>, std::less<>> entries_;
};

class RegexpPattern;  // sql/regexp.h

extern PatternCache<RegexpPattern> regex_cache;
extern PatternCache<RE2> migemo_cache;

// Compiles `pattern` with `options`; never fails (a broken pattern comes
// back with ok() false). Counted, so tests can tell a cache hit from a
// compile without timing anything.
std::unique_ptr<RE2> CompilePattern(std::string_view pattern, const RE2::Options &options);

// Patterns compiled in this process by CompilePattern.
uint64_t PatternCompileCount();

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_PATTERN_CACHE_H_
