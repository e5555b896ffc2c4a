// The dictionary generator of the linked library: ready for a host to
// register, answering from the file named through vorna_set_dictionary or
// the one found as the extension finds it; literal matching only without
// a dictionary.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ext/vornahelper.h"
#include "sql/pattern_cache.h"

#include "sqlite_fixture.h"
#include "temp_dir.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
using Tormel::Vorna::Core::migemo_cache;

class DictionaryDoor : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = OpenMemory();
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db_), VornaHelper::DictionaryGenerator());
  }
  void TearDown() override {
    vorna_set_dictionary(nullptr);
    migemo_cache.Clear();
    sqlite3_close(db_);
    TempDirTest::TearDown();
  }
  // Each answer asks the generator anew.
  std::optional<long long> Migemo(const char *query, const char *text) {
    migemo_cache.Clear();
    return QueryInt(db_, std::string("SELECT migemo('") + query + "', '" + text + "')");
  }
  sqlite3 *db_ = nullptr;
};

TEST_F(DictionaryDoor, FindsTheDictionaryAndTakesANamedOne) {
  EXPECT_EQ(Migemo("kaze", "風の歌"), 1);

  // A dictionary of its own, in which kaze is only 嵐, with Debian's tables.
  const fs::path own = dir_ / "音楽" / "migemo-dict";
  fs::create_directories(own.parent_path());
  std::ofstream(own) << "かぜ\t嵐\n";
  for (const char *table : {"roma2hira.dat", "hira2kata.dat", "han2zen.dat", "zen2han.dat"})
    fs::copy_file(fs::path("/usr/share/cmigemo/utf-8") / table, own.parent_path() / table);
  ASSERT_EQ(vorna_set_dictionary(own.c_str()), 0);
  EXPECT_EQ(Migemo("kaze", "嵐の夜"), 1);
  EXPECT_EQ(Migemo("kaze", "風の歌"), 0);
  char *expression = vorna_dictionary_expression("kaze", 4);
  ASSERT_NE(expression, nullptr);
  EXPECT_NE(std::string(expression).find("嵐"), std::string::npos) << expression;
  std::free(expression);

  // A named file that is not there: literal matching only.
  ASSERT_EQ(vorna_set_dictionary((dir_ / "none").c_str()), 0);
  EXPECT_EQ(Migemo("kaze", "風の歌"), 0);
  EXPECT_EQ(Migemo("kaze", "kaze"), 1);
  EXPECT_EQ(vorna_dictionary_expression("kaze", 4), nullptr);

  // Back to the one found.
  ASSERT_EQ(vorna_set_dictionary(""), 0);
  EXPECT_EQ(Migemo("kaze", "風の歌"), 1);
}

}  // namespace
}  // namespace vorna_test
