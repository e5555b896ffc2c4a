/*
 * Shifts the output gain in an Ogg Opus file's ID header by a number of 1/256 dB steps and passes
 * the rewritten file to a sink piece by piece. The ID page is patched in place, the comment packet
 * is gathered from its pages, adjusted and laid out anew, and the audio pages follow with their
 * packets untouched. Every page is read through one checking routine, so a bad checksum, a gap in
 * the numbering or a second stream ends the work with a message. The header steps all pass before
 * the first byte goes out, but an audio page can still fail later, so output given before a
 * non-empty result is incomplete.
 */
#include "media/opus_output_gain.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kPageHeader = 27;
constexpr unsigned char kContinued = 0x01, kFirst = 0x02;
// A comment packet past this is refused: RFC 7845 lets a reader stop at
// 61,440 bytes of header pages; pictures make real ones larger, so 16 MiB.
constexpr size_t kMaxTags = 16u << 20;

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters. The
// caller guarantees four readable bytes.
uint32_t Get32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The table for a CRC taken high bit first, one entry per top byte; it is built on the first call
// and shared from then on.
const std::array<uint32_t, 256> &CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

// One page as found in the file: where it starts and how long it is.
struct Page {
  size_t at = 0, size = 0;
  unsigned char flags = 0;
  uint32_t serial = 0, sequence = 0;
  // Views into the caller's file, not copies: a Page is good only while those bytes stay in place.
  std::span<const unsigned char> lacing, body;
};

// The page at `at`, checked: capture pattern, version, lacing and body
// within the file, checksum right. "" or why not.
std::string ReadPage(std::span<const unsigned char> file, size_t at, Page *page) {
  // `at` must not be past the end of the file, or the unsigned subtraction wraps. The callers keep
  // this by advancing only by the size of a page already checked. Each later length test likewise
  // makes the next subtraction valid.
  if (file.size() - at < kPageHeader || std::memcmp(file.data() + at, "OggS", 4) != 0)
    return "no Ogg page where one should start (byte " + std::to_string(at) + ")";
  const unsigned char *h = file.data() + at;
  if (h[4] != 0) return "an Ogg page of an unknown version";
  const size_t segments = h[26];
  if (file.size() - at - kPageHeader < segments) return "an Ogg page cut short";
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += h[kPageHeader + i];
  if (file.size() - at - kPageHeader - segments < body) return "an Ogg page cut short";
  page->at = at;
  page->size = kPageHeader + segments + body;
  page->flags = h[5];
  page->serial = Get32(h + 14);
  page->sequence = Get32(h + 18);
  page->lacing = file.subspan(at + kPageHeader, segments);
  page->body = file.subspan(at + kPageHeader + segments, body);
  // Checked last, since the checksum covers the whole page and its size is known only once the
  // lacing has been summed.
  if (OggPageCrc(file.subspan(at, page->size)) != Get32(h + 22))
    return "an Ogg page whose checksum is wrong (damaged at byte " + std::to_string(at) + ")";
  return "";
}

// The packets a page's lacing makes: each piece's length and whether the
// packet ends on this page.
struct Piece {
  size_t size;
  bool ends;
};
// A lacing value below 255 closes a packet, and one of 255 says that it goes on. So 255, 255, 10
// is one ended piece of 520 bytes, 255, 0 is an ended piece of 255, and a lone 255 is a piece that
// runs into the next page. A page without segments gives no pieces.
std::vector<Piece> Pieces(const Page &p) {
  std::vector<Piece> out;
  size_t run = 0;
  for (size_t i = 0; i < p.lacing.size(); ++i) {
    run += p.lacing[i];
    if (p.lacing[i] < 255) out.push_back({run, true}), run = 0;
  }
  if (run > 0 || (!p.lacing.empty() && p.lacing.back() == 255)) out.push_back({run, false});
  return out;
}

// `page` with `sequence` and a fresh checksum.
std::vector<unsigned char> Renumbered(std::span<const unsigned char> page, uint32_t sequence) {
  std::vector<unsigned char> out(page.begin(), page.end());
  Put32(out.data() + 18, sequence);
  Put32(out.data() + 22, OggPageCrc(out));
  return out;
}

