// Strength contours of a time event: EVNESTR over four-node shells with
// corner stresses (von Mises measure, yield check, one value per node) of a
// synthetic modal file, beside the same element-node recoveries (EVNRSPN
// into matrix 999) run alone in the same program. The counter vs_recovery
// is EVNESTR's time over the recoveries' time (median over the repetitions,
// with the lowest and highest ratio beside it): what the strength values,
// the contour matrix and the in-memory contour writer add to the recovery.
// The two run by turns in every repetition, their order alternating, so
// that both see the same load of the machine.
//
// Arguments: modes, shells, output steps. /small is quick enough for CI.
#include <benchmark/benchmark.h>

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"
#include "vorsk/output.h"
#include "vorsk/state.h"

namespace {

constexpr int kColumns = 40;  // shells a row of the strip
constexpr int kQuad = 33;          // the connection
constexpr int kCornerShell = 144;  // its stresses with corner output
constexpr int kPointWords = 17;  // grid word and 16 stress values a point

int grid_id(int row, int column) { return row * (kColumns + 1) + column + 1; }

// A strip of `shells` quads with centre and corner stresses for every mode.
quillet::ModalModel shell_model(int modes, int shells) {
  quillet::ModalModel m;
  const int rows = (shells + kColumns - 1) / kColumns;
  for (int i = 0; i <= rows; ++i)
    for (int j = 0; j <= kColumns; ++j) m.grids.push_back({grid_id(i, j), 0, 0, 1.0 * j, 1.0 * i, 0});
  m.properties = {{1, 1, 1, -1, 0.01f}};
  std::vector<int32_t> mat1{1, quillet::as_word(2.1e11f), 0, quillet::as_word(0.3f), quillet::as_word(7850.0f)};
  mat1.resize(12, 0);
  m.materials = {{1, 2, mat1}};
  for (int e = 0; e < shells; ++e) {
    const int i = e / kColumns, j = e % kColumns;
    m.elements.push_back(
        {e + 1, kQuad, 1, {grid_id(i, j), grid_id(i, j + 1), grid_id(i + 1, j + 1), grid_id(i + 1, j)}});
  }
  const int32_t centre_word = quillet::pack_text("CEN/", 1)[0];
  vorsk::test::add_plain_modes(m, modes);
  for (int mode = 1; mode <= modes; ++mode) {
    const float radians = 6.2831855f * (1.0f + mode);
    quillet::ModalModel::ElementRecord stress{17, mode, radians * radians, kCornerShell, 2 + 5 * kPointWords, {}};
    for (const auto& e : m.elements) {
      stress.entries.push_back(10 * e.id + 1);
      stress.entries.push_back(centre_word);
      for (int p = 0; p < 5; ++p) {
        stress.entries.push_back(p == 0 ? 4 : e.nodes[static_cast<size_t>(p - 1)]);
        for (int w = 0; w < 16; ++w) {
          const float v = 1e6f * std::sin(0.37f * static_cast<float>(e.id) + 0.11f * static_cast<float>(w + 3 * p) +
                                          0.013f * static_cast<float>(mode * (w + 1)));
          stress.entries.push_back(quillet::as_word(v));
        }
      }
    }
    m.element_results.push_back(std::move(stress));
  }
  return m;
}

struct TimeEvent {
  TimeEvent(int modes, int shells, int steps) : fixture(shell_model(modes, shells), 1 << 24, 1 << 22) {
    if (fixture.status() != 0) return;
    event.header3(2) = 2;
    event.header3(3) = 1;
    for (int k = 1; k <= modes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {1.0f + static_cast<float>(k)});
    }
    event.header3(24) = event.header3(28) = event.header3(7) = modes;
    event.int_options[10] = 1;   // yield check
    event.int_options[26] = 3;   // per node
    event.int_options[25] = 1;   // von Mises
    event.int_options[299] = 1;  // contours in memory
    fixture.select(event, 2, 2, 11);
    vorsk::set_float_field(Xiopfld2, 11, 80.0f);
    vorsk::set_float_field(Xiopfld2, 12, 250.0f);
    std::vector<float> t(static_cast<size_t>(steps)), q(static_cast<size_t>(steps) * modes);
    for (int i = 0; i < steps; ++i) {
      t[static_cast<size_t>(i)] = 1e-3f * static_cast<float>(i);
      for (int k = 0; k < modes; ++k)
        q[static_cast<size_t>(k) * steps + i] = std::sin(0.01f * static_cast<float>((k + 1) * i));
    }
    ok = write(100, steps, 1, t) && write(103, steps, modes, q);
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&Xop2wtpm);
    Xop2wtpm->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(Xop2wtpm->ident);
    ids.assign(static_cast<size_t>(Xnmevlem), 0);
    for (int e = 0; e < Xnmevlem; ++e)
      if (Xeleinfo[e].dimension == 2 && Xeleinfo[e].node_count == 4) ids[static_cast<size_t>(e)] = Xeleinfo[e].id;
  }
  ~TimeEvent() {
    TQ_contour_result_free(Xcontour_result);
    Xcontour_result = nullptr;
    OP2_wrt_param_free(Xop2wtpm);
    Xop2wtpm = nullptr;
  }
  bool write(int number, int rows, int columns, const std::vector<float>& values) {
    return fixture.write(number, 2, rows, columns, values.data()) == 0;
  }
  // The recoveries that EVNESTR makes, alone; false on a failure.
  bool recover_alone() {
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    for (int id : ids) {
      if (id < 1) continue;
      int kind = 0, m = 0, type = 0, order = 0, code = 0;
      const int corner = 0, copy = 1;
      int nodes[40] = {};
      DUELINF(nullptr, nullptr, &id, &kind, nullptr, &m, &corner, nodes, &copy, nullptr, &type, &order, &code);
      // The element as the evaluator publishes it to the recovery.
      Xielmid = id;
      Xelmtyp_FTN = kind;
      Xelmtyp_NAS = type;
      Xelemndcount = m;
      for (int k = 0; k < m && k < 40; ++k) Xelemndlist[k] = nodes[k];
      for (int k = 0; k < m && code == 0; ++k) {
        Xelemndidx = k;
        int context = 0, ev = 0, result_code = 2, selector = 11, option = 0, v = 0, result = 999, rows = 0,
            keep = 0;
        const double cosines = 0.0;
        DUHKIL(fixture.memory(), &result, &keep, &code);
        EVNRSPN(&context, fixture.memory(), &ev, nullptr, &result_code, &selector, &id, &m, &nodes[k], &kind,
                &option, &v, &v, &v, &cosines, &result, &rows, &code);
      }
      if (code != 0) {
        std::fprintf(stderr, "element %d: %d\n", id, code);
        return false;
      }
    }
    int result = 999, keep = 0, code = 0;
    DUHKIL(fixture.memory(), &result, &keep, &code);
    return true;
  }
  int strength() {
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    int context = 0, ev = 0, nreq = 1, status = -1;
    int list[10] = {1};
    EVNESTR(nullptr, ids.data(), &context, fixture.memory(), &ev, &nreq, list, &status);
    return status;
  }
  vorsk::test::RecoveryFixture fixture;
  vorsk::test::EventInput event;
  std::vector<int> ids;
  bool ok = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_TimeStrength(benchmark::State& state) {
  const int modes = static_cast<int>(state.range(0)), shells = static_cast<int>(state.range(1)),
            steps = static_cast<int>(state.range(2));
  auto run = std::make_unique<TimeEvent>(modes, shells, steps);
  if (!run->ok) return state.SkipWithError("set-up failed");
  std::vector<double> ratios, evaluator, recovery;
  bool strength_first = false;
  for (auto _ : state) {
    double times[2] = {0.0, 0.0};  // strength, recovery
    for (int turn = 0; turn < 2; ++turn) {
      const bool strength = (turn == 0) == strength_first;
      const auto start = std::chrono::steady_clock::now();
      if (strength ? run->strength() != 0 : !run->recover_alone())
        return state.SkipWithError(strength ? "EVNESTR failed" : "EVNRSPN failed");
      times[strength ? 0 : 1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    strength_first = !strength_first;
    state.SetIterationTime(times[0]);
    evaluator.push_back(times[0]);
    recovery.push_back(times[1]);
    ratios.push_back(times[0] / times[1]);
  }
  state.counters["recovery_ms"] = 1e3 * median(recovery);
  state.counters["strength_ms"] = 1e3 * median(evaluator);
  state.counters["vs_recovery"] = median(ratios);
  state.counters["vs_recovery_lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["vs_recovery_hi"] = *std::max_element(ratios.begin(), ratios.end());
}

BENCHMARK(BM_TimeStrength)
    ->Name("TimeStrength")
    ->ArgNames({"modes", "shells", "steps"})
    ->Args({100, 1000, 2000})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(BM_TimeStrength)
    ->Name("TimeStrength/small")
    ->ArgNames({"modes", "shells", "steps"})
    ->Args({10, 40, 200})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

#endif
