// The modal stages through the evaluation entry, as the host calls it: a
// frequency event of the chain whose stage matrices the EEF keeps, and the
// transmissibility of the chain's base.
#include <gtest/gtest.h>

#include <cmath>

#include "excitation_event.hpp"
#include "modal_fixture.hpp"
#include "pending_fakes.hpp"
#include "stored_eef.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Cdbl;
using vorsk::test::Chain;

// The values of a matrix of the evaluation's store (column after column).
std::vector<float> stage_matrix(int number, int type) {
  // DUHINFO reports whether matrix `number` exists in the store `Xmemadd` points to, with its rows
  // and columns; the zero start values mean a failed query reads as "missing".
  int exists = 0, t = 0, form = 0, rows = 0, columns = 0, status = 0;
  DUHINFO(Xmemadd, &number, &exists, &t, &form, &rows, &columns, &status);
  if (exists != 1) return {};
  // A complex single matrix takes two floats per entry, so the buffer holds rows*columns*per
  // values; for 2 columns of 25 rows that is 100 floats, stored column after column.
  const int per = type == vorsk::store::kComplexSingle ? 2 : 1, one = 1;
  std::vector<float> values(static_cast<size_t>(rows * columns * per));
  DUHRESM(Xmemadd, &number, &one, &rows, &one, &columns, &type, values.data(), &status);
  // A failed read gives an empty vector rather than a partly filled one, so the size assertions
  // below catch it.
  return status == 0 ? values : std::vector<float>{};
}

TEST(ModalStagesThroughTheEntry, BaseTransmissibilityOfTheChain) {
  auto& fakes = vorsk::test::PendingFakes::get();
  fakes.reset();
  std::vector<float> lines, accelerations;
  // The scripted EVNCRNTR stage copies matrices 100 and 105 out of the store at the moment that
  // stage runs, and returns 0 so the stage reports success.
  fakes.act("EVNCRNTR", [&](vorsk::test::FakeCall&) {
    lines = stage_matrix(100, vorsk::store::kRealSingle);
    // Read as complex, so each value of 105 arrives as a real and an imaginary float.
    accelerations = stage_matrix(105, vorsk::store::kComplexSingle);
    return 0;
  });
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host(vorsk::test::chain_model());
  // The host's set-up must succeed before any event can be evaluated.
  ASSERT_EQ(host.setup_status(), 0);
  auto event = vorsk::test::EventInput{};
  vorsk::test::chain_modes(event);
  event.header3(2) = 3;
  event.header3(3) = 2;
  for (int field : {41, 42, 43}) event.header3(field) = -1;
  event.int_options[270] = 2;                 // extra points per interval
  event.int_options[272] = Chain::kBaseGrid;  // input point
  event.int_options[273] = 1;
  event.int_options[274] = 3;                 // acceleration output
  event.int_options[278] = 3;                 // unit acceleration input
  event.int_options[67] = 1;
  event.float_options[150] = 0.5f;
  event.float_options[151] = 12.0f;
  vorsk::test::EvaluationHost::Call call;
  call.evaluation_type = 93;
  call.create = 1;
  call.eef = host.file("unit.eef");
  call.node_ids = {2};
  EXPECT_EQ(host.evaluate(event, call), st::kNoValidNodes);  // nothing was requested
  // Clearing the script here keeps the EVNCRNTR action, which captures this test's locals by
  // reference, from running in a later test.
  fakes.reset();
  // An empty `lines` means the scripted stage never ran or could not read matrix 100.
  ASSERT_FALSE(lines.empty());
  // Matrix 105 holds one column per mode (two here) of n complex values, so it has 2 * 2 * n
  // floats.
  ASSERT_EQ(accelerations.size(), 2 * 2 * lines.size());
  const size_t n = lines.size();
  for (size_t v = 0; v < n; ++v) {
    // Column-major layout: mode 1's value at line v starts at float 2v, and mode 2's column starts
    // after the first 2n floats.
    const Cdbl a1(accelerations[2 * v], accelerations[2 * v + 1]);
    const Cdbl a2(accelerations[2 * (n + v)], accelerations[2 * (n + v) + 1]);
    // The absolute acceleration at the second grid is the unit base acceleration plus each mode's
    // response weighted by its shape at that grid (index 1).
    const Cdbl absolute = 1.0 + double(Chain::kShape[0][1]) * a1 + double(Chain::kShape[1][1]) * a2;
    // Converts the line in hertz to angular frequency; at 2 Hz, w is about 12.566.
    const double w = 2.0 * 3.14159265358979323846 * lines[v];
    // Damping 0.02 and a force of -1 at both grids; z[1] is the direct displacement of the second
    // grid.
    const auto z = vorsk::test::chain_direct(lines[v], 0.02, {Cdbl(-1), Cdbl(-1)});
    // The direct absolute acceleration is 1 - w^2 z[1], and each line must agree within 2e-4 of
    // its size.
    EXPECT_LE(std::abs(absolute - (1.0 - w * w * z[1])), 2e-4 * std::abs(1.0 - w * w * z[1])) << lines[v];
  }
}