// Pages holding `packet` alone, from sequence `first`, each after the
// first flagged as continuing it; up to 255 segments a page. *next is the
// sequence number after them.
std::vector<unsigned char> Paginate(std::span<const unsigned char> packet, uint32_t serial,
                                    uint32_t first, uint32_t *next) {
  std::vector<unsigned char> out;
  size_t at = 0;
  bool more = true;
  uint32_t sequence = first;
  while (more) {
    std::vector<unsigned char> lacing;
    size_t body = 0;
    // A page is full at 255 segments, 65,025 bytes. A packet of exactly that size fills the first
    // page without ending, so the loop runs again and writes a continued page with a single lacing
    // value of 0 and no body; without it a reader would wait for more of the packet.
    while (lacing.size() < 255) {
      const size_t left = packet.size() - at - body;
      const size_t piece = std::min<size_t>(left, 255);
      lacing.push_back(static_cast<unsigned char>(piece));
      body += piece;
      if (piece < 255) {
        more = false;
        break;
      }
    }
    std::vector<unsigned char> page(kPageHeader);
    std::memcpy(page.data(), "OggS", 4);
    // The zeroed vector also leaves the version at 0 and the checksum field empty until the page
    // is complete.
    page[5] = at > 0 ? kContinued : 0;  // granule position 0: a header page
    Put32(page.data() + 14, serial);
    Put32(page.data() + 18, sequence++);
    page[26] = static_cast<unsigned char>(lacing.size());
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                packet.begin() + static_cast<std::ptrdiff_t>(at + body));
    Put32(page.data() + 22, OggPageCrc(page));
    out.insert(out.end(), page.begin(), page.end());
    at += body;
  }
  *next = sequence;
  return out;
}

// Compares without regard to case, as Vorbis comment names require, but only the field is
// upper-cased: `key` must already be in capitals. The '=' right after the name keeps longer names
// from matching.
bool KeyIs(const std::string &field, const char *key) {
  const size_t n = std::strlen(key);
  if (field.size() <= n || field[n] != '=') return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(field[i])) != key[i]) return false;
  return true;
}

// The comment packet with its R128 gains lowered by `steps`; "" or why not.
std::string AdjustTags(std::vector<unsigned char> &tags, int steps, int *adjusted) {
  if (tags.size() < 16 || std::memcmp(tags.data(), "OpusTags", 8) != 0)
    return "its second packet is not an Opus comment header";
  size_t at = 8;
  // `at` never passes the end of `tags`, because each advance is tested first; the subtractions
  // here and below depend on that.
  auto take32 = [&](uint32_t *v) {
    if (tags.size() - at < 4) return false;
    *v = Get32(tags.data() + at);
    at += 4;
    return true;
  };
  uint32_t vendor, count;
  if (!take32(&vendor) || tags.size() - at < vendor) return "its comment header is cut short";
  at += vendor;
  if (!take32(&count)) return "its comment header is cut short";
  // The signature, vendor string and field count are copied as they stand. The count stays right
  // because fields are rewritten but never added or dropped.
  std::vector<unsigned char> out(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(at));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size;
    if (!take32(&size) || tags.size() - at < size) return "its comment header is cut short";
    std::string field(reinterpret_cast<const char *>(tags.data() + at), size);
    at += size;
    if (KeyIs(field, "R128_TRACK_GAIN") || KeyIs(field, "R128_ALBUM_GAIN")) {
      const size_t eq = field.find('=');
      const std::string value = field.substr(eq + 1);
      char *end = nullptr;
      errno = 0;
      const long old = std::strtol(value.c_str(), &end, 10);
      // The whole value must be a decimal number in the signed 16-bit range: "-1280" passes, "-5
      // dB" stops at the space and is refused.
      if (value.empty() || *end != '\0' || errno != 0 || old < -32768 || old > 32767)
        return "its " + field.substr(0, eq) + " is not a gain (" + value.substr(0, 40) + ")";
      const long now = old - steps;
      if (now < -32768 || now > 32767)
        return "its " + field.substr(0, eq) + " would leave the range a comment gain holds";
      field = field.substr(0, eq + 1) + std::to_string(now);
      ++*adjusted;
    }
    unsigned char n[4];
    // The length is written afresh, as the new number may have more or fewer digits: "-999" less
    // 256 steps is "-1255", one byte longer.
    Put32(n, static_cast<uint32_t>(field.size()));
    out.insert(out.end(), n, n + 4);
    out.insert(out.end(), field.begin(), field.end());
  }
  // Binary data after the comments (RFC 7845 5.2) is kept as it is.
  out.insert(out.end(), tags.begin() + static_cast<std::ptrdiff_t>(at), tags.end());
  tags.swap(out);
  return "";
}

}  // namespace

uint32_t OggPageCrc(std::span<const unsigned char> page) {
  const auto &table = CrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    // The checksum field counts as zero, so the same function verifies a stored page and computes
    // the value for a new one, whatever the field holds at the time.
    const unsigned char b = i >= 22 && i < 26 ? 0 : page[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xff];
  }
  return crc;
}

// 1.5 dB gives 384 steps, and a NaN gives 0. The clamp keeps the cast defined for huge or infinite
// input, yet is wide enough that ±65536 added to any 16-bit gain still lands out of range and is
// refused by the rewrite.
int OpusGainSteps(double db) {
  if (!(db == db)) return 0;
  const double steps = std::nearbyint(db * 256);
  return static_cast<int>(std::clamp(steps, -65536.0, 65536.0));
}

