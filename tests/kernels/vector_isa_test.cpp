// The hot loops give bitwise the same results on the baseline instruction set
// as on AVX2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

using vorsk::kernels::VectorIsa;

// Restores the instruction set picked at load when a test ends.
class VectorIsaTest : public ::testing::Test {
 protected:
  // SetUp records the set chosen at load before switching, so TearDown can put it back.
  // use_vector_isa returns the set actually in force, and anything other than kAvx2 means this
  // processor cannot run the wide path. The test is then skipped, because it would otherwise
  // compare the baseline with itself.
  void SetUp() override {
    picked_ = vorsk::kernels::vector_isa();
    if (vorsk::kernels::use_vector_isa(VectorIsa::kAvx2) != VectorIsa::kAvx2)
      GTEST_SKIP() << "this processor has no AVX2";
  }
  void TearDown() override { vorsk::kernels::use_vector_isa(picked_); }
  // This default is only seen if SetUp never reaches its first line.
  VectorIsa picked_ = VectorIsa::kBaseline;
};

// Values over many magnitudes and both signs, with exact zeros among them.
std::vector<float> values(std::size_t n, std::uint32_t seed) {
  // Fixed seeds make every run, and both instruction sets within a run, see identical inputs.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  // Scaling by 2^-20 to 2^20 spreads values over about twelve decimal orders of magnitude.
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = i % 17 == 0 ? 0.0f : std::ldexp(mantissa(rng), exponent(rng));
  return v;
}

// Lines through a mode's resonance (exactly on it once) and unit-order forces.
struct Lines {
  std::vector<float> f, F;
  Lines(int count, float resonance) {
    // Line j sits at resonance * (0.05 + 0.01 j), so for 301 lines the frequencies run from 0.05
    // to 3.05 times the resonance.
    for (int j = 0; j < count; ++j) f.push_back(resonance * (0.05f + 0.01f * static_cast<float>(j)));
    // For 301 lines, count / 3 is 100, whose line would otherwise be 1.05 times the resonance; it
    // is set to the resonance exactly.
    f[static_cast<std::size_t>(count / 3)] = resonance;
    // F holds two values for each line, drawn with seed 3.
    F = values(2 * f.size(), 3);
  }
  // nf is one less than the line count (300 for 301 lines); the test recovers the count as nf() +
  // 1.
  int nf() const { return static_cast<int>(f.size()) - 1; }
};

struct Case {
  std::string name;
  // The comparison only needs both runs of a case to return vectors of the same length; the status
  // is stored as a float so that a status mismatch also counts as a differing bit.
  std::function<std::vector<float>()> run;  // every output of one call, with a status word
};

