// Modal random response: the stored modal cross-spectra (method 0) against
// the cross-spectra formed from the unit-force responses (method 1), the
// physical PSD against the direct solve, and the closed form of one mode.
#include <gtest/gtest.h>

#include <cmath>

#include "modal_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Cdbl;
using vorsk::test::Chain;
using vorsk::test::Cplx;
using vorsk::test::ModalHarness;
using vorsk::store::kComplexSingle;
using vorsk::store::kInteger;

constexpr double kPi = 3.14159265358979323846;

int pair_index(int n, int i, int j) {
  int k = 0;
  evn_pair_index(&n, &i, &j, &k);
  return k;
}

// A random event on the chain's files: the lines, the input PSDs (one column
// per entry of the pair list) and the matrices the set-up creates.
struct RandomEvent : ModalHarness {
  RandomEvent() : ModalHarness(vorsk::test::chain_model()) {
    event.header3(2) = 4;
    event.header3(3) = 1;
  }
  void modes(int count, float zeta = 0.02f) {
    for (int k = 1; k <= count; ++k) {
      const int m = (k - 1) % Chain::kModes;
      vorsk::test::add_mode(event, 1, 2, m + 1, Chain::kFrequency[m], zeta, 0.0f, Chain::kMass[m]);
    }
    event.header3(24) = event.header3(28) = event.header3(7) = count;
  }
  // Inputs: records (forces or motions), the pair list and one PSD a pair.
  void inputs(bool enforced, std::vector<std::vector<int>> records, std::vector<std::array<int, 2>> pairs,
              const std::vector<std::vector<Cplx>>& psd) {
    for (auto& r : records) event.add_record(r, {});
    const int n = static_cast<int>(records.size());
    event.header3(enforced ? 27 : 26) = n;
    event.header3(30) = static_cast<int>(pairs.size()) - n;
    const int rows = static_cast<int>(lines.size());
    make_real(100, rows, 1, lines);
    make_column_matrix(enforced ? 110 : 101, psd);
    if (enforced) {
      // Velocity and acceleration PSDs: omega^2 and omega^4 times the displacement's.
      std::vector<std::vector<Cplx>> v = psd, a = psd;
      for (size_t c = 0; c < psd.size(); ++c)
        for (size_t r = 0; r < lines.size(); ++r) {
          const float w2 = static_cast<float>(std::pow(2.0 * kPi * lines[r], 2));
          v[c][r] *= w2;
          a[c][r] *= w2 * w2;
        }
      make_column_matrix(109, v);
      make_column_matrix(102, a);
    }
    std::vector<int> list;
    for (auto& p : pairs) list.insert(list.end(), {p[0], p[1]});
    ASSERT_EQ(create(310, kInteger, 2, static_cast<int>(pairs.size())), 0);
    ASSERT_EQ(write_all(310, kInteger, list), 0);
    const int na = event.header3(28), np = na * (na + 1) / 2;
    ASSERT_EQ(create(103, kComplexSingle, rows, np), 0);
    ASSERT_EQ(create(311, kInteger, 2, np), 0);
    ASSERT_EQ(create(203, kComplexSingle, rows, na), 0);
    if (enforced) {
      ASSERT_EQ(create(303, kComplexSingle, rows, na * n), 0);
      ASSERT_EQ(create(312, kInteger, 2, na * n), 0);
    }
    ASSERT_EQ(participation(), 0);
  }
  std::vector<float> lines;
};

// Method 1's cross-spectrum of modes i and j from 203, the participation, the
// pair list and the input PSDs (force or acceleration inputs).
std::vector<Cdbl> method1_modes(RandomEvent& h, bool enforced, int i, int j) {
  const auto p = h.real(enforced ? 201 : 202);
  const auto pairs = h.integers(310);
  const int na = h.event.header3(28);
  const auto hi = h.column(203, i), hj = h.column(203, j);
  std::vector<Cdbl> out(h.lines.size());
  for (size_t c = 0; c < pairs.size() / 2; ++c) {
    const int a = pairs[2 * c], b = pairs[2 * c + 1];
    const auto s = h.column(enforced ? 102 : 101, static_cast<int>(c) + 1);
    auto x = [&](int mode, int input) { return static_cast<double>(p[static_cast<size_t>((input - 1) * na + mode - 1)]); };
    for (size_t v = 0; v < out.size(); ++v) {
      const Cdbl Hi(hi[v]), Hj(hj[v]), S(s[v]);
      out[v] += std::conj(Hi * x(i, a)) * S * Hj * x(j, b);
      if (a != b) out[v] += std::conj(Hi * x(j, a)) * std::conj(S) * Hj * x(i, b);
    }
  }
  return out;
}

