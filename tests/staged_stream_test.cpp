// StagedStream keeps a tagger's writes, inserts and removals in memory over
// a file it only reads. Random edits against a plain string of the same
// bytes: every read, the length, the whole staged file and the changed
// range must agree, and the file itself must not change.
#include "media/staged_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "cli_runner.h"
#include "temp_dir.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace vorna_test {
namespace {

class StagedStreamTest : public TempDirTest {};

std::string Bytes(std::mt19937 *rng, size_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>((*rng)() % 4);  // few values: equal runs happen
  return s;
}

TEST_F(StagedStreamTest, RandomEditsMatchAPlainCopy) {
  std::mt19937 rng(26);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string old = Bytes(&rng, rng() % 300);
    const std::string path = (dir_ / "f").string();
    std::ofstream(path, std::ios::binary) << old;
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Media::StagedStream s(fd, path);
    std::string model = old;
    long pos = 0;
    for (int op = 0; op < 12; ++op) {
      const size_t at = rng() % (model.size() + 20), n = rng() % 40;
      const std::string data = Bytes(&rng, rng() % 30);
      const TagLib::ByteVector bytes(data.data(), static_cast<unsigned>(data.size()));
      switch (rng() % 5) {
        case 0:  // write over (and past) the end, as a tagger fixing a header does
          s.seek(static_cast<long>(at));
          s.writeBlock(bytes);
          if (at > model.size()) model.resize(at, '\0');
          model.replace(at, data.size(), data);
          pos = static_cast<long>(at + data.size());
          break;
        case 1:
          if (at > model.size()) break;
          s.insert(bytes, at, n);
          model.replace(at, n, data);
          break;
        case 2:
          if (at >= model.size()) break;
          s.removeBlock(at, n);
          model.erase(at, n);
          break;
        case 3:
          s.truncate(static_cast<long>(at));
          model.resize(at, '\0');
          break;
        default: {
          s.seek(static_cast<long>(at));
          const TagLib::ByteVector got = s.readBlock(n);
          const std::string want = at < model.size() ? model.substr(at, n) : "";
          ASSERT_EQ(std::string(got.data(), got.size()), want);
          pos = static_cast<long>(at + want.size());
        }
      }
      ASSERT_EQ(s.length(), static_cast<long>(model.size()));
      if (pos != 0) {
        ASSERT_EQ(s.tell(), pos);
      }
      pos = 0;
    }
    const std::string copy = (dir_ / "copy").string();
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string error;
    ASSERT_TRUE(s.WriteTo(out, &error)) << error;
    close(out);
    EXPECT_EQ(Slurp(copy), model);
    EXPECT_EQ(Slurp(path), old);

    uint64_t from = 0, to = 0;
    const bool changed = s.ChangedRange(&from, &to);
    if (model.size() != old.size()) {
      EXPECT_TRUE(changed);
      EXPECT_EQ(to, model.size());
    } else {
      size_t a = 0, b = old.size();
      while (a < b && old[a] == model[a]) ++a;
      while (b > a && old[b - 1] == model[b - 1]) --b;
      EXPECT_EQ(changed, a < b);
      if (a < b) {
        EXPECT_EQ(from, a);
        EXPECT_EQ(to, b);
      }
    }
    close(fd);
  }
}

}  // namespace
}  // namespace vorna_test
