// A host installation for the toolkit tests: PMRX_BASE_DIR with its
// pmstructures directory, the small modal file, and a clean layer after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "korba/korba.h"
#include "op2_fixture.hpp"
#include "test_host.hpp"
#include "vorsk/toolkit.h"

namespace vorsk::test {

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", dir_.path().c_str(), 1);
    file_ = dir_.file("small.op2");
    ASSERT_EQ(write_small_modal_file(file_), 0);
  }
  void TearDown() override {
    TQ_ZMK_terminate();
    ::unsetenv("PMRX_BASE_DIR");
    REG_clear();
  }
  // Opens the small modal file (no new reader); the reader id.
  int open_small() {
    int id = -1;
    EXPECT_EQ(TQ_ZMK_open_file(file_.c_str(), false, &id), 0);
    return id;
  }

  HostCapture host_;
  ScratchDir dir_;
  std::string file_;
};

}  // namespace vorsk::test
