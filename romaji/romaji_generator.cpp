#include "romaji/romaji_generator.h"

#include <migemo.h>

#include <cstring>
#include <new>

#include "host/marshal.h"
#include "romaji/compiled_dictionary.h"
#include "romaji/dictionary_path.h"

namespace Tormel::Vorna::Core::Romaji {

namespace {

// libmigemo writes each character of an expression through this. It puts
// its own operators and a few escapes (. * \ ^ $) around the characters it
// writes here; everything else of the query would reach RE2 bare, where
// "(", "+" or "{" would break the pattern or change its meaning. So every
// ASCII punctuation character is escaped (RE2 takes any escaped punctuation
// as itself), and the rest is written as UTF-8. The longest output is 4
// bytes, no more than libmigemo's own UTF-8 writer needs.
int WriteRe2Char(unsigned int c, unsigned char *out) {
  unsigned char scratch[4];
  unsigned char *o = out != nullptr ? out : scratch;
  if (c < 0x80) {
    bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                 (c >= 0x5B && c <= 0x60 && c != '_') || (c >= 0x7B && c <= 0x7E);
    int n = 0;
    if (punct) o[n++] = '\\';
    o[n++] = static_cast<unsigned char>(c);
    return n;
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // keep the pattern valid UTF-8
  if (c < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

// Well-formed UTF-8: no stray continuation bytes, no truncated, overlong
// or surrogate sequences, nothing past U+10FFFF.
bool IsWellFormedUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (size_t k = 2; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

const unsigned char *Op(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

}  // namespace

void RomajiGenerator::LookUp(void *data, const unsigned char *key,
                            int (*add)(void *sink, const unsigned char *word), void *sink) {
  auto *self = static_cast<RomajiGenerator *>(data);
  if (!self->compiled_->dictionary().Lookup(key, add, sink)) self->damaged_ = true;
}

std::unique_ptr<RomajiGenerator> RomajiGenerator::Open(const std::string &path) {
  // libmigemo blocks forever reading a directory, so only a regular file
  // we may read is handed to it.
  uint64_t text_size = 0;
  if (path.empty() || !IsReadableFile(path, &text_size)) return nullptr;
  // Opened step by step rather than by migemo_open(path), which ignores
  // every failure after the dictionary's first allocation: a dictionary or
  // a table read only in part (memory ran out) would be kept and would
  // answer wrongly, with no error, for the rest of the process. Each file
  // is checked here, and anything less than a complete open is closed.
  struct Closer {
    migemo *m;
    ~Closer() {
      if (m != nullptr) migemo_close(m);
    }
  } opened{migemo_open(nullptr)};
  // Past the check above, libmigemo fails only for want of memory.
  if (opened.m == nullptr) throw std::bad_alloc();
  auto generator = std::unique_ptr<RomajiGenerator>(new RomajiGenerator(opened.m));
  migemo *dictionary = opened.m;
  opened.m = nullptr;
  // The compiled form beside the text, while it is the text's, is mapped;
  // otherwise the text is read.
  generator->compiled_ = MappedDictionary::Open(CompiledDictionaryPath(path));
  if (generator->compiled_ &&
      generator->compiled_->dictionary().source_size() != text_size)
    generator->compiled_.reset();
  if (generator->compiled_) {
    if (!migemo_set_dictionary(dictionary, generator->compiled_->dictionary().charset(), LookUp,
                               generator.get()))
      return nullptr;
  } else if (migemo_load(dictionary, MIGEMO_DICTID_MIGEMO, path.c_str()) != MIGEMO_DICTID_MIGEMO ||
             !migemo_is_enable(dictionary)) {
    throw std::bad_alloc();
  }
  // The romaji, kana and width tables beside the dictionary, as
  // migemo_open finds them. One that is absent is done without, as
  // migemo_open does; one that is there must load.
  struct Table {
    int id;
    const char *name;
  };
  static constexpr Table kTables[] = {{MIGEMO_DICTID_ROMA2HIRA, "roma2hira.dat"},
                                      {MIGEMO_DICTID_HIRA2KATA, "hira2kata.dat"},
                                      {MIGEMO_DICTID_HAN2ZEN, "han2zen.dat"},
                                      {MIGEMO_DICTID_ZEN2HAN, "zen2han.dat"}};
  // Windows paths may use either separator.
#ifdef _WIN32
  const size_t slash = path.find_last_of("\\/");
#else
  const size_t slash = path.find_last_of('/');
#endif
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (const Table &table : kTables) {
    const std::string file = directory + table.name;
    if (IsReadableFile(file) && migemo_load(dictionary, table.id, file.c_str()) != table.id)
      throw std::bad_alloc();
  }
  // RE2 (Perl) syntax, with groups that capture nothing. No newline
  // operator: titles are searched as they stand.
  struct Operator {
    int index;
    const char *text;
  };
  static constexpr Operator kOperators[] = {
      {MIGEMO_OPINDEX_OR, "|"},         {MIGEMO_OPINDEX_NEST_IN, "(?:"},
      {MIGEMO_OPINDEX_NEST_OUT, ")"},   {MIGEMO_OPINDEX_SELECT_IN, "["},
      {MIGEMO_OPINDEX_SELECT_OUT, "]"}, {MIGEMO_OPINDEX_NEWLINE, ""}};
  for (const Operator &op : kOperators)
    if (!migemo_set_operator(dictionary, op.index, Op(op.text))) throw std::bad_alloc();
  migemo_setproc_int2char(dictionary, WriteRe2Char);
  return generator;
}

RomajiGenerator::RomajiGenerator(migemo *dictionary) : dictionary_(dictionary) {}

RomajiGenerator::~RomajiGenerator() { migemo_close(dictionary_); }

std::optional<std::string> RomajiGenerator::Expression(std::string_view query) {
  // libmigemo reads a 0-terminated query. It takes a malformed one as a
  // byte prefix of half the dictionary (seconds of work, tens of kilobytes
  // of expression), so such a query gets no expression at all.
  query = query.substr(0, query.find('\0'));
  // libmigemo recurses once per query byte, about 120 bytes of stack each:
  // a 70 KB query overflows an 8 MiB thread stack and kills the process.
  // Nobody types a search that long, so a longer query gets no expression
  // (migemo then matches it literally), and the copy below stays small.
  if (query.size() > kMaxQueryBytes) return std::nullopt;
  // libmigemo reads one byte past the terminating 0 of an empty query; the
  // answer is the empty expression anyway.
  if (query.empty()) return std::string();
  std::string source(query);
  if (!IsWellFormedUtf8(source)) return std::nullopt;
  // A compiled file cut short in place since it was mapped would fault on
  // a lost page; it counts as damaged.
  if (compiled_ && !compiled_->Whole()) return std::nullopt;
  damaged_ = false;
  unsigned char *generated =
      migemo_query(dictionary_, reinterpret_cast<const unsigned char *>(source.c_str()));
  // A well-formed query that is not empty always has an expression; none
  // means libmigemo ran out of memory making it.
  if (generated == nullptr) {
    if (damaged_) return std::nullopt;
    throw std::bad_alloc();
  }
  struct Release {
    migemo *m;
    unsigned char *p;
    ~Release() { migemo_release(m, p); }
  } release{dictionary_, generated};
  if (damaged_) return std::nullopt;
  return std::string(reinterpret_cast<const char *>(generated));
}

Core::Runtime::IntPtr RomajiGenerator::Generate(Core::Runtime::IntPtr utf8_src, int32_t length) {
  namespace Runtime = Core::Runtime;
  if (utf8_src.IsZero() || length < 0) return Runtime::kZero;
  std::optional<std::string> expression = Expression(
      std::string_view(static_cast<const char *>(utf8_src.ToPointer()), static_cast<size_t>(length)));
  if (!expression) return Runtime::kZero;
  return Runtime::Marshal::StringToHGlobalUTF8(expression->c_str());
}

Core::VornaHelper::MigemoGenerator RomajiGenerator::AsMigemoGenerator() {
  return [this](Core::Runtime::IntPtr utf8_src, int32_t length) { return Generate(utf8_src, length); };
}

}  // namespace Tormel::Vorna::Core::Romaji
