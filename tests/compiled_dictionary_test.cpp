// The compiled dictionary: the same expressions as the text it was made
// from, on Debian's dictionary and on the reader's quirks; a damaged or
// stale file is passed over for the text, and one damaged past its header
// gives no expression rather than a wrong one.
#include <migemo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "romaji/compiled_dictionary.h"
#include "romaji/romaji_generator.h"

#include "temp_dir.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
using Tormel::Vorna::Core::Romaji::CompileDictionary;
using Tormel::Vorna::Core::Romaji::CompiledDictionary;
using Tormel::Vorna::Core::Romaji::CompiledDictionaryPath;
using Tormel::Vorna::Core::Romaji::RomajiGenerator;

const fs::path kDebian = fs::path(RomajiGenerator::kDefaultDictionary).parent_path();

std::string Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Name(const char *prefix, size_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

class CompiledDictionaryTest : public TempDirTest {
 protected:
  // A folder holding `text` as migemo-dict and Debian's tables; with
  // `compiled`, the compiled form beside it.
  fs::path Folder(const std::string &name, const std::string &text, bool compiled) {
    fs::path folder = dir_ / name;
    fs::create_directories(folder);
    for (const char *table : {"roma2hira.dat", "hira2kata.dat", "han2zen.dat", "zen2han.dat"})
      fs::copy_file(kDebian / table, folder / table);
    Write(folder / "migemo-dict", text);
    if (compiled) {
      std::optional<std::string> bytes =
          CompileDictionary(text, migemo_detect_charset((folder / "migemo-dict").c_str()));
      EXPECT_TRUE(bytes);
      if (bytes) Write(CompiledDictionaryPath(folder / "migemo-dict"), *bytes);
    }
    return folder / "migemo-dict";
  }

  static void ExpectSameAnswers(RomajiGenerator &text, RomajiGenerator &compiled,
                                const std::vector<std::string> &queries) {
    for (const std::string &q : queries) EXPECT_EQ(compiled.Expression(q), text.Expression(q)) << q;
  }
};

// Queries of every kind migemo splits and converts: romaji whole and cut
// short, capitals (each capital run is a word of its own), kana, width
// forms, punctuation, and keys taken from the dictionary itself.
std::vector<std::string> Queries(const std::string &text) {
  std::vector<std::string> q = {"kaze", "yume", "sakura", "ai",   "tsuki", "rock", "love",  "kyou",
                                "hana", "sora", "koi",    "uta",  "hoshi", "kimi", "natsu", "haru",
                                "shi",  "ka",   "n",      "k",    "a.b",   "c++",  "(x",    "a^b",
                                "1.5",  "kiss", "sky",    "かぜ", "カゼ",  "ｋａｚｅ", "KazeNoUta",
                                "ABCdef", "kann", "katt", "ｶｾﾞ", "風", "xtu", "nn", "z"};
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) q.push_back(std::string{a, b});
  std::istringstream lines(text);
  std::string line;
  for (size_t i = 0; std::getline(lines, line); ++i)
    if (i % 499 == 0 && !line.empty() && line[0] != ';') q.push_back(line.substr(0, line.find('\t')));
  return q;
}

TEST_F(CompiledDictionaryTest, GivesTheTextsAnswersOnDebiansDictionary) {
  const std::string text = Read(RomajiGenerator::kDefaultDictionary);
  auto from_text = RomajiGenerator::Open(Folder("text", text, false));
  auto from_compiled = RomajiGenerator::Open(Folder("compiled", text, true));
  ASSERT_TRUE(from_text && from_compiled);
  ExpectSameAnswers(*from_text, *from_compiled, Queries(text));
}

// The reader's quirks, each in a small text: comments, blank and indented
// lines, a key given twice, runs of tabs, a missing final newline, keys
// that extend one another at several depths.
TEST_F(CompiledDictionaryTest, KeepsTheReadersQuirks) {
  const std::vector<std::string> texts = {
      "; comment\tnot a key\nかぜ\t風\t風邪\n\n  かぜの\t風の\nかぜ\t\t\t課税\nかざ\t風\tかざ\n",
      "か\t蚊\nかぜ\t風\nかぜのうた\t風の歌\nかぜのおと\t風の音\nき\t木\tき\n",
      "あ\t亜\nあい\t愛\tあい",
      "k\tkay\nka\tkai\nkaz\tkazoo\t kaze \nkaze\twind\n",
  };
  const std::vector<std::string> queries = {"ka",    "kaze",   "kazeno", "kazenouta", "ki",
                                            "a",     "ai",     "k",      "kaz",       "かぜ",
                                            "かざ",  "comment", "z",     "KAze"};
  for (size_t i = 0; i < texts.size(); ++i) {
    auto from_text = RomajiGenerator::Open(Folder(Name("t", i), texts[i], false));
    auto from_compiled = RomajiGenerator::Open(Folder(Name("c", i), texts[i], true));
    ASSERT_TRUE(from_text && from_compiled) << texts[i];
    ExpectSameAnswers(*from_text, *from_compiled, queries);
  }
}

// Byte offsets of the header's fields, as the format lays them out.
constexpr size_t kVersion = 8, kCharset = 12, kSourceSize = 16, kNodes = 24, kWords = 28,
                 kPoolSize = 32, kNodeOffset = 36, kWordOffset = 40, kPoolOffset = 44;

