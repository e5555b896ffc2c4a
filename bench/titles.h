// Generated title-like rows, shared by the benchmarks and by the
// Linux-beside-Wine figure (which has no benchmark library to lean on).
#ifndef VORNA_BENCH_TITLES_H_
#define VORNA_BENCH_TITLES_H_

#include <sqlite3.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vorna_bench {

// Deterministic music-library-like titles: mostly ASCII words, some
// accented Latin, full-width and kana, about one in fifty starting "Love".
inline std::vector<std::string> GenerateTitles(size_t n, uint32_t seed = 20261222) {
  static const char *kWords[] = {"love", "night", "dream", "blue", "heart", "rain", "city",
                                 "song", "dance", "fire", "summer", "moon", "road", "home",
                                 "café", "über", "ＡＢＣ", "カゼ", "かぜ", "風", "夜", "ｶﾞｰﾙ"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> count(2, 6);
  std::uniform_int_distribution<int> hundred(0, 99);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string t = hundred(rng) < 2 ? "Love" : "";
    for (int w = count(rng); w > 0; --w) {
      if (!t.empty()) t += ' ';
      std::string s = kWords[word(rng)];
      if (hundred(rng) < 30 && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
      t += s;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Fills `t(title TEXT)` of an in-memory database with `titles`.
inline void LoadTitles(sqlite3 *db, const std::vector<std::string> &titles) {
  sqlite3_exec(db, "CREATE TABLE t(title TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  for (const std::string &s : titles) {
    sqlite3_bind_text(ins, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace vorna_bench

#endif  // VORNA_BENCH_TITLES_H_
