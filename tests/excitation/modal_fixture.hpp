// The modal stages on a test store: an event held in the evaluation state,
// the modal files bound to it, and helpers to write the stages' inputs and
// read their matrices.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <vector>

#include "../store/store_fixture.hpp"
#include "evaluation_host.hpp"
#include "excitation/excitation.hpp"
#include "modal_files.hpp"

namespace vorsk::test {

using Cplx = std::complex<float>;
using Cdbl = std::complex<double>;

// An event (EventInput) in the evaluation state; its tables follow one
// another in the order normal modes, forces, enforced motions, crosses.
class InstalledEvent {
 public:
  explicit InstalledEvent(EventInput& e) : e_(e) {}
  ~InstalledEvent() {
    Xia_nomod = Xia_dyfrc = Xia_dyenf = Xia_csfrc = nullptr;
    Xra_nomod = Xra_dyfrc = Xra_dyenf = Xra_csfrc = nullptr;
    Xnvevdef = nullptr;
  }
  void install() {
    Xnvevdef = e_.ints.data();
    std::memcpy(Xihdfld3, e_.ints.data() + 246, sizeof Xihdfld3);
    std::memcpy(Xihdfld4, e_.floats.data(), sizeof Xihdfld4);
    std::memcpy(Xiopfld1, e_.int_options.data(), sizeof Xiopfld1);
    std::memcpy(Xiopfld2, e_.float_options.data(), sizeof Xiopfld2);
    reals_.assign(e_.record_floats.begin(), e_.record_floats.end());
    size_t at = 0;
    int** ints[] = {&Xia_nomod, &Xia_dyfrc, &Xia_dyenf, &Xia_csfrc};
    double** reals[] = {&Xra_nomod, &Xra_dyfrc, &Xra_dyenf, &Xra_csfrc};
    const int counts[] = {e_.header3(24), e_.header3(26), e_.header3(27), e_.header3(30)};
    for (int t = 0; t < 4; ++t) {
      *ints[t] = e_.record_ints.data() + 20 * at;
      *reals[t] = reals_.data() + 10 * at;
      at += static_cast<size_t>(counts[t]);
    }
  }

 private:
  EventInput& e_;
  std::vector<double> reals_;
};

// A store with both files open, modal files bound and an event.
class ModalHarness : public StoreHarness {
 public:
  explicit ModalHarness(const quillet::ModalModel& model) : files(model) { init(); }
  explicit ModalHarness(const std::string& path) : files(path) { init(); }
  ~ModalHarness() { Xmemadd = nullptr; }

  // Installs the event and runs a stage of the five-argument form.
  int run(void (*stage)(const int*, int*, const int*, int*, int*), int inout = 0) {
    installed.install();
    const int number = 1;
    int status = -1;
    stage(Xlcbdb, mem(), &number, &inout, &status);
    return status;
  }
  // The participation stage with the drivers' matrices.
  int participation(int inout = 0) {
    installed.install();
    const int number = 1, motion = 201, force = 202;
    int unused[5] = {}, status = -1;
    EVNMPFC(Xgplptr, Xlcbdb, mem(), &number, &inout, &unused[0], &motion, &unused[1], &force, &unused[2], &unused[3],
            &status);
    return status;
  }
  int unit_participation(bool motion, int inout = 0) {
    installed.install();
    const int number = 1, motion_matrix = 201, force_matrix = 202;
    int unused[5] = {}, status = -1;
    (motion ? EVNMPTR : EVNMPFRF)(Xlcbdb, mem(), &number, &inout, &unused[0], &motion_matrix, &unused[1],
                                  &force_matrix, &unused[2], &unused[3], &status);
    return status;
  }
  int frequency_response(int selector = 0, int type = 0, int inout = 0) {
    installed.install();
    const int number = 1;
    int status = -1;
    EVNMODF(Xlcbdb, mem(), &number, &inout, &selector, &type, &status);
    return status;
  }
  int derive(int type = 0) {
    installed.install();
    const int number = 1;
    int status = -1;
    EVNMDRF(Xlcbdb, mem(), &number, &type, &status);
    return status;
  }

