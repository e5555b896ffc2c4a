// RequiredBytes must never reject a text RE2 would match: whenever
// "(?m)" + body matches a text, the text holds a byte of the answered set.
// Checked against real RE2 on handwritten bodies with texts they match,
// on generated bodies with generated matches, and on random strings of
// regexp syntax, in both case modes.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sql/required_bytes.h"

namespace {

using Tormel::Vorna::Core::RequiredBytes;
using Bytes = std::bitset<256>;

const char *const kKelvin = "\xE2\x84\xAA";  // U+212A, folds with k and K
const char *const kLongS = "\xC5\xBF";       // U+017F, folds with s and S

std::unique_ptr<RE2> Compile(const std::string &body, bool case_sensitive) {
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  return std::make_unique<RE2>("(?m)" + body, options);
}

bool HoldsAny(const std::string &text, const Bytes &set) {
  for (unsigned char c : text)
    if (set[c]) return true;
  return false;
}

std::string Utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

Bytes Of(std::initializer_list<unsigned char> bytes) {
  Bytes set;
  for (unsigned char c : bytes) set.set(c);
  return set;
}

// Fragments texts are built from: the characters the bodies below use, and
// the non-ASCII ones whose folding or bytes could trip the analysis.
const char *const kFragments[] = {
    "a", "b", "c", "k", "K", "s", "S", "x", "z", "A", "l", "0", "7", "9", " ", "\n", "\t", "\f", "\r", "\v", "_",
    "-", ".", "]", "[", "{", "}", "|", "$", "^", "\\", "(", ")", "é", "É", "ア", "あ", "ß", "α",
    "\xE2\x84\xAA", "\xC5\xBF", "\xC3", "\xFF", "love", "night", "ms"};

std::string RandomText(std::mt19937 &rng, int max_fragments) {
  std::string text;
  int n = std::uniform_int_distribution<int>(0, max_fragments)(rng);
  for (int i = 0; i < n; ++i)
    text += kFragments[std::uniform_int_distribution<size_t>(0, std::size(kFragments) - 1)(rng)];
  return text;
}

std::vector<std::string> TextPool(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> pool = {"", "\n", "\n\n", kKelvin, kLongS};
  for (const char *f : kFragments) pool.push_back(f);
  while (static_cast<int>(pool.size()) < count) pool.push_back(RandomText(rng, 8));
  return pool;
}

// A case-insensitive variant of a text that matches case-sensitively:
// letters swapped in case, k and s now and then written as their non-ASCII
// fold partners.
std::string FoldVariant(const std::string &text, std::mt19937 &rng) {
  std::string out;
  for (char ch : text) {
    int pick = std::uniform_int_distribution<int>(0, 2)(rng);
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (letter && pick == 2 && (ch == 'k' || ch == 'K')) out += kKelvin;
    else if (letter && pick == 2 && (ch == 's' || ch == 'S')) out += kLongS;
    else if (letter && pick >= 1) out += static_cast<char>(ch ^ 0x20);
    else out += ch;
  }
  return out;
}

// Checks every text against one body and returns how many RE2 matched.
int CheckBody(const std::string &body, bool case_sensitive,
              const std::vector<std::string> &texts) {
  auto re = Compile(body, case_sensitive);
  auto set = RequiredBytes(body, case_sensitive);
  if (!re->ok()) return 0;
  if (!set) return 0;
  EXPECT_TRUE(set->any()) << body;
  int matched = 0;
  for (const std::string &text : texts) {
    if (!RE2::PartialMatch(text, *re)) continue;
    ++matched;
    EXPECT_TRUE(HoldsAny(text, *set)) << "body '" << body << "' case_sensitive "
                                      << case_sensitive << " matches '" << text
                                      << "' which holds none of its required bytes";
  }
  return matched;
}

TEST(RequiredBytes, AnswersTheRarestRequirementOfEachAlternative) {
  Bytes word;
  for (int c = 0; c < 128; ++c)
    if (isalnum(c) || c == '_') word.set(c);
  Bytes word_folded = word;
  word_folded.set(0xE2).set(0xC5);
  struct Case {
    const char *body;
    bool case_sensitive;
    std::optional<Bytes> expected;
  } cases[] = {
      {"love", true, Of({'l'})},
      {"love", false, Of({'l', 'L'})},
      {"kiss", false, Of({'i', 'I'})},
      {"k", false, Of({'k', 'K', 0xE2})},
      {"[s]", false, Of({'s', 'S', 0xC5})},
      {"love|night", true, Of({'l', 'n'})},
      {"\\d+ ms", true, Of({' '})},
      {"(?:ab|cd)+e", true, Of({'e'})},
      {"a{2,3}", true, Of({'a'})},
      {"[a-c]x?", true, Of({'a', 'b', 'c'})},
      {"\\w", false, word_folded},
      {"\\w", true, word},
      {"é", true, Of({0xC3})},
      {"\\x{212A}", true, Of({0xE2})},
      {"^\\x41", false, Of({'a', 'A'})},
      {"[]-]", true, Of({']', '-'})},
      // Nothing required: empty matches, optional pieces, negations, and
      // what the analysis does not read.
      {"", true, std::nullopt},
      {"^$", true, std::nullopt},
      {"a|", true, std::nullopt},
      {"a*", true, std::nullopt},
      {"a{0,3}", true, std::nullopt},
      {".", true, std::nullopt},
      {"[^a]", true, std::nullopt},
      {"\\D", true, std::nullopt},
      {"[a-é]", true, std::nullopt},
      {"é", false, std::nullopt},
      {"(?i)a", true, std::nullopt},
      {"(?P<n>a)", true, std::nullopt},
      {"a{", true, std::nullopt},
      {"\\Qa\\E", true, std::nullopt},
      {"(a", true, std::nullopt},
      {"a)", true, std::nullopt},
  };
  for (const Case &c : cases) {
    auto got = RequiredBytes(c.body, c.case_sensitive);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.body;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.body << " " << c.case_sensitive;
    }
  }
}