TEST_F(VectorIsaTest, BothInstructionSetsGiveTheSameBits) {
  // 6.2831855f is 2π rounded to float, so w0 matches the resonance of 10 passed to Lines below.
  const float w0 = 6.2831855f * 10.0f;
  // With k = m w0², the first mode's undamped natural frequency is w0, which is one of the line
  // frequencies.
  const float m = 2.0f, k = m * w0 * w0, c = 0.04f * w0, d = 0.02f * k;
  const Lines lines(301, 10.0f);
  const int n = lines.nf() + 1;
  const auto size = static_cast<std::size_t>(n);

  // Per-mode lists of the one-call forms: three modes, one of them undamped.
  const int modes = 3;
  // The first mode reuses m, c, d and k. The second has zero c and d entries, so it is the
  // undamped one. The third has mass 3 and stiffness 12 w0².
  const std::vector<float> mm{m, 1.0f, 3.0f}, cc{c, 0.0f, 0.3f}, dd{d, 0.0f, 0.0f},
      kk{k, w0 * w0, 3.0f * w0 * w0 * 4.0f};
  std::vector<float> fl, Fl;
  // Each mode gets its own copy of the lines, so fl and Fl are three times the single-mode
  // lengths.
  for (int i = 0; i < modes; ++i) {
    fl.insert(fl.end(), lines.f.begin(), lines.f.end());
    Fl.insert(Fl.end(), lines.F.begin(), lines.F.end());
  }

  const std::vector<float> load = values(size, 5);
  const std::vector<float> u = values(2 * size, 7), z = values(2 * size, 11), w = values(2 * size, 13);
  const std::vector<float> S1 = values(2 * size, 17), S2 = values(2 * size, 19);
  const float A[4] = {0.5f, -1.5f, 2.0f, 0.25f}, B[4] = {-0.75f, 1.0f, 0.125f, 3.0f};

  std::vector<Case> cases;
  // Seven selectors times two forms give fourteen cases.
  for (int selector = 1; selector <= 7; ++selector) {
    for (int structural = 0; structural <= 1; ++structural) {
      cases.push_back({"single mode, selector " + std::to_string(selector) + (structural ? " structural" : ""),
                       [&, selector, structural] {
                         // out is split into x, v and a slices of 2 * size each, plus one status
                         // slot. The -1 fill makes any slot a kernel leaves unwritten identical on
                         // both runs.
                         std::vector<float> out(6 * size + 1, -1.0f);
                         int st = 0;
                         float* x = out.data();
                         float* v = x + 2 * size;
                         float* a = v + 2 * size;
                         const int nf = lines.nf();
                         if (structural)
                           DUMFRS1(&m, &c, &d, &k, &nf, lines.f.data(), lines.F.data(), &selector, x, v, a, &st);
                         else
                           DUMFRV1(&m, &c, &k, &nf, lines.f.data(), lines.F.data(), &selector, x, v, a, &st);
                         out.back() = static_cast<float>(st);
                         return out;
                       }});
    }
  }
  for (int structural = 0; structural <= 1; ++structural) {
    // This form writes a single output array; its two other output pointers are null and its
    // selector is fixed at 3.
    cases.push_back({std::string("acceleration form") + (structural ? " structural" : ""), [&, structural] {
                       std::vector<float> out(2 * size + 1, -1.0f);
                       int st = 0;
                       const int three = 3, nf = lines.nf();
                       if (structural)
                         DUMFRSA(&m, &c, &d, &k, &nf, lines.f.data(), lines.F.data(), &three, nullptr, nullptr,
                                 out.data(), &st);
                       else
                         DUMFRVA(&m, &c, &k, &nf, lines.f.data(), lines.F.data(), &three, nullptr, nullptr,
                                 out.data(), &st);
                       out.back() = static_cast<float>(st);
                       return out;
                     }});
    for (int option = 1; option <= 3; ++option) {
      cases.push_back({"all modes, option " + std::to_string(option) + (structural ? " structural" : ""),
                       [&, structural, option] {
                         // out holds 2 * size values per mode; work is scratch of 2 * size.
                         std::vector<float> out(2 * size * modes + 1, -1.0f), work(2 * size);
                         int st = 0;
                         const int nf = lines.nf();
                         if (structural)
                           DUMFRSD(&modes, mm.data(), cc.data(), dd.data(), kk.data(), &nf, fl.data(), Fl.data(),
                                   &option, out.data(), work.data(), &st);
                         else
                           DUMFRVD(&modes, mm.data(), cc.data(), kk.data(), &nf, fl.data(), Fl.data(), &option,
                                   out.data(), work.data(), &st);
                         out.back() = static_cast<float>(st);
                         return out;
                       }});
    }
  }
  for (int scheme = 1; scheme <= 2; ++scheme) {
    cases.push_back({"modal transient, scheme " + std::to_string(scheme), [&, scheme] {
                       // A massless mode (first-order stepping) and a static one among them.
                       const int nm = 4, nt = n - 1;
                       // The third mode has zero mass; the fourth has zero mass and zero damping.
                       const std::vector<float> tm{m, 1.0f, 0.0f, 0.0f}, tc{c, 0.1f, 0.5f, 0.0f},
                           tk{k, 400.0f, 30.0f, 7.0f};
                       // xs and vs hold the start state for each of the four modes and are passed
                       // to all three calls below. Whatever one call leaves in them is the next
                       // call's start.
                       std::vector<float> F4, xs(4, 0.01f), vs(4, -0.02f);
                       for (int i = 0; i < nm; ++i) F4.insert(F4.end(), load.begin(), load.end());
                       std::vector<float> out(size * nm + 9, -1.0f), work(size);
                       const float h = 1e-3f;
                       // All three selectors write into the same out array in turn.
                       for (int selector = 1; selector <= 3; ++selector) {
                         int st = 0;
                         DUMTRAN(&nm, tm.data(), tc.data(), tk.data(), &h, &nt, F4.data(), &selector, xs.data(),
                                 vs.data(), out.data(), &scheme, work.data(), &st);
                         // The three statuses are summed into slot size * nm + 8, which starts at
                         // -1.
                         out[size * nm + 8] += static_cast<float>(st);
                       }
                       // The final states follow the time histories, in slots size * nm to size *
                       // nm + 7.
                       for (int i = 0; i < nm; ++i) {
                         out[size * nm + static_cast<std::size_t>(i)] = xs[static_cast<std::size_t>(i)];
                         out[size * nm + 4 + static_cast<std::size_t>(i)] = vs[static_cast<std::size_t>(i)];
                       }
                       return out;
                     }});
  }
  cases.push_back({"single-mode steppers, every output", [&] {
                     // 3 * size * 2 + 8 gives six arrays of size, three for each stepper, plus
                     // eight tail slots.
                     std::vector<float> out(3 * size * 2 + 8, -1.0f);
                     const int seven = 7, nt = n - 1;
                     const float h = 1e-3f;
                     float xs = 0.01f, vs = -0.02f;
                     int st1 = 0, st2 = 0;
                     float* o = out.data();
                     // The same xs and vs are passed to both steppers, so the second starts from
                     // whatever the first left in them.
                     DUMTEXA(&m, &c, &k, &h, &nt, load.data(), &seven, &xs, &vs, o, o + size, o + 2 * size, &st1);
                     DUMTNEW(&m, &c, &k, &h, &nt, load.data(), &seven, &xs, &vs, o + 3 * size, o + 4 * size,
                             o + 5 * size, &st2);
                     out[6 * size] = xs;
                     out[6 * size + 1] = vs;
                     // st1 + 4 * st2 folds both statuses into one slot; for example, st1 = 1 and
                     // st2 = 2 give 9.
                     out[6 * size + 2] = static_cast<float>(st1 + 4 * st2);
                     return out;
                   }});
  for (int flag = 1; flag <= 2; ++flag) {
    cases.push_back({"modal cross terms, flag " + std::to_string(flag), [&, flag] {
                       // out starts with seeded values rather than -1, so both calls work on the
                       // same starting contents on each instruction set.
                       std::vector<float> out = values(2 * size + 2, 23);
                       int st = 0;
                       // Both calls write into the same out array; the second reuses flag as its
                       // option, and the last slot is then replaced by the status.
                       DUPCRMM(A, u.data(), z.data(), B, w.data(), out.data(), &n, &flag, &st);
                       const int option = flag;
                       DUPCRME(A, u.data(), z.data(), out.data(), &n, &option, &st);
                       out.back() = static_cast<float>(st);
                       return out;
                     }});
  }
  for (int option = 1; option <= 2; ++option) {
    cases.push_back({"coherent cross-spectrum, option " + std::to_string(option), [&, option] {
                       // Per-run copies keep the fabs below from changing the shared S1 and S2
                       // between the two runs.
                       std::vector<float> S1a(S1), S2a(S2), out(2 * size + 1, -1.0f);
                       for (auto& s : S1a) s = std::fabs(s);
                       for (auto& s : S2a) s = std::fabs(s);
                       const float param = 37.5f;
                       int st = 0;
                       DUCRSPC(&option, lines.f.data(), S1a.data(), S2a.data(), out.data(), &n, &param, &st);
                       out.back() = static_cast<float>(st);
                       return out;
                     }});
  }

  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Each case runs on the baseline set first and then on AVX2; TearDown restores the original
    // choice afterwards.
    vorsk::kernels::use_vector_isa(VectorIsa::kBaseline);
    const std::vector<float> baseline = cs.run();
    vorsk::kernels::use_vector_isa(VectorIsa::kAvx2);
    const std::vector<float> wide = cs.run();
    ASSERT_EQ(baseline.size(), wide.size());
    std::size_t differing = 0, first = baseline.size();
    // memcmp compares bit patterns, so +0 and -0 count as different and identical NaNs count as
    // equal, unlike ==.
    for (std::size_t i = 0; i < baseline.size(); ++i)
      if (std::memcmp(&baseline[i], &wide[i], sizeof(float)) != 0) {
        // Only the first differing index is kept, but every mismatch is counted.
        if (differing++ == 0) first = i;
      }
    // gtest builds this message only when the check fails, and first is a valid index whenever
    // differing is nonzero.
    EXPECT_EQ(differing, 0u) << "first at " << first << ": " << baseline[first] << " against "
                             << wide[first];
  }
}

}  // namespace
