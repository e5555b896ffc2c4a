// The dictionary generator's state, and the C ABI over it
// (vorna_dictionary_expression, vorna_set_dictionary).
//
// The dictionary is opened on the first query that needs it, once per
// process (the modules are never unloaded), and then shared by every
// connection: loading the extension reads no file. Its compiled form maps
// in well under a millisecond; the text, about 5 MB, takes a tenth of a
// second. Without a dictionary there is no expression, and migemo matches
// literally.
//
// Only a dictionary that opened completely is kept. A missing one is
// looked for again on a later call, backing off: after the k-th miss in a
// row, the next 2^(k-1) - 1 calls (at most 65,535) get no expression
// without looking, so it is looked for on calls 1, 2, 4, 8, ... and then
// once every 65,536 calls: a counter per row, not a file system visit. An
// open that ran out of memory fails its statement and is tried again on
// the next call.
//
// The state is plain and constant-initialised: nothing is built at first
// use that could fail. The library calls generators one at a time
// (GeneratorMutex); the C ABI takes the same lock.
#pragma GCC visibility push(default)
#include "ext/vornahelper.h"
#pragma GCC visibility pop

#include "ext/dictionary_expression.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "host/generator_mutex.h"
#include "host/vorna_helper.h"
#include "romaji/dictionary_path.h"
#include "romaji/romaji_generator.h"

namespace Tormel::Vorna::Core {

namespace {

namespace Romaji = Tormel::Vorna::Core::Romaji;

constexpr uint32_t kMaxCallsBetweenOpens = 65535;

struct DictionaryState {
  std::unique_ptr<Romaji::RomajiGenerator> generator;
  std::string named;        // vorna_set_dictionary's file; empty: the one found
  uint32_t failures = 0;    // missing dictionaries in a row
  uint32_t calls_left = 0;  // calls to pass before the next open
};
DictionaryState dictionary;

bool OpenDictionary() {
  if (dictionary.calls_left > 0) {
    --dictionary.calls_left;
    return false;
  }
  // std::bad_alloc goes on to the statement, and leaves no back-off.
  dictionary.generator = Romaji::RomajiGenerator::Open(
      dictionary.named.empty() ? Romaji::ConfiguredDictionaryPath() : dictionary.named);
  if (dictionary.generator) {
    dictionary.failures = 0;
    return true;
  }
  if (dictionary.failures < 32) ++dictionary.failures;
  const uint32_t shift = std::min<uint32_t>(dictionary.failures - 1, 16);
  dictionary.calls_left = std::min<uint32_t>((uint32_t{1} << shift) - 1, kMaxCallsBetweenOpens);
  return false;
}

}  // namespace

Runtime::IntPtr DictionaryExpression(Runtime::IntPtr utf8_src, int32_t length) {
  if (!dictionary.generator && !OpenDictionary()) return Runtime::kZero;
  return dictionary.generator->Generate(utf8_src, length);
}

VornaHelper::MigemoGenerator VornaHelper::DictionaryGenerator() { return DictionaryExpression; }

}  // namespace Tormel::Vorna::Core

namespace Core = Tormel::Vorna::Core;

extern "C" char *vorna_dictionary_expression(const char *utf8_src, int length) {
  if (utf8_src == nullptr || length < 0) return nullptr;
  // A host generator that calls this from inside migemo already holds the
  // recursive lock.
  std::lock_guard<std::recursive_mutex> lock(Core::GeneratorMutex());
  try {
    return static_cast<char *>(
        Core::DictionaryExpression(Core::Runtime::IntPtr(static_cast<const void *>(utf8_src)), length)
            .ToPointer());
  } catch (...) {
    return nullptr;
  }
}

extern "C" int vorna_set_dictionary(const char *utf8_path) {
  std::lock_guard<std::recursive_mutex> lock(Core::GeneratorMutex());
  try {
    std::string named = utf8_path != nullptr ? utf8_path : "";
    if (named == Core::dictionary.named) return 0;
    Core::dictionary.named.swap(named);
  } catch (...) {
    return -1;
  }
  Core::dictionary.generator.reset();
  Core::dictionary.failures = 0;
  Core::dictionary.calls_left = 0;
  return 0;
}
