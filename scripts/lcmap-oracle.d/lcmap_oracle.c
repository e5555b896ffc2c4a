/* Asks the locale mapping service how it folds a fixed list of texts with
 * the three flags LCMapUpper uses, and prints one line per call:
 *
 *   SOURCE[@CAPACITY] RESULT
 *
 * SOURCE and RESULT are UTF-16 units, four upper-case hex digits each, with
 * nothing between them; RESULT is "-" when the call answered 0. CAPACITY,
 * in units, is given only when it is not the source's length (the one
 * LCMapUpper offers). The first line, "#lcid XXXX", is the user's default
 * locale the calls ran under.
 *
 * The list: every BMP unit alone (the surrogates as lone units); each
 * voiced and semi-voiced mark after every kana; supplementary letters as
 * pairs; lone and misordered surrogates; byte-order marks and
 * noncharacters at either end; mixed-script texts; and, for every text
 * whose fold does not fit its own length, the same text with room to
 * spare, to show what the longer fold is. Cross-compiled for Windows and
 * run there (or under a compatible layer) by scripts/lcmap-oracle. */
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define FLAGS (LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE)
#define MAX_UNITS 64

static void print_units(const WCHAR *s, int n) {
  for (int i = 0; i < n; ++i) printf("%04X", (unsigned)s[i]);
}

static int map(const WCHAR *src, int n, int capacity, WCHAR *dest) {
  return LCMapStringW(GetUserDefaultLCID(), FLAGS, src, n, dest, capacity);
}

static void line(const WCHAR *src, int n, int capacity) {
  WCHAR dest[4 * MAX_UNITS];
  int r = map(src, n, capacity, dest);
  print_units(src, n);
  if (capacity != n) printf("@%d", capacity);
  putchar(' ');
  if (r == 0)
    putchar('-');
  else
    print_units(dest, r);
  putchar('\n');
}

/* One text at the length rule; a text that does not fit again with room. */
static void text(const WCHAR *src, int n) {
  WCHAR dest[4 * MAX_UNITS];
  line(src, n, n);
  if (map(src, n, n, dest) == 0 && map(src, n, 4 * n, dest) != 0) line(src, n, 4 * n);
}

static void units(int n, ...) {
  WCHAR s[MAX_UNITS];
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; ++i) s[i] = (WCHAR)va_arg(ap, int);
  va_end(ap);
  text(s, n);
}

static void code_point(unsigned c) {
  WCHAR s[2];
  if (c < 0x10000) {
    s[0] = (WCHAR)c;
    text(s, 1);
  } else {
    s[0] = (WCHAR)(0xD800 + ((c - 0x10000) >> 10));
    s[1] = (WCHAR)(0xDC00 + ((c - 0x10000) & 0x3FF));
    text(s, 2);
  }
}

static void literal(const WCHAR *s) { text(s, (int)wcslen(s)); }

static const WCHAR marks[] = {0x3099, 0x309A, 0x309B, 0x309C, 0xFF9E, 0xFF9F};

static void kana_with_marks(unsigned first, unsigned last) {
  for (unsigned k = first; k <= last; ++k)
    for (size_t m = 0; m < sizeof marks / sizeof marks[0]; ++m) units(2, (int)k, (int)marks[m]);
}