// Method 1's cross-spectrum of mode i and enforced input b (from 109).
std::vector<Cdbl> method1_mode_input(RandomEvent& h, int i, int input) {
  const auto p = h.real(201);
  const auto pairs = h.integers(310);
  const int na = h.event.header3(28);
  const auto H = h.column(203, i);
  std::vector<Cdbl> out(h.lines.size());
  for (size_t c = 0; c < pairs.size() / 2; ++c) {
    const int a = pairs[2 * c], b = pairs[2 * c + 1];
    const auto s = h.column(109, static_cast<int>(c) + 1);
    auto x = [&](int in) { return static_cast<double>(p[static_cast<size_t>((in - 1) * na + i - 1)]); };
    for (size_t v = 0; v < out.size(); ++v) {
      if (b == input) out[v] -= Cdbl(s[v]) * std::conj(Cdbl(H[v]) * x(a));
      else if (a == input) out[v] -= std::conj(Cdbl(s[v])) * std::conj(Cdbl(H[v]) * x(b));
    }
  }
  return out;
}

void expect_same(const std::vector<Cplx>& got, const std::vector<Cdbl>& want, double relative) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 0.0;
  for (const Cdbl& w : want) scale = std::max(scale, std::abs(w));
  for (size_t v = 0; v < got.size(); ++v)
    EXPECT_LE(std::abs(Cdbl(got[v]) - want[v]), relative * std::max(std::abs(want[v]), 1e-3 * scale)) << v;
}

// Lines 0.5 .. 12 Hz with both natural frequencies.
std::vector<float> chain_lines() {
  std::vector<float> l;
  for (int v = 1; v <= 24; ++v) l.push_back(0.5f * static_cast<float>(v));
  l.push_back(Chain::kFrequency[0]);
  l.push_back(Chain::kFrequency[1]);
  std::sort(l.begin(), l.end());
  return l;
}

// Runs method 1 (203) and then method 0 (103 and so on) on the same event.
void both_methods(RandomEvent& h) {
  ASSERT_EQ(h.run(EVNMODU), 0);
  ASSERT_EQ(h.run(EVNMODR), 0);
}

TEST(ModalRandom, CorrelatedForcesAgreeWithMethodOneAndTheDirectSolve) {
  RandomEvent h;
  h.modes(2);
  h.lines = chain_lines();
  const size_t n = h.lines.size();
  const Cplx s12(0.3f, 0.2f);
  h.inputs(false, {{1, 1}, {2, 1}}, {{1, 1}, {2, 2}, {1, 2}},
           {std::vector<Cplx>(n, Cplx(1.0f)), std::vector<Cplx>(n, Cplx(0.5f)), std::vector<Cplx>(n, s12)});
  both_methods(h);
  EXPECT_EQ(h.integers(311), (std::vector<int>{1, 1, 1, 2, 2, 2}));
  for (int i = 1; i <= 2; ++i)
    for (int j = i; j <= 2; ++j) {
      SCOPED_TRACE(testing::Message() << "pair " << i << " " << j);
      expect_same(h.column(103, pair_index(2, i, j)), method1_modes(h, false, i, j), 1e-5);
    }
  // The PSD at grid 2 as the recovery forms it, against the direct solve.
  for (size_t v = 0; v < n; ++v) {
    double psd = 0.0;
    for (int i = 1; i <= 2; ++i)
      for (int j = i; j <= 2; ++j) {
        const double w = Chain::kShape[i - 1][1] * Chain::kShape[j - 1][1] * (i == j ? 1.0 : 2.0);
        psd += w * h.column(103, pair_index(2, i, j))[v].real();
      }
    const auto g1 = vorsk::test::chain_direct(h.lines[v], 0.02, {Cdbl(1), Cdbl(0)});
    const auto g2 = vorsk::test::chain_direct(h.lines[v], 0.02, {Cdbl(0), Cdbl(1)});
    const Cdbl S12(s12);
    const double direct = (std::norm(g1[1]) * 1.0 + std::norm(g2[1]) * 0.5 +
                           2.0 * (std::conj(g1[1]) * S12 * g2[1]).real());
    EXPECT_NEAR(psd / direct, 1.0, 2e-4) << h.lines[v];
  }
}

