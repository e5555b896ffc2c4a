// The library scan itself, below the command: many files on several reader
// threads, and a scan stopped part way, which must leave whole batches.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "audio_fixture.h"
#include "library/library_schema.h"
#include "library/scan.h"

namespace Library = Tormel::Vorna::Core::Library;

namespace vorna_test {
namespace {

using Tormel::Vorna::Core::Library::ScanFolders;
using Tormel::Vorna::Core::Library::ScanOptions;

class LibraryScan : public AudioDir {
 protected:
  void SetUp() override {
    AudioDir::SetUp();
    std::filesystem::create_directories(dir_ / "music");
    // Numbering from 100 gives each name three digits, so path order is also numeric order,
    // track100 to track123.
    for (int i = 0; i < 24; ++i)
      Write("music/track" + std::to_string(100 + i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
            1, 8000, Sine(-20, 440, 8000, 0.05, 1));
    std::string error;
    db_ = Library::OpenLibraryForWriting(P("library.db"), error);
    ASSERT_NE(db_, nullptr) << error;
  }
  void TearDown() override {
    // If SetUp stops before the library is opened, db_ is still null, which sqlite3_close accepts
    // as a no-op.
    sqlite3_close(db_);
    AudioDir::TearDown();
  }

  // The WAV files are written without a title, and the tests expect the file name without its
  // extension in its place.
  std::string Titles() {
    std::string out;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT title FROM tracks ORDER BY path", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out += std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))) + " ";
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3 *db_ = nullptr;
};

TEST_F(LibraryScan, ManyReadersStoreEveryFileInPathOrder) {
  ScanOptions options;
  options.threads = 6;
  // 24 files in batches of 5 make four full batches and a last one of 4, which must be stored as
  // well.
  options.batch = 5;
  size_t last = 0;
  // `done` must rise by exactly one per call, from 1 to 24, however the six readers finish. `last`
  // has no lock, so the calls must not overlap.
  options.progress = [&](size_t done, size_t total) {
    EXPECT_EQ(done, last + 1);
    EXPECT_EQ(total, 24u);
    last = done;
  };
  const Library::ScanResult r = ScanFolders(db_, {P("music")}, options);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.added, 24u);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(r.without_gain.size(), 24u);
  std::string want;
  for (int i = 0; i < 24; ++i) want += "track" + std::to_string(100 + i) + " ";
  EXPECT_EQ(Titles(), want);
}

TEST_F(LibraryScan, AScanStoppedPartWayKeepsWholeBatchesAndTheNextOneFinishes) {
  ScanOptions options;
  options.threads = 3;
  options.batch = 4;
  options.progress = [](size_t done, size_t) {
    if (done == 10) throw std::runtime_error("interrupted");
  };
  // The exception has to come out of ScanFolders itself, past its reader threads. Titles then
  // reads through the same connection, which would see its own uncommitted rows, so eight names
  // show that the third batch was really undone.
  EXPECT_THROW(ScanFolders(db_, {P("music")}, options), std::runtime_error);
  // Files 1 to 8 were committed in two batches; 9 and 10 were rolled back.
  EXPECT_EQ(Titles(), "track100 track101 track102 track103 track104 track105 track106 track107 ");

  // Without this the second scan would be interrupted at its tenth file too.
  options.progress = nullptr;
  const Library::ScanResult r = ScanFolders(db_, {P("music")}, options);
  EXPECT_EQ(r.unchanged, 8u);
  EXPECT_EQ(r.added, 16u);
}

}  // namespace
}  // namespace vorna_test
