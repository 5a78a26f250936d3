// The reference point of a cross-spectral density on a line element: field
// 283 of 1 to 4 takes the element's first node, 5 to 8 its second. Against
// itself a response's cross-spectrum is its PSD (real); against the other end
// of the bar it is another spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "random_inputs.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;
using vorsk::test::set_matrix_numbers;

constexpr int kOut = 2100;

TEST(CrossSpectraReference, NodeOfALineElementChosenByField283) {
  RecoveryFixture fixture(vorsk::test::recovery_modal_model());
  ASSERT_EQ(fixture.status(), 0);
  set_matrix_numbers();
  // Two coherent inputs on the modes numbered 1 and 3 at 10 and 20 Hz.
  int* m = fixture.memory();
  const int nf = 40;
  std::vector<float> f;
  for (int i = 0; i < nf; ++i) f.push_back(1.0f + 39.0f * static_cast<float>(i) / (nf - 1));
  vorsk::test::TwoInputStages().write(m, f);

  EventInput e = vorsk::test::recovery_event(4, {{1, 2, 10.0f}, {3, 2, 20.0f}});
  e.header3(11) = 2;
  e.header3(26) = 2;
  e.header3(27) = 0;
  const int bar = RecoveryModal::kBar, ends[2] = {4, 6};
  // The x force of the bar at one end: its PSD, or its cross-spectrum against
  // the bar's end that field 283 chooses.
  auto spectrum = [&](int end, int field283) {
    e.int_options[290] = field283 != 0 ? 1 : 0;
    e.int_options[279] = 0;
    e.int_options[280] = field283 != 0 ? bar : 0;
    e.int_options[282] = field283;
    e.int_options[288] = 1;  // the reference's component
    fixture.select(e, 11, 2);
    fixture.publish_element(bar, end);
    int flag = 0, event = 0, code = 5, conversion = 11, output = 1, element = bar, points = 2, node = end;
    int element_class = 1, selection = 0, component = 1, option = -2, matrix = kOut, rows = 0, status = -77;
    float direction[3] = {0, 0, 0};
    std::vector<float> values(64, 0.0f);
    EVNRSPR(&flag, m, &event, &code, &conversion, &output, &element, &points, &node, &element_class, &selection,
            &component, &option, &matrix, values.data(), direction, &rows, &status);
    EXPECT_EQ(status, 0) << "end " << end << " field 283 " << field283;
    return fixture.column(kOut, 1);
  };
  const std::vector<float> psd[2] = {spectrum(ends[0], 0), spectrum(ends[1], 0)};
  ASSERT_EQ(psd[0].size(), static_cast<size_t>(nf));
  struct Case {
    int end, field283, reference;  // index of the reference end
  };
  for (const Case c : {Case{0, 1, 0}, Case{0, 4, 0}, Case{1, 5, 1}, Case{1, 8, 1}, Case{1, 2, 0}, Case{0, 6, 1}}) {
    SCOPED_TRACE(::testing::Message() << "end " << ends[c.end] << " field 283 " << c.field283);
    const auto csd = spectrum(ends[c.end], c.field283);
    ASSERT_EQ(csd.size(), 2u * nf);
    double largest = 0.0, difference = 0.0;
    for (int k = 0; k < nf; ++k) largest = std::max(largest, static_cast<double>(psd[c.end][k]));
    for (int k = 0; k < nf; ++k) {
      const double re = std::fabs(csd[2 * k] - psd[c.end][k]), im = std::fabs(csd[2 * k + 1]);
      difference = std::max({difference, re, im});
    }
    if (c.reference == c.end) {
      EXPECT_LE(difference, 1e-5 * largest);
    } else {
      EXPECT_GT(difference, 1e-2 * largest);
    }
    EXPECT_EQ(Xreference_now, 0);
  }
}

}  // namespace