TEST(ModalRandom, BaseDisplacementAgreesWithMethodOneAndTheDirectSolve) {
  RandomEvent h;
  h.modes(2);
  h.lines = chain_lines();
  const size_t n = h.lines.size();
  h.inputs(true, {{Chain::kBaseGrid, 1}}, {{1, 1}}, {std::vector<Cplx>(n, Cplx(1e-6f))});
  ASSERT_EQ(h.run(EVNMODU), 0);
  ASSERT_EQ(h.run(EVNMODR), 0);
  for (int i = 1; i <= 2; ++i) {
    for (int j = i; j <= 2; ++j) expect_same(h.column(103, pair_index(2, i, j)), method1_modes(h, true, i, j), 1e-5);
    expect_same(h.column(303, i), method1_mode_input(h, i, 1), 1e-5);
  }
  EXPECT_EQ(h.integers(312), (std::vector<int>{1, 1, 2, 1}));
  // Absolute displacement PSD at grid 2: the base (psi = 1), the modes and
  // the mode-base terms, against |1 + z/u|^2 S_u of the direct solve.
  for (size_t v = 0; v < n; ++v) {
    double psd = h.column(110, 1)[v].real();
    for (int i = 1; i <= 2; ++i) {
      for (int j = i; j <= 2; ++j) {
        const double w = Chain::kShape[i - 1][1] * Chain::kShape[j - 1][1] * (i == j ? 1.0 : 2.0);
        psd += w * h.column(103, pair_index(2, i, j))[v].real();
      }
      psd += 2.0 * Chain::kShape[i - 1][1] * h.column(303, i)[v].real();
    }
    const double w2 = std::pow(2.0 * kPi * h.lines[v], 2);
    const auto z = vorsk::test::chain_direct(h.lines[v], 0.02, {Cdbl(w2), Cdbl(w2)});
    EXPECT_NEAR(psd / (std::norm(1.0 + z[1]) * 1e-6), 1.0, 2e-4) << h.lines[v];
  }
}

// A base acceleration PSD S_a = 1 given as such: the set-up derives the
// displacement S_a / w^4 and the velocity S_a / w^2, both 0 at 0 Hz. Method 0
// agrees with method 1 at every line, the 0 Hz line included, where mode 1
// responds statically: P^2 S_a / k^2 = 3.58886e-6.
TEST(ModalRandom, BaseAccelerationAgreesWithMethodOneAtZeroHertz) {
  RandomEvent h;
  h.modes(2);
  h.lines = chain_lines();
  h.lines.insert(h.lines.begin(), 0.0f);
  const size_t n = h.lines.size();
  std::vector<Cplx> displacement(n), velocity(n);
  for (size_t v = 1; v < n; ++v) {
    const double w2 = std::pow(2.0 * kPi * h.lines[v], 2);
    displacement[v] = Cplx(static_cast<float>(1.0 / (w2 * w2)));
    velocity[v] = Cplx(static_cast<float>(1.0 / w2));
  }
  h.inputs(true, {{Chain::kBaseGrid, 1}}, {{1, 1}}, {displacement});
  h.kill(102);
  h.kill(109);
  h.make_column_matrix(102, {std::vector<Cplx>(n, Cplx(1.0f))});
  h.make_column_matrix(109, {velocity});
  ASSERT_EQ(h.run(EVNMODU), 0);
  ASSERT_EQ(h.run(EVNMODR), 0);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    for (int j = i; j <= 2; ++j) expect_same(h.column(103, pair_index(2, i, j)), method1_modes(h, true, i, j), 1e-5);
    expect_same(h.column(303, i), method1_mode_input(h, i, 1), 1e-5);
  }
  EXPECT_NEAR(h.column(103, 1)[0].real(), 3.58886e-6, 1e-5 * 3.58886e-6);
}

TEST(ModalRandom, OneModeWhiteNoiseMeanSquare) {
  // m = 1, 10 Hz, zeta = 0.05, S0 = 1: 1.001380e-5 over 1 .. 100 Hz. Lines
  // every Hz, each interval refined by 20 points (the natural frequency is a line).
  RandomEvent h;
  vorsk::test::add_mode(h.event, 1, 2, 1, 10.0f, 0.05f, 0.0f, 1.0f);
  h.event.header3(24) = h.event.header3(28) = h.event.header3(7) = 1;
  for (int v = 0; v < 99; ++v)
    for (int e = 0; e <= 20; ++e) h.lines.push_back(1.0f + static_cast<float>(v) + static_cast<float>(e) / 21.0f);
  h.lines.push_back(100.0f);
  h.inputs(false, {{2, 1}}, {{1, 1}}, {std::vector<Cplx>(h.lines.size(), Cplx(1.0f))});
  // The participation of a unit modal force.
  ASSERT_EQ(h.write_all(202, vorsk::store::kRealSingle, std::vector<float>{1.0f}), 0);
  both_methods(h);
  const auto s0 = h.column(103, 1);
  const auto H = h.column(203, 1);
  double method0 = 0.0, method1 = 0.0;
  for (size_t v = 1; v < h.lines.size(); ++v) {
    const double df = h.lines[v] - h.lines[v - 1];
    method0 += 0.5 * df * (s0[v].real() + s0[v - 1].real());
    method1 += 0.5 * df * (std::norm(Cdbl(H[v])) + std::norm(Cdbl(H[v - 1])));
  }
  EXPECT_NEAR(method0 / 1.001380e-5, 1.0, 0.01);
  EXPECT_NEAR(method1 / 1.001380e-5, 1.0, 0.01);
}