TEST(ModalStagesThroughTheEntry, FrequencyEventOfTheChainLeavesItsResponseInTheEef) {
  vorsk::test::PendingFakes::get().reset();
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host(vorsk::test::chain_model());
  ASSERT_EQ(host.setup_status(), 0);
  // A unit x force at grid 2 over 0 .. 12 Hz, 24 intervals.
  vorsk::test::EventInput event;
  vorsk::test::chain_modes(event);
  // Sets fields 41 to 43 of the header to -1, as in each event of these tests.
  for (int field : {41, 42, 43}) event.header3(field) = -1;
  event.header3(2) = 3;
  event.header3(3) = 1;
  event.header3(26) = 1;
  event.header3(52) = 1;
  event.header3(53) = 5;
  event.header3(54) = 24;
  event.floats[1] = 12.0f;
  const std::string file = host.file("force.afu");
  std::vector<float> points;
  // 25 points from 0 to 12 Hz in steps of 0.5, one for each end of the 24 intervals.
  for (int v = 0; v <= 24; ++v) points.push_back(0.5f * static_cast<float>(v));
  // The function is 1 at every point, so the force has unit size over the whole sweep.
  vorsk::test::write_function(file, 1, vorsk::test::real_function(points, std::vector<float>(points.size(), 1.0f)));
  auto force = vorsk::test::ExcitationEvent::with_function(1);
  force[0] = 2;
  force[1] = 1;
  event.add_record(force, {1.0f, 0.0f});
  vorsk::test::EvaluationHost::Call call;
  call.create = 1;
  call.eef = host.file("chain.eef");
  call.afu_input = true;
  call.function_files = {file};
  ASSERT_EQ(host.evaluate(event, call), 0);

  vorsk::test::StoredEef stored(call.eef);
  ASSERT_EQ(stored.status(), 0);
  const auto lines = stored.column<float>(100, 1, vorsk::store::kRealSingle, 1);
  // 24 intervals give 25 lines.
  ASSERT_EQ(lines.size(), 25u);
  const auto participation = stored.column<float>(202, 1, vorsk::store::kRealSingle, 1);
  // Under a single unit force at grid 2, each mode's participation equals its shape value at that
  // grid.
  EXPECT_NEAR(participation[0], Chain::kShape[0][1], 1e-6);
  EXPECT_NEAR(participation[1], Chain::kShape[1][1], 1e-6);
  // Columns 1 and 2 of matrix 103 are the modal responses of the two modes.
  const auto q1 = stored.complex_column(103, 1), q2 = stored.complex_column(103, 2);
  for (size_t v = 0; v < lines.size(); ++v) {
    const auto direct = vorsk::test::chain_direct(lines[v], 0.02, {Cdbl(0), Cdbl(1)});
    for (int g = 0; g < 2; ++g) {
      // The physical displacement of grid g+1 is the modal sum of shape times modal coordinate.
      const Cdbl x = double(Chain::kShape[0][g]) * Cdbl(q1[v]) + double(Chain::kShape[1][g]) * Cdbl(q2[v]);
      EXPECT_LE(std::abs(x - direct[g]), 2e-4 * std::abs(direct[g])) << lines[v] << " grid " << g + 1;
    }
  }
}

