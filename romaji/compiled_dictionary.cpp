#include "romaji/compiled_dictionary.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Tormel::Vorna::Core::Romaji {

namespace {

constexpr char kMagic[8] = {'V', 'R', 'N', 'M', 'I', 'G', 'D', 'C'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 48;
constexpr size_t kNodeSize = 20;
constexpr uint32_t kHasChild = 0x100;
// libmigemo's charsets: none told (ASCII), CP932, EUC-JP, UTF-8.
constexpr int kFirstCharset = 0, kLastCharset = 3;

void Put32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put64(std::string &out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t Get32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The text's tree as libmigemo's mnode_load builds it: children in the
// order their keys first appear, each node's words in the order read.
struct Tree {
  struct Node {
    unsigned char ch;
    int32_t child = -1, next = -1;
    std::vector<std::string> words;
  };
  std::vector<Node> nodes;

  // The node for a key, made when missing (search_or_new_mnode).
  int32_t Find(const std::string &key) {
    int32_t parent = -1, found = -1;
    for (unsigned char c : key) {
      int32_t n = parent == -1 ? (nodes.empty() ? -1 : 0) : nodes[parent].child;
      int32_t previous = -1;
      while (n != -1 && nodes[n].ch != c) {
        previous = n;
        n = nodes[n].next;
      }
      if (n == -1) {
        n = static_cast<int32_t>(nodes.size());
        nodes.push_back(Node{c, -1, -1, {}});
        if (previous != -1)
          nodes[previous].next = n;
        else if (parent != -1)
          nodes[parent].child = n;
      }
      parent = found = n;
    }
    return found;
  }
};

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// mnode_load's reader, state for state: a key runs to a tab; words follow,
// each ending at a tab or a newline; ';' at a line's start comments it out.
// Its quirks are kept (a key may hold a newline; the end of the file in a
// key or a word reads as the byte 0xFF), since the compiled form must give
// exactly what the text gives.
std::optional<Tree> Parse(std::string_view text) {
  Tree tree;
  int mode = 0;
  std::string buf;
  int32_t node = -1;
  for (size_t i = 0; i <= text.size(); ++i) {
    const int ch = i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    switch (mode) {
      case 0:
        if (IsSpace(ch) || ch == -1) continue;
        if (ch == ';') {
          mode = 2;
        } else {
          mode = 1;
          buf.assign(1, static_cast<char>(ch));
        }
        break;
      case 1:
        if (ch == '\t') {
          // libmigemo walks the key as a C string and cannot take an empty one.
          std::string key = buf.substr(0, buf.find('\0'));
          if (key.empty()) return std::nullopt;
          node = tree.Find(key);
          buf.clear();
          mode = 3;
        } else {
          buf.push_back(static_cast<char>(ch));
        }
        break;
      case 2:
        if (ch == '\n') mode = 0;
        break;
      case 3:
        if (ch == '\n') {
          mode = 0;
        } else if (ch != '\t') {
          buf.assign(1, static_cast<char>(ch));
          mode = 4;
        }
        break;
      case 4:
        if (ch == '\t' || ch == '\n') {
          // Read back as a C string.
          tree.nodes[node].words.push_back(buf.substr(0, buf.find('\0')));
          buf.clear();
          mode = ch == '\t' ? 3 : 0;
        } else {
          buf.push_back(static_cast<char>(ch));
        }
        break;
    }
  }
  return tree;
}

}  // namespace

std::optional<std::string> CompileDictionary(std::string_view text, int charset) {
  if (charset < kFirstCharset || charset > kLastCharset) return std::nullopt;
  std::optional<Tree> parsed = Parse(text);
  if (!parsed) return std::nullopt;
  const std::vector<Tree::Node> &tree = parsed->nodes;
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (tree.size() >= kMax / kNodeSize) return std::nullopt;

  // Preorder numbers: a node, its children's subtrees, then its siblings.
  std::vector<uint32_t> number(tree.size());
  {
    std::vector<int32_t> stack;
    if (!tree.empty()) stack.push_back(0);
    uint32_t next = 0;
    while (!stack.empty()) {
      int32_t n = stack.back();
      stack.pop_back();
      number[n] = next++;
      if (tree[n].next != -1) stack.push_back(tree[n].next);
      if (tree[n].child != -1) stack.push_back(tree[n].child);
    }
  }

  // Words in postorder (libmigemo's mnode_traverse), with each node's ranges.
  struct Ranges {
    uint32_t descendants = 0, own = 0, end = 0;
  };
  std::vector<Ranges> ranges(tree.size());
  std::vector<const std::string *> words;
  {
    std::vector<int32_t> stack;
    int32_t n = tree.empty() ? -1 : 0;
    for (;;) {
      for (; n != -1; n = tree[n].child) {
        ranges[n].descendants = static_cast<uint32_t>(words.size());
        stack.push_back(n);
      }
      if (stack.empty()) break;
      int32_t m = stack.back();
      stack.pop_back();
      ranges[m].own = static_cast<uint32_t>(words.size());
      for (const std::string &w : tree[m].words) words.push_back(&w);
      ranges[m].end = static_cast<uint32_t>(words.size());
      n = tree[m].next;
    }
  }

  std::string pool;
  std::vector<uint32_t> starts;
  starts.reserve(words.size());
  for (const std::string *w : words) {
    if (pool.size() + w->size() + 1 > kMax) return std::nullopt;
    starts.push_back(static_cast<uint32_t>(pool.size()));
    pool += *w;
    pool.push_back('\0');
  }
  if (pool.empty()) pool.push_back('\0');

  const size_t node_offset = kHeaderSize;
  const size_t word_offset = node_offset + tree.size() * kNodeSize;
  const size_t pool_offset = word_offset + words.size() * 4;
  if (pool_offset + pool.size() > kMax) return std::nullopt;

  std::string out(kMagic, sizeof kMagic);
  Put32(out, kVersion);
  Put32(out, static_cast<uint32_t>(charset));
  Put64(out, text.size());
  Put32(out, static_cast<uint32_t>(tree.size()));
  Put32(out, static_cast<uint32_t>(words.size()));
  Put32(out, static_cast<uint32_t>(pool.size()));
  Put32(out, static_cast<uint32_t>(node_offset));
  Put32(out, static_cast<uint32_t>(word_offset));
  Put32(out, static_cast<uint32_t>(pool_offset));
  std::vector<int32_t> by_number(tree.size());
  for (size_t n = 0; n < tree.size(); ++n) by_number[number[n]] = static_cast<int32_t>(n);
  for (int32_t n : by_number) {
    const Tree::Node &node = tree[n];
    Put32(out, node.ch | (node.child != -1 ? kHasChild : 0));
    Put32(out, node.next != -1 ? number[node.next] : 0);
    Put32(out, ranges[n].descendants);
    Put32(out, ranges[n].own);
    Put32(out, ranges[n].end);
  }
  for (uint32_t s : starts) Put32(out, s);
  out += pool;
  return out;
}

std::optional<CompiledDictionary> CompiledDictionary::FromBytes(std::string_view bytes) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  if (bytes.size() < kHeaderSize || std::memcmp(p, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (Get32(p + 8) != kVersion) return std::nullopt;
  CompiledDictionary d;
  d.bytes_ = p;
  d.charset_ = static_cast<int>(Get32(p + 12));
  if (d.charset_ < kFirstCharset || d.charset_ > kLastCharset) return std::nullopt;
  d.source_size_ = uint64_t{Get32(p + 16)} | uint64_t{Get32(p + 20)} << 32;
  d.nodes_ = Get32(p + 24);
  d.words_ = Get32(p + 28);
  d.pool_size_ = Get32(p + 32);
  d.node_offset_ = Get32(p + 36);
  d.word_offset_ = Get32(p + 40);
  d.pool_offset_ = Get32(p + 44);
  // In 64 bits, where no count of 32 bits overflows.
  auto inside = [&](uint64_t offset, uint64_t length) {
    return offset >= kHeaderSize && offset <= bytes.size() && length <= bytes.size() - offset;
  };
  if (!inside(d.node_offset_, uint64_t{d.nodes_} * kNodeSize) ||
      !inside(d.word_offset_, uint64_t{d.words_} * 4) || !inside(d.pool_offset_, d.pool_size_))
    return std::nullopt;
  // Every word then ends inside the pool, wherever it starts.
  if (d.pool_size_ == 0 || p[d.pool_offset_ + d.pool_size_ - 1] != 0) return std::nullopt;
  return d;
}

uint32_t CompiledDictionary::Word32(size_t offset) const { return Get32(bytes_ + offset); }

bool CompiledDictionary::Lookup(const unsigned char *key,
                                int (*add)(void *sink, const unsigned char *word),
                                void *sink) const {
  if (key == nullptr || *key == 0 || nodes_ == 0) return true;
  // mnode_query: along the siblings for the key's byte, then down a level.
  uint32_t n = 0;
  size_t at;
  for (;;) {
    at = node_offset_ + size_t{n} * kNodeSize;
    const uint32_t head = Word32(at);
    if ((head & 0xFF) == *key) {
      if (*++key == 0) break;
      if ((head & kHasChild) == 0) return true;
      if (n + 1 >= nodes_) return false;
      ++n;
      continue;
    }
    const uint32_t next = Word32(at + 4);
    if (next == 0) return true;
    if (next <= n || next >= nodes_) return false;
    n = next;
  }
  const uint32_t descendants = Word32(at + 8), own = Word32(at + 12), end = Word32(at + 16);
  if (descendants > own || own > end || end > words_) return false;
  // mnode_traverse: the node's own words, then those beneath it.
  auto give = [&](uint32_t from, uint32_t to) {
    for (uint32_t w = from; w < to; ++w) {
      const uint32_t start = Word32(word_offset_ + size_t{w} * 4);
      if (start >= pool_size_) return false;
      add(sink, bytes_ + pool_offset_ + start);
    }
    return true;
  };
  return give(own, end) && give(descendants, own);
}

}  // namespace Tormel::Vorna::Core::Romaji
