// A test with a directory of its own under /tmp, removed after it, for the
// files a test writes and the CLI reads back.
#ifndef VORNA_TESTS_TEMP_DIR_H_
#define VORNA_TESTS_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace vorna_test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorna-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

}  // namespace vorna_test

#endif  // VORNA_TESTS_TEMP_DIR_H_
