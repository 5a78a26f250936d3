// The peak of one component of a response (EVNCAPK) on the small modal
// model: node components read as they lie and the translation magnitude,
// shell resultants, stress and element-force components in the element's
// axes, principal values and the maximum shear, for real and complex
// responses. Values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;
using Column = std::vector<std::complex<float>>;

constexpr int kResponse = 999;

// A plane stress: principal values 60, 0 and -40, maximum shear 50; packed
// as xx, xy, yy, xz, yz, zz.
const std::vector<float> kPlane = {50, 30, -30, 0, 0, 0};
// A full tensor: xx 50, yy -30, zz 10, xy 30, xz 20, yz -5.
const std::vector<float> kFull = {50, 30, -30, 20, -5, 10};

Column scaled(const std::vector<float>& v, std::complex<float> factor) {
  Column c;
  for (const float x : v) c.push_back(factor * x);
  return c;
}

class PeakComponentValues : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = std::make_unique<RecoveryFixture>(vorsk::test::recovery_modal_model());
    ASSERT_EQ(fixture->status(), 0);
    auto event = vorsk::test::recovery_event(3);
    fixture->select(event, 31, 2);
  }
  // Writes the response (one column per point of the event) and asks for the
  // peak of one component; the status, the peak through `peak`.
  int peak_of(int kind, int element, int point, int code, int field82, bool complex,
              const std::vector<Column>& columns, float& peak) {
    const int rows = static_cast<int>(columns.front().size());
    std::vector<float> values;
    for (const Column& c : columns)
      for (const auto& z : c) {
        values.push_back(z.real());
        if (complex) values.push_back(z.imag());
      }
    int number = kResponse, keep = 0, code_out = 0;
    DUHKIL(fixture->memory(), &number, &keep, &code_out);
    const int type = complex ? vorsk::store::kComplexSingle : vorsk::store::kRealSingle;
    EXPECT_EQ(fixture->write(kResponse, type, rows, static_cast<int>(columns.size()), values.data()), 0);
    Xiopfld1[81] = field82;
    const int context = 0, flags[4] = {};
    int count = 0, per_point = 0, status = -1;
    peak = -12345.0f;
    EVNCAPK(&context, fixture->memory(), &kind, flags, &number, &point, &element, &count, &code, &peak, &rows,
            &per_point, &status);
    if (status == 0) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(per_point, 1);
    }
    return status;
  }
  std::unique_ptr<RecoveryFixture> fixture;
};

