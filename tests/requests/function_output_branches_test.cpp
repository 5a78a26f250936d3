// Function record writers, the branches the plain cases do not take: an
// element function's normal component along a direction, and the records of
// listed abscissas (random and modal functions), read back from the AFU file.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "function_fixture.hpp"

namespace {

using vorsk::test::set_header3;
using vorsk::test::set_option;

class FunctionWriterBranches : public vorsk::test::FunctionWriterTest {
 protected:
  void TearDown() override {
    set_option(82, 0);
    set_header3(52, 0);
    FunctionWriterTest::TearDown();
  }
};

// Component 0 of a stress or strain function of an element: the normal
// component n·S·n along the direction handed in (strain shears engineering).
TEST_F(FunctionWriterBranches, ElementNormalComponentAlongADirection) {
  const float r = 1.0f / std::sqrt(2.0f);
  // Packed xx, xy, yy, xz, yz, zz.
  const std::vector<float> tensor = {10, 2, 20, 3, 4, 30};
  struct Case {
    const char* what;
    int cls;
    bool complex;
    double direction[3];
    float re, im;
  };
  const Case cases[] = {
      {"stress along x", 2, false, {1, 0, 0}, 10, 0},
      {"stress along z", 2, false, {0, 0, 1}, 30, 0},
      {"stress along the xy bisector", 2, false, {r, r, 0}, 17, 0},
      {"stress along the xz bisector", 2, false, {r, 0, r}, 23, 0},
      {"strain along the xy bisector: half the engineering shear", 3, false, {r, r, 0}, 16, 0},
      {"complex stress (1 + i) along the xy bisector", 2, true, {r, r, 0}, 17, 17},
  };
  set_option(82, 7);  // the element's values as they are
  Xielmid = 501;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> column;
    for (const float v : tensor) {
      column.push_back(v);
      if (c.complex) column.push_back(v);
    }
    matrix(999, c.complex ? 5 : 2, 6, 1, column);
    auto h = make_header(c.cls, c.complex ? 5 : 2, 1);
    double direction[3] = {c.direction[0], c.direction[1], c.direction[2]};
    const int context = 0, number = 999, id = 3;
    int component = 0, status = -1;
    EVNSTFU(&context, mem(), &number, &id, &component, direction, h.data(), h.data() + 128, &status);
    ASSERT_EQ(status, 0);
    const auto rec = record(++n, c.complex);
    ASSERT_EQ(rec.y.size(), c.complex ? 2u : 1u);
    EXPECT_NEAR(rec.y[0], c.re, 1e-4f);
    if (c.complex) {
      EXPECT_NEAR(rec.y[1], c.im, 1e-4f);
    }
  }
}

// With the event's listed abscissa (spacing 0) each point carries its
// abscissa from matrix 100.
TEST_F(FunctionWriterBranches, ListedAbscissaOfRandomAndModalRecords) {
  set_header3(52, 0);
  const std::vector<float> x = {1.5f, 2.0f, 4.0f};
  matrix(100, 2, 3, 1, x);
  const int context = 0, number = 999, column = 1, zero = 0, node = 3;
  int status = -1, n = 0;
  struct Case {
    const char* what;
    int matrix_type, header_format, ordinal;
    std::vector<float> stored, y;
  };
  const Case cases[] = {
      {"real PSD", 2, 2, 0, {2, 3, 4}, {2, 3, 4}},
      {"complex cross-spectrum", 5, 5, 0, {1, -1, 2, -2, 3, -3}, {1, -1, 2, -2, 3, -3}},
      {"modal PSD: its real parts", 5, 2, 1, {1, 9, 2, 9, 3, 9}, {1, 2, 3}},
      {"complex modal cross-spectrum", 5, 5, 2, {1, 9, 2, 8, 3, 7}, {1, 9, 2, 8, 3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    matrix(999, c.matrix_type, 3, 1, c.stored);
    auto h = make_header(8, c.header_format, 3);
    const int* at = c.ordinal > 0 ? &zero : &node;
    EVNSTFR(&context, mem(), &number, &column, &zero, at, &c.ordinal, h.data(), h.data() + 128, &status);
    ASSERT_EQ(status, 0);
    const auto r = record(++n, c.header_format == 5);
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, c.y);
  }
  // A modal function over the listed abscissa.
  matrix(103, 5, 3, 1, {1, 2, 3, 4, 5, 6});
  auto h = make_header(0, 5, 3);
  const int modal = 103;
  EVNSTMF(&context, mem(), &modal, &column, h.data(), h.data() + 128, &status);
  ASSERT_EQ(status, 0);
  const auto r = record(++n, true);
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