void Set32(std::string &bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Get32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

const char kSmall[] = "かぜ\t風\t風邪\nかぜのうた\t風の歌\nかざ\t風\n";

// A file not valid from its header on is passed over: Open reads the text,
// and the answers are the text's.
TEST_F(CompiledDictionaryTest, AnInvalidOrStaleFileIsPassedOverForTheText) {
  const std::string good = *CompileDictionary(kSmall, 3);
  ASSERT_TRUE(CompiledDictionary::FromBytes(good));
  struct Case {
    const char *what;
    size_t at;  // npos: cut the file to `value` bytes
    uint32_t value;
  };
  const size_t cut = std::string::npos;
  const Case cases[] = {
      {"empty", cut, 0},
      {"header cut short", cut, 40},
      {"pool cut short", cut, static_cast<uint32_t>(good.size() - 1)},
      {"magic", 0, 0x12345678},
      {"version", kVersion, 2},
      {"charset", kCharset, 9},
      {"nodes past the end", kNodes, 0x40000000},
      {"words past the end", kWords, 0xFFFFFFFF},
      {"pool past the end", kPoolSize, Get32(good, kPoolSize) + 1},
      {"empty pool", kPoolSize, 0},
      {"node offset inside the header", kNodeOffset, 4},
      {"word offset past the end", kWordOffset, 0xFFFFFFF0},
      {"pool offset past the end", kPoolOffset, static_cast<uint32_t>(good.size())},
      {"pool not ending in 0", kPoolSize, Get32(good, kPoolSize) - 1},
      {"another text's", kSourceSize, 7},
  };
  auto reference = RomajiGenerator::Open(Folder("text", kSmall, false));
  ASSERT_TRUE(reference);
  for (const Case &c : cases) {
    std::string bytes = good;
    if (c.at == cut)
      bytes.resize(c.value);
    else
      Set32(bytes, c.at, c.value);
    if (c.at != kSourceSize) {
      EXPECT_FALSE(CompiledDictionary::FromBytes(bytes)) << c.what;
    }
    fs::path path = Folder(Name("case", static_cast<size_t>(&c - cases)), kSmall, false);
    Write(CompiledDictionaryPath(path), bytes);
    auto opened = RomajiGenerator::Open(path);
    ASSERT_TRUE(opened) << c.what;
    for (const char *q : {"kaze", "kazenouta", "ka"})
      EXPECT_EQ(opened->Expression(q), reference->Expression(q)) << c.what << " / " << q;
  }
}

// Past a valid header, a bad index is found on the way: the query gets no
// expression (migemo then matches it literally), and no index leads
// outside the file or round in a loop.
TEST_F(CompiledDictionaryTest, ADamagedTreeGivesNoExpression) {
  const std::string good = *CompileDictionary(kSmall, 3);
  const size_t nodes = Get32(good, kNodeOffset), node_count = Get32(good, kNodes);
  const size_t words = Get32(good, kWordOffset);
  struct Case {
    const char *what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"sibling before its node", nodes + 20 * 1 + 4, 1},
      {"sibling past the last node", nodes + 4, static_cast<uint32_t>(node_count)},
      // The last node is ざ's last byte, here said to have a child.
      {"child past the last node", nodes + 20 * (node_count - 1), 0x196},
      // Node 2 is か's last byte.
      {"words past the last word", nodes + 20 * 2 + 16, 0xFFFF},
      {"own words before those beneath", nodes + 20 * 2 + 8, 0xFFFF},
      {"word outside the pool", words, 0xFFFFFF},
  };
  for (const Case &c : cases) {
    std::string bytes = good;
    // Every node's sibling and word fields are damaged alike, so whichever
    // node a query reaches meets it.
    if (c.at == nodes + 4) {
      for (size_t n = 0; n < node_count; ++n) Set32(bytes, nodes + 20 * n + 4, c.value);
    } else {
      Set32(bytes, c.at, c.value);
    }
    fs::path path = Folder(Name("case", static_cast<size_t>(&c - cases)), kSmall, false);
    Write(CompiledDictionaryPath(path), bytes);
    auto opened = RomajiGenerator::Open(path);
    ASSERT_TRUE(opened) << c.what;
    bool refused = false;
    for (const char *q : {"kaze", "kazenouta", "kaza", "kazaka", "ka", "k"})
      refused |= !opened->Expression(q);
    EXPECT_TRUE(refused) << c.what;
  }
}

// A mapped file truncated in place loses its pages: reading one would
// raise SIGBUS. Cut short, it gives no expression; written back whole, it
// answers again.
TEST_F(CompiledDictionaryTest, AFileTruncatedWhileMappedIsNotRead) {
  fs::path path = Folder("truncated", kSmall, true);
  auto opened = RomajiGenerator::Open(path);
  ASSERT_TRUE(opened);
  const std::optional<std::string> before = opened->Expression("kaze");
  ASSERT_TRUE(before);
  const std::string bytes = Read(CompiledDictionaryPath(path));
  fs::resize_file(CompiledDictionaryPath(path), 0);
  EXPECT_FALSE(opened->Expression("kaze"));
  {
    std::fstream in_place(CompiledDictionaryPath(path), std::ios::binary | std::ios::in | std::ios::out);
    in_place.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(opened->Expression("kaze"), before);
}

}  // namespace
}  // namespace vorna_test
