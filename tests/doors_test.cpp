// The same REGEXP through the two other doors: the loadable extension,
// loaded into a fresh connection, and the C ABI.
#include "ext/vornahelper.h"

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

TEST(Doors, LoadableExtensionInstallsTheFunctions) {
  sqlite3 *db = OpenMemory();
  ASSERT_TRUE(LoadExtension(db));
  EXPECT_EQ(QueryInt(db, "SELECT regexp('/^love/i', 'Love Me')"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT 'love' REGEXP '/^LOVE/'"), 0);
  EXPECT_EQ(QueryInt(db, "SELECT typeof(current_timestamp64()) = 'integer'"), 1);
  sqlite3_close(db);
}

TEST(Doors, CAbiRegistersOnTheCallersConnection) {
  sqlite3 *db = OpenMemory();
  vorna_register(db, nullptr, nullptr);
  EXPECT_EQ(QueryInt(db, "SELECT 'xABCx' REGEXP '/abc/i'"), 1);
  vorna_register(nullptr, nullptr, nullptr);  // registers nothing, must not crash
  sqlite3_close(db);
}

}  // namespace
}  // namespace vorna_test
