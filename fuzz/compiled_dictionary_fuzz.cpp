// The compiled migemo dictionary, two ways, chosen by the first byte:
//
//   even: the rest is a compiled file, as a hostile one would be mapped.
//         The checks of FromBytes decide whether it is used; if it is,
//         look-ups of the keys after it must end, stay inside the bytes
//         (ASan) and hand over only 0-terminated words from the pool.
//   odd:  the rest is a text dictionary. What the compiler accepts must
//         give, for a few queries, exactly libmigemo's expressions from
//         the text itself; the compiled bytes must pass FromBytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <migemo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "romaji/compiled_dictionary.h"
#include "romaji/romaji_generator.h"

namespace {

namespace Romaji = Tormel::Vorna::Core::Romaji;

[[noreturn]] void Fail(const char *what, const std::string &detail) {
  std::printf("MISMATCH: %s: %s\n", what, detail.c_str());
  std::fflush(stdout);
  std::abort();
}

struct Pool {
  const unsigned char *begin, *end;
  size_t words = 0;
};

int Take(void *sink, const unsigned char *word) {
  auto *pool = static_cast<Pool *>(sink);
  if (word < pool->begin || word >= pool->end) Fail("word outside the file", "");
  ++pool->words;
  return 1;
}

void Mapped(std::string_view bytes, FuzzedDataProvider &rest) {
  std::optional<Romaji::CompiledDictionary> dictionary = Romaji::CompiledDictionary::FromBytes(bytes);
  if (!dictionary) return;
  Pool pool{reinterpret_cast<const unsigned char *>(bytes.data()),
            reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()};
  for (int i = 0; i < 4 && rest.remaining_bytes() > 0; ++i) {
    std::string key = rest.ConsumeRandomLengthString(16);
    dictionary->Lookup(reinterpret_cast<const unsigned char *>(key.c_str()), Take, &pool);
  }
}

// A folder of the process's own holding Debian's tables, for the text and
// the compiled form to be read with.
std::string Folder(const char *name) {
  // Removed when the run ends.
  static const struct Root {
    std::string path;
    Root() {
      char tmpl[] = "/tmp/vorna-fuzz-dict-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) std::abort();
      path = tmpl;
    }
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } root_folder;
  const std::string &root = root_folder.path;
  const std::string folder = root + "/" + name;
  static bool made[2] = {false, false};
  bool &done = made[name[0] == 'c'];
  if (!done) {
    if (mkdir(folder.c_str(), 0700) != 0) std::abort();
    for (const char *table : {"roma2hira.dat", "hira2kata.dat", "han2zen.dat", "zen2han.dat"}) {
      std::ifstream in(std::string("/usr/share/cmigemo/utf-8/") + table, std::ios::binary);
      std::ofstream(folder + "/" + table, std::ios::binary) << in.rdbuf();
    }
    done = true;
  }
  return folder + "/migemo-dict";
}

void Write(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void Text(std::string_view text) {
  const std::string text_path = Folder("text"), compiled_path = Folder("compiled");
  Write(text_path, text);
  const int charset = migemo_detect_charset(text_path.c_str());
  std::optional<std::string> compiled = Romaji::CompileDictionary(text, charset);
  // The keys libmigemo's reader cannot take (it crashes on them) are
  // refused by the compiler, and then the text is not read here either.
  if (!compiled) return;
  if (!Romaji::CompiledDictionary::FromBytes(*compiled)) Fail("compiled bytes refused", "");
  Write(compiled_path, text);
  Write(Romaji::CompiledDictionaryPath(compiled_path), *compiled);
  auto from_text = Romaji::RomajiGenerator::Open(text_path);
  auto from_compiled = Romaji::RomajiGenerator::Open(compiled_path);
  if (!from_text || !from_compiled) Fail("a dictionary did not open", "");
  for (const char *query : {"a", "ka", "kaze", "k", "n", "A", "ab", "KaZe", "x"}) {
    if (from_text->Expression(query) != from_compiled->Expression(query))
      Fail("expressions differ", query);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    FuzzedDataProvider keys(data + 1, size - 1);
    Mapped(bytes, keys);
  } else {
    Text(bytes);
  }
  return 0;
}