// The one fact about Unicode folding the analysis takes on trust: the only
// non-ASCII characters RE2 folds together with ASCII ones are U+212A and
// U+017F.
TEST(RequiredBytes, OnlyKelvinSignAndLongSFoldWithAscii) {
  RE2::Options options;
  options.set_case_sensitive(false);
  RE2 ascii("[\\x00-\\x7f]", options);
  ASSERT_TRUE(ascii.ok());
  std::vector<uint32_t> partners;
  for (uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8 = Utf8(cp);
    if (RE2::FullMatch(utf8, ascii)) partners.push_back(cp);
  }
  EXPECT_EQ(partners, (std::vector<uint32_t>{0x17F, 0x212A}));
}

// A body, and a text it matches case-sensitively.
struct Sample {
  const char *body;
  const char *text;
};

const Sample kSamples[] = {
    {"love", "I love you"},
    {"Love", "Love Me"},
    {"^love", "x\nlove"},
    {"love$", "glove\nx"},
    {"kiss", "a kiss"},
    {"KISS", "KISS"},
    {"sky", "sky"},
    {"ks", "books"},
    {"é", "café"},
    {"É", "CAFÉ"},
    {"ア", "アニメ"},
    {"\xE2\x84\xAA", "5 \xE2\x84\xAA"},
    {"\xC5\xBF", "\xC5\xBF"},
    {"ß", "Straße"},
    {"a.c", "abc"},
    {"a.c", "aéc"},
    {"\\.", "1.5"},
    {"\\$\\^\\*", "$^*"},
    {"\\\\", "a\\b"},
    {"a\\|b", "a|b"},
    {"\\(x\\)", "(x)"},
    {"\\d+", "track 12"},
    {"\\d{2}", "42"},
    {"\\w+", "word"},
    {"\\s", "a b"},
    {"\\s", "a\nb"},
    {"\\D\\W", "a-"},
    {"\\S+", "é"},
    {"[a-c]", "b"},
    {"[^a]", "b"},
    {"[k-m]+", "K-lm"},
    {"[\\d_]", "_"},
    {"[]a]", "]"},
    {"[-x]", "-"},
    {"[a-]", "-"},
    {"[\\w-]", "-"},
    {"[\\d-z]", "-"},
    {"[[:alpha:]]", "q"},
    {"[\\pL]", "ア"},
    {"[ſé]", "ſ"},
    {"[K-Z]", "S"},
    {"[\\x41-\\x43]", "B"},
    {"[\\n]", "\n"},
    {"\\pL", "é"},
    {"\\p{Greek}", "α"},
    {"\\PL", "1"},
    {"\\C", "a"},
    {"\\x41", "A"},
    {"\\x{e9}", "é"},
    {"\\x{212A}", "\xE2\x84\xAA"},
    {"\\n\\t", "\n\t"},
    {"love|night", "good night"},
    {"a|b|c", "c"},
    {"(a|b)c", "bc"},
    {"(?:ab)+", "abab"},
    {"(?:ab|cd)+e", "cde"},
    {"x*y", "y"},
    {"x+?y", "xxy"},
    {"x??y", "y"},
    {"(a|)b", "b"},
    {"a{2,}", "aaa"},
    {"a{1,3}?b", "ab"},
    {"a{0}b", "b"},
    {"^$", "\n"},
    {"\\bword\\b", "a word here"},
    {"\\Bor\\B", "word"},
    {"\\Aa", "ab"},
    {"b\\z", "ab"},
    {"((a))", "a"},
    {"(((k)|s)+)$", "ks"},
    {"^(?:\\d+\\.)?\\s*[a-z]", "12. x"},
    {"]}", "]}"},
    {"\\{", "{"},
    {"\\-", "-"},
    // RE2 turns a class of one letter's two cases into that letter folded,
    // which in an alternation also takes the letter's non-ASCII partner.
    {"a|[kK]", "K"},
    {"µ|[Kk]", "k"},
    {"a|[sS]", "s"},
};

