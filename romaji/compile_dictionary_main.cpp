// vorna-compile-dictionary TEXT [OUT]: writes the compiled form of the
// migemo dictionary TEXT to OUT (default TEXT.compiled), whole or not at
// all. Run when the dictionary packages are built.
#include <migemo.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "romaji/compiled_dictionary.h"

int main(int argc, char **argv) {
  namespace Romaji = Tormel::Vorna::Core::Romaji;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vorna-compile-dictionary TEXT [OUT]\n";
    return 2;
  }
  const std::string text_path = argv[1];
  const std::string out_path = argc == 3 ? argv[2] : Romaji::CompiledDictionaryPath(text_path);
  std::ifstream in(text_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) {
    std::cerr << "vorna-compile-dictionary: cannot read " << text_path << "\n";
    return 1;
  }
  const int charset = migemo_detect_charset(text_path.c_str());
  std::optional<std::string> compiled = Romaji::CompileDictionary(text.str(), charset);
  if (!compiled) {
    std::cerr << "vorna-compile-dictionary: " << text_path
              << " is not a dictionary libmigemo reads (charset " << charset << ")\n";
    return 1;
  }
  const std::string temporary = out_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(compiled->data(), static_cast<std::streamsize>(compiled->size()));
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      std::cerr << "vorna-compile-dictionary: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), out_path.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::cerr << "vorna-compile-dictionary: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