TEST_F(PeakComponentValues, ComponentsOfEachKind) {
  const float root5 = std::sqrt(5.0f), root2 = std::sqrt(2.0f);
  const std::complex<float> c12(1.0f, 2.0f);
  // Node responses: x y z rx ry rz.
  const std::vector<Column> node = {scaled({1, -2, 3, 4, -5, 6}, 1), scaled({-3, 1, 0.5f, -6, 2, 1}, 1),
                                    scaled({2, 2, -1, 0, 0, -7}, 1)};
  const std::vector<Column> node_complex = {scaled({1, 2, 2, 4, -5, 6}, c12), scaled({1, 2, 2, 0, 0, 0}, 0.5f)};
  // A purely imaginary translation (0, 3i, 4i), the peak over the cycle 5.
  const std::vector<Column> node_imaginary = {scaled({0, 3, 4, 0, 0, 0}, std::complex<float>(0, 1))};
  // Two components a quarter cycle apart: (1, i, 0) swings with magnitude 1.
  const std::vector<Column> node_quarter = {{1.0f, std::complex<float>(0, 1), 0, 0, 0, 0}};
  // Stress of the hexa, whose material system is cylindrical about z: at its
  // centroid (0.5, 0.5) the axes are turned 45 degrees about z. And a plane
  // state; the second and third points scaled.
  const std::vector<Column> full = {scaled(kFull, 1), scaled(kFull, 0.5f)};
  const std::vector<Column> plane = {scaled(kPlane, 1), scaled(kPlane, 0.5f), scaled(kPlane, -1.2f)};
  const std::vector<Column> plane_complex = {scaled(kPlane, c12), scaled(kPlane, 0.5f)};
  const std::vector<Column> full_complex = {scaled(kFull, c12)};
  // Element forces of the bar: fx fy fz mx my mz.
  const std::vector<Column> forces = {scaled({1, 2, 3, 4, 5, 6}, 1), scaled({-1, 0, 0, 0, 0, -8}, 1)};
  // Shell resultants in the order of the recovery, the second point doubled negative.
  std::vector<float> resultant = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Column> shell = {scaled(resultant, 1), scaled(resultant, -2)};
  const std::vector<Column> shell_complex = {scaled(resultant, c12)};

  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa, bar = RecoveryModal::kBar;
  struct Case {
    const char* what;
    int kind, element, point, code, field82;
    bool complex;
    const std::vector<Column>* response;
    float peak;
    int status;
  };
  const Case cases[] = {
      // Nodes: values as they lie, the first of the largest magnitudes with its sign.
      {"node -1", 1, 0, 1, -1, 0, false, &node, -3, 0},
      {"node -2: a later equal magnitude does not replace", 1, 0, 1, -2, 0, false, &node, -2, 0},
      {"node -3", 1, 0, 1, -3, 0, false, &node, 3, 0},
      {"node -4", 1, 0, 1, -4, 0, false, &node, -6, 0},
      {"node -5", 1, 0, 1, -5, 0, false, &node, -5, 0},
      {"node -6", 1, 0, 1, -6, 0, false, &node, -7, 0},
      {"node 11: translation magnitude", 1, 0, 1, 11, 0, false, &node, std::sqrt(14.0f), 0},
      {"acceleration node 11", 2, 0, 1, 11, 0, false, &node, std::sqrt(14.0f), 0},
      {"complex node -4: magnitude", 1, 0, 1, -4, 0, true, &node_complex, 4 * root5, 0},
      {"complex node 11, in phase", 1, 0, 1, 11, 0, true, &node_complex, 3 * root5, 0},
      {"complex node 11, imaginary", 1, 0, 1, 11, 0, true, &node_imaginary, 5, 0},
      {"complex node 11, a quarter cycle apart", 1, 0, 1, 11, 0, true, &node_quarter, 1, 0},
      {"node code 7", 1, 0, 1, 7, 0, false, &node, 0, st::kInvalid},
      // Stress in the material axes of the hexa (field 82 = 0) and as it lies.
      {"hexa xx'", 3, hexa, 1, 1, 0, false, &full, 40, 0},
      {"hexa yy'", 3, hexa, 1, 2, 0, false, &full, -20, 0},
      {"hexa zz'", 3, hexa, 1, 3, 0, false, &full, 10, 0},
      {"hexa xy'", 3, hexa, 1, 4, 0, false, &full, -40, 0},
      {"hexa xz'", 3, hexa, 1, 5, 0, false, &full, 15 / root2, 0},
      {"hexa yz'", 3, hexa, 1, 6, 0, false, &full, -25 / root2, 0},
      {"hexa xx, no turn with field 82 = 1", 3, hexa, 1, 1, 1, false, &full, 0, 0},
      {"hexa -1 untouched", 3, hexa, 1, -1, 0, false, &full, 50, 0},
      {"hexa -2", 3, hexa, 1, -2, 0, false, &full, -30, 0},
      {"hexa -3", 3, hexa, 1, -3, 0, false, &full, 10, 0},
      {"hexa -4", 3, hexa, 1, -4, 0, false, &full, 30, 0},
      {"hexa -5", 3, hexa, 1, -5, 0, false, &full, 20, 0},
      {"hexa -6", 3, hexa, 1, -6, 0, false, &full, -5, 0},
      {"complex hexa xz'", 3, hexa, 1, 5, 0, true, &full_complex, 15 / root2 * root5, 0},
      {"complex hexa yz'", 3, hexa, 1, 6, 0, true, &full_complex, 25 / root2 * root5, 0},
      {"complex hexa -1", 3, hexa, 1, -1, 0, true, &full_complex, 50 * root5, 0},
      // Principal values and the maximum shear over the points.
      {"largest principal", 3, hexa, 1, 12, 0, false, &plane, 60, 0},
      {"smallest principal", 3, hexa, 1, 13, 0, false, &plane, -72, 0},
      {"maximum shear", 3, hexa, 1, 14, 0, false, &plane, 60, 0},
      {"complex largest principal, in phase", 3, hexa, 1, 12, 0, true, &plane_complex, 60 * root5, 0},
      {"complex smallest principal, in phase", 3, hexa, 1, 13, 0, true, &plane_complex, -40 * root5, 0},
      {"complex maximum shear, in phase", 3, hexa, 1, 14, 0, true, &plane_complex, 50 * root5, 0},
      {"stress code 15", 3, hexa, 1, 15, 0, false, &plane, 0, st::kInvalid},
      // Element forces of a bar (its axes are the values' axes).
      {"bar fx", 4, bar, 4, 1, 0, false, &forces, 1, 0},
      {"bar fz", 4, bar, 4, 3, 0, false, &forces, 3, 0},
      {"bar mz", 4, bar, 4, 6, 0, false, &forces, -8, 0},
      // Shell resultants: codes 1 2 4 7 8 10 5 6 take values 1 to 8.
      {"resultant 1", 5, quad, 1, 1, 0, false, &shell, -2, 0},
      {"resultant 2", 5, quad, 1, 2, 0, false, &shell, -4, 0},
      {"resultant 4", 5, quad, 1, 4, 0, false, &shell, -6, 0},
      {"resultant 7", 5, quad, 1, 7, 0, false, &shell, -8, 0},
      {"resultant 8", 5, quad, 1, 8, 0, false, &shell, -10, 0},
      {"resultant 10", 5, quad, 1, 10, 0, false, &shell, -12, 0},
      {"resultant 5", 5, quad, 1, 5, 0, false, &shell, -14, 0},
      {"resultant 6", 5, quad, 1, 6, 0, false, &shell, -16, 0},
      {"resultant 3 is 0", 5, quad, 1, 3, 0, false, &shell, 0, 0},
      {"resultant 9 is 0", 5, quad, 1, 9, 0, false, &shell, 0, 0},
      {"resultant 11 is 0", 5, quad, 1, 11, 0, false, &shell, 0, 0},
      {"resultant 12 is 0", 5, quad, 1, 12, 0, false, &shell, 0, 0},
      {"complex resultant 6", 5, quad, 1, 6, 0, true, &shell_complex, 8 * root5, 0},
      {"resultant 13", 5, quad, 1, 13, 0, false, &shell, 0, st::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float peak = 0.0f;
    const int status = peak_of(c.kind, c.element, c.point, c.code, c.field82, c.complex, *c.response, peak);
    ASSERT_EQ(status, c.status);
    if (c.status == 0) {
      EXPECT_NEAR(peak, c.peak, 2e-6f * std::fabs(c.peak) + 1e-6f);
    }
  }
}

}  // namespace
