// Windows only: LCMapUpper's folding layer against every vector of the
// folding oracle (tests/data/lcmap_oracle.txt, recorded from the system's
// LCMapStringW), so a change of the Windows layer, or of the system it
// calls, that folds anything differently shows here. Texts holding
// U+30F7..U+30FA are the one deliberate difference: the layer keeps those
// four whole where the system widens them, so their lines are checked for
// that instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/locale_map.h"

namespace vorna_test {
namespace {

namespace Platform = Tormel::Vorna::Core::Platform;

std::optional<std::u16string> Units(const std::string &hex) {
  if (hex.size() % 4 != 0) return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i < hex.size(); i += 4)
    out += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
  return out;
}

bool KeptWhole(char16_t u) { return u >= 0x30F7 && u <= 0x30FA; }

TEST(WindowsLcmapOracle, TheLayerAnswersEveryVector) {
  std::ifstream in(VORNA_SOURCE_DIR "/tests/data/lcmap_oracle.txt");
  ASSERT_TRUE(in) << "no oracle file";
  constexpr uint32_t kFlags =
      Platform::LCMAP_HALFWIDTH | Platform::LCMAP_HIRAGANA | Platform::LCMAP_UPPERCASE;
  int checked = 0, kept = 0, wrong = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string source_field, result_field;
    fields >> source_field >> result_field;
    size_t at = source_field.find('@');
    std::optional<std::u16string> source = Units(source_field.substr(0, at));
    ASSERT_TRUE(source && !result_field.empty()) << line;
    int capacity = at == std::string::npos ? static_cast<int>(source->size())
                                           : std::stoi(source_field.substr(at + 1));
    std::u16string dest(static_cast<size_t>(capacity) + 1, u'\0');
    int r = Platform::LCMapStringW(Platform::GetUserDefaultLCID(), kFlags, source->data(),
                                   static_cast<int>(source->size()), dest.data(), capacity);
    std::optional<std::u16string> got;
    if (r > 0) got = dest.substr(0, static_cast<size_t>(r));

    if (source->find_first_of(u"\u30F7\u30F8\u30F9\u30FA") != std::u16string::npos) {
      // Whenever the text fits at all, the four come back where they were.
      ++kept;
      if (got) {
        size_t k = 0;
        for (char16_t u : *source)
          if (KeptWhole(u)) {
            k = got->find(u, k);
            if (k == std::u16string::npos) break;
            ++k;
          }
        if (k == std::u16string::npos && ++wrong <= 20) ADD_FAILURE() << "not kept whole: " << line;
      }
      continue;
    }
    ++checked;
    std::optional<std::u16string> expected;
    if (result_field != "-") expected = Units(result_field);
    if (got != expected && ++wrong <= 20) ADD_FAILURE() << line;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, 65000);
  std::printf("oracle: %d vectors match the system's answers, %d with U+30F7..U+30FA kept whole\n",
              checked, kept);
}

}  // namespace
}  // namespace vorna_test
