// A matrix store over the real hypermatrix library, with its files in a
// scratch directory and a work-storage stack of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "store/store.hpp"
#include "test_host.hpp"

namespace vorsk::test {

inline void reset_store_state() {
  Xmemlen = 0;
  Xnfixdu[0] = Xnfixdu[1] = 0;
  Xnfixio[0] = Xnfixio[1] = 0;
  Xpermevn = 0;
  for (int* block : {Xhmname, Xhmscrn, Xhmscrf, Xhmprev, Xhmcse1}) std::memset(block, 0, 129 * sizeof(int));
  Xprmhm_name = nullptr;
  Xscrhm_name = nullptr;
}

class StoreHarness {
 public:
  static constexpr int kMemoryWords = 1 << 20;
  static constexpr int kWorkWords = 1 << 20;

  StoreHarness() {
    reset_state();
    reset_store_state();
    permanent_ = dir_.file("run1.sef");
    scratch_ = dir_.file("run1.spf");
    Xprmhm_name = permanent_.data();
    Xscrhm_name = scratch_.data();
    work_.assign(kWorkWords, 0.0f);
    use_work_store(kWorkWords);
    memory_.assign(kMemoryWords, 0);
    int status = -1;
    DUHINIT(mem(), &kMemoryWords, &status);
    EXPECT_EQ(status, 0);
  }
  ~StoreHarness() {
    if (Xmemlen > 0) {
      int mode = 0, status = 0;
      DUHCLOS(mem(), &mode, &status);
    }
    reset_store_state();
    reset_state();
  }

  int* mem() { return memory_.data(); }
  const std::string& permanent_file() const { return permanent_; }
  const std::string& scratch_file() const { return scratch_; }
  bool on_disk(const std::string& file) const { return std::filesystem::exists(file); }

  // Sets the work-storage stack to its first `words` words.
  void use_work_store(int words) {
    Xdstore = work_.data();
    Xdstore_size = words;
    DSTINIT(&words);
  }

  // Opens the store as an evaluation does: both files new (or, with mode 1, the
  // permanent file an existing one).
  int open_files(int mode = 0) {
    int keep = 0, method = 0, kind = 0, status = -1;
    DUHOPINI(mem(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
    return status;
  }

  int close(int mode) {
    int status = -1;
    DUHCLOS(mem(), &mode, &status);
    return status;
  }

  int create(int number, int type, int rows, int columns) {
    int form = store::kForm, status = -1;
    DUHCRE(mem(), &number, &type, &form, &rows, &columns, &status);
    return status;
  }

  struct Info {
    int exists = -1, type = -1, form = -1, rows = -1, columns = -1, status = -1;
  };
  Info info(int number) {
    Info i;
    DUHINFO(mem(), &number, &i.exists, &i.type, &i.form, &i.rows, &i.columns, &i.status);
    return i;
  }
  bool exists(int number) { return info(number).exists == 1; }
  bool is_open(int number) { return store::ask(mem(), number) > 0; }

  // Whole matrix column after column, in `type` (element size of T).
  template <class T>
  std::vector<T> read_all(int number, int type, int values_per_element = 1) {
    const Info i = info(number);
    std::vector<T> values(static_cast<size_t>(i.rows) * i.columns * values_per_element);
    int mode = 3, index = 0, start = 0, count = 0, status = -1;
    DUHREAD(mem(), &number, &mode, &index, &start, &count, &type, values.data(), &status);
    EXPECT_EQ(status, 0);
    return values;
  }
  template <class T>
  int write_all(int number, int type, const std::vector<T>& values) {
    int mode = 3, index = 0, start = 0, count = 0, status = -1;
    DUHWRIT(mem(), &number, &mode, &index, &start, &count, &type, values.data(), &status);
    return status;
  }
  // A real single matrix created and filled column after column.
  void make_real(int number, int rows, int columns, const std::vector<float>& values) {
    ASSERT_EQ(create(number, store::kRealSingle, rows, columns), 0);
    ASSERT_EQ(write_all(number, store::kRealSingle, values), 0);
  }
  // A complex single matrix from (re, im) pairs, column after column.
  void make_complex(int number, int rows, int columns, const std::vector<float>& pairs) {
    ASSERT_EQ(create(number, store::kComplexSingle, rows, columns), 0);
    ASSERT_EQ(write_all(number, store::kComplexSingle, pairs), 0);
  }

 private:
  ScratchDir dir_;
  std::string permanent_;
  std::string scratch_;
  std::vector<float> work_;
  std::vector<int> memory_;
};

// A store with both files open (a new evaluation).
class OpenStore : public ::testing::Test, public StoreHarness {
 protected:
  void SetUp() override { ASSERT_EQ(open_files(), 0); }
};

}  // namespace vorsk::test