  // Whole real matrix, column after column (empty when absent).
  std::vector<float> real(int number) {
    if (!exists(number)) return {};
    return read_all<float>(number, store::kRealSingle);
  }
  std::vector<int> integers(int number) {
    if (!exists(number)) return {};
    return read_all<int>(number, store::kInteger);
  }
  // Column of a complex matrix.
  std::vector<Cplx> column(int number, int c) {
    const Info i = info(number);
    if (i.exists != 1 || c > i.columns) return {};
    const auto all = read_all<float>(number, store::kComplexSingle, 2);
    std::vector<Cplx> out;
    for (int r = 0; r < i.rows; ++r) {
      const size_t at = 2 * (static_cast<size_t>(c - 1) * i.rows + r);
      out.emplace_back(all[at], all[at + 1]);
    }
    return out;
  }
  void kill(int number) {
    const int keep = 0;
    int status = 0;
    DUHKIL(mem(), &number, &keep, &status);
    EXPECT_EQ(status, 0);
  }
  void make_column_matrix(int number, const std::vector<std::vector<Cplx>>& columns) {
    std::vector<float> pairs;
    for (const auto& c : columns)
      for (Cplx v : c) pairs.insert(pairs.end(), {v.real(), v.imag()});
    make_complex(number, static_cast<int>(columns.front().size()), static_cast<int>(columns.size()), pairs);
  }

  ModalFiles files;
  EventInput event;
  InstalledEvent installed{event};

 private:
  void init() {
    EXPECT_EQ(files.status(), 0);
    files.bind();
    Xmemadd = mem();
    EXPECT_EQ(open_files(), 0);
    for (int field : {41, 42, 43}) event.header3(field) = -1;
  }
};

// Normal-mode record: active flag, set, OP2 mode number; frequency, zeta, g, mass.
inline void add_mode(EventInput& e, int active, int set, int number, float hz, float zeta, float g, float mass) {
  e.add_record({active, set, number}, {hz, 0, 0, 0, zeta, g, 0, mass});
}

// The chain's modes as the event's records (elastic, damping zeta).
inline void chain_modes(EventInput& e, float zeta = 0.02f) {
  for (int k = 1; k <= Chain::kModes; ++k)
    add_mode(e, 1, 2, k, Chain::kFrequency[k - 1], zeta, 0.0f, Chain::kMass[k - 1]);
  e.header3(24) = Chain::kModes;
  e.header3(28) = Chain::kModes;
  e.header3(7) = Chain::kModes;
}

// Direct solve of the chain, (K - w^2 M + i w C) x = F with the modal
// (proportional) damping of ratio zeta; M = I.
inline std::array<Cdbl, 2> chain_direct(double hz, double zeta, std::array<Cdbl, 2> force) {
  const double w = 2.0 * 3.14159265358979323846 * hz, k = Chain::kStiffness;
  // C = M Phi diag(2 zeta w_i m_i / m_i^2) Phi^T M with the chain's modes.
  double c[2][2] = {};
  for (int i = 0; i < Chain::kModes; ++i) {
    const double wi = 2.0 * 3.14159265358979323846 * Chain::kFrequency[i];
    const double s = 2.0 * zeta * wi / Chain::kMass[i];
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q) c[r][q] += s * Chain::kShape[i][r] * Chain::kShape[i][q];
  }
  const Cdbl iw(0.0, w);
  const Cdbl a11 = 2 * k - w * w + iw * c[0][0], a12 = -k + iw * c[0][1];
  const Cdbl a21 = -k + iw * c[1][0], a22 = k - w * w + iw * c[1][1];
  const Cdbl det = a11 * a22 - a12 * a21;
  return {(a22 * force[0] - a12 * force[1]) / det, (a11 * force[1] - a21 * force[0]) / det};
}

}  // namespace vorsk::test
