// FdStream edits the file under it with pread and pwrite: random edits
// against a plain string of the same bytes must agree, moves of a tail
// longer than its buffer included; and the first write that fails is kept,
// with nothing written after it.
#include "media/fd_stream.h"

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

class FdStreamTest : public TempDirTest {};

std::string Bytes(std::mt19937 *rng, size_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>((*rng)());
  return s;
}

TagLib::ByteVector Vector(const std::string &s) {
  return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size()));
}

TEST_F(FdStreamTest, RandomEditsMatchAPlainCopy) {
  std::mt19937 rng(26);
  const std::string path = (dir_ / "f").string();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // A few rounds on a file of megabytes: its tail moves in several pieces.
    const size_t size = round % 50 == 0 ? (3 << 20) + rng() % 1000 : rng() % 300;
    std::string model = Bytes(&rng, size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << model;
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Media::FdStream s(fd, path);
    for (int op = 0; op < 12; ++op) {
      const size_t at = rng() % (model.size() + 20), n = rng() % 40;
      const std::string data = Bytes(&rng, rng() % 30);
      switch (rng() % 5) {
        case 0:  // over (and past) the end; no bytes past it add none
          s.seek(static_cast<long>(at));
          s.writeBlock(Vector(data));
          if (at > model.size() && !data.empty()) model.resize(at, '\0');
          if (!data.empty()) model.replace(at, data.size(), data);
          ASSERT_EQ(s.tell(), static_cast<long>(at + data.size()));
          break;
        case 1:
          if (at > model.size()) break;
          s.insert(Vector(data), at, n);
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
          ASSERT_EQ(std::string(got.data(), got.size()), at < model.size() ? model.substr(at, n) : "");
        }
      }
      ASSERT_EQ(s.length(), static_cast<long>(model.size()));
    }
    EXPECT_FALSE(s.failed()) << s.error();
    close(fd);
    ASSERT_TRUE(Slurp(path) == model);
  }
}

TEST_F(FdStreamTest, TheFirstFailureIsKept) {
  struct Case {
    const char *path;
    int flags;
    const char *error;
  } const cases[] = {
      {"/dev/full", O_RDWR, "No space left on device"},
      {"", O_RDONLY, "Bad file descriptor"},  // a file of ours, not open for writing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    const std::string path = *c.path ? c.path : (dir_ / "ro").string();
    if (!*c.path) std::ofstream(path) << "old";
    const int fd = open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    Media::FdStream s(fd, path);
    s.writeBlock(Vector("new"));
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.error(), c.error);
    s.insert(Vector("more"), 0, 0);
    EXPECT_EQ(s.error(), c.error);
    close(fd);
    if (!*c.path) {
      EXPECT_EQ(Slurp(path), "old");
    }
  }
}

}  // namespace
}  // namespace vorna_test
