// Element record converters: one rule per element family, the same rule on
// both parts of complex values, and the groups at their strides.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;

// Each test gets a zeroed float store of 65536 words. The globals Xdstore and Xdstore_size point
// at it, and DSTINIT is run with its size. TearDown clears those globals and the element type, so
// nothing points into store_ once the fixture is gone.
class Converters : public ::testing::Test {
 protected:
  void SetUp() override { use_store(1 << 16); }
  void TearDown() override {
    Xdstore = nullptr;
    Xdstore_size = 0;
    Xelmtyp_NAS = 0;
  }
  // assign may reallocate store_, so the pointer and size are set again and DSTINIT rerun on every
  // call, not only in SetUp.
  void use_store(int words) {
    store_.assign(static_cast<size_t>(words), 0.0f);
    Xdstore = store_.data();
    Xdstore_size = words;
    DSTINIT(&Xdstore_size);
  }
  std::vector<float> store_;
};

using Convert = std::function<void(float*, const int*, int*)>;

// Wraps either the complex or the real entry point behind one signature, with one set and point p.
// The lambda keeps its own copies of sets and p, and their addresses are passed for the call.
Convert line_point(bool complex_data, int p) {
  return [=](float* b, const int* n, int* s) {
    const int sets = 1;
    (complex_data ? evn_line_point_complex : evn_line_point_real)(b, n, &sets, &p, s);
  };
}
Convert two_point(bool complex_data, int t) {
  return [=](float* b, const int* n, int* s) {
    (complex_data ? evn_two_point_select_complex : evn_two_point_select_real)(b, n, &t, s);
  };
}
Convert reorder(bool complex_data) { return complex_data ? evn_two_point_reorder_complex : evn_two_point_reorder_real; }
Convert copy(bool complex_data) { return complex_data ? evn_line_copy_complex : evn_line_copy_real; }
Convert first_set(bool complex_data, int m, int r) {
  return [=](float* b, const int* n, int* s) {
    (complex_data ? evn_first_set_complex : evn_first_set_real)(b, n, &m, &r, s);
  };
}

// nastran_type is stored in Xelmtyp_NAS before every conversion. convert builds the real or the
// complex converter on request.
struct Case {
  const char* label;
  int nastran_type;
  std::function<Convert(bool)> convert;
  int nodes;
  std::vector<float> input;  // real values; complex runs use (v, -v) pairs
  std::vector<float> output;  // the first 6 x nodes values
};

// Each case runs twice. The complex run interleaves every input v as the pair (v, -v) and expects
// each output pair as (out, -out). Only the first output.size() values are checked. In the rod
// case, for example, {10, 1, 2, 3, 4, 5} becomes {10, 4, 0, 0, 0, 0}.
TEST_F(Converters, EachFamilyInRealAndComplexForm) {
  const std::vector<float> six = {10, 1, 2, 3, 4, 5};
  const std::vector<float> twelve = {1, 2, 3, 5, 6, 7, 90, 91, 92, 93, 94, 95};
  const Case cases[] = {
      {"bar, point 3", 34, [](bool c) { return line_point(c, 3); }, 1, six, {13, 0, 0, 0, 0, 0}},
      {"beam, point 2", 2, [](bool c) { return line_point(c, 2); }, 1, six, {1, 0, 0, 0, 0, 0}},
      {"curved beam, point 4", 69, [](bool c) { return line_point(c, 4); }, 1, six, {3, 0, 0, 0, 0, 0}},
      // Axial stress and torsion act on the same cross-section: xx and xy.
      {"rod", 1, [](bool c) { return line_point(c, 1); }, 1, six, {10, 4, 0, 0, 0, 0}},
      {"tube, second node", 3, [](bool c) { return line_point(c, 1); }, 2, {0, 0, 0, 0, 0, 0, 7, 8, 9, 1, 2, 3},
       {0, 0, 0, 0, 0, 0, 7, 2, 0, 0, 0, 0}},
      {"line element of another type: zeros", 5, [](bool c) { return line_point(c, 1); }, 1, six, {0, 0, 0, 0, 0, 0}},
      {"line copy", 34, copy, 1, six, six},
      {"two points, first", 33, [](bool c) { return two_point(c, 1); }, 1, twelve, {1, 3, 2, 0, 0, 0}},
      {"two points, mean", 33, [](bool c) { return two_point(c, 2); }, 1, twelve, {3, 5, 4, 0, 0, 0}},
      {"two points, second", 33, [](bool c) { return two_point(c, 3); }, 1, twelve, {5, 7, 6, 0, 0, 0}},
      {"two points, second node", 33, [](bool c) { return two_point(c, 1); }, 2,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 5, 6, 7, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 1, 3, 2, 0, 0, 0}},
      {"two points reordered", 33, reorder, 1, twelve, {1, 3, 2, 5, 7, 6}},
      {"second of two sets", 67, [](bool c) { return first_set(c, 2, 2); }, 2,
       {1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 9, 10, 11, 12, 13, 14},
       {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    for (bool complex_data : {false, true}) {
      Xelmtyp_NAS = c.nastran_type;
      std::vector<float> buffer;
      for (float v : c.input) {
        buffer.push_back(v);
        if (complex_data) buffer.push_back(-v);
      }
      // Status starts at -1, so a converter that never sets it fails the check.
      int status = -1;
      c.convert(complex_data)(buffer.data(), &c.nodes, &status);
      const std::string label = std::string(c.label) + (complex_data ? " (complex)" : "");
      ASSERT_EQ(status, 0) << label;
      for (size_t i = 0; i < c.output.size(); ++i) {
        if (complex_data) {
          EXPECT_FLOAT_EQ(buffer[2 * i], c.output[i]) << label << " value " << i;
          EXPECT_FLOAT_EQ(buffer[2 * i + 1], -c.output[i]) << label << " value " << i;
        } else {
          EXPECT_FLOAT_EQ(buffer[i], c.output[i]) << label << " value " << i;
        }
      }
    }
  }
}

// With zero nodes, the buffer stays as it was and status is 0. With a store of 5010 words, two
// nodes fail with kWorkStoreExhausted, and the buffer is again left unchanged.
TEST_F(Converters, NoNodesOrNoStoreLeaveTheBufferAlone) {
  Xelmtyp_NAS = 34;
  const std::vector<float> input = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<float> buffer = input;
  const int none = 0, two = 2, sets = 1, p = 3;
  int status = -1;
  evn_line_point_real(buffer.data(), &none, &sets, &p, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(buffer, input);
  // The store keeps 5000 words in reserve: ten words are left, twelve are needed.
  use_store(5010);
  evn_line_point_real(buffer.data(), &two, &sets, &p, &status);
  EXPECT_EQ(status, st::kWorkStoreExhausted);
  EXPECT_EQ(buffer, input);
}

}  // namespace
