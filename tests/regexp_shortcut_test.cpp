// The shortcuts regexp keeps beside RE2 must answer exactly as RE2 does.
// Every body is tried against every text, in both case modes, against the
// reference: RE2 alone, compiled from "(?m)" + body.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "sql/regexp.h"

namespace {

using Tormel::Vorna::Core::LiteralBody;
using Tormel::Vorna::Core::RegexpPattern;

const char *const kBodies[] = {
    "", "love", "Love", "^love", "love$", "^love$", "^", "$", "^$", "ove me", "a/b", "\\.",
    "\\$", "a\\$", "a\\\\$", "\\^a", "sky", "KISS", "^s", "k$", "ä", "^Ä", "café", "1.5", "a b",
    "^love|night", "^(love)", "^\\w+", "^l.ve", "^love\\b", "^$|x", "-", "#", "a,b", "\\-"};

const std::string kTexts[] = {
    "", "love", "Love Me", "LOVE", "glove", "lovely\nlove", "x\nLove", "love\n", "\nlove",
    "ab\r\nlove", "a/b", ".", "$", "a$", "a\\", "^a", "sky", "ſky", "\xE2\x84\xAAiss",  // long s, Kelvin
    "KISS", "sKy", "ä", "Ä", "äÄ", "CAFÉ", "café", "1.5", "1x5", "a b", "night", "-", "#",
    "a,b", "\xFF" "love", "lo\xC3ve", std::string("lo\0ve", 5), "\n", "\n\n"};

TEST(RegexpShortcut, AnswersAsRe2DoesForEveryBodyAndText) {
  for (bool case_sensitive : {true, false}) {
    for (const char *body : kBodies) {
      RE2::Options options;
      options.set_case_sensitive(case_sensitive);
      RE2 reference(std::string("(?m)") + body, options);
      ASSERT_TRUE(reference.ok()) << body;
      auto pattern = RegexpPattern::Compile(body, case_sensitive);
      for (const std::string &text : kTexts) {
        EXPECT_EQ(pattern->Search(text), RE2::PartialMatch(text, reference))
            << "body '" << body << "' text '" << text << "' case_sensitive " << case_sensitive;
      }
    }
  }
}

TEST(RegexpShortcut, PlainTextBodiesAreRecognisedAndMetacharactersAreNot) {
  EXPECT_TRUE(LiteralBody::Parse("^love me$", false));
  EXPECT_TRUE(LiteralBody::Parse("a\\.b\\$", true));
  EXPECT_TRUE(LiteralBody::Parse("café", true));
  EXPECT_FALSE(LiteralBody::Parse("café", false));  // non-ASCII folding is RE2's
  for (const char *body : {"a.b", "a|b", "(a)", "a*", "a+", "a?", "[a]", "a{2}", "\\d", "a\\",
                           "a^", "$a", "\\b"})
    EXPECT_FALSE(LiteralBody::Parse(body, true)) << body;
}

}  // namespace
