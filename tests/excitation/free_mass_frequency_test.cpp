// The modal frequency response of a zero-frequency mode (a free mass) in the
// displacement form: its acceleration at a 0 Hz line is the limit F/m, over
// the sweep and at a selected point, and the completion of the triples keeps
// it; the lines above 0 Hz keep -w^2 times the displacement.
#include <gtest/gtest.h>

#include <vector>

#include "modal_fixture.hpp"

namespace {

using vorsk::test::Chain;
using vorsk::test::Cplx;
using vorsk::test::ModalHarness;

// The chain with its first mode taken as a zero-frequency mode (set 1), a
// unit x force at grid 2, the displacement form, and the set-up's matrices
// for `lines`.
struct FreeMassChain : ModalHarness {
  explicit FreeMassChain(const std::vector<float>& lines) : ModalHarness(vorsk::test::chain_model()) {
    vorsk::test::chain_modes(event, 0.02f);
    event.record_int(1, 2) = 1;
    event.add_record({2, 1}, {});
    event.header3(26) = 1;
    event.header3(3) = 1;  // the displacement form
    event.header3(7) = 1;
    event.header3(8) = 1;
    const int n = static_cast<int>(lines.size());
    make_real(100, n, 1, lines);
    make_column_matrix(101, {std::vector<Cplx>(lines.size(), Cplx(1.0f, 0.0f))});
    for (int number : {103, 104, 105, 106, 107, 108})
      EXPECT_EQ(create(number, vorsk::store::kComplexSingle, n, 1), 0);
    EXPECT_EQ(participation(), 0);
  }
};

// The free mass's modal acceleration under the unit force: its shape at
// grid 2 over its generalised mass.
const double kLimit = Chain::kShape[0][1] / Chain::kMass[0];

TEST(FreeMassFrequency, AccelerationAtZeroHertzIsTheForceOverTheMass) {
  const std::vector<float> lines = {0.0f, 2.0f, 4.0f};
  FreeMassChain h(lines);
  ASSERT_EQ(h.frequency_response(), 0);
  ASSERT_EQ(h.derive(1), 0);
  const std::vector<Cplx> acceleration = h.column(108, 1), displacement = h.column(106, 1);
  ASSERT_EQ(acceleration.size(), lines.size());
  EXPECT_NEAR(acceleration[0].real(), kLimit, 1e-6 * kLimit);
  EXPECT_EQ(acceleration[0].imag(), 0.0f);
  EXPECT_EQ(displacement[0], Cplx(0.0f));
  for (size_t v = 1; v < lines.size(); ++v) {
    const float w = 6.2831855f * lines[v];
    EXPECT_EQ(acceleration[v], -(w * w) * displacement[v]) << lines[v] << " Hz";
    EXPECT_NEAR(acceleration[v].real(), kLimit, 1e-5 * kLimit);
  }
}

TEST(FreeMassFrequency, SelectedPointAtZeroHertzGivesTheForceOverTheMass) {
  FreeMassChain h({0.0f, 0.0f, 0.0f});
  float selected[] = {0.0f};
  int location[] = {0};
  Xpts_select_resp = selected;
  Xpts_location = location;
  const int status = h.frequency_response(1, 92);
  Xpts_select_resp = nullptr;
  Xpts_location = nullptr;
  ASSERT_EQ(status, 0);
  const std::vector<Cplx> acceleration = h.column(108, 1);
  ASSERT_EQ(acceleration.size(), 3u);
  for (const size_t row : {0u, 1u}) EXPECT_NEAR(acceleration[row].real(), kLimit, 1e-6 * kLimit) << row;
  EXPECT_EQ(h.column(106, 1)[0], Cplx(0.0f));
}

}  // namespace
