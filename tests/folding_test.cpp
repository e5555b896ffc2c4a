// The folding layer behind LCMapUpper, called directly.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <string>

#include "platform/locale_map.h"
#include "platform/user_locale.h"

namespace vorna_test {
namespace {

using namespace Tormel::Vorna::Core::Platform;

constexpr uint32_t kFlags = LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE;

// The folded text, with the capacity LCMapUpper offers (the input's
// length), or "<failed>".
std::u16string Fold(const std::u16string &in) {
  std::u16string out(in.size() + 1, u'\0');
  int r = LCMapStringW(GetUserDefaultLCID(), kFlags, in.data(), static_cast<int>(in.size()),
                       out.data(), static_cast<int>(in.size()));
  if (r == 0) return u"<failed>";
  out.resize(static_cast<size_t>(r));
  return out;
}

std::string Hex(const std::u16string &s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

TEST(FoldingTest, FoldsCaseWidthAndKana) {
  struct Case {
    const char *what;
    std::u16string in, out;
  };
  const Case cases[] = {
      {"ASCII", u"abc xyz 09 ~", u"ABC XYZ 09 ~"},
      {"Latin, Greek, Cyrillic", u"éäçñ ω я ǆ", u"ÉÄÇÑ Ω Я Ǆ"},
      {"no expansion", u"ßŉﬁ", u"ßŉﬁ"},
      {"no Turkish rules", u"iı", u"II"},
      {"full-width letters and digits", u"ＡＢＣａｂｃ０１９", u"ABCABC019"},
      {"full-width signs", u"！＃＼～\u3000", u"!#\\~ "},
      {"full-width currency and marks", u"￠￡￢￣￤￥￦", u"¢£¬¯¦¥₩"},
      {"CJK punctuation and kana signs narrow", u"、。「」・ー゛゜", u"､｡｢｣･ｰﾞﾟ"},
      {"katakana to hiragana", u"カタカナ ァヶ ヽヾ", u"かたかな ぁゖ ゝゞ"},
      {"katakana without hiragana stay whole", u"ヷヸヹヺ", u"ヷヸヹヺ"},
      {"half-width katakana", u"ｱｦﾝｧｯｬ", u"あをんぁっゃ"},
      {"half-width voiced marks compose", u"ｶﾞﾊﾟｳﾞﾄﾞ", u"がぱゔど"},
      {"marks with nothing to compose stay", u"ﾜﾞｱﾟｯﾞﾞﾟ", u"わﾞあﾟっﾞﾞﾟ"},
      {"half-width signs stay", u"ｰ･｡｢｣､", u"ｰ･｡｢｣､"},
      {"three spellings alike: full-width", u"ガール", u"がｰる"},
      {"three spellings alike: half-width", u"ｶﾞｰﾙ", u"がｰる"},
      {"three spellings alike: hiragana", u"がーる", u"がｰる"},
      {"a full-width mark does not compose", u"ｶ゛", u"かﾞ"},
      {"hiragana, ideographs, half-width Hangul unchanged", u"ひらがな風夜ﾡ", u"ひらがな風夜ﾡ"},
      {"supplementary letters as code points", u"\U00010428\U0001F600", u"\U00010400\U0001F600"},
      {"unpaired surrogates pass through",
       u"\xD800"
       u"a\xDC00"
       u"b\xDC00\xD800",
       u"\xD800"
       u"A\xDC00"
       u"B\xDC00\xD800"},
      {"a trailing lead surrogate", u"a\xD801", u"A\xD801"},
      {"already folded, unit for unit", u"ABC がｰる 123 ､｡ ヷ", u"ABC がｰる 123 ､｡ ヷ"},
  };
  for (const Case &c : cases) EXPECT_EQ(Hex(Fold(c.in)), Hex(c.out)) << c.what;
}

// The half-width kana table, with and without a following mark, checked
// against ICU's compatibility composition: ｶﾞ is NFKC ガ, whose hiragana
// is が. Where NFKC finds no hiragana-capable letter, the mark stays.
TEST(FoldingTest, HalfWidthKanaAgreeWithCompatibilityComposition) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  auto katakana_as_hiragana = [&](const std::u16string &s) -> std::u16string {
    icu::UnicodeString n =
        nfkc->normalize(icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())), status);
    if (n.length() != 1 || n[0] < 0x30A1 || n[0] > 0x30F6) return u"";
    return std::u16string(1, static_cast<char16_t>(n[0] - 0x60));
  };
  for (char16_t k = 0xFF66; k <= 0xFF9D; ++k) {
    if (k == 0xFF70) continue;  // ｰ: no hiragana
    std::u16string base = katakana_as_hiragana(std::u16string(1, k));
    ASSERT_EQ(Hex(Fold(std::u16string(1, k))), Hex(base)) << Hex(std::u16string(1, k));
    for (char16_t mark : {u'\uFF9E', u'\uFF9F'}) {
      std::u16string pair{k, mark};
      std::u16string composed = katakana_as_hiragana(pair);
      std::u16string expected = composed.empty() ? base + mark : composed;
      EXPECT_EQ(Hex(Fold(pair)), Hex(expected)) << Hex(pair);
      EXPECT_EQ(Fold(Fold(pair)), Fold(pair)) << Hex(pair);
    }
  }
}

TEST(FoldingTest, FoldingTwiceChangesNothingOverTheBmp) {
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    std::u16string once = Fold(std::u16string(1, static_cast<char16_t>(c)));
    ASSERT_EQ(once.size(), 1u) << std::hex << c;
    ASSERT_EQ(Fold(once), once) << std::hex << c;
  }
}

TEST(FoldingTest, FailsWithoutWritingOnBadCallsAndShortCapacity) {
  const char16_t src[] = u"abc";
  char16_t dest[4] = {u'?', u'?', u'?', u'?'};
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, src, 3, dest, 2), 0);  // needs 3
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, nullptr, 3, dest, 3), 0);
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, src, 3, nullptr, 3), 0);
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, src, -1, dest, 3), 0);
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, src, 0, dest, 3), 0);
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, src, 3, dest, 0), 0);
  EXPECT_EQ(LCMapStringW(0x0409, LCMAP_UPPERCASE, src, 3, dest, 3), 0);
  char16_t in_place[] = u"abc";
  EXPECT_EQ(LCMapStringW(0x0409, kFlags, in_place, 3, in_place, 3), 0);
  EXPECT_EQ(dest[2], u'?');

  // The capacity bounds the folded form, not the input: ｶﾞ folds to one unit.
  const char16_t ga[] = u"ｶﾞ";
  EXPECT_EQ(LCMapStringW(0x0411, kFlags, ga, 2, dest, 1), 1);
  EXPECT_EQ(dest[0], u'が');
}

TEST(FoldingTest, UserDefaultLocaleFollowsTheProcessLocale) {
  const struct {
    const char *name;
    LCID id;
  } names[] = {{"ja_JP", 0x0411},
               {"en_US", 0x0409},
               {"de_DE", 0x0407},
               {"en_US_POSIX", kLocaleInvariant},
               {"xx_YY", kLocaleCustomUnspecified}};
  for (const auto &n : names) EXPECT_EQ(LcidForLocaleName(n.name), n.id) << n.name;

  std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("ja_JP", &status);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  uloc_setDefault("de_DE", &status);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
  uloc_setDefault(saved.c_str(), &status);
  EXPECT_EQ(GetUserDefaultLCID(), LcidForLocaleName(saved.c_str()));
  EXPECT_TRUE(U_SUCCESS(status));
}

}  // namespace
}  // namespace vorna_test
