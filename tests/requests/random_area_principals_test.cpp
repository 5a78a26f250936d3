// Principal values and the maximum shear of the random measuring area: per
// input pair the plane principal values (or the maximum shear) of that
// pair's PSD contributions to xx, xy and yy, summed over the pairs, as the
// recovery model's transfer functions give them; the leg layouts that leave
// out xy and yy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "measuring_area_fixture.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"

namespace {

using vorsk::test::RecoveryModal;

class RandomAreaPrincipals : public vorsk::test::RandomArea {
 protected:
  void SetUp() override {
    RandomArea::SetUp();
    // The measuring system: turned 20 degrees about z.
    const float c = std::cos(0.35f), sn = std::sin(0.35f);
    const float w[9] = {c, sn, 0, -sn, c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) vorsk::set_float_field(Xiopfld2, 181 + k, w[k]);
    // Three pairs: two auto-spectra and a cross-spectrum.
    spectra({{1, 1}, {1, 2}, {2, 2}});
  }
  void select() { AreaFixture::select({RecoveryModal::kQuad, RecoveryModal::kHexa}, {3}); }
  // The value of component 12, 13 or 14 with layout `layout` by the rule:
  // per pair and line the contributions c_q (q = xx, xy, yy), then the plane
  // principal values of (c_xx, c_xy, c_yy), summed over the pairs.
  std::vector<double> expected(int component, int layout) {
    select();
    const auto phi = table();
    std::vector<double> out(lines_, 0.0);
    for (size_t p = 0; p < pairs_.size(); ++p) {
      const int i = pairs_[p].first - 1, j = pairs_[p].second - 1;
      for (int k = 0; k < lines_; ++k) {
        auto [hi, hj] = transfer(phi, i, j, k);
        if (layout == 0) hi[1] = hi[2] = hj[1] = hj[2] = 0.0;
        if (layout == 1) hi[1] = hj[1] = 0.0;
        const cf s = spectra_[p * lines_ + static_cast<size_t>(k)];
        float c[6] = {};
        for (size_t q = 0; q < 3; ++q) {
          const cf form = std::conj(hi[q]) * hj[q];
          c[q] = static_cast<float>(i == j ? form.real() * s.real() : 2.0 * (form * s).real());
        }
        float pv[3] = {}, v[9], tau = 0.0f, w[9], e = 0.0f;
        const int code = 2, plane = 1;
        DUSPRIN(c, &code, &plane, pv, v, &tau, w, &e);
        out[static_cast<size_t>(k)] += component == 12 ? pv[0] : component == 13 ? pv[2] : tau;
      }
    }
    return out;
  }
  // Evaluates one template request of the area; the values of its record.
  std::vector<float> evaluate(int component) {
    select();
    int count = 1;
    EXPECT_EQ(AreaFixture::evaluate(3, 1, count, header(3, component, lines_, 2)), 0);
    EXPECT_EQ(count, 1);
    const vorsk::test::Record r = record(++records_);
    EXPECT_TRUE(r.exists);
    return r.y;
  }

  int records_ = 0;
};

TEST_F(RandomAreaPrincipals, PlanePrincipalValuesOfEachPairSummed) {
  for (const int layout : {2, 1, 0}) {
    set_option(102, layout);
    for (const int component : {12, 13, 14}) {
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " component " << component);
      const std::vector<double> want = expected(component, layout);
      const std::vector<float> got = evaluate(component);
      ASSERT_EQ(got.size(), want.size());
      double size = 0.0;
      for (double v : want) size = std::max(size, std::fabs(v));
      // (With xx alone the smallest plane principal values of these pairs are 0.)
      ASSERT_TRUE(size > 0.0 || (layout == 0 && component == 13));
      for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 2e-5 * size + 1e-12) << k;
    }
  }
}

}  // namespace