TEST(RequiredBytes, EveryMatchOfAHandwrittenBodyHoldsARequiredByte) {
  std::mt19937 rng(6);
  const std::vector<std::string> pool = TextPool(11, 1500);
  for (const Sample &sample : kSamples) {
    auto re = Compile(sample.body, true);
    ASSERT_TRUE(re->ok()) << sample.body;
    ASSERT_TRUE(RE2::PartialMatch(sample.text, *re)) << sample.body << " / " << sample.text;
    for (bool case_sensitive : {true, false}) {
      std::vector<std::string> texts = pool;
      std::string text = sample.text;
      for (int i = 0; i < 8; ++i) {
        std::string variant = case_sensitive ? text : FoldVariant(text, rng);
        texts.push_back(variant);
        texts.push_back(RandomText(rng, 3) + variant + RandomText(rng, 3));
      }
      int matched = CheckBody(sample.body, case_sensitive, texts);
      if (RequiredBytes(sample.body, case_sensitive)) {
        EXPECT_GT(matched, 0) << sample.body;
      }
      // Cut bodies are often no regexp at all; those RE2 compiles must hold too.
      std::string body = sample.body;
      for (size_t cut = 0; cut < body.size(); ++cut)
        CheckBody(body.substr(0, cut), case_sensitive, texts);
    }
  }
}

// Generates a body from the syntax the analysis reads, together with a text
// the body should match (RE2 decides whether it does).
class BodyGenerator {
 public:
  explicit BodyGenerator(unsigned seed) : rng_(seed) {}

  std::pair<std::string, std::string> Alternation(int depth) {
    int n = Pick(3) == 0 ? 1 + Pick(3) : 1;
    std::string body, text;
    int chosen = Pick(n);
    for (int i = 0; i < n; ++i) {
      auto [b, t] = Concatenation(depth);
      body += (i ? "|" : "") + b;
      if (i == chosen) text = t;
    }
    return {body, text};
  }

  std::mt19937 &rng() { return rng_; }

 private:
  std::mt19937 rng_;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::pair<std::string, std::string> Concatenation(int depth) {
    std::string body, text;
    int n = Pick(4);
    for (int i = 0; i < n + 1; ++i) {
      auto [b, t] = Piece(depth);
      body += b;
      text += t;
    }
    return {body, text};
  }

  std::pair<std::string, std::string> Piece(int depth) {
    auto [body, unit] = Atom(depth);
    struct Repeat {
      const char *op;
      int min, max;
    } static const kRepeats[] = {{"*", 0, 2},   {"+", 1, 2},    {"?", 0, 1},    {"{2}", 2, 2},
                                 {"{1,}", 1, 3}, {"{0,2}", 0, 2}, {"{2,3}", 2, 3}, {"{0}", 0, 0}};
    if (Pick(3) != 0) return {body, unit};
    const Repeat &r = kRepeats[Pick(std::size(kRepeats))];
    body += r.op;
    if (Pick(3) == 0) body += "?";
    std::string text;
    for (int k = r.min + Pick(r.max - r.min + 1); k > 0; --k) text += unit;
    return {body, text};
  }

