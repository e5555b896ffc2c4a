#include "sql/required_bytes.h"

#include <cstdint>

namespace Tormel::Vorna::Core {

namespace {

using Bytes = std::bitset<256>;

// What one piece of a body forces into every match: a set of which one byte
// must appear, or nothing when the piece can match without any particular
// byte (an anchor, `.`, an optional piece, an empty group).
using Need = std::optional<Bytes>;

// RE2 refuses deeper nesting and larger counts; so do we, before recursion
// could exhaust the stack.
constexpr int kMaxDepth = 1000;
constexpr int kMaxRepeat = 1000;

constexpr unsigned char kKelvinLead = 0xE2;  // U+212A is E2 84 AA
constexpr unsigned char kLongSLead = 0xC5;   // U+017F is C5 BF

bool IsAsciiLetter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte RE2 compiles a code point into.
unsigned char Utf8Lead(uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp < 0x800) return static_cast<unsigned char>(0xC0 | (cp >> 6));
  if (cp < 0x10000) return static_cast<unsigned char>(0xE0 | (cp >> 12));
  return static_cast<unsigned char>(0xF0 | (cp >> 18));
}

class Reader {
 public:
  Reader(std::string_view body, bool case_sensitive)
      : body_(body), case_sensitive_(case_sensitive) {}

  std::optional<Bytes> Run() {
    Need need = Alternation(0);
    if (failed_ || pos_ != body_.size() || !need || need->none()) return std::nullopt;
    return need;
  }

 private:
  std::string_view body_;
  bool case_sensitive_;
  size_t pos_ = 0;
  bool failed_ = false;

  bool AtEnd() const { return pos_ >= body_.size(); }
  // The byte `ahead` places on, or 0 past the end (callers check AtEnd()
  // where a 0 byte in the body would matter).
  unsigned char Peek(size_t ahead = 0) const {
    return pos_ + ahead < body_.size() ? static_cast<unsigned char>(body_[pos_ + ahead]) : 0;
  }
  bool Has(size_t ahead) const { return pos_ + ahead < body_.size(); }

  Need Fail() {
    failed_ = true;
    return std::nullopt;
  }

  // Case-insensitively, a set holds every case RE2 lets its letters match.
  Bytes Folded(Bytes set) const {
    if (case_sensitive_) return set;
    for (unsigned c = 'a'; c <= 'z'; ++c) {
      unsigned upper = c - 'a' + 'A';
      if (!set[c] && !set[upper]) continue;
      set.set(c).set(upper);
      if (c == 'k') set.set(kKelvinLead);
      if (c == 's') set.set(kLongSLead);
    }
    return set;
  }

  Need CodePoint(uint32_t cp) {
    if (cp < 0x80) return Folded(Bytes().set(cp));
    if (!case_sensitive_) return std::nullopt;  // fold partners unknown here
    return Bytes().set(Utf8Lead(cp));
  }

  Need Alternation(int depth) {
    if (depth > kMaxDepth) return Fail();
    Need all = Concatenation(depth);
    bool free = !all;
    while (!failed_ && !AtEnd() && Peek() == '|') {
      ++pos_;
      Need next = Concatenation(depth);
      if (!next) free = true;
      else if (all) *all |= *next;
    }
    if (failed_ || free) return std::nullopt;
    return all;
  }

  // Every piece's match is part of the whole match, so any one constrained
  // piece's set will do; the smallest one rejects the most rows.
  Need Concatenation(int depth) {
    Need best;
    while (!failed_ && !AtEnd() && Peek() != '|' && Peek() != ')') {
      Need piece = Repetition(Atom(depth));
      if (piece && (!best || piece->count() < best->count())) best = piece;
    }
    if (failed_) return std::nullopt;
    return best;
  }

  bool IsRepeatStart() const {
    unsigned char c = Peek();
    return !AtEnd() && (c == '*' || c == '+' || c == '?' || c == '{');
  }

