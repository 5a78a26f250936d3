// Strength contours of a time event: EVNESTR over the four-node shells of
// the NASTRAN modal file (von Mises measure, yield check, one value per
// node), beside the same element-node recoveries (EVNRSPN into matrix 999)
// run alone in the same program. vs_recovery is EVNESTR's time over the
// recoveries' time: what the strength values, the contour matrix and the
// in-memory contour writer add to the recovery.
//
// Arguments: output steps of the event, passes over the file's shells.
#include <benchmark/benchmark.h>

#ifdef VORSK_BENCH_RECOVERY_FIXTURE

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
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

constexpr int kModes = 3;

struct TimeEvent {
  explicit TimeEvent(const std::string& path, int steps) : fixture(path, 1 << 22, 1 << 22) {
    if (fixture.status() != 0) return;
    event.header3(2) = 2;
    event.header3(3) = 1;
    for (int k = 1; k <= kModes; ++k) {
      std::vector<int> ints(20, 1);
      ints[1] = 2;
      ints[2] = k;
      event.add_record(ints, {100.0f * static_cast<float>(k)});
    }
    event.header3(24) = event.header3(28) = event.header3(7) = kModes;
    event.int_options[10] = 1;   // yield check
    event.int_options[26] = 3;   // per node
    event.int_options[25] = 1;   // von Mises
    event.int_options[299] = 1;  // contours in memory
    fixture.select(event, 2, 2, 11);
    vorsk::set_float_field(Xiopfld2, 11, 80.0f);
    vorsk::set_float_field(Xiopfld2, 12, 250.0f);
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    std::vector<float> t(static_cast<size_t>(steps)), q(static_cast<size_t>(steps) * kModes);
    for (int i = 0; i < steps; ++i) {
      t[static_cast<size_t>(i)] = 1e-3f * static_cast<float>(i);
      for (int k = 0; k < kModes; ++k)
        q[static_cast<size_t>(k) * steps + i] = std::sin(0.01f * static_cast<float>((k + 1) * i));
    }
    ok = write(100, steps, 1, t) && write(103, steps, kModes, q);
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&Xop2wtpm);
    Xop2wtpm->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(Xop2wtpm->ident);
    // The file's four-node shells; other entries of the list stay 0.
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
    int code = 0, count = 0;
    const int form = 3, whole = 3, zero = 0, type = 2;
    DUHCRE(fixture.memory(), &number, &type, &form, &rows, &columns, &code);
    if (code == 0) DUHWRIT(fixture.memory(), &number, &whole, &zero, &zero, &count, &type, values.data(), &code);
    return code == 0;
  }
  // The recoveries that EVNESTR makes, alone; false on a failure.
  bool recover_alone() {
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
        if (code == vorsk::status::kNothingSolvedInternal) {  // abandoned, as the evaluator does
          code = 0;
          break;
        }
      }
      if (code != 0) {
        std::fprintf(stderr, "element %d: %d\n", id, code);
        return false;
      }
    }
    return true;
  }
  int strength() {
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

void BM_TimeStrength(benchmark::State& state) {
  const auto dir = vorsk::test::shared_fixtures();
  const std::string path = dir ? (*dir / "nastran" / "mode_solid_shell_bar.op2").string() : "";
  if (!dir || !std::ifstream(path)) return state.SkipWithError("the shared NASTRAN fixtures are absent");
  const int steps = static_cast<int>(state.range(0)), passes = static_cast<int>(state.range(1));
  auto run = std::make_unique<TimeEvent>(path, steps);
  if (!run->ok) return state.SkipWithError("set-up failed");
  double seconds = 0, recovery_seconds = 0;
  long shells = 0;
  for (int id : run->ids) shells += id > 0 ? 1 : 0;
  for (auto _ : state) {
    double iteration = 0;
    // The two by turns, so that both see the same load of the machine.
    for (int p = 0; p < passes; ++p) {
      auto start = std::chrono::steady_clock::now();
      if (run->strength() != 0) return state.SkipWithError("EVNESTR failed");
      iteration += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      start = std::chrono::steady_clock::now();
      if (!run->recover_alone()) return state.SkipWithError("EVNRSPN failed");
      recovery_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds += iteration;
    state.SetIterationTime(iteration);
  }
  state.counters["shells"] = static_cast<double>(shells * passes);
  state.counters["recovery_s"] = recovery_seconds / static_cast<double>(state.iterations());
  state.counters["vs_recovery"] = seconds / recovery_seconds;
}

BENCHMARK(BM_TimeStrength)
    ->Name("TimeStrength")
    ->ArgNames({"steps", "passes"})
    ->Args({2000, 250})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

#endif
