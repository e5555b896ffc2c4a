// migemo(query, text) through a real connection, with a generator whose
// replies come from the input (none, empty, broken, invalid UTF-8, long,
// beyond RE2's budget), against a model written here: the literal step,
// then the cache with its flush rule, then RE2 called directly.
//
// Checked for every call: the answer, whether the generator was asked, the
// bytes and length it was given, and that each text it handed over was
// released exactly once (the global heap counts releases; ASan catches a
// double release or a leak).
#include <re2/re2.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "host/marshal.h"
#include "sql/pattern_cache.h"

namespace vorna_fuzz {
namespace {

namespace Marshal = Runtime::Marshal;

// What the generator answers on its next call, set before each statement.
struct Reply {
  bool none = false;
  std::string text;  // handed over 0-terminated, so it ends at its first 0
};

Reply next_reply;
int generator_calls = 0;
int texts_handed_over = 0;
std::string asked_query;

Runtime::IntPtr Generator(Runtime::IntPtr utf8_src, int32_t length) {
  ++generator_calls;
  const char *src = static_cast<const char *>(utf8_src.ToPointer());
  FUZZ_CHECK(src != nullptr && length >= 0, "generator given no query");
  FUZZ_CHECK(src[length] == 0, "query not 0-terminated at its length");
  asked_query.assign(src, static_cast<size_t>(length));
  if (next_reply.none) return Runtime::kZero;
  ++texts_handed_over;
  Runtime::IntPtr p = Marshal::AllocHGlobal(next_reply.text.size() + 1);
  std::memcpy(p.ToPointer(), next_reply.text.c_str(), next_reply.text.size() + 1);
  return p;
}

// The cache as the contract describes it: keyed by the query, flushed whole
// once it holds more than 16 entries, a broken expression kept as such.
std::map<std::string, std::unique_ptr<RE2>> model_cache;

struct Expected {
  int answer;
  bool asks_generator;
};

Expected Model(const Utf8View &query, const Utf8View &text, const Reply &reply) {
  if (query.null) return {0, false};
  if (text.text.find(query.text) != std::string::npos) return {1, false};
  if (model_cache.size() > 16) model_cache.clear();
  auto it = model_cache.find(query.text);
  bool asks = it == model_cache.end();
  if (asks) {
    if (reply.none) return {0, true};
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    std::string expression = reply.text.substr(0, reply.text.find('\0'));
    it = model_cache.emplace(query.text, std::make_unique<RE2>(expression, options)).first;
  }
  const RE2 &re = *it->second;
  return {re.ok() && RE2::PartialMatch(text.text, re) ? 1 : 0, asks};
}

Reply ConsumeReply(FuzzedDataProvider &in) {
  Reply r;
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: r.none = true; break;
    case 1: break;  // the empty expression
    case 2: {       // long: the fuzzer's bytes, repeated
      std::string unit = in.ConsumeRandomLengthString(16);
      size_t times = in.ConsumeIntegralInRange<size_t>(1, 4096);
      for (size_t i = 0; i < times; ++i) r.text += unit;
      break;
    }
    case 3:  // programs near and beyond RE2's 8 MiB budget
      if (in.ConsumeBool()) r.text = "(?:q{1000}){1000}";
      else r.text = "(?:" + std::string(in.ConsumeIntegralInRange<size_t>(1, 64) * 1024, 'q') + "){64}";
      break;
    default: r.text = in.ConsumeRandomLengthString(64); break;
  }
  return r;
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  static sqlite3_stmt *stmt = [] {
    sqlite3_stmt *s = Prepare("SELECT migemo(?1, ?2)");
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(Connection()), Generator);
    return s;
  }();

  // Each input starts from an empty cache on both sides.
  Tormel::Vorna::Core::migemo_cache.Clear();
  model_cache.clear();

  FuzzedDataProvider in(data, size);
  std::vector<std::string> queries;
  for (int step = 0; step < 40 && in.remaining_bytes() > 0; ++step) {
    Value query, text;
    query.kind = ConsumeKind(in);
    text.kind = ConsumeKind(in);
    query.integer = in.ConsumeIntegralInRange<int64_t>(-20, 20);
    text.integer = in.ConsumeIntegral<int64_t>();
    // Often a query seen before, so cached entries and the flush are hit.
    if (!queries.empty() && in.ConsumeBool())
      query.bytes = queries[in.ConsumeIntegralInRange<size_t>(0, queries.size() - 1)];
    else
      query.bytes = in.ConsumeRandomLengthString(12);
    queries.push_back(query.bytes);
    text.bytes = in.ConsumeRandomLengthString(64);
    next_reply = ConsumeReply(in);

    int calls_before = generator_calls;
    int handed_before = texts_handed_over;
    uint64_t freed_before = Marshal::FreeCount();
    Expected want = Model(AsUtf8(query), AsUtf8(text), next_reply);

    Bind(stmt, 1, query);
    Bind(stmt, 2, text);
    long long got = StepInt(stmt, "migemo");

    std::string what = "query " + Hex(query.bytes) + " text " + Hex(text.bytes) + " reply " +
                       (next_reply.none ? std::string("none") : Hex(next_reply.text));
    FUZZ_CHECK(got == want.answer, what + " got " + std::to_string(got));
    FUZZ_CHECK((generator_calls != calls_before) == want.asks_generator, what + " generator call");
    if (want.asks_generator)
      FUZZ_CHECK(asked_query == AsUtf8(query).text, what + " generator given " + Hex(asked_query));
    FUZZ_CHECK(Marshal::FreeCount() - freed_before ==
                   static_cast<uint64_t>(texts_handed_over - handed_before),
               what + " texts released");
  }
  return 0;
}