int main(void) {
  _setmode(_fileno(stdout), _O_BINARY);
  printf("#lcid %04X\n", (unsigned)GetUserDefaultLCID());

  for (unsigned c = 1; c <= 0xFFFF; ++c) code_point(c);

  kana_with_marks(0x3041, 0x3096);
  kana_with_marks(0x309D, 0x309E);
  kana_with_marks(0x30A1, 0x30FA);
  kana_with_marks(0x30FD, 0x30FE);
  kana_with_marks(0xFF66, 0xFF9D);
  for (size_t m = 0; m < sizeof marks / sizeof marks[0]; ++m) {
    units(2, 'a', (int)marks[m]);
    units(2, (int)marks[m], (int)marks[m]);
  }

  /* Letters with case outside the BMP, and a few without. */
  static const unsigned ranges[][2] = {
      {0x10400, 0x1044F}, {0x104B0, 0x104FB}, {0x10570, 0x105BC}, {0x10C80, 0x10CF2},
      {0x118A0, 0x118DF}, {0x16E40, 0x16E7F}, {0x1E900, 0x1E943}, {0x1D400, 0x1D41F},
      {0x1F600, 0x1F60F}, {0x20000, 0x20003}, {0x10FFFE, 0x10FFFF},
  };
  for (size_t r = 0; r < sizeof ranges / sizeof ranges[0]; ++r)
    for (unsigned c = ranges[r][0]; c <= ranges[r][1]; ++c) code_point(c);

  /* Surrogates out of place. */
  units(3, 'x', 0xD800, 'y');
  units(3, 'x', 0xDC00, 'y');
  units(2, 0xDC00, 0xD800);
  units(3, 0xD800, 0xD800, 0xDC00);
  units(3, 0xD801, 0xDC28, 0xDC28);
  units(2, 'a', 0xD801);
  units(2, 0xDC28, 'a');
  units(4, 0xD801, 0xDC28, 0xD801, 'a');

  /* Byte-order marks and noncharacters. */
  units(2, 0xFEFF, 'a');
  units(2, 'a', 0xFEFF);
  units(2, 0xFFFE, 'a');
  units(2, 'a', 0xFFFE);
  units(2, 0xFFFF, 'a');
  units(2, 'a', 0xFFFF);
  units(3, 0xFEFF, 0xFEFF, 'a');

  /* Mixed scripts and whole titles. */
  literal(L"\xFF76\xFF9E\xFF70\xFF99");             /* half-width ga-a-ru */
  literal(L"\x30AC\x30FC\x30EB");                   /* katakana */
  literal(L"\x304C\x30FC\x308B");                   /* hiragana */
  literal(L"\x30AB\x309B\x30FC\x30EB");             /* ka + spacing voiced mark */
  literal(L"\x30AB\x3099\x30FC\x30EB");             /* ka + combining voiced mark */
  literal(L"stra\x00DF" L"e");
  literal(L"\x01C6" L"emal");
  literal(L"\x0131i");
  literal(L"Love Me Tender");
  literal(L"\xFF2C\xFF4F\xFF56\xFF45 \xFF2D\xFF45");  /* full-width Latin */
  literal(L"\xFF11\xFF12\xFF13\xFF0D\xFF14\xFF15");   /* full-width digits */
  literal(L"\x98A8\x306E\x6B4C \x30AB\x30BC\x30CE\x30A6\x30BF");
  literal(L"\x03C3\x03BF\x03C6\x03CC\x03C2 \x0395\x039B\x039B\x0391\x03A3");
  literal(L"\x043C\x0443\x0437\x044B\x043A\x0430 \x0401\x0436");
  literal(L"caf\x00E9 cr\x00E8me br\x00FBl\x00E9" L"e");
  literal(L"a\x0301" L"e\x0308 \x1E9E\x00DF");
  literal(L"\x2018quoted\x2019 \x201C" L"double\x201D");
  literal(L"\x3131\x314F\x3134 \xFFA1\xFFC2");
  literal(L"\x2190\x2191\x2192\x2193\x2502\x25A0\x25CB");
  literal(L"\xFF5F\xFF60\xFF3C\\\xFFE5\xFFE6");
  literal(L"\x3000\x3001\x3002\x300C\x300D\x30FB\x30FC");
  literal(L"\xFF71\xFF72\xFF73\x3042\x3044\x3046\x30A2\x30A4\x30A6");
  literal(L"a\xD801\xDC28" L"b\xD83D\xDE00" L"c");
  literal(L"\x30F7");
  literal(L"a\x30F8" L"b");
  literal(L"\x30F9\x30FA");
  literal(L"\x30AC\x30F7\x30FC\xFF76\xFF9E");
  literal(L"\x30F7\x3099");

  /* Capacity: a fold that fits, one unit short of it, and with room. */
  {
    static const WCHAR abc[] = L"abc";
    static const WCHAR ga[] = L"\xFF76\xFF9E";
    line(abc, 3, 2);
    line(abc, 3, 8);
    line(ga, 2, 1);
    line(ga, 2, 8);
  }
  return 0;
}