std::string RewriteOpusOutputGain(std::span<const unsigned char> file, int steps,
                                  const ByteSink &sink, OpusGainChange *change) {
  *change = {};
  Page head;
  if (std::string e = ReadPage(file, 0, &head); !e.empty()) return e;
  const std::vector<Piece> head_pieces = Pieces(head);
  if (!(head.flags & kFirst) || head_pieces.size() != 1 || !head_pieces[0].ends ||
      head.body.size() < 19 || std::memcmp(head.body.data(), "OpusHead", 8) != 0)
    return "its first page is not an Opus ID header alone";
  // Only the high four bits are the major version; a change in the low four is a compatible one,
  // so versions 0 to 15 are accepted.
  if (head.body[8] >> 4 != 0) return "its Opus header is of a version this does not know";
  // The cast restores the sign: bytes 0x00 0xFF make 0xFF00, which is -256, or -1 dB.
  const int old_gain = static_cast<int16_t>(head.body[16] | head.body[17] << 8);
  const int new_gain = old_gain + steps;
  if (new_gain < -32768 || new_gain > 32767)
    return "the output gain would be " + std::to_string(new_gain / 256.0) +
           " dB, past the +-128 dB the header holds";

  // The comment packet: from the second page on, to the page it ends on.
  std::vector<unsigned char> tags;
  size_t at = head.size;
  uint32_t next_sequence = head.sequence + 1;
  bool ended = false;
  while (!ended) {
    Page p;
    if (at == file.size()) return "it ends inside its comment header";
    if (std::string e = ReadPage(file, at, &p); !e.empty()) return e;
    if (p.serial != head.serial) return "it holds more than one Ogg stream (chained or multiplexed)";
    if (p.sequence != next_sequence) return "its Ogg pages are out of order or missing";
    const std::vector<Piece> pieces = Pieces(p);
    // The packet's first page must not be marked as continuing another, and each later one must
    // be.
    if (pieces.empty() || (tags.empty() ? (p.flags & kContinued) != 0 : (p.flags & kContinued) == 0))
      return "its comment header is not laid out as one packet";
    // These pages are rebuilt from the comment packet alone, so anything else sharing one would be
    // lost.
    if (pieces.size() != 1) return "its comment header shares a page with audio";
    if (tags.size() + p.body.size() > kMaxTags) return "its comment header is over 16 MiB";
    tags.insert(tags.end(), p.body.begin(), p.body.end());
    ended = pieces[0].ends;
    at += p.size;
    ++next_sequence;
  }
  const uint32_t old_after_tags = next_sequence;
  if (std::string e = AdjustTags(tags, steps, &change->tags_adjusted); !e.empty()) return e;

  std::vector<unsigned char> first(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(head.size));
  // The packet starts after the fixed header and the lacing; with one lacing value the gain's low
  // byte is at 27 + 1 + 16 = 44. The page's size is unchanged, so only its checksum needs
  // renewing.
  first[kPageHeader + head.lacing.size() + 16] = static_cast<unsigned char>(new_gain & 0xff);
  first[kPageHeader + head.lacing.size() + 17] = static_cast<unsigned char>((new_gain >> 8) & 0xff);
  Put32(first.data() + 22, OggPageCrc(first));
  uint32_t new_after_tags;
  const std::vector<unsigned char> tag_pages =
      Paginate(tags, head.serial, head.sequence + 1, &new_after_tags);
  if (!sink(first.data(), first.size()) || !sink(tag_pages.data(), tag_pages.size()))
    return "cannot write";

  // The audio pages, as they are but for their numbers when those moved.
  const uint32_t shift = new_after_tags - old_after_tags;
  bool last = false;
  // Counts in the file's old numbering, since it checks the pages as read; the shift is applied
  // only to the output.
  uint32_t sequence = old_after_tags;
  while (at < file.size()) {
    Page p;
    if (std::string e = ReadPage(file, at, &p); !e.empty()) return e;
    // Once a page flagged as the end of the stream has gone by, any further page belongs to a
    // chained stream, even under the same serial number.
    if (last || p.serial != head.serial) return "it holds more than one Ogg stream (chained or multiplexed)";
    if (p.sequence != sequence++) return "its Ogg pages are out of order or missing";
    last = (p.flags & 0x04) != 0;
    const std::span<const unsigned char> bytes = file.subspan(at, p.size);
    if (shift == 0) {
      if (!sink(bytes.data(), bytes.size())) return "cannot write";
    } else {
      const std::vector<unsigned char> moved = Renumbered(bytes, p.sequence + shift);
      if (!sink(moved.data(), moved.size())) return "cannot write";
    }
    at += p.size;
  }
  // Set only after the last page is written, so on failure both gains keep their initial values,
  // though `tags_adjusted` may already have been counted up.
  change->old_gain = old_gain;
  change->new_gain = new_gain;
  return "";
}

}  // namespace Tormel::Vorna::Core::Media
