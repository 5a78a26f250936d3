// A matrix store, a work store, an AFU output file and the module-wide state
// of one function evaluation; the recovery table is restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../store/store_fixture.hpp"
#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "sorpa/sorpa.h"

namespace vorsk::test {

inline void set_option(int k, int v) { tq_set_option_field(1, k, &v); }
inline void set_float_option(int k, float v) { set_float_field(Xiopfld2, k, v); }
inline void set_header3(int k, int v) { Xihdfld3[k - 1] = v; }
inline void set_header4(int k, float v) { set_float_field(Xihdfld4, k, v); }

class FunctionTest : public ::testing::Test, public StoreHarness {
 protected:
  void SetUp() override {
    ASSERT_EQ(open_files(), 0);
    afu_ = dir().file("out.afu");
    Xafu_output = afu_.data();
    Xndatyp = store::kRealSingle;
    Xrecord_eval_index = 0;
    Xrecord_number = 0;
    TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void TearDown() override {
    requests::reset_recovery_seam();
    Xafu_output = nullptr;
    Xia_nomod = nullptr;
    Xra_nomod = nullptr;
    TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  }

  ScratchDir& dir() { return scratch_dir_; }

  // A block of `words` words of the work store; its offset.
  static int block(int words) {
    const int one = 1;
    int size = words, offset = 0, status = 0;
    DSTALLO(&one, &size, &offset, &status);
    EXPECT_EQ(status, 0);
    return offset;
  }
  static int* ints(int offset) { return requests::store_ints(offset); }
  static int* header(int offset, int i) { return ints(offset) + i * requests::kHeaderBlockWords; }
  static float header_float(const int* h, int word) {
    float v;
    std::memcpy(&v, &h[word - 1], sizeof v);
    return v;
  }
  static int info(const int* h, int item) {
    int value = -1, status = 0;
    DUFINF1(h, &item, &value, &status);
    EXPECT_EQ(status, 0);
    return value;
  }
  static std::string label(int* h) {
    const int field = 2003, length = 80;
    char text[81] = {};
    int status = 0;
    agtfuc(&field, h, h + requests::kHeaderWords, text, &length, &status);
    return text;
  }

  // A matrix of data type 2 or 5 holding `values` column after column.
  void matrix(int number, int type, int rows, int columns, const std::vector<float>& values) {
    const int form = 3;
    int status = 0;
    const int keep = 0;
    DUHKIL(mem(), &number, &keep, &status);
    DUHCRE(mem(), &number, &type, &form, &rows, &columns, &status);
    ASSERT_EQ(status, 0);
    const int one = 1;
    DUHWRSM(mem(), &number, &one, &rows, &one, &columns, &type, values.data(), &status);
    ASSERT_EQ(status, 0);
  }

  // Records of the AFU output file.
  struct Record {
    int control[128] = {};
    int companion[128] = {};
    std::vector<float> x, y;  // y: pairs for complex records
  };
  Record record(int number, bool complex_values) {
    Record r;
    int unused = 0;
    EXPECT_EQ(afu_get_record_header(&number, r.control, r.companion, &unused, &unused, afu_.c_str()), 0);
    int first = 1, n = r.control[13], type = complex_values ? 5 : 2, part = 2;
    r.y.assign(static_cast<size_t>(n) * (complex_values ? 2 : 1), 0.0f);
    EXPECT_EQ(afu_get_record_data(&number, &first, &n, &type, r.y.data(), &part, &unused, afu_.c_str()), 0);
    r.x.assign(static_cast<size_t>(n) * 2, 0.0f);
    part = 1;
    afu_get_record_data(&number, &first, &n, &type, r.x.data(), &part, &unused, afu_.c_str());
    r.x.resize(static_cast<size_t>(n));
    return r;
  }
  bool has_record(int number) {
    int control[128], companion[128], unused = 0;
    return afu_get_record_header(&number, control, companion, &unused, &unused, afu_.c_str()) == 0;
  }

 private:
  ScratchDir scratch_dir_;
  std::string afu_;
};

// The function record writers' state: a frequency evaluation (type 11) over
// even points whose records go to the file only, and the headers the writers
// are handed.
class FunctionWriterTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(3, 0);
    set_header3(52, 1);
    Xevalmsk = 11;
    Xielmid = 0;
    set_option(61, -1);  // store mode 1: the file only
    set_option(62, 0);
  }
  void TearDown() override {
    Xielmid = 0;
    Xevalmsk = 0;
    FunctionTest::TearDown();
  }
  // A header of `points` points of result class `cls` and value format `format`.
  std::vector<int> make_header(int cls, int format, int points) {
    std::vector<int> h(256, 0);
    const int kind = 1, quantity = 1, spacing = 1, id = 7, component = 1, zero = 0;
    const float position[3] = {}, first = 0.0f, step = 1.0f;
    int f70 = 0, f71 = 0, status = 0;
    DUFHDCR(&kind, h.data(), &quantity, &spacing, &id, &component, position, &zero, &zero, &points, &first, &step,
            &f70, &f71, h.data(), h.data() + 128, &zero, &zero, nullptr, &status);
    EXPECT_EQ(status, 0);
    h[11] = format;
    h[12] = Xihdfld3[51];
    h[13] = points;
    h[19] = cls;
    return h;
  }
};

// Element function requests of a frequency event: a table of elements the
// test gives, the elements 501, 502 and 503 asked for, and the state of the
// element walk with its blocks of the work store; all options cleared.
class ElementRequestTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    Xanalmsk = 3;
    set_header3(2, 3);
    Xifuneva = 0;
    Xifunelm = 0;
    list_ = block(64);
    positions_ = block(64);
  }
  void TearDown() override {
    Xeleinfo = nullptr;
    Xnmevlem = 0;
    Xifuneva = 0;
    Xifunelm = 0;
    FunctionTest::TearDown();
  }
  // Makes `table` the evaluation's element table.
  void use_elements(std::vector<OP2_ele_info_s> table) {
    table_ = std::move(table);
    Xeleinfo = table_.data();
    Xnmevlem = static_cast<int>(table_.size());
  }
  std::vector<OP2_ele_info_s> table_;
  std::vector<int> elements_ = {501, 502, 503};
  int counts_[20] = {};
  int offsets_[20] = {};
  int list_ = 0, positions_ = 0, element_count_ = 0, saved_ = 0;
};

}  // namespace vorsk::test
