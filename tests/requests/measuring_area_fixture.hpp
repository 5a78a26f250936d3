// The measuring area's test fixtures: an AFU output file and the element
// and node lists over the recovery model (AreaFixture), and the random area
// on the real transfer functions of that model (RandomArea): participation,
// frequencies, modal responses and the input spectra of a list of pairs,
// with the transfer vectors of a pair at a line as the expected sums take them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"

namespace vorsk::test {

// Orientation of the measuring system: turned by 30 degrees about z.
inline void orient_measuring_system() {
  constexpr double kDegrees30 = 0.5235987755982988;
  const float c = static_cast<float>(std::cos(kDegrees30)), s = static_cast<float>(std::sin(kDegrees30));
  const float w[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) vorsk::set_float_field(Xiopfld2, 181 + k, w[k]);
}

// Function records of the AFU output file.
struct Record {
  bool exists = false;
  int control[128] = {};
  std::vector<float> y;
};
inline Record read_record(const std::string& file, int number) {
  Record r;
  int companion[128] = {}, unused = 0;
  r.exists = afu_get_record_header(&number, r.control, companion, &unused, &unused, file.c_str()) == 0;
  if (!r.exists) return r;
  const bool complex_values = r.control[11] == 5;
  int first = 1, n = r.control[13], type = complex_values ? 5 : 2, part = 2;
  r.y.assign(static_cast<size_t>(n) * (complex_values ? 2 : 1), 0.0f);
  afu_get_record_data(&number, &first, &n, &type, r.y.data(), &part, &unused, file.c_str());
  return r;
}

class AreaFixture : public ::testing::Test {
 protected:
  static void set_option(int k, int v) { tq_set_option_field(1, k, &v); }
  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    afu_ = dir_.file("area.afu");
    Xafu_output = afu_.data();
    Xrecord_eval_index = 0;
    Xrecord_number = 0;
    TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void TearDown() override {
    vorsk::requests::reset_recovery_seam();
    Xafu_output = nullptr;
    Xelemlist = Xnodelist = nullptr;
    Xelemnum = Xnodenum = 0;
    TQ_SOLVE_callback_data.cancel = 0;
    TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void select(std::vector<int> elements, std::vector<int> nodes) {
    elements_ = std::move(elements);
    nodes_ = std::move(nodes);
    Xelemlist = elements_.data();
    Xelemnum = static_cast<int>(elements_.size());
    Xnodelist = nodes_.data();
    Xnodenum = static_cast<int>(nodes_.size());
  }
  // A template header of kind 3 (stress) or 4 (strain) in the work store: its offset.
  int header(int kind, int component, int points, int format) {
    const int one = 1;
    int size = 256, offset = 0, status = 0;
    DSTALLO(&one, &size, &offset, &status);
    EXPECT_EQ(status, 0);
    int* h = vorsk::requests::store_ints(offset);
    std::fill_n(h, 256, 0);
    const int function_kind = 1, quantity = kind == 3 ? 11 : 12, spacing = 1, zero = 0;
    const float position[3] = {}, first = 0.0f, step = 1.0f;
    int f70 = 0, f71 = 0;
    DUFHDCR(&function_kind, h, &quantity, &spacing, &zero, &component, position, &zero, &zero, &points, &first,
            &step, &f70, &f71, h, h + 128, &zero, &zero, nullptr, &status);
    EXPECT_EQ(status, 0);
    h[11] = format;
    h[13] = points;
    h[19] = kind == 3 ? 2 : 3;
    // Components without a label read back as 0.
    int item = 7, read = -1;
    DUFINF1(h, &item, &read, &status);
    EXPECT_EQ(read, (component >= 1 && component <= 6) || (component >= 11 && component <= 17) ? component : 0);
    return offset;
  }
  int evaluate(int kind, int random, int& count, int offset) {
    const int context = 0, event = 0;
    int status = -77;
    evn_eval_stress_strain(&context, fixture.memory(), kind, random, &event, &count, &offset, &status);
    return status;
  }
  // M of an element at a point, as the area asks for it.
  std::array<float, 9> m_of(int element, int point, int result_class) {
    std::array<float, 9> m{};
    int context = 0, status = -1;
    evn_stress_to_basic(&context, element, point, result_class, m.data(), &status);
    EXPECT_EQ(status, 0);
    return m;
  }
  int class_of(int element) {
    int cls = 0, count = 0, type = 0, order = 0, code = 0, list[40] = {};
    const int mode = 1, copy = 1;
    DUELINF(nullptr, nullptr, &element, &cls, nullptr, &count, &mode, list, &copy, nullptr, &type, &order, &code);
    EXPECT_EQ(code, 0);
    return cls;
  }
  Record record(int number) { return read_record(afu_, number); }

  RecoveryFixture fixture{vorsk::test::recovery_modal_model()};
  vorsk::test::ScratchDir dir_;
  std::string afu_;
  std::vector<int> elements_, nodes_;
};

class RandomArea : public AreaFixture {
 protected:
  using cf = std::complex<double>;