  // Reads at most one repetition operator (and its lazy '?') after a piece.
  Need Repetition(Need piece) {
    if (failed_ || !IsRepeatStart()) return piece;
    unsigned char op = Peek();
    ++pos_;
    if (op == '*' || op == '?') {
      piece.reset();
    } else if (op == '{') {
      int min = 0, max = 0;
      bool bounded = false;
      if (!Count(min)) return Fail();
      if (Peek() == ',') {
        ++pos_;
        if (Peek() != '}') {
          if (!Count(max)) return Fail();
          bounded = true;
        }
      } else {
        max = min;
        bounded = true;
      }
      // A '{' that is no count is a literal to RE2; beyond this reader.
      if (AtEnd() || Peek() != '}') return Fail();
      ++pos_;
      if (bounded && max < min) return Fail();
      if (min == 0) piece.reset();
    }
    if (!AtEnd() && Peek() == '?') ++pos_;
    if (IsRepeatStart()) return Fail();  // RE2 rejects a** and a++
    return piece;
  }

  // A decimal repeat count as RE2 reads it: no leading zero, at most 1000.
  bool Count(int &n) {
    if (AtEnd() || !IsDigit(Peek())) return false;
    if (Peek() == '0' && IsDigit(Peek(1))) return false;
    n = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      n = n * 10 + (Peek() - '0');
      if (n > kMaxRepeat) return false;
      ++pos_;
    }
    return true;
  }

  Need Atom(int depth) {
    unsigned char c = Peek();
    switch (c) {
      case '(': {
        ++pos_;
        if (!AtEnd() && Peek() == '?') {
          if (Peek(1) != ':' || !Has(1)) return Fail();  // flags, names: not read
          pos_ += 2;
        }
        Need inner = Alternation(depth + 1);
        if (failed_ || AtEnd() || Peek() != ')') return Fail();
        ++pos_;
        return inner;
      }
      case '*':
      case '+':
      case '?':
      case '{':
        return Fail();  // a repetition with nothing to repeat, or a literal '{'
      case '[':
        ++pos_;
        return Class();
      case '.':
      case '^':
      case '$':
        ++pos_;
        return std::nullopt;
      case '\\':
        ++pos_;
        return Escape();
      default:
        break;
    }
    uint32_t cp;
    if (!Character(cp)) return Fail();
    return CodePoint(cp);
  }

  // One literal UTF-8 character; false on a byte sequence RE2 would refuse.
  bool Character(uint32_t &cp) {
    unsigned char lead = Peek();
    if (AtEnd()) return false;
    size_t len = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (len == 0 || !Has(len - 1)) return false;
    cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
      unsigned char next = Peek(i);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    pos_ += len;
    return true;
  }

