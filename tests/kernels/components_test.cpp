// Component selection by code and the derived components of the safety-factor
// evaluation.
#include <gtest/gtest.h>

#include <cmath>

#include "base/status.hpp"
#include "kernels/kernels.hpp"

namespace {

namespace st = vorsk::status;

// Every call reads this six-entry input, and its values are all distinct. The table below shows
// codes 1, 2 and 3 selecting entries 0, 2 and 5, and codes 9, 10 and 11 selecting entries 1, 3 and
// 4.
const float kS[6] = {80, 30, -20, 10, 5, 40};

// Sentinel starting values reveal which outputs a call left untouched.
struct Selection {
  float value = -99;
  float record[4] = {-9, -9, -9, -9};
  float copy[6] = {-9, -9, -9, -9, -9, -9};
  int status = -1;
};

// Passes NWVITN only the output kind, code as the fifth integer, kS, the component, check and
// option; every other argument is nullptr.
Selection select(int kind, int component, int check = 0, int option = 0, int code = 1) {
  Selection s;
  const int ints[5] = {0, 0, 0, 0, code};
  NWVITN(nullptr, nullptr, nullptr, &kind, ints, nullptr, kS, &component, &check, nullptr, nullptr, nullptr,
         &s.value, s.record, s.copy, &option, &s.status);
  return s;
}

TEST(ComponentSelection, PlainComponentsAndDirections) {
  struct Row {
    int component;
    float value, dx, dy, dz;
  };
  const Row rows[] = {{1, 80, 1, 0, 0}, {2, -20, 0, 1, 0}, {3, 40, 0, 0, 1},
                      {9, 30, 0, 1, 0}, {10, 10, 0, 0, 1}, {11, 5, 0, 0, 1}};
  for (const Row& row : rows) {
    const Selection s = select(19, row.component, 2);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.value, row.value);
    const float record[4] = {row.value, row.dx, row.dy, row.dz};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.record[i], record[i]) << row.component;
  }
  // Output kind 2: the value alone.
  const Selection alone = select(2, 1);
  EXPECT_EQ(alone.value, 80.0f);
  EXPECT_EQ(alone.record[0], -9.0f);
  // Output kind 5: the tensor copied.
  const Selection copied = select(5, 16, -4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(copied.copy[i], kS[i]);
}

TEST(ComponentSelection, DerivedQuantities) {
  float p[3], v[9], tau, w[3], e, vm;
  const int option = 0, code = 1;
  // DUSPRIN and DUSVMIS give the references. Codes 12 to 14 must match p[k] with row k of v, code
  // 15 tau with a zero direction, and code 16 vm.
  DUSPRIN(kS, &code, &option, p, v, &tau, w, &e);
  DUSVMIS(kS, &code, &vm);
  for (int k = 0; k < 3; ++k) {
    const Selection s = select(3, 12 + k);
    EXPECT_EQ(s.value, p[k]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.record[1 + i], v[3 * k + i]);
  }
  const Selection shear = select(3, 15);
  EXPECT_EQ(shear.value, tau);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(shear.record[i], 0.0f);
  EXPECT_EQ(select(2, 16).value, vm);
  // An unknown code writes no value; the record takes what the caller had.
  const Selection unknown = select(3, 7);
  EXPECT_EQ(unknown.value, -99.0f);
  EXPECT_EQ(unknown.record[0], -99.0f);
}

TEST(ComponentSelection, CheckValue) {
  for (int check : {7, -5}) {
    // Checks 7 and -5 fail before anything is written, while 0, 2 and -4 pass elsewhere.
    const Selection s = select(3, 1, check);
    EXPECT_EQ(s.status, st::kBadCheckValue);
    EXPECT_EQ(s.value, -99.0f);
    EXPECT_EQ(s.record[0], -9.0f);
  }
  // Not tested for the derived codes.
  EXPECT_EQ(select(2, 16, 7).status, 0);
}

// Count starts at -5 so a call that writes no count shows it.
struct Derived {
  int count = -5;
  float result[6] = {-1, -1, -1, -1, -1, -1};
  int status = -1;
};

Derived derive(int in, int out, int component, int option = 0, int code = 1) {
  Derived d;
  const int input_count = 6;
  DURDCOM(nullptr, &in, &out, &code, &component, nullptr, &option, nullptr, &input_count, &d.count, kS, d.result,
          &d.status);
  return d;
}

TEST(DerivedComponents, FormsTable) {
  // Entries 2 and 5 of kS are zeroed here. Codes 111 to 113 must equal DUSVMIS and DUSPRIN on this
  // reduced input, while code 101 still sums entries 4, 0 and 5 in that order.
  const float reduced[6] = {kS[0], kS[1], 0, kS[3], kS[4], 0};
  float p[3], v[9], tau, w[3], e, vm;
  const int option = 0, code = 1;
  DUSPRIN(reduced, &code, &option, p, v, &tau, w, &e);
  DUSVMIS(reduced, &code, &vm);
  struct Row {
    int in, out, component;
    float result;
  };
  const Row rows[] = {
      {2, 1, 101, (kS[4] + kS[0]) + kS[5]}, {2, 1, 102, kS[3]}, {2, 1, 111, vm},
      {2, 1, 112, p[0]},                    {2, 1, 113, p[2]},  {2, 1, 3, kS[5]},
  };
  for (const Row& row : rows) {
    const Derived d = derive(row.in, row.out, row.component);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.result[0], row.result) << row.component;
  }
  // Pass-through of counts and tensor copies.
  EXPECT_EQ(derive(1, 1, 0).count, 1);
  // Form 1 to 2 reports count 6 but writes no result.
  const Derived counted = derive(1, 2, 0);
  EXPECT_EQ(counted.count, 6);
  EXPECT_EQ(counted.result[0], -1.0f);
  for (auto [in, out] : {std::pair{2, 2}, std::pair{2, 3}, std::pair{3, 3}}) {
    const Derived d = derive(in, out, 0);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.result[i], kS[i]);
  }
  // An unknown input form does nothing.
  const Derived nothing = derive(4, 1, 102);
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.count, -5);
}

TEST(DerivedComponents, Failures) {
  // Each of these form pairs is refused with kUnsupportedForms and leaves count unwritten.
  for (auto [in, out] : {std::pair{3, 1}, std::pair{3, 2}, std::pair{1, 4}, std::pair{2, 0}}) {
    const Derived d = derive(in, out, 102);
    EXPECT_EQ(d.status, st::kUnsupportedForms) << in << " " << out;
    EXPECT_EQ(d.count, -5);
  }
}

}  // namespace