TEST(ModalStagesThroughTheEntry, RandomEventOfTheChainGivesTheDirectPsd) {
  // Two correlated forces (x at grids 1 and 2, a cross record between them),
  // random method 0: the PSD at grid 2 formed from the stored modal
  // cross-spectra equals the direct solve's with the stored input PSDs.
  vorsk::test::PendingFakes::get().reset();
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host(vorsk::test::chain_model());
  ASSERT_EQ(host.setup_status(), 0);
  vorsk::test::EventInput event;
  vorsk::test::chain_modes(event);
  for (int field : {41, 42, 43}) event.header3(field) = -1;
  event.header3(2) = 4;
  event.header3(3) = 1;
  event.header3(26) = 2;
  event.header3(30) = 1;
  event.header3(52) = 1;
  event.header3(53) = 5;
  event.header3(54) = 22;
  event.floats[0] = 1.0f;
  event.floats[1] = 12.0f;
  std::vector<float> points;
  // 23 points from 1 to 12 Hz, matching the 22 intervals between floats[0] and floats[1].
  for (int v = 0; v <= 22; ++v) points.push_back(1.0f + 0.5f * static_cast<float>(v));
  const std::string file = host.file("psd.afu");
  vorsk::test::write_function(file, 1, vorsk::test::real_function(points, std::vector<float>(points.size(), 1.0f)));
  vorsk::test::write_function(file, 2, vorsk::test::real_function(points, std::vector<float>(points.size(), 0.5f)));
  for (int record = 1; record <= 2; ++record) {
    auto force = vorsk::test::ExcitationEvent::with_function(record);
    force[0] = record;
    force[1] = 1;
    event.add_record(force, {1.0f});
  }
  std::vector<int> cross(20, 0);
  cross[12] = 1;
  cross[13] = 2;
  cross[15] = 1;
  event.add_record(cross, {30.0f});
  vorsk::test::EvaluationHost::Call call;
  call.create = 1;
  call.eef = host.file("random.eef");
  call.afu_input = true;
  // The cross record has no function of its own, so its file name is empty.
  call.function_files = {file, file, ""};
  ASSERT_EQ(host.evaluate(event, call), 0);

  vorsk::test::StoredEef stored(call.eef);
  ASSERT_EQ(stored.status(), 0);
  const auto lines = stored.column<float>(100, 1, vorsk::store::kRealSingle, 1);
  ASSERT_EQ(lines.size(), points.size());
  std::vector<std::vector<std::complex<float>>> input, modal;
  // Matrix 101 holds the two input PSDs and the cross PSD, in the order matrix 310 gives their
  // pairs.
  for (int c = 1; c <= 3; ++c) input.push_back(stored.complex_column(101, c));
  for (int p = 1; p <= 3; ++p) modal.push_back(stored.complex_column(103, p));
  std::vector<std::array<int, 2>> inputs;
  for (int c = 1; c <= 3; ++c) {
    const auto column = stored.column<int>(310, c, vorsk::store::kInteger, 1);
    inputs.push_back({column[0], column[1]});
  }
  // The cross column must pair records 1 and 2, in either order.
  EXPECT_EQ(inputs[2][0] + inputs[2][1], 3) << "the cross pair";
  EXPECT_GT(std::abs(input[2][0]), 0.1f) << "a cross PSD";
  for (size_t v = 0; v < lines.size(); ++v) {
    double psd = 0.0;
    for (int i = 1; i <= 2; ++i)
      for (int j = i; j <= 2; ++j) {
        int n = 2, k = 0;
        // Maps the pair (i, j) of the two modes to its 1-based column k in matrix 103.
        evn_pair_index(&n, &i, &j, &k);
        // The pair (j, i) is the conjugate of (i, j) and has the same real part, so off-diagonal
        // terms count twice.
        const double w = Chain::kShape[i - 1][1] * Chain::kShape[j - 1][1] * (i == j ? 1.0 : 2.0);
        psd += w * modal[static_cast<size_t>(k - 1)][v].real();
      }
    std::array<Cdbl, 2> g[2];
    for (int a = 0; a < 2; ++a) {
      std::array<Cdbl, 2> f{Cdbl(0), Cdbl(0)};
      f[static_cast<size_t>(a)] = 1.0;
      // g[a] is the direct response to a unit force at grid a+1 alone.
      g[a] = vorsk::test::chain_direct(lines[v], 0.02, f);
    }
    double direct = 0.0;
    for (size_t c = 0; c < 3; ++c) {
      const int a = inputs[c][0] - 1, b = inputs[c][1] - 1;
      const Cdbl s(input[c][v]);
      // The output PSD at the second grid is the sum of conj(H_a) S_ab H_b over the pairs; for a
      // cross pair the transposed term with the conjugate spectrum is added as well.
      direct += (std::conj(g[a][1]) * s * g[b][1]).real();
      if (a != b) direct += (std::conj(g[b][1]) * std::conj(s) * g[a][1]).real();
    }
    // The two PSDs are compared as a ratio, so the test does not depend on their absolute size.
    EXPECT_NEAR(psd / direct, 1.0, 2e-4) << lines[v];
  }
}

}  // namespace