TEST(ModalRandom, PairListsAndModesWithoutMass) {
  RandomEvent h;
  h.modes(3);
  h.event.record_real(3, 8) = 0.0f;  // mode 3 without mass
  h.lines = {1.0f, 2.0f};
  h.inputs(false, {{2, 1}}, {{1, 1}}, {std::vector<Cplx>(2, Cplx(1.0f))});
  ASSERT_EQ(h.run(EVNMODR), 0);
  EXPECT_EQ(h.integers(311), (std::vector<int>{1, 1, 1, 2, 1, 3, 2, 2, 2, 3, 3, 3}));
  for (int p : {3, 5, 6}) EXPECT_EQ(h.column(103, p), std::vector<Cplx>(2, Cplx(0.0f))) << p;
  EXPECT_NE(h.column(103, 2)[0], Cplx(0.0f));
}

TEST(ModalRandom, UnitForceResponses) {
  // A zero-frequency mode responds as a free mass; variant 2 leaves 203 alone.
  for (int variant : {1, 2}) {
    RandomEvent h;
    h.modes(2);
    h.event.record_int(1, 2) = 1;
    h.event.header3(3) = variant;
    h.lines = {1.0f, 2.0f};
    h.inputs(false, {{2, 1}}, {{1, 1}}, {std::vector<Cplx>(2, Cplx(1.0f))});
    ASSERT_EQ(h.run(EVNMODU), 0);
    const auto H = h.column(203, 1);
    for (size_t v = 0; v < 2; ++v) {
      const double w = 6.2831855 * h.lines[v];
      const Cdbl want = variant == 1 ? Cdbl(-1.0 / (w * w * Chain::kMass[0])) : Cdbl(0.0);
      EXPECT_NEAR(std::abs(Cdbl(H[v]) - want), 0.0, 1e-6 * std::abs(want) + 1e-30) << variant;
    }
  }
}

TEST(ModalRandom, Failures) {
  const struct {
    const char* what;
    void (*stage)(const int*, int*, const int*, int*, int*);
    int expected;
    void (*arrange)(RandomEvent&);
  } cases[] = {
      {"uniform list of another length", EVNMODU, st::kInvalid,
       [](RandomEvent& h) {
         h.event.header3(52) = 1;
         h.event.header3(54) = 10;
       }},
      {"uniform list of another length", EVNMODR, st::kInvalid,
       [](RandomEvent& h) {
         h.event.header3(52) = 1;
         h.event.header3(54) = 10;
       }},
      {"inputs and PSD columns differ", EVNMODR, st::kInvalid, [](RandomEvent& h) { h.event.header3(30) = 1; }},
      {"mode pairs and 103 differ", EVNMODR, st::kInvalid, [](RandomEvent& h) { h.event.header3(28) = 1; }},
      {"no pair list", EVNMODR, st::kStoreFailure, [](RandomEvent& h) { h.kill(310); }},
      {"no frequency list", EVNMODU, st::kStoreFailure, [](RandomEvent& h) { h.kill(100); }},
      {"no work store for a line", EVNMODU, st::kWorkStoreExhausted, [](RandomEvent& h) { h.use_work_store(5000 + 4096); }},
      {"no work store for a line", EVNMODR, st::kWorkStoreExhausted, [](RandomEvent& h) { h.use_work_store(5000 + 4096); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RandomEvent h;
    h.modes(2);
    h.lines = {1.0f, 2.0f, 3.0f};
    h.inputs(false, {{2, 1}}, {{1, 1}}, {std::vector<Cplx>(3, Cplx(1.0f))});
    c.arrange(h);
    EXPECT_EQ(h.run(c.stage), c.expected);
  }
}

}  // namespace