  void SetUp() override {
    AreaFixture::SetUp();
    event = vorsk::test::recovery_event(4);
    fixture.select(event, 16, 2, 11);
    Xihdfld3[51] = 1;
    set_option(61, -1);
    orient_measuring_system();
    set_option(53, 1);
    set_option(102, 2);
    IHMFRC_1 = 101;
    IHMACC_1 = 102;
    modes_ = event.header3(28);
    inputs_ = event.header3(26);
    // Participation (modes x inputs).
    for (int i = 0; i < inputs_; ++i)
      for (int m = 0; m < modes_; ++m) participation_.push_back(0.3f * static_cast<float>(m + 1) - 0.2f * static_cast<float>(i));
    put(202, 2, modes_, inputs_, participation_.data());
    lines(6);
  }
  // The event's frequencies and the modal responses (lines x modes).
  void lines(int n) {
    lines_ = n;
    frequencies_.clear();
    for (int k = 0; k < n; ++k) frequencies_.push_back(2.0f + 1.5f * static_cast<float>(k));
    put(100, 2, n, 1, frequencies_.data());
    responses_.clear();
    for (int m = 0; m < modes_; ++m)
      for (int k = 0; k < n; ++k) responses_.push_back({std::cos(0.3 * k + m), 0.5 * std::sin(0.2 * k - m)});
    put_complex(203, n, modes_, responses_);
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
  // Input spectra of the pairs (one column each, in matrix `number`: 101
  // forces, 102 enforced accelerations) and the pair list.
  void spectra(const std::vector<std::pair<int, int>>& pairs, int number = 101) {
    pairs_ = pairs;
    std::vector<int> list;
    std::vector<cf> s;
    for (const auto& [i, j] : pairs) {
      list.insert(list.end(), {i, j});
      for (int k = 0; k < lines_; ++k) s.push_back(i == j ? cf(2.0 + 0.1 * k, 0.0) : cf(0.4 - 0.05 * k, 0.3 + 0.02 * k));
    }
    spectra_ = s;
    put_complex(number, lines_, static_cast<int>(pairs.size()), s);
    put(310, 1, 2, static_cast<int>(pairs.size()), list.data());
  }
  // The area's averaged table of mode set 1 (per normal mode) or 2 (per
  // enforced motion): six rows, one column per mode or record.
  std::vector<std::vector<float>> table(int mode_set = 1) {
    int context = 0, ev = 0, rows = 0, tensors = 0, status = -1, table = mode_set == 1 ? 1015 : 1014;
    int enforced = mode_set == 1 ? 0 : event.header3(27);
    evn_element_stress_tables(&context, fixture.memory(), &ev, 2, mode_set, option_list_flag_, 0, &modes_, &enforced,
                              &table, &rows, &tensors, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rows, 6);
    std::vector<std::vector<float>> columns;
    const int count = mode_set == 1 ? modes_ : enforced;
    for (int m = 1; m <= count; ++m) columns.push_back(fixture.column(table, m));
    return columns;
  }
  // The transfer vectors (xx, xy, yy) of inputs i and j (from 0) at line k:
  // the modal sums of participation, the per-mode table and the response;
  // for enforced accelerations (psi, one table column per input) less the
  // quasi-static term psi / (2 pi f)^2.
  std::array<std::array<cf, 3>, 2> transfer(const std::vector<std::vector<float>>& phi, int i, int j, int k,
                                             const std::vector<std::vector<float>>& psi = {}) const {
    std::array<cf, 3> hi{}, hj{};
    for (int m = 0; m < modes_; ++m) {
      const cf h = responses_[static_cast<size_t>(m * lines_ + k)];
      for (size_t c = 0; c < 3; ++c) {
        hi[c] += static_cast<double>(participation_[static_cast<size_t>(i * modes_ + m)]) * phi[m][c] * h;
        hj[c] += static_cast<double>(participation_[static_cast<size_t>(j * modes_ + m)]) * phi[m][c] * h;
      }
    }
    if (!psi.empty()) {
      const double w = 2.0 * 3.141592653589793 * frequencies_[static_cast<size_t>(k)];
      for (size_t c = 0; c < 3; ++c) {
        hi[c] -= psi[static_cast<size_t>(i)][c] / (w * w);
        hj[c] -= psi[static_cast<size_t>(j)][c] / (w * w);
      }
    }
    return {hi, hj};
  }
  // Expected PSD of packed position q (0 xx, 1 xy, 2 yy), or of the von
  // Mises value (q = -1, stress), from the modal sums; with `enforced` the
  // inputs are the event's enforced accelerations.
  std::vector<double> expected_psd(int q, bool enforced = false) {
    const auto phi = table();
    const auto psi = enforced ? table(2) : std::vector<std::vector<float>>{};
    std::vector<double> out(lines_, 0.0);
    for (size_t p = 0; p < pairs_.size(); ++p) {
      const int i = pairs_[p].first - 1, j = pairs_[p].second - 1;
      for (int k = 0; k < lines_; ++k) {
        const auto [hi, hj] = transfer(phi, i, j, k, psi);
        const cf s = spectra_[p * lines_ + static_cast<size_t>(k)];
        // The cross form of the two transfer vectors: conj(a_c) b_c, or
        // the plane von Mises form.
        cf form = 0.0;
        if (q >= 0) {
          form = std::conj(hi[static_cast<size_t>(q)]) * hj[static_cast<size_t>(q)];
        } else {
          form = std::conj(hi[0]) * hj[0] + std::conj(hi[2]) * hj[2] -
                 0.5 * (std::conj(hi[0]) * hj[2] + std::conj(hi[2]) * hj[0]) + 3.0 * std::conj(hi[1]) * hj[1];
        }
        out[static_cast<size_t>(k)] += i == j ? form.real() * s.real() : 2.0 * (form * s).real();
      }
    }
    return out;
  }
  std::vector<float> participation_, frequencies_;
  std::vector<cf> responses_, spectra_;
  std::vector<std::pair<int, int>> pairs_;
  vorsk::test::EventInput event;
  int modes_ = 0, inputs_ = 0, lines_ = 0;
  int option_list_flag_ = 1;
};

}  // namespace vorsk::test