  // \d \w \s and their negations, after the backslash; false when the
  // escape is none of them.
  bool PerlClass(Bytes &set, bool &universal) {
    switch (Peek()) {
      case 'd':
        for (unsigned c = '0'; c <= '9'; ++c) set.set(c);
        break;
      case 'w':
        for (unsigned c = 0; c < 0x80; ++c)
          if (IsAsciiLetter(c) || IsDigit(c) || c == '_') set.set(c);
        break;
      case 's':
        for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) set.set(c);
        break;
      case 'D':
      case 'W':
      case 'S':
        universal = true;
        break;
      default:
        return false;
    }
    ++pos_;
    return true;
  }

  // \pN, \p{Name}, \PN, \P{Name}, after the backslash; false when the
  // escape is none of them, and failed_ set when it is one but malformed.
  bool UnicodeClass() {
    if (AtEnd() || (Peek() != 'p' && Peek() != 'P')) return false;
    ++pos_;
    if (!AtEnd() && Peek() == '{') {
      size_t close = body_.find('}', pos_);
      if (close != std::string_view::npos) {
        pos_ = close + 1;
        return true;
      }
    } else if (!AtEnd() && IsAsciiLetter(Peek())) {
      ++pos_;
      return true;
    }
    failed_ = true;
    return false;
  }

  // An escape that stands for one character, after the backslash.
  bool EscapedCharacter(uint32_t &cp) {
    if (AtEnd()) return false;
    unsigned char c = Peek();
    ++pos_;
    switch (c) {
      case 'n': cp = '\n'; return true;
      case 't': cp = '\t'; return true;
      case 'r': cp = '\r'; return true;
      case 'f': cp = '\f'; return true;
      case 'v': cp = '\v'; return true;
      case 'a': cp = '\a'; return true;
      case 'x': return Hex(cp);
      default: break;
    }
    if (c < 0x80 && !IsAsciiLetter(c) && !IsDigit(c)) {
      cp = c;
      return true;
    }
    return false;  // octal, back-references, \Q, \E, ...: not read
  }

  // \xHH or \x{H...}, after the x.
  bool Hex(uint32_t &cp) {
    cp = 0;
    if (!AtEnd() && Peek() == '{') {
      ++pos_;
      int digits = 0;
      while (!AtEnd() && HexValue(Peek()) >= 0) {
        cp = cp * 16 + static_cast<uint32_t>(HexValue(Peek()));
        if (cp > 0x10FFFF) return false;
        ++pos_;
        ++digits;
      }
      if (digits == 0 || AtEnd() || Peek() != '}') return false;
      ++pos_;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (AtEnd() || HexValue(Peek()) < 0) return false;
      cp = cp * 16 + static_cast<uint32_t>(HexValue(Peek()));
      ++pos_;
    }
    return true;
  }

  Need Escape() {
    if (AtEnd()) return Fail();
    switch (Peek()) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'C':  // any one byte
        ++pos_;
        return std::nullopt;
      default:
        break;
    }
    Bytes set;
    bool universal = false;
    if (PerlClass(set, universal)) return universal ? Need() : Need(Folded(set));
    if (UnicodeClass() || failed_) return std::nullopt;
    uint32_t cp;
    if (!EscapedCharacter(cp)) return Fail();
    return CodePoint(cp);
  }

  // A class, after its '['. Only ASCII members are read; a class that could
  // match any non-ASCII character requires nothing.
  Need Class() {
    bool universal = false;
    if (!AtEnd() && Peek() == '^') {
      universal = true;  // a negated class matches nearly everything
      ++pos_;
    }
    Bytes set;
    for (bool first = true;; first = false) {
      if (AtEnd()) return Fail();
      if (Peek() == ']' && !first) break;
      if (Peek() == '[' && Peek(1) == ':' && Has(1)) {
        size_t close = body_.find(":]", pos_ + 2);
        if (close != std::string_view::npos) {
          pos_ = close + 2;
          universal = true;
          continue;
        }
      }
      if (Peek() == '\\') {
        ++pos_;
        if (PerlClass(set, universal)) continue;
        if (UnicodeClass()) {
          universal = true;
          continue;
        }
        if (failed_) return std::nullopt;
        --pos_;
      }
      uint32_t lo, hi;
      if (!ClassCharacter(lo)) return Fail();
      hi = lo;
      if (!AtEnd() && Peek() == '-' && Has(1) && Peek(1) != ']') {
        ++pos_;
        if (!ClassCharacter(hi) || hi < lo) return Fail();
      }
      if (hi >= 0x80) {
        universal = true;
        continue;
      }
      for (uint32_t c = lo; c <= hi; ++c) set.set(c);
    }
    ++pos_;
    if (universal) return std::nullopt;
    if (case_sensitive_) return WithPairPartner(set);
    return Folded(set);
  }

  // RE2 rewrites a class that is exactly one letter's two cases, [kK] say,
  // into that letter folded; merged into an alternation's class, the fold
  // then takes the letter's non-ASCII partner as well ('a|[kK]' matches
  // U+212A). Only k and s have such a partner.
  static Bytes WithPairPartner(Bytes set) {
    if (set.count() != 2) return set;
    if (set['k'] && set['K']) set.set(kKelvinLead);
    if (set['s'] && set['S']) set.set(kLongSLead);
    return set;
  }

  bool ClassCharacter(uint32_t &cp) {
    if (AtEnd()) return false;
    if (Peek() == '\\') {
      ++pos_;
      return EscapedCharacter(cp);
    }
    return Character(cp);
  }
};

}  // namespace

std::optional<std::bitset<256>> RequiredBytes(std::string_view body, bool case_sensitive) {
  return Reader(body, case_sensitive).Run();
}

}  // namespace Tormel::Vorna::Core
