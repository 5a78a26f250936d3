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
#include "op2_fixture.hpp"
#include "recovery_fixture.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"

namespace {

using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;
using cf = std::complex<double>;

void set_option(int k, int v) { tq_set_option_field(1, k, &v); }

class RandomAreaPrincipals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    afu_ = dir_.file("area.afu");
    Xafu_output = afu_.data();
    Xrecord_eval_index = 0;
    Xrecord_number = 0;
    TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
    event = vorsk::test::recovery_event(4);
    fixture.select(event, 16, 2, 11);
    Xihdfld3[51] = 1;
    set_option(61, -1);
    set_option(53, 1);
    // The measuring system: turned 20 degrees about z.
    const float c = std::cos(0.35f), sn = std::sin(0.35f);
    const float w[9] = {c, sn, 0, -sn, c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) vorsk::set_float_field(Xiopfld2, 181 + k, w[k]);
    IHMFRC_1 = 101;
    IHMACC_1 = 102;
    modes_ = event.header3(28);
    inputs_ = event.header3(26);
    for (int i = 0; i < inputs_; ++i)
      for (int m = 0; m < modes_; ++m)
        participation_.push_back(0.3f * static_cast<float>(m + 1) - 0.2f * static_cast<float>(i));
    put(202, 2, modes_, inputs_, participation_.data());
    std::vector<float> f;
    for (int k = 0; k < kLines; ++k) f.push_back(2.0f + 1.5f * static_cast<float>(k));
    put(100, 2, kLines, 1, f.data());
    for (int m = 0; m < modes_; ++m)
      for (int k = 0; k < kLines; ++k) responses_.push_back({std::cos(0.3 * k + m), 0.5 * std::sin(0.2 * k - m)});
    put_complex(203, kLines, modes_, responses_);
    // Three pairs: two auto-spectra and a cross-spectrum.
    pairs_ = {{1, 1}, {1, 2}, {2, 2}};
    std::vector<int> list;
    for (const auto& [i, j] : pairs_) {
      list.insert(list.end(), {i, j});
      for (int k = 0; k < kLines; ++k)
        spectra_.push_back(i == j ? cf(2.0 + 0.1 * k, 0.0) : cf(0.4 - 0.05 * k, 0.3 + 0.02 * k));
    }
    put_complex(101, kLines, static_cast<int>(pairs_.size()), spectra_);
    put(310, 1, 2, static_cast<int>(pairs_.size()), list.data());
  }
  void TearDown() override {
    Xafu_output = nullptr;
    Xelemlist = Xnodelist = nullptr;
    Xelemnum = Xnodenum = 0;
    TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void put(int number, int type, int rows, int columns, const void* values) {
    int status = 0;
    const int form = 3, first = 1, keep = 0;
    DUHKIL(fixture.memory(), &number, &keep, &status);
    DUHCRE(fixture.memory(), &number, &type, &form, &rows, &columns, &status);
    ASSERT_EQ(status, 0) << number;
    DUHWRSM(fixture.memory(), &number, &first, &rows, &first, &columns, &type, values, &status);
    ASSERT_EQ(status, 0) << number;
  }
  void put_complex(int number, int rows, int columns, const std::vector<cf>& z) {
    std::vector<float> v;
    for (cf x : z) v.insert(v.end(), {static_cast<float>(x.real()), static_cast<float>(x.imag())});
    put(number, 5, rows, columns, v.data());
  }
  void select() {
    elements_ = {RecoveryModal::kQuad, RecoveryModal::kHexa};
    nodes_ = {3};
    Xelemlist = elements_.data();
    Xelemnum = static_cast<int>(elements_.size());
    Xnodelist = nodes_.data();
    Xnodenum = 1;
  }
  // The area's averaged per-mode table (six rows, one column per mode).
  std::vector<std::vector<float>> table() {
    select();
    int context = 0, ev = 0, rows = 0, tensors = 0, status = -1, number = 1015, enforced = 0;
    evn_element_stress_tables(&context, fixture.memory(), &ev, 2, 1, 1, 0, &modes_, &enforced, &number, &rows,
                              &tensors, &status);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<float>> columns;
    for (int m = 1; m <= modes_; ++m) columns.push_back(fixture.column(1015, m));
    return columns;
  }
  // The value of component 12, 13 or 14 with layout `layout` by the rule:
  // per pair and line the contributions c_q (q = xx, xy, yy), then the plane
  // principal values of (c_xx, c_xy, c_yy), summed over the pairs.
  std::vector<double> expected(int component, int layout) {
    const auto phi = table();
    std::vector<double> out(kLines, 0.0);
    for (size_t p = 0; p < pairs_.size(); ++p) {
      const int i = pairs_[p].first - 1, j = pairs_[p].second - 1;
      for (int k = 0; k < kLines; ++k) {
        std::array<cf, 3> hi{}, hj{};
        for (int m = 0; m < modes_; ++m) {
          const cf h = responses_[static_cast<size_t>(m * kLines + k)];
          for (size_t c = 0; c < 3; ++c) {
            hi[c] += static_cast<double>(participation_[static_cast<size_t>(i * modes_ + m)]) * phi[m][c] * h;
            hj[c] += static_cast<double>(participation_[static_cast<size_t>(j * modes_ + m)]) * phi[m][c] * h;
          }
        }
        if (layout == 0) hi[1] = hi[2] = hj[1] = hj[2] = 0.0;
        if (layout == 1) hi[1] = hj[1] = 0.0;
        const cf s = spectra_[p * kLines + static_cast<size_t>(k)];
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
    const int one = 1;
    int size = 256, offset = 0, status = 0;
    DSTALLO(&one, &size, &offset, &status);
    EXPECT_EQ(status, 0);
    int* h = vorsk::requests::store_ints(offset);
    std::fill_n(h, 256, 0);
    const int function_kind = 1, quantity = 11, spacing = 1, zero = 0;
    const float position[3] = {}, first = 0.0f, step = 1.0f;
    int points = kLines, f70 = 0, f71 = 0;
    DUFHDCR(&function_kind, h, &quantity, &spacing, &zero, &component, position, &zero, &zero, &points, &first,
            &step, &f70, &f71, h, h + 128, &zero, &zero, nullptr, &status);
    EXPECT_EQ(status, 0);
    h[11] = 2;
    h[13] = kLines;
    h[19] = 2;
    const int context = 0, ev = 0;
    int count = 1;
    status = -77;
    evn_eval_stress_strain(&context, fixture.memory(), 3, 1, &ev, &count, &offset, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, 1);
    int number = ++records_, control[128] = {}, companion[128] = {}, unused = 0;
    EXPECT_EQ(afu_get_record_header(&number, control, companion, &unused, &unused, afu_.c_str()), 0);
    int from = 1, n = control[13], type = 2, part = 2;
    std::vector<float> y(static_cast<size_t>(std::max(n, 0)), 0.0f);
    afu_get_record_data(&number, &from, &n, &type, y.data(), &part, &unused, afu_.c_str());
    return y;
  }

  static constexpr int kLines = 6;
  RecoveryFixture fixture{vorsk::test::recovery_modal_model()};
  vorsk::test::ScratchDir dir_;
  std::string afu_;
  std::vector<int> elements_, nodes_;
  vorsk::test::EventInput event;
  std::vector<float> participation_;
  std::vector<cf> responses_, spectra_;
  std::vector<std::pair<int, int>> pairs_;
  int modes_ = 0, inputs_ = 0, records_ = 0;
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
