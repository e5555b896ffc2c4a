// The migemo dictionary in a compiled form that is mapped, not parsed.
//
// Reading migemo-dict as text builds a tree of half a million nodes (a
// tenth of a second, tens of megabytes); the compiled form is that tree laid
// out in a file, so opening it is a map and a look at its header, and a
// query reads only the pages it touches. It is made once, when the
// dictionary package is built (vorna-compile-dictionary), and lies beside
// the text as migemo-dict.compiled. The text stays the source: the
// compiled form records the text's size and is used only while it matches.
//
// A look-up gives the words the text's tree would give for a key, in the
// tree's order (the key's own words, then those of every longer key that
// begins with it, deepest first), so libmigemo builds the same expression
// from either form.
//
// Layout, little-endian, offsets from the start of the file:
//
//   header   magic "VRNMIGDC", u32 version, u32 charset, u64 source size,
//            u32 node count, u32 word count, u32 pool size,
//            u32 node offset, u32 word offset, u32 pool offset
//   nodes    per node five u32: byte | kHasChild, next sibling (0: none),
//            first descendant word, first own word, end of own words; in
//            preorder, so a node's first child is the node after it
//   words    per word a u32: where its text starts in the pool
//   pool     the words' texts, each ending in a 0 byte
//
// Words are numbered in postorder, so the words under a node are one range
// and its own come right after it.
//
// A file that claims to be one is still hostile: Open checks the header,
// the sizes and that every part lies inside the file; every step of a
// look-up checks the index it follows (a sibling always lies after its
// node, so no file makes a look-up loop). A look-up that meets a bad index
// stops and says so, and the caller discards that query's answer.
#ifndef VORNA_ROMAJI_COMPILED_DICTIONARY_H_
#define VORNA_ROMAJI_COMPILED_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Romaji {

// The compiled file for the text dictionary at `text_path`.
inline std::string CompiledDictionaryPath(const std::string &text_path) {
  return text_path + ".compiled";
}

// The compiled form of a text dictionary's bytes, as libmigemo's reader
// understands the text; `charset` is libmigemo's for it. Nothing when the
// text holds a line libmigemo cannot take (a key that is empty as a C
// string) or is too large for the format.
std::optional<std::string> CompileDictionary(std::string_view text, int charset);

class CompiledDictionary {
 public:
  // A view over `bytes`, which must outlive it; nothing when they are not a
  // compiled dictionary of this version (magic, version, charset, sizes,
  // each part inside `bytes`, the pool ending in a 0).
  static std::optional<CompiledDictionary> FromBytes(std::string_view bytes);

  int charset() const { return charset_; }
  uint64_t source_size() const { return source_size_; }

  // Calls add(sink, word) for each word the text's tree gives for the
  // 0-terminated `key`, in its order. False when the file turned out to be
  // damaged on the way (the words given so far are then not the answer).
  bool Lookup(const unsigned char *key, int (*add)(void *sink, const unsigned char *word),
              void *sink) const;

 private:
  CompiledDictionary() = default;
  uint32_t Word32(size_t offset) const;

  const unsigned char *bytes_ = nullptr;
  int charset_ = 0;
  uint64_t source_size_ = 0;
  uint32_t nodes_ = 0, words_ = 0, pool_size_ = 0;
  size_t node_offset_ = 0, word_offset_ = 0, pool_offset_ = 0;
};

// A compiled dictionary file mapped into memory for as long as this lives.
//
// Mapped, not copied: the pages are shared with every other process that
// maps the file and only those a query touches are read, where a copy
// would cost each process the whole file and its first call the time to
// read it. The price is that a file truncated in place while mapped (not
// replaced by rename, as packages and vorna-compile-dictionary do) raises
// SIGBUS at the next read of a lost page, and only a signal handler, which
// is the host's to install, not ours, could turn that into an error. So
// the file stays open and Whole() asks its size before each query: a file
// cut short between queries is refused, and only one cut during the
// milliseconds of a query can still fault. Windows refuses to truncate a
// mapped file.
class MappedDictionary {
 public:
  // Maps the file at `path` and checks it (CompiledDictionary::FromBytes);
  // nothing when it is missing, unreadable or not valid. Raises
  // std::bad_alloc when memory is exhausted.
  static std::unique_ptr<MappedDictionary> Open(const std::string &path);
  ~MappedDictionary();
  MappedDictionary(const MappedDictionary &) = delete;
  MappedDictionary &operator=(const MappedDictionary &) = delete;

  const CompiledDictionary &dictionary() const { return dictionary_; }

  // False when the file is now shorter than its mapping (truncated in
  // place), so reading the mapping could fault; then nothing more may be
  // read from it. One fstat.
  bool Whole() const;

 private:
  MappedDictionary(const void *address, size_t size, CompiledDictionary dictionary, int fd = -1)
      : address_(address), size_(size), dictionary_(dictionary), fd_(fd) {}
  const void *address_;
  size_t size_;
  CompiledDictionary dictionary_;
  int fd_;  // POSIX: the mapped file, for Whole()
};

}  // namespace Tormel::Vorna::Core::Romaji

#endif  // VORNA_ROMAJI_COMPILED_DICTIONARY_H_