  std::pair<std::string, std::string> Atom(int depth) {
    static const Sample kAtoms[] = {
        {"a", "a"},       {"k", "k"},       {"K", "K"},     {"s", "s"},         {"S", "S"},
        {"x", "x"},       {"0", "0"},       {" ", " "},     {"-", "-"},         {"]", "]"},
        {"\\.", "."},     {"\\|", "|"},     {"\\{", "{"},   {"\\\\", "\\"},     {"\\$", "$"},
        {"é", "é"},       {"ア", "ア"},     {"ß", "ß"},     {kKelvin, kKelvin}, {kLongS, kLongS},
        {".", "é"},       {".", "k"},       {"\\d", "7"},   {"\\w", "s"},       {"\\s", "\n"},
        {"\\D", "x"},     {"\\W", "é"},     {"\\S", "K"},   {"\\n", "\n"},      {"\\x6b", "k"},
        {"\\x{e9}", "é"}, {"[a-c]", "b"},   {"[^a]", "z"},  {"[k-m]", "k"},     {"[\\d_]", "_"},
        {"[]a]", "]"},    {"[-x]", "-"},    {"[s\\s]", "s"}, {"[ſé]", "é"},     {"[[:alpha:]]", "q"},
        {"[\\pL]", "ア"}, {"[K-Z]", "S"},   {"\\pL", "é"},  {"\\C", "a"},       {"^", ""},
        {"$", ""},        {"\\b", ""},      {"\\B", ""},    {"\\A", ""},        {"\\z", ""},
    };
    if (depth < 3 && Pick(6) == 0) {
      auto [b, t] = Alternation(depth + 1);
      return {(Pick(2) ? "(" : "(?:") + b + ")", t};
    }
    const Sample &atom = kAtoms[Pick(std::size(kAtoms))];
    return {atom.body, atom.text};
  }
};

TEST(RequiredBytes, EveryMatchOfAGeneratedBodyHoldsARequiredByte) {
  // Under valgrind (VORNA_TEST_SMALL) a tenth of the bodies: the same paths,
  // in minutes less.
  const char *small = std::getenv("VORNA_TEST_SMALL");
  const int bodies = small != nullptr && *small != 0 && *small != '0' ? 300 : 3000;
  BodyGenerator generator(20240611);
  const std::vector<std::string> pool = TextPool(7, 300);
  int constrained_matches = 0;
  for (int i = 0; i < bodies; ++i) {
    auto [body, text] = generator.Alternation(0);
    for (bool case_sensitive : {true, false}) {
      std::vector<std::string> texts = pool;
      for (int j = 0; j < 4; ++j) {
        std::string variant = case_sensitive ? text : FoldVariant(text, generator.rng());
        texts.push_back(variant);
        texts.push_back(RandomText(generator.rng(), 2) + variant + RandomText(generator.rng(), 2));
      }
      constrained_matches += CheckBody(body, case_sensitive, texts);
    }
  }
  // The generator must reach constrained matches.
  EXPECT_GT(constrained_matches, bodies * 10 / 3);
}

// Random strings of regexp syntax, most of them no regexp RE2 takes: the
// analysis must neither read past the body (each sits in a buffer of its
// exact size) nor answer a set for anything RE2 reads differently.
TEST(RequiredBytes, RandomSyntaxIsReadSafelyAndConservatively) {
  static const char *const kTokens[] = {
      "a", "k", "s", "é", "(", ")", "(?:", "(?", "|", "[", "]", "^", "-", "\\", "*", "+",
      "?", "{", "}", "0", "1", ",", ":", ".", "$", "\\d", "\\w", "\\p", "{L}", "x", "\\x",
      "\\x{", "e9", "[:alpha:]", "\xC3", "\xE2\x84"};
  std::mt19937 rng(99);
  const std::vector<std::string> pool = TextPool(3, 200);
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    for (int n = std::uniform_int_distribution<int>(0, 7)(rng); n > 0; --n)
      body += kTokens[std::uniform_int_distribution<size_t>(0, std::size(kTokens) - 1)(rng)];
    bool case_sensitive = i % 2 == 0;
    auto exact = std::make_unique<char[]>(body.size());
    std::copy(body.begin(), body.end(), exact.get());
    auto set = RequiredBytes(std::string_view(exact.get(), body.size()), case_sensitive);
    if (set) CheckBody(body, case_sensitive, pool);
  }
  // Nesting far beyond what RE2 accepts is refused, not recursed into.
  EXPECT_FALSE(RequiredBytes(std::string(100000, '(') + "a" + std::string(100000, ')'), true));
}

}  // namespace
