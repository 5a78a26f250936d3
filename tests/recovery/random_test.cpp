// Random recovery against closed forms: a one-degree-of-freedom oscillator
// driven by a force (the rod-and-mass NASTRAN model) and by base
// acceleration (a one-mode, one-input file), every random method on the
// same data, block splitting, the cross-spectral density and the von Mises
// forms. The stage matrices (frequency list, input spectra, participation,
// modal frequency responses, modal cross-spectra) are written here into the
// store as the excitation and modal stages leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <complex>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "excitation/excitation.hpp"
#include "model/model.hpp"
#include "op2_fixture.hpp"
#include "random_inputs.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"
#include "test_host.hpp"
#include "vorsk/toolkit.h"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;
using vorsk::test::modal_response;
using vorsk::test::put;
using vorsk::test::put_complex;
using vorsk::test::set_matrix_numbers;
namespace st = vorsk::status;
using cf = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;
constexpr int kOut = 2100;

// A toolkit installation (PMRX_BASE_DIR with its pmstructures folder) for the
// output systems of the nodes; the toolkit is shut down and the variable
// unset when it goes.
struct ToolkitInstallation {
  ToolkitInstallation() {
    std::filesystem::create_directory(dir.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", dir.path().c_str(), 1);
  }
  ~ToolkitInstallation() {
    TQ_ZMK_terminate();
    ::unsetenv("PMRX_BASE_DIR");
  }
  ToolkitInstallation(const ToolkitInstallation&) = delete;
  ToolkitInstallation& operator=(const ToolkitInstallation&) = delete;
  vorsk::test::ScratchDir dir;
};

void put_real(int* memory, int number, int rows, int columns, const std::vector<float>& v) {
  put(memory, number, 2, rows, columns, v.data());
}
void put_pairs(int* memory, int number, const std::vector<int>& pairs) {
  put(memory, number, 1, 2, static_cast<int>(pairs.size() / 2), pairs.data());
}

// A record that carries every component.
std::vector<int> carried(std::vector<int> head) {
  head.resize(20, 0);
  for (int f : {4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) head[static_cast<size_t>(f - 1)] = 1;
  return head;
}

// A random event with one active elastic mode (id 1), `forces` force
// records and `enforced` enforced-motion records of the connection DOF 13.
EventInput random_event(int method, float hz, int forces, int enforced) {
  EventInput e;
  e.header3(2) = 4;
  e.header3(3) = 1;
  e.header3(11) = method;
  e.add_record(carried({1, 2, 1}), {hz, 0, 0, 0, 0.05f, 0.0f});
  for (int k = 0; k < forces; ++k) e.add_record(carried({7, 3}), {});
  for (int k = 0; k < enforced; ++k) e.add_record(carried({1, 3}), {});
  e.header3(24) = 1;
  e.header3(28) = 1;
  e.header3(7) = 1;
  e.header3(26) = forces;
  e.header3(27) = enforced;
  return e;
}

// The arguments of one random request.
struct Request {
  int flag = 0, event = 0, code = 1, conversion = 0, output = 1, element = 0, points = 0, node = 7, element_class = 0;
  int selection = 0, component = 3, option = 0, matrix = kOut, rows = 0, status = -77;
  float direction[3] = {0, 0, 0};
  std::vector<float> values = std::vector<float>(64, 0.0f);
  void run(int* memory, void (*routine)(const int*, int*, const int*, const int*, const int*, const int*, const int*,
                                        const int*, const int*, const int*, const int*, const int*, const int*,
                                        const int*, float*, float*, int*, int*) = EVNRSPR) {
    routine(&flag, memory, &event, &code, &conversion, &output, &element, &points, &node, &element_class, &selection,
            &component, &option, &matrix, values.data(), direction, &rows, &status);
  }
};

std::vector<float> linear_grid(double from, double to, int n) {
  std::vector<float> f(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = static_cast<float>(from + (to - from) * i / (n - 1));
  return f;
}


void expect_relative(const std::vector<float>& got, const std::vector<double>& want, double tolerance,
                     const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  double largest = 0.0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance * largest) << label << " line " << i;
}

// ---- force-driven oscillator on the rod-and-mass model ----------------------------------------

class ForcedOscillator : public ::testing::Test {
 protected:
  static constexpr double kStiffness = 1.0e4, kMass = 100.0, kZeta = 0.05, kS0 = 2.5;
  double fn = std::sqrt(kStiffness / kMass) / kTwoPi;

  void SetUp() override {
    const auto dir = vorsk::test::shared_fixtures();
    const std::string path = dir ? (*dir / "nastran" / "sdof_crod_2014.op2").string() : "";
    if (!dir || !std::ifstream(path)) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    fixture = std::make_unique<RecoveryFixture>(path);
    ASSERT_EQ(fixture->status(), 0);
    set_matrix_numbers();
  }

  // The stage matrices of a flat force PSD S0 at grid 7 T3 over the grid;
  // the participation is the mass-normalized eigenvector at grid 7 T3.
  void write_stages(const std::vector<float>& f) {
    int* m = fixture->memory();
    const int nf = static_cast<int>(f.size());
    put_real(m, 100, nf, 1, f);
    put_complex(m, 101, {std::vector<cf>(f.size(), cf(kS0, 0.0))});
    put_pairs(m, 310, {1, 1});
    const double phi = 1.0 / std::sqrt(kMass);
    put_real(m, 202, 1, 1, {static_cast<float>(phi)});
    std::vector<cf> H, S11;
    for (float x : f) {
      H.push_back(modal_response(x, fn, kZeta));
      S11.push_back(std::norm(H.back()) * phi * phi * kS0);
    }
    put_complex(m, 203, {H});
    put_complex(m, 103, {S11});
    put_pairs(m, 311, {1, 1});
  }

  std::vector<double> closed_form(const std::vector<float>& f) const {
    std::vector<double> psd;
    const double c = 2.0 * kZeta * std::sqrt(kStiffness * kMass);
    for (float x : f) {
      const double w = kTwoPi * x;
      psd.push_back(kS0 / std::norm(cf(kStiffness - kMass * w * w, c * w)));
    }
    return psd;
  }

  std::unique_ptr<RecoveryFixture> fixture;
};

TEST_F(ForcedOscillator, EveryMethodGivesTheClosedFormPsdAndItsRms) {
  const std::vector<float> f = linear_grid(0.1, 10.0, 1981);
  write_stages(f);
  const std::vector<double> want = closed_form(f);
  std::vector<float> want_single(want.begin(), want.end());
  const int nf = static_cast<int>(f.size()), order = 0, curve = 1;
  float closed_rms = 0.0f;
  int status = 0;
  DUPRMS2(f.data(), want_single.data(), &nf, &order, &curve, &closed_rms, &status);
  const double textbook = std::sqrt(M_PI * fn * kS0 / (4.0 * kZeta * kStiffness * kStiffness));
  EXPECT_NEAR(closed_rms, textbook, 0.02 * textbook);

  for (int method : {0, 1, 2}) {
    EventInput e = random_event(method, static_cast<float>(fn), 1, 0);
    fixture->select(e, 11, 2);
    Request r;
    r.run(fixture->memory());
    ASSERT_EQ(r.status, 0) << "method " << method;
    EXPECT_EQ(r.rows, 1);
    expect_relative(fixture->column(kOut, 1), want, 1e-5, "method " + std::to_string(method));
    EXPECT_FALSE(fixture->shape(vorsk::recovery::kNormalShapes).exists);
    r.output = 21;
    r.run(fixture->memory());
    ASSERT_EQ(r.status, 0);
    EXPECT_NEAR(r.values[0], closed_rms, 1e-5 * closed_rms) << "method " << method;
  }
}

TEST_F(ForcedOscillator, RequestsWithoutModesOrOutsideARandomEventFail) {
  const std::vector<float> f = linear_grid(1.0, 2.0, 8);
  write_stages(f);
  struct Case {
    const char* label;
    int analysis, variant, modes;
    int status;
  } cases[] = {
      {"no modes and no inputs", 4, 1, 0, st::kInvalid},
      {"a frequency event", 3, 1, 1, st::kInvalid},
      {"recovery variant 2", 4, 2, 1, st::kInvalid},
  };
  for (const Case& c : cases) {
    EventInput e = random_event(1, static_cast<float>(fn), 1, 0);
    e.header3(2) = c.analysis;
    e.header3(3) = c.variant;
    e.header3(28) = c.modes;
    fixture->select(e, 11, 2);
    Request r;
    r.run(fixture->memory());
    EXPECT_EQ(r.status, c.status) << c.label;
  }
}

// Leaves `target` words that the work store can still give while it lives.
class ShortWorkStore {
 public:
  explicit ShortWorkStore(long target) {
    DSTMARK(&mark_);
    const long free_words = vorsk::recovery::free_work_words();
    if (free_words > target) {
      const int one = 1;
      int size = static_cast<int>(free_words - target), offset = 0, status = 0;
      DSTALLO(&one, &size, &offset, &status);
    }
  }
  ~ShortWorkStore() { DSTREL(&mark_); }

 private:
  int mark_ = 0;
};

// ---- base-excited oscillator on a one-mode, one-input file ------------------------------------

// One grid (1) whose mode 1 moves it by phi in z and whose enforced motion
// (connection DOF 13) moves it by 1 in z.
quillet::ModalModel base_model(float phi) {
  quillet::ModalModel m = vorsk::test::recovery_modal_model();
  m.lama.clear();
  for (auto& kind : m.nodal) kind.clear();
  m.element_results.clear();
  m.gpf.clear();
  auto record = [&m](int number, float z) {
    quillet::ModalModel::NodalRecord r;
    r.number = number;
    for (const auto& g : m.grids) {
      r.grids.push_back(g.id);
      r.values.push_back({0, 0, g.id == 1 ? z : 0.0f, 0, 0, 0});
    }
    return r;
  };
  m.nodal[0].push_back(record(1, phi));
  m.nodal[1].push_back(record(vorsk::test::SmallModal::kConnectionDof, 1.0f));
  return m;
}

class BaseExcitation : public ::testing::Test {
 protected:
  static constexpr double kZeta = 0.05, kSa = 3.0, kFn = 2.0;
  static constexpr float kPhi = 0.1f;  // mass-normalized, generalized mass 1
  // The enforced-motion participation, -M psi projected on the mode.
  static constexpr float kGamma = -10.0f;

  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    set_matrix_numbers();
  }

  void write_stages(const std::vector<float>& f) {
    int* m = fixture.memory();
    const int nf = static_cast<int>(f.size());
    put_real(m, 100, nf, 1, f);
    std::vector<cf> A(f.size(), cf(kSa, 0.0)), D, H, S11, E;
    for (float x : f) {
      const double w = kTwoPi * x;
      D.push_back(x > 0 ? kSa / (w * w * w * w) : 0.0);
      H.push_back(modal_response(x, kFn, kZeta));
      S11.push_back(std::norm(H.back()) * kGamma * kGamma * kSa);
      E.push_back(x > 0 ? -std::conj(H.back() * static_cast<double>(kGamma)) * kSa / (w * w) : 0.0);
    }
    put_complex(m, 102, {A});
    put_complex(m, 110, {D});
    put_pairs(m, 310, {1, 1});
    put_real(m, 201, 1, 1, {kGamma});
    put_complex(m, 203, {H});
    put_complex(m, 103, {S11});
    put_pairs(m, 311, {1, 1});
    put_complex(m, 303, {E});
    put_pairs(m, 312, {1, 1});
  }

  static double displacement_psd(double f) {
    const double w = kTwoPi * f, wn = kTwoPi * kFn, d = 2.0 * kZeta * wn * w;
    return kSa / std::pow(w, 4) * (std::pow(wn, 4) + d * d) / (std::pow(wn * wn - w * w, 2) + d * d);
  }

  RecoveryFixture fixture{base_model(kPhi)};
};

TEST_F(BaseExcitation, DisplacementAndAccelerationPsdsOfEveryMethodAreTheTransmissibility) {
  const std::vector<float> f = linear_grid(0.5, 8.0, 301);
  write_stages(f);
  for (int code : {1, 21}) {
    std::vector<double> want;
    for (float x : f) want.push_back(displacement_psd(x) * (code == 21 ? std::pow(kTwoPi * x, 4) : 1.0));
    for (int method : {0, 1, 2}) {
      EventInput e = random_event(method, static_cast<float>(kFn), 0, 1);
      fixture.select(e, 11, 2);
      Request r;
      r.node = 1;
      r.code = code;
      r.run(fixture.memory());
      ASSERT_EQ(r.status, 0) << "method " << method << " code " << code;
      expect_relative(fixture.column(kOut, 1), want, 1e-4,
                      "method " + std::to_string(method) + " code " + std::to_string(code));
    }
  }
}

TEST_F(BaseExcitation, MethodOneFormsTheVelocitySpectraItselfWithoutMatrix109) {
  // Matrix 109 is never written here: the mode/input term must still be there.
  const std::vector<float> f = linear_grid(0.5, 8.0, 31);
  write_stages(f);
  EXPECT_FALSE(fixture.shape(109).exists);
  EventInput e = random_event(1, static_cast<float>(kFn), 0, 1);
  fixture.select(e, 11, 2);
  std::vector<float> buffer(2 * f.size());
  int flag = 0, event = 0, i = 1, j = 1, mode = 2, matrix = 0, status = -1;
  EVNRRMDE(&flag, fixture.memory(), &event, &i, &j, &mode, nullptr, &matrix, buffer.data(), &status);
  ASSERT_EQ(status, 0);
  const auto E = fixture.column(303, 1);
  for (size_t k = 0; k < f.size(); ++k) {
    EXPECT_NEAR(buffer[2 * k], E[2 * k], 1e-5 * std::fabs(E[2 * k]) + 1e-12) << k;
    EXPECT_NEAR(buffer[2 * k + 1], E[2 * k + 1], 1e-5 * std::fabs(E[2 * k + 1]) + 1e-12) << k;
  }
}

TEST_F(BaseExcitation, QuasiStaticTermBelowOneMicrohertzAndFrequenciesBelowTheFloor) {
  // No modes: the transfer function is the quasi-static term alone.
  const std::vector<float> f = {0.0f, 1.0e-7f, 1.0f};
  put_real(fixture.memory(), 100, 3, 1, f);
  int flag = 0, event = 0, kind = 12, input = 1, nrows = 1, nm = 0, ne = 1, first = 1, R = 1, status = -1;
  const float psi_small = 2.0f, psi_large = 1.0e9f;
  float out[6], work[6];
  struct Case {
    const char* label;
    float psi;
    int start, count;
    std::vector<float> re;
  } cases[] = {
      {"1e-6 Hz rule: g = 1e12; 0 Hz takes the first valid line", psi_small, 1, 3,
       {-2.0e12f, -2.0e12f, static_cast<float>(-2.0 / (kTwoPi * kTwoPi))}},
      {"the cap of 1e20", psi_large, 1, 2, {-1.0e20f, -1.0e20f}},
      {"a block of one valid line keeps its value", psi_small, 3, 1,
       {static_cast<float>(-2.0 / (kTwoPi * kTwoPi))}},
      {"a block of 0 Hz alone takes the next line of the event", psi_small, 1, 1, {-2.0e12f}},
  };
  for (const Case& c : cases) {
    EVNRSFT(&flag, fixture.memory(), &event, &kind, &input, &nrows, &nm, &ne, nullptr, &c.psi, nullptr, &first, &R,
            &c.start, &c.count, f.data(), out, work, &status);
    ASSERT_EQ(status, 0) << c.label;
    for (int k = 0; k < c.count; ++k) {
      EXPECT_FLOAT_EQ(out[2 * k], c.re[static_cast<size_t>(k)]) << c.label << " line " << k;
      EXPECT_EQ(out[2 * k + 1], 0.0f) << c.label;
    }
  }
  // An event of one line at 0 Hz has no valid line: 1e-6.
  put_real(fixture.memory(), 100, 1, 1, {0.0f});
  const int start = 1, count = 1;
  EVNRSFT(&flag, fixture.memory(), &event, &kind, &input, &nrows, &nm, &ne, nullptr, &psi_small, nullptr, &first, &R,
          &start, &count, f.data(), out, work, &status);
  EXPECT_FLOAT_EQ(out[0], 1.0e-6f);
}

TEST_F(BaseExcitation, OneLineEventAndALastBlockOfOneLineKeepTheirTransferFunctions) {
  for (int nf : {1, 33}) {
    const std::vector<float> f = nf == 1 ? std::vector<float>{1.5f} : linear_grid(0.5, 8.0, nf);
    write_stages(f);
    std::vector<double> want;
    for (float x : f) want.push_back(displacement_psd(x));
    EventInput e = random_event(2, static_cast<float>(kFn), 0, 1);
    fixture.select(e, 11, 2);
    Request r;
    r.node = 1;
    r.run(fixture.memory());
    ASSERT_EQ(r.status, 0);
    expect_relative(fixture.column(kOut, 1), want, 1e-4, "nf " + std::to_string(nf));
  }
  // A long event in a work store cut so that the lines come in two blocks,
  // the second of one line or a few: the request keeps about 2 nf + 20 words
  // for the call and six words a line of a block.
  const int nf = 20000;
  const std::vector<float> f = linear_grid(0.5, 8.0, nf);
  write_stages(f);
  std::vector<double> want;
  for (float x : f) want.push_back(displacement_psd(x));
  EventInput e = random_event(2, static_cast<float>(kFn), 0, 1);
  fixture.select(e, 11, 2);
  const long two_blocks = 2L * nf + 20 + 64 + 6L * (nf - 1);
  for (long target = two_blocks - 60; target <= two_blocks + 12; target += 2) {
    Request r;
    r.node = 1;
    {
      const ShortWorkStore short_store(target);
      r.run(fixture.memory());
    }
    ASSERT_EQ(r.status, 0) << target;
    expect_relative(fixture.column(kOut, 1), want, 1e-4, "store of " + std::to_string(target) + " words");
  }
}

// ---- a stored event in other units than the modal file ----------------------------------------

void kill(int* memory, int number) {
  const int drop = 0;
  int status = 0;
  DUHKIL(memory, &number, &drop, &status);
}

TEST_F(BaseExcitation, StoredEventInMillimetresGivesTheMetrePsdOfTheSameStructure) {
  // The event stored in millimetres over a modal file in metres, kilograms in
  // both: the mass-normalized modes and the modal responses are the same
  // numbers, the spectra in the event's units are (mm/s^2)^2/Hz and mN^2/Hz.
  const GRAFEL_op2_unit_s metres{1, 15, 8}, millimetres{2, 15, 8};
  const double kS0 = 2.5, kMillimetresSquared = 1.0e6;
  const std::vector<float> f = linear_grid(0.5, 8.0, 61);
  struct Case {
    const char* label;
    bool force;
    bool converted;  // by the event processor, into the units of the modal file
    std::vector<int> methods;
  } cases[] = {
      {"base acceleration, spectra converted", false, true, {0, 1, 2}},
      {"force, spectra converted", true, true, {0, 1, 2}},
      {"base acceleration, spectra still in millimetres", false, false, {0, 1, 2}},
      {"force, spectra still in millimetres", true, false, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    set_matrix_numbers();
    int* m = fixture.memory();
    std::vector<double> want;
    if (c.force) {
      kill(m, 102);
      kill(m, 110);
      put_real(m, 100, static_cast<int>(f.size()), 1, f);
      put_complex(m, 101, {std::vector<cf>(f.size(), cf(kS0 * kMillimetresSquared, 0.0))});
      put_pairs(m, 310, {1, 1});
      put_real(m, 202, 1, 1, {kPhi});
      std::vector<cf> H;
      for (float x : f) {
        H.push_back(modal_response(x, kFn, kZeta));
        want.push_back(std::norm(H.back()) * std::pow(kPhi, 4.0) * kS0);
      }
      put_complex(m, 203, {H});
      // The stored modal cross-spectrum: the modal coordinate in mm.
      std::vector<cf> S11;
      for (const cf& h : H) S11.push_back(std::norm(h) * kPhi * kPhi * kS0 * kMillimetresSquared);
      put_complex(m, 103, {S11});
      put_pairs(m, 311, {1, 1});
    } else {
      kill(m, 101);
      write_stages(f);
      // Every stored spectrum in mm: the input's, the modal coordinate's and
      // the mode/input cross-spectrum (the mode against the input, 303 with 312).
      std::vector<cf> A(f.size(), cf(kSa * kMillimetresSquared, 0.0)), D, S11, E;
      for (float x : f) {
        const double w = kTwoPi * x;
        const cf H = modal_response(x, kFn, kZeta);
        D.push_back(kSa * kMillimetresSquared / (w * w * w * w));
        S11.push_back(std::norm(H) * kGamma * kGamma * kSa * kMillimetresSquared);
        E.push_back(-std::conj(H * static_cast<double>(kGamma)) * kSa * kMillimetresSquared / (w * w));
        want.push_back(displacement_psd(x));
      }
      put_complex(m, 102, {A});
      put_complex(m, 110, {D});
      put_complex(m, 103, {S11});
      put_complex(m, 303, {E});
    }
    for (int method : c.methods) {
      set_matrix_numbers();
      EventInput e = random_event(method, static_cast<float>(kFn), c.force ? 1 : 0, c.force ? 0 : 1);
      ASSERT_EQ(fixture.select_stored(e, millimetres, metres, 11, 2), 0) << c.label;
      if (c.converted) {
        int status = -1;
        const int stored = vorsk::control::kEefEvent;
        EVNEXTCVT(m, &stored, &status);
        ASSERT_EQ(status, 0) << c.label;
        ASSERT_EQ(c.force ? IHMFRC_1 : IHMACC_1, c.force ? 10101 : 10102) << c.label;
        if (!c.force) {
          ASSERT_EQ(IHMCDI_1, 10106) << c.label;
        }
      }
      Request r;
      r.node = 1;
      r.run(m);
      ASSERT_EQ(r.status, 0) << c.label << " method " << method;
      expect_relative(fixture.column(kOut, 1), want, 1e-4, std::string(c.label) + " method " + std::to_string(method));
    }
  }
  set_matrix_numbers();
}

// ---- two modes, two coherent force inputs on the recovery model ------------------------------------


// The recovery model with a uniaxial stress and strain state (xx only, both
// fibres) in the quad for the modes numbered 1 and 3.
constexpr float kUniaxial[2] = {2.0f, -0.5f};
quillet::ModalModel uniaxial_model() {
  quillet::ModalModel m = vorsk::test::recovery_modal_model();
  const int key = 10 * vorsk::test::RecoveryModal::kQuad + 1;
  for (auto& r : m.element_results) {
    if ((r.code != 17 && r.code != 22) || r.element_type != 33 || (r.mode != 1 && r.mode != 3)) continue;
    for (size_t at = 0; at + 17 <= r.entries.size(); at += 17) {
      if (r.entries[at] != key) continue;
      const float xx = kUniaxial[r.mode == 1 ? 0 : 1];
      for (size_t w = 1; w < 17; ++w) r.entries[at + w] = quillet::as_word(w == 2 || w == 10 ? xx : 0.0f);
    }
  }
  return m;
}

class TwoModes : public ::testing::Test, protected vorsk::test::TwoInputStages {
 protected:
  static constexpr int kInputs = 2;
  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    set_matrix_numbers();
  }

  // Inputs 1 and 2 with auto-spectra 2 and 3 and a complex cross-spectrum;
  // participation P(m, a); responses of modes at 10 and 20 Hz.
  void write_stages(const std::vector<float>& f) { write(fixture.memory(), f); }
  // Method 0's stored modal cross-spectra (the double sums) at the lines.
  void write_modal_cross_spectra(size_t lines) {
    std::vector<std::vector<cf>> stored(3);
    for (size_t k = 0; k < lines; ++k) {
      stored[0].push_back(brute(k, 1, 1));
      stored[1].push_back(brute(k, 1, 2));
      stored[2].push_back(brute(k, 2, 2));
    }
    put_complex(fixture.memory(), 103, stored);
    put_pairs(fixture.memory(), 311, {1, 1, 1, 2, 2, 2});
  }

  // The modal cross-PSD by the double sum over ordered input pairs.
  cf brute(size_t k, int i, int j) const {
    const cf H[2] = {H1[k], H2[k]};
    const cf S[2][2] = {{S11[k], S12[k]}, {std::conj(S12[k]), S22[k]}};
    cf sum = 0.0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        sum += std::conj(H[i - 1] * static_cast<double>(P[i - 1][a])) * S[a][b] * H[j - 1] *
               static_cast<double>(P[j - 1][b]);
    return sum;
  }

  EventInput event(int method) {
    EventInput e = vorsk::test::recovery_event(4, {{1, 2, 10.0f}, {3, 2, 20.0f}});
    e.header3(11) = method;
    e.header3(26) = kInputs;
    e.header3(27) = 0;
    return e;
  }

  RecoveryFixture fixture{uniaxial_model()};
};

TEST_F(TwoModes, ModalCrossPsdIsTheDoubleSumInOneBlockOrMany) {
  struct Case {
    int nf;
    long store;  // words left to the routine (0: all)
  } cases[] = {{64, 0}, {64, 20000}, {4096, 0}, {4097, 0}};
  for (const Case& c : cases) {
    const std::vector<float> f = linear_grid(1.0, 40.0, c.nf);
    write_stages(f);
    EventInput e = event(1);
    fixture.select(e, 11, 2);
    for (auto [i, j] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 2}}) {
      std::vector<float> out(2 * f.size());
      int flag = 0, ev = 0, mode = 2, matrix = 0, status = -1;
      {
        const ShortWorkStore short_store(c.store > 0 ? c.store : 1L << 30);
        EVNRRMD(&flag, fixture.memory(), &ev, &i, nullptr, &j, nullptr, &mode, nullptr, &matrix, out.data(), &status);
      }
      ASSERT_EQ(status, 0) << c.nf;
      double largest = 0.0;
      for (size_t k = 0; k < f.size(); ++k) largest = std::max(largest, std::abs(brute(k, i, j)));
      for (size_t k = 0; k < f.size(); ++k) {
        const cf want = brute(k, i, j);
        ASSERT_NEAR(out[2 * k], want.real(), 1e-5 * largest) << c.nf << " (" << i << "," << j << ") line " << k;
        ASSERT_NEAR(out[2 * k + 1], want.imag(), 1e-5 * largest) << c.nf << " (" << i << "," << j << ") line " << k;
        if (i == j) {
          ASSERT_NEAR(out[2 * k + 1], 0.0, 1e-6 * largest);
        }
      }
    }
  }
}

TEST_F(TwoModes, ModalCrossPsdRefusesAModeOtherThanOneOrTwoAndModesOutsideTheSet) {
  write_stages(linear_grid(1.0, 40.0, 16));
  EventInput e = event(1);
  fixture.select(e, 11, 2);
  std::vector<float> out(32);
  int flag = 0, ev = 0, matrix = kOut, status = -1;
  struct Case {
    int i, j, mode;
  } cases[] = {{1, 2, 3}, {3, 1, 2}, {1, 0, 2}};
  for (const Case& c : cases) {
    EVNRRMD(&flag, fixture.memory(), &ev, &c.i, nullptr, &c.j, nullptr, &c.mode, nullptr, &matrix, out.data(),
            &status);
    EXPECT_EQ(status, st::kInvalid) << c.i << " " << c.j << " " << c.mode;
  }
  // Mode 1 writes the matrix.
  const int i = 1, j = 2, mode = 1;
  EVNRRMD(&flag, fixture.memory(), &ev, &i, nullptr, &j, nullptr, &mode, nullptr, &matrix, out.data(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fixture.shape(kOut).rows, 16);
  EXPECT_NEAR(fixture.column(kOut, 1)[1], brute(0, 1, 2).imag(), 1e-5 * std::abs(brute(0, 1, 2)));
}

TEST_F(TwoModes, MethodsAgreeAndManyBlocksEqualOne) {
  const std::vector<float> f = linear_grid(1.0, 40.0, 4000);
  write_stages(f);
  write_modal_cross_spectra(f.size());
  std::vector<float> reference;
  for (int method : {2, 1, 0}) {
    EventInput e = event(method);
    fixture.select(e, 11, 2);
    Request r;
    r.node = 5;  // a node with a rotated output system; option 0 reads the stored values
    r.component = 2;
    r.run(fixture.memory());
    ASSERT_EQ(r.status, 0) << method;
    const auto got = fixture.column(kOut, 1);
    if (reference.empty()) {
      reference = got;
      continue;
    }
    std::vector<double> want(reference.begin(), reference.end());
    expect_relative(got, want, 1e-5, "method " + std::to_string(method));
  }
  // The excitation-PSD method with the work store cut to ten blocks and more.
  EventInput e = event(2);
  fixture.select(e, 11, 2);
  Request r;
  r.node = 5;
  r.component = 2;
  {
    const ShortWorkStore short_store(2 * 4002 + 200 + 10 * 380);
    r.run(fixture.memory());
  }
  ASSERT_EQ(r.status, 0);
  std::vector<double> want(reference.begin(), reference.end());
  expect_relative(fixture.column(kOut, 1), want, 1e-6, "ten blocks");
  {
    const ShortWorkStore short_store(2 * 4002 + 40);
    r.run(fixture.memory());
  }
  EXPECT_EQ(r.status, st::kWorkStoreExhausted) << "not one line fits";
}

TEST_F(TwoModes, StoredPairIndicesOutsideTheCoordinatesAreRefused) {
  write_stages(linear_grid(1.0, 40.0, 8));
  put_complex(fixture.memory(), 103, {std::vector<cf>(8, 1.0)});
  for (std::vector<int> pairs : {std::vector<int>{1, 3}, std::vector<int>{0, 1}, std::vector<int>{2, 1000000}}) {
    put_pairs(fixture.memory(), 311, pairs);
    EventInput e = event(0);
    fixture.select(e, 11, 2);
    Request r;
    r.node = 5;
    r.run(fixture.memory());
    EXPECT_EQ(r.status, st::kInvalid) << pairs[0] << "," << pairs[1];
  }
}

TEST_F(TwoModes, CrossSpectralDensityWithItselfIsThePsdAndLeavesTheStateAsItWas) {
  const std::vector<float> f = linear_grid(1.0, 40.0, 4000);
  write_stages(f);
  EventInput e = event(2);
  fixture.select(e, 11, 2);
  Request r;
  r.node = 5;
  r.component = 2;
  r.run(fixture.memory());
  ASSERT_EQ(r.status, 0);
  const auto psd = fixture.column(kOut, 1);

  // The reference is the same node and component.
  e.int_options[290] = 1;
  e.int_options[279] = 5;
  e.int_options[281] = 2;
  fixture.select(e, 11, 2);
  // In core, then with the work store cut to more than ten blocks of lines
  // (fourteen words a line of this request beside about 12 000 for the call).
  for (long store : {0L, 15200L}) {
    const ShortWorkStore short_store(store > 0 ? store : 1L << 30);
    r.run(fixture.memory());
    ASSERT_EQ(r.status, 0) << store;
    const auto csd = fixture.column(kOut, 1);
    ASSERT_EQ(csd.size(), 2 * psd.size());
    double largest = 0.0;
    for (float x : psd) largest = std::max(largest, static_cast<double>(x));
    for (size_t k = 0; k < psd.size(); ++k) {
      ASSERT_NEAR(csd[2 * k], psd[k], 1e-5 * largest) << store << " line " << k;
      ASSERT_NEAR(csd[2 * k + 1], 0.0f, 1e-5 * largest) << store << " line " << k;
    }
  }
  // RMS and crossing rates have no cross-spectral form: nothing is stored.
  for (int output : {21, 22}) {
    r.output = output;
    r.values.assign(4, -5.0f);
    r.run(fixture.memory());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.values[0], -5.0f);
  }
  // An element reference whose shapes cannot be made: the current element
  // and the reference flag are as they were.
  e.int_options[280] = vorsk::test::RecoveryModal::kQuad;
  e.int_options[279] = 1;
  e.int_options[288] = 7;
  fixture.select(e, 11, 2);
  Xelmtyp_FTN = 41;
  Xelmtyp_NAS = 42;
  Xelemndcount = 43;
  Xelemndidx = 44;
  Xelemndlist[0] = 45;
  Xelemndlist[39] = 46;
  r.output = 1;
  r.run(fixture.memory());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(Xreference_now, 0);
  EXPECT_EQ(Xelmtyp_FTN, 41);
  EXPECT_EQ(Xelmtyp_NAS, 42);
  EXPECT_EQ(Xelemndcount, 43);
  EXPECT_EQ(Xelemndidx, 44);
  EXPECT_EQ(Xelemndlist[0], 45);
  EXPECT_EQ(Xelemndlist[39], 46);
  EXPECT_FALSE(fixture.shape(vorsk::recovery::kNormalShapes).exists);
  Xelmtyp_FTN = Xelmtyp_NAS = Xelemndcount = Xelemndidx = 0;
  std::fill(std::begin(Xelemndlist), std::end(Xelemndlist), 0);
}

TEST_F(TwoModes, CrossingRateOfVelocityIsTheZeroCrossingRate) {
  const std::vector<float> f = linear_grid(1.0, 40.0, 200);
  write_stages(f);
  EventInput e = event(1);
  e.float_options[141] = 1.0e6f;  // the displacement level (field 142) must not be used for velocity
  e.float_options[140] = 1.0e6f;
  fixture.select(e, 11, 2);
  Request r;
  r.node = 5;
  r.code = 11;
  r.output = 1;
  r.run(fixture.memory());
  ASSERT_EQ(r.status, 0);
  auto psd = fixture.column(kOut, 1);
  float want = 0.0f;
  const int nf = 200, per_second = 1;
  const float zero = 0.0f;
  int status = 0;
  DUPLVX2(f.data(), psd.data(), &nf, &zero, &per_second, &want, &status);
  r.output = 22;
  r.run(fixture.memory());
  ASSERT_EQ(r.status, 0);
  EXPECT_GT(want, 0.0f);
  EXPECT_FLOAT_EQ(r.values[0], want);
}

// ---- per-mode shapes ------------------------------------------------------------------------------

TEST_F(TwoModes, ShapesOfEachFamilySelectorOptionAndComponent) {
  EventInput e = event(1);
  struct Case {
    const char* label;
    int code, conversion, set, element, node, element_class, component, option;
    int status, rows, points;
  } cases[] = {
      {"nodal component 3", 1, 0, 1, 0, 5, 0, 3, 0, 0, 1, 1},
      {"nodal component 7 beyond six values", 1, 0, 1, 0, 5, 0, 7, 0, st::kNothingSolvedInternal, 0, 0},
      {"nodal component 11", 1, 0, 1, 0, 5, 0, 11, 0, st::kInvalid, 0, 0},
      {"nodal negative component", 1, 0, 1, 0, 5, 0, -2, 0, st::kInvalid, 0, 0},
      {"nodal option -2", 1, 0, 1, 0, 5, 0, 1, -2, st::kInvalid, 0, 0},
      {"nodal with selector 11", 1, 11, 1, 0, 5, 0, 1, 0, st::kInvalid, 0, 0},
      {"energy", 3, 0, 1, 0, 5, 0, 1, 0, st::kInvalid, 0, 0},
      {"unknown result", 99, 0, 1, 0, 5, 0, 1, 0, st::kResultType, 0, 0},
      {"mode set 3", 1, 0, 3, 0, 5, 0, 1, 0, st::kInvalid, 0, 0},
      {"stress component 8", 2, 11, 1, 101, 1, 2, 8, 0, st::kNothingSolvedInternal, 0, 0},
      {"stress component 11: six rows a point", 2, 11, 1, 101, 1, 2, 11, 0, 0, 6, 1},
      {"strain component 2 in the element system", 4, 11, 1, 101, 1, 2, 2, -3, 0, 1, 1},
      {"element forces that no record carries: fewer modes than the set", 5, 11, 1, 101, 1, 2, 4, 0, st::kInvalid,
       0, 0},
      {"stress component 12", 2, 11, 1, 101, 1, 2, 12, 0, st::kInvalid, 0, 0},
      {"stress option -1 of an element table", 2, 11, 1, 101, 1, 2, 1, -1, st::kInvalid, 0, 0},
      {"shell resultant component 9 in a function evaluation", 6, 11, 1, 101, 1, 2, 9, -2, 0, 1, 1},
      {"shell resultant of a plane element without class 2", 6, 11, 1, 101, 1, 0, 1, -2,
       st::kNothingSolvedInternal, 0, 0},
      {"shell resultant with selector 11 and option 0", 6, 11, 1, 101, 1, 2, 1, 0, st::kInvalid, 0, 0},
      {"shell resultant component 0", 6, 11, 1, 101, 1, 2, 0, -2, st::kInvalid, 0, 0},
  };
  for (const Case& c : cases) {
    fixture.select(e, 11, 2, c.conversion);
    if (c.element != 0) fixture.publish_element(c.element, c.node);
    int flag = 0, ev = 0, nm = 2, ne = 0, nf = 0, points4 = 4, selection = 0, matrix = 1015;
    int rows = 0, points = 0, status = -77;
    float direction[3] = {0, 0, 0};
    EVNRSR3(&flag, fixture.memory(), &c.code, &ev, &c.conversion, &c.set, &c.element, &points4, &c.node,
            &c.element_class, &selection, &c.component, &c.option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows,
            &points, &status);
    EXPECT_EQ(status, c.status) << c.label;
    if (c.status == 0) {
      EXPECT_EQ(rows, c.rows) << c.label;
      EXPECT_EQ(points, c.points) << c.label;
    }
    EXPECT_FALSE(fixture.shape(1001).exists) << c.label;
  }
  // Outside function evaluations a shell resultant has eight components.
  fixture.select(e, 21, 2, 11);
  fixture.publish_element(101, 1);
  for (const auto& [component, want] : {std::pair{8, 0}, std::pair{9, st::kInvalid}}) {
    int flag = 0, ev = 0, code = 6, conversion = 11, set = 1, element = 101, points4 = 4, node = 1, element_class = 2;
    int selection = 0, option = -2, nm = 2, ne = 0, nf = 0, matrix = 1015, rows = 0, points = 0, status = -77;
    float direction[3] = {0, 0, 0};
    EVNRSR3(&flag, fixture.memory(), &code, &ev, &conversion, &set, &element, &points4, &node, &element_class,
            &selection, &component, &option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows, &points, &status);
    EXPECT_EQ(status, want) << "shell resultant component " << component;
  }
  Xielmid = Xelmtyp_FTN = Xelmtyp_NAS = Xelemndcount = Xelemndidx = 0;
  std::fill(std::begin(Xelemndlist), std::end(Xelemndlist), 0);
}

TEST_F(TwoModes, NodalShapesInTheOutputSystemOfTheNode) {
  // The single components are rows of the node's output-system matrix times
  // the translations or rotations; without the system, component 0 is the
  // direction dotted with the translations as held (with it: the test below).
  // Grid 5's system is turned about z.
  const ToolkitInstallation installation;
  EventInput e = event(1);
  fixture.select(e, 11, 2);
  int flag = 0, ev = 0, code = 1, conversion = 0, set = 1, element = 0, node = 5, element_class = 0, selection = 0;
  int nm = 2, ne = 0, nf = 0, matrix = 1015, rows = 0, points = 0, status = 0;
  float N[9];
  const int request = 7, unused = 0;
  DUNDINF(&flag, &request, &unused, &node, N, &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(std::fabs(N[1]), 0.5f) << "the node's system is turned";
  const auto shape = [&](int component, int option, std::vector<float> d) {
    float direction[3] = {d[0], d[1], d[2]};
    EVNRSR3(&flag, fixture.memory(), &code, &ev, &conversion, &set, &element, &element, &node, &element_class,
            &selection, &component, &option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows, &points, &status);
    EXPECT_EQ(status, 0);
    std::vector<float> v;
    for (int m = 1; m <= 2; ++m) v.push_back(fixture.column(1015, m).at(0));
    return v;
  };
  using vorsk::test::SmallModal;
  for (int m = 0; m < 2; ++m) {
    const int number = vorsk::test::RecoveryModal::kModeNumbers[m == 0 ? 0 : 1];
    float u[6];
    for (int c = 0; c < 6; ++c) u[c] = SmallModal::nodal(0, number, 5, c);
    const auto row = [&](int k, const float* v) { return N[3 * k] * v[0] + N[3 * k + 1] * v[1] + N[3 * k + 2] * v[2]; };
    for (int c = 1; c <= 6; ++c) {
      EXPECT_NEAR(shape(c, -1, {0, 0, 0})[m], row((c - 1) % 3, c <= 3 ? u : u + 3), 1e-3) << m << " " << c;
      EXPECT_NEAR(shape(c, 0, {0, 0, 0})[m], u[c - 1], 1e-3) << m << " " << c;
    }
    const float d[3] = {0.6f, 0.8f, 0.0f};
    EXPECT_NEAR(shape(0, 0, {d[0], d[1], d[2]})[m], d[0] * u[0] + d[1] * u[1], 1e-3) << m;
  }
}

// A direction along basic x at grid 5, whose displacement system is turned
// 90 degrees about z (local x = basic y, local y = basic -x) and holds the
// mode shapes: the random shapes and the deterministic function writer both
// give the grid's basic-x motion, -u_y in the grid's system; a direction
// (0.6, 0.8, 0) gives 0.6 (-u_y) + 0.8 u_x.
TEST_F(TwoModes, ADirectionAlongARotatedDisplacementSystemIsTheBasicMotionForBothWriters) {
  const ToolkitInstallation installation;
  EventInput e = event(1);
  fixture.select(e, 11, 2);
  int flag = 0, node = 5;
  float N[9];
  {
    const int request = 7, unused = 0;
    int status = -1;
    DUNDINF(&flag, &request, &unused, &node, N, &status);
    ASSERT_EQ(status, 0);
    const float turned[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(N[k], turned[k], 1e-6f) << k;
  }
  // The mode shapes of grid 5 in its own system, one column a mode.
  using vorsk::test::SmallModal;
  std::vector<float> shapes;
  for (int m = 0; m < 2; ++m) {
    const int number = vorsk::test::RecoveryModal::kModeNumbers[m == 0 ? 0 : 1];
    for (int c = 0; c < 6; ++c) shapes.push_back(SmallModal::nodal(0, number, 5, c));
  }
  const auto basic_motion = [&](int m, const float* d) {
    const float* u = shapes.data() + 6 * m;
    return d[0] * -u[1] + d[1] * u[0] + d[2] * u[2];
  };
  const float directions[2][3] = {{1.0f, 0.0f, 0.0f}, {0.6f, 0.8f, 0.0f}};

  // Random: the shapes of component 0 in the node's system (option -1).
  for (const auto& d : directions) {
    int ev = 0, code = 1, conversion = 0, set = 1, element = 0, element_class = 0, selection = 0, component = 0;
    int option = -1, nm = 2, ne = 0, nf = 0, matrix = 1015, rows = 0, points = 0, status = -1;
    float direction[3] = {d[0], d[1], d[2]};
    EVNRSR3(&flag, fixture.memory(), &code, &ev, &conversion, &set, &element, &element, &node, &element_class,
            &selection, &component, &option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows, &points, &status);
    ASSERT_EQ(status, 0);
    for (int m = 0; m < 2; ++m)
      EXPECT_NEAR(fixture.column(1015, m + 1).at(0), basic_motion(m, d), 1e-3) << "random, mode " << m;
  }

  // Deterministic: a displacement function of the grid's two columns along
  // the direction of option fields 51-53, read back from its file.
  vorsk::test::ScratchDir out;
  std::string afu = (out.path() / "direction.afu").string();
  Xafu_output = afu.data();
  struct Output {
    ~Output() { Xafu_output = nullptr; }
  } output;
  Xiopfld1[60] = -1;  // the file only
  Xiopfld1[61] = 0;
  Xihdfld3[51] = 1;   // uniform spacing: no abscissa list
  {
    const int type = 2, form = 3, rows = 6, columns = 2, first = 1, matrix = 999;
    int status = 0;
    DUHCRE(fixture.memory(), &matrix, &type, &form, &rows, &columns, &status);
    DUHWRSM(fixture.memory(), &matrix, &first, &rows, &first, &columns, &type, shapes.data(), &status);
    ASSERT_EQ(status, 0);
  }
  int number = 0;
  for (const auto& d : directions) {
    for (int k = 0; k < 3; ++k) vorsk::set_float_field(Xiopfld2, 51 + k, d[k]);
    std::vector<int> h(256, 0);
    const int kind = 1, quantity = 1, spacing = 1, zero = 0, points = 2;
    int component = 0, f70 = 0, f71 = 0, status = -1;
    const float position[3] = {}, start = 0.0f, step = 1.0f;
    DUFHDCR(&kind, h.data(), &quantity, &spacing, &node, &component, position, &zero, &zero, &points, &start, &step,
            &f70, &f71, h.data(), h.data() + 128, &zero, &zero, nullptr, &status);
    ASSERT_EQ(status, 0);
    h[11] = 2;  // real values
    h[12] = 1;
    h[13] = points;
    h[19] = 8;  // node translations
    h[20] = 0;
    double unused[3] = {};
    const int matrix = 999;
    EVNSTFU(&flag, fixture.memory(), &matrix, &node, &component, unused, h.data(), h.data() + 128, &status);
    ASSERT_EQ(status, 0);
    int control[128] = {}, companion[128] = {}, spare = 0, first = 1, n = points, type = 2, part = 2;
    ++number;
    ASSERT_EQ(afu_get_record_header(&number, control, companion, &spare, &spare, afu.c_str()), 0);
    float y[2] = {};
    ASSERT_EQ(afu_get_record_data(&number, &first, &n, &type, y, &part, &spare, afu.c_str()), 0);
    for (int m = 0; m < 2; ++m) EXPECT_NEAR(y[m], basic_motion(m, d), 1e-3) << "deterministic, mode " << m;
  }
}

// An element request at the quad's first node (first fibre of point 1).
Request quad_request(int code, int component) {
  Request r;
  r.code = code;
  r.component = component;
  r.conversion = 11;
  r.element = vorsk::test::RecoveryModal::kQuad;
  r.points = 4;
  r.node = 1;
  r.element_class = 2;
  return r;
}

TEST_F(TwoModes, VonMisesOfAUniaxialStateIsItsNormalComponentAndStrainKeepsEachRule) {
  const std::vector<float> f = linear_grid(1.0, 40.0, 120);
  write_stages(f);
  const auto run = [&](int method, int csd, int code, int component, int& rows) {
    EventInput e = event(method);
    e.int_options[82] = 1;
    e.int_options[63] = 1;
    if (csd == 1) {
      e.int_options[290] = 1;
      e.int_options[279] = 1;
      e.int_options[280] = vorsk::test::RecoveryModal::kQuad;
      e.int_options[281] = component;
    }
    fixture.select(e, 11, 2, 11);
    fixture.publish_element(vorsk::test::RecoveryModal::kQuad, 1);
    Request r = quad_request(code, component);
    r.run(fixture.memory());
    EXPECT_EQ(r.status, 0) << method << " " << csd << " " << code << " " << component;
    rows = r.rows;
    std::vector<std::vector<float>> columns;
    for (int j = 1; j <= fixture.shape(kOut).columns; ++j) columns.push_back(fixture.column(kOut, j));
    return columns;
  };
  int rows = 0;
  for (int code : {2, 4}) {
    for (int method : {1, 2}) {
      const auto xx = run(method, 0, code, 1, rows);
      ASSERT_EQ(xx.size(), 1u);
      std::vector<double> want(xx[0].begin(), xx[0].end());
      const auto vm = run(method, 0, code, 11, rows);
      const std::string label = "code " + std::to_string(code) + " method " + std::to_string(method);
      if (code == 4 && method == 1) {
        // Six ordinary rows, the first the xx PSD.
        ASSERT_EQ(rows, 6) << label;
        ASSERT_EQ(vm.size(), 6u) << label;
        expect_relative(vm[0], want, 1e-5, label);
        continue;
      }
      EXPECT_EQ(rows, 1) << label;
      ASSERT_EQ(vm.size(), 1u) << label;
      if (code == 4)
        for (double& w : want) w *= 4.0 / 9.0;  // the strain form of the equivalent value
      expect_relative(vm[0], want, 1e-5, label);
    }
  }
  // Cross-spectral density to itself: von Mises stress is one column, strain
  // with component 11 six ordinary columns.
  const auto stress = run(2, 1, 2, 11, rows);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(stress.size(), 1u);
  const auto strain = run(2, 1, 4, 11, rows);
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(strain.size(), 6u);
  const auto psd = run(2, 0, 2, 11, rows);
  for (size_t k = 0; k < psd[0].size(); ++k) {
    EXPECT_NEAR(stress[0][2 * k], psd[0][k], 1e-5 * psd[0][k]) << k;
    EXPECT_EQ(stress[0][2 * k + 1], 0.0f) << k;
  }
}

TEST_F(TwoModes, StressShapesTurnIntoTheElementSystem) {
  EventInput e = event(1);
  e.int_options[82] = 1;
  e.int_options[63] = 1;
  fixture.select(e, 11, 2, 11);
  fixture.publish_element(vorsk::test::RecoveryModal::kQuad, 1);
  int flag = 0, ev = 0, code = 2, conversion = 11, set = 1, element = vorsk::test::RecoveryModal::kQuad, points4 = 4;
  int node = 1, element_class = 2, selection = 0, nm = 2, ne = 0, nf = 0, matrix = 1015, rows = 0, points = 0;
  int status = 0;
  // The matrix the option asks for: rows are the element axes.
  float N[9];
  int count = 0, dimension = 0, which = 3;
  DUELINT(&flag, nullptr, &which, &element, &node, &count, &dimension, nullptr, nullptr, N, &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(std::fabs(N[1]), 0.1f) << "the quad's material axes are turned";
  struct Case {
    int component;
    int a, b;  // the axes of the component
  } cases[] = {{1, 0, 0}, {2, 1, 1}, {4, 0, 1}};
  for (const Case& c : cases) {
    const int option = -3;
    float direction[3] = {0, 0, 0};
    EVNRSR3(&flag, fixture.memory(), &code, &ev, &conversion, &set, &element, &points4, &node, &element_class,
            &selection, &c.component, &option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows, &points, &status);
    ASSERT_EQ(status, 0) << c.component;
    for (int m = 0; m < 2; ++m) {
      // A uniaxial xx state s e_x e_x^T seen in the rows' axes: s N(a, x) N(b, x).
      const float want = kUniaxial[m] * N[3 * c.a] * N[3 * c.b];
      EXPECT_NEAR(fixture.column(1015, m + 1).at(0), want, 1e-5) << c.component << " mode " << m;
    }
    const int axis = c.component == 4 ? 0 : c.a;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(direction[k], N[3 * axis + k]) << c.component;
  }
  Xielmid = Xelmtyp_FTN = Xelmtyp_NAS = Xelemndcount = Xelemndidx = 0;
}

TEST_F(TwoModes, ModeInputCrossPsdIsZeroWhenNoPairHoldsTheInput) {
  // Enforced-acceleration inputs 1 and 2, two pairs that both are (1, 1).
  const std::vector<float> f = linear_grid(1.0, 40.0, 16);
  write_stages(f);
  int* m = fixture.memory();
  int k101 = 101, keep = 0, status = 0;
  DUHKIL(m, &k101, &keep, &status);
  put_complex(m, 102, {S11, std::vector<cf>(f.size(), cf(0.5, 0.25))});
  put_pairs(m, 310, {1, 1, 1, 1});
  put_real(m, 201, 2, 2, {P[0][0], P[1][0], P[0][1], P[1][1]});
  EventInput e = event(1);
  e.header3(26) = 0;
  e.header3(27) = 1;
  fixture.select(e, 11, 2);
  std::vector<float> out(32, 9.0f);
  int flag = 0, ev = 0, i = 2, j = 2, mode = 2, matrix = 0;
  EVNRRMDE(&flag, m, &ev, &i, &j, &mode, nullptr, &matrix, out.data(), &status);
  EXPECT_EQ(status, st::kInvalid) << "input 2 is beyond the event's one enforced input";
  out.assign(32, 9.0f);
  e.header3(27) = 2;
  fixture.select(e, 11, 2);
  EVNRRMDE(&flag, m, &ev, &i, &j, &mode, nullptr, &matrix, out.data(), &status);
  ASSERT_EQ(status, 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  j = 1;
  EVNRRMDE(&flag, m, &ev, &i, &j, &mode, nullptr, &matrix, out.data(), &status);
  ASSERT_EQ(status, 0);
  // Mode 2 (an ordinal: column 2 of 203, row 2 of 201) with input 1.
  const double w = kTwoPi * f[3];
  const cf want = -static_cast<double>(P[1][0]) * std::conj(H2[3]) * (S11[3] + cf(0.5, 0.25)) / (w * w);
  EXPECT_NEAR(out[6], want.real(), 1e-5 * std::abs(want));
  EXPECT_NEAR(out[7], want.imag(), 1e-5 * std::abs(want));
  // An inactive record before the modes changes nothing: the mode argument
  // is the ordinal in the recovery set.
  EventInput inactive_first = vorsk::test::recovery_event(4, {{5, 2, 30.0f}, {1, 2, 10.0f}, {3, 2, 20.0f}});
  inactive_first.record_int(1, 1) = 0;
  inactive_first.header3(11) = 1;
  inactive_first.header3(28) = 2;
  inactive_first.header3(26) = 0;
  inactive_first.header3(27) = 2;
  fixture.select(inactive_first, 11, 2);
  std::vector<float> again(32, 9.0f);
  EVNRRMDE(&flag, m, &ev, &i, &j, &mode, nullptr, &matrix, again.data(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(again, out);
}

// ---- many points in blocks against one pass over the stored spectra ----------------------------

constexpr long RandomPointBlockAllWords = vorsk::recovery::RandomPointBlock::kDefaultWords;

// The output of a request that has run: the columns of the output matrix one
// after the other (output kind 1) or its values.
std::vector<float> output_of(RecoveryFixture& fixture, const Request& r) {
  if (r.output != 1) return std::vector<float>(r.values.begin(), r.values.begin() + r.rows);
  std::vector<float> all;
  for (int j = 1; j <= fixture.shape(kOut).columns; ++j) {
    const std::vector<float> c = fixture.column(kOut, j);
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

// Recovers every request one by one through EVNRSPR, then all of them as
// blocks of at most `words` floats, a point the element rule refuses and a
// point added and dropped among them: each output must be EVNRSPR's bit for bit.
// `width`: the lines per vector the block sums with (0: the widest).
void expect_blocks_match_single_points(RecoveryFixture& fixture, std::vector<Request> requests, long words,
                                       const std::string& label, int width = 0) {
  int* m = fixture.memory();
  std::vector<std::vector<float>> want;
  for (Request& r : requests) {
    kill(m, kOut);
    r.run(m);
    ASSERT_EQ(r.status, 0) << label;
    want.push_back(output_of(fixture, r));
  }
  ASSERT_TRUE(vorsk::recovery::RandomPointBlock::applies(&requests[0].flag)) << label;
  vorsk::recovery::RandomPointBlock block(&requests[0].flag, m, &requests[0].event, words);
  if (width != 0) block.use_width(width);
  std::size_t next = 0, blocks = 0;
  const auto deliver = [&] {
    int status = -1;
    block.recover(&status);
    ASSERT_EQ(status, 0) << label;
    for (std::size_t g = 0; g < block.size(); ++g, ++next) {
      Request& r = requests[next];
      kill(m, kOut);
      std::fill(r.values.begin(), r.values.end(), 0.0f);
      block.deliver(g, &r.matrix, r.values.data(), &status);
      ASSERT_EQ(status, 0) << label;
      EXPECT_EQ(output_of(fixture, r), want[next]) << label << ", request " << next;
    }
    block.drop(0);
    ++blocks;
  };
  const auto add = [&](Request& r, int& rows, int& status) {
    block.add(&r.code, &r.conversion, &r.output, &r.element, &r.points, &r.node, &r.element_class, &r.selection,
              &r.component, &r.option, r.direction, &rows, &status);
  };
  for (std::size_t k = 0; k < requests.size(); ++k) {
    Request& r = requests[k];
    int rows = 0, status = -1;
    add(r, rows, status);
    ASSERT_EQ(status, 0) << label;
    EXPECT_EQ(rows, r.rows) << label;
    if (k == 0) {
      Request refused = r;  // a shell resultant of a line element
      refused.code = 6;
      refused.element = 1;
      refused.element_class = 1;
      add(refused, rows, status);
      EXPECT_EQ(status, st::kNothingSolvedInternal) << label;
      add(r, rows, status);
      ASSERT_EQ(status, 0) << label;
      EXPECT_EQ(block.size(), 2u) << label;
      block.drop(1);
    }
    if (block.full()) deliver();
  }
  if (block.size() > 0) deliver();
  EXPECT_EQ(next, requests.size()) << label;
  if (words < RandomPointBlockAllWords) {
    EXPECT_GT(blocks, 1u) << label << ": the points fill several blocks";
  }
}

TEST_F(BaseExcitation, PointsInBlocksGiveTheOutputsOfSinglePointsWithInputAndModeInputSpectra) {
  const std::vector<float> f = linear_grid(0.5, 8.0, 301);
  write_stages(f);
  EventInput e = random_event(0, static_cast<float>(kFn), 0, 1);
  fixture.select(e, 11, 2);
  std::vector<Request> requests;
  for (int code : {1, 11, 21})
    for (int output : {1, 21, 22})
      for (int component : {3, 1}) {
        Request r;
        r.node = 1;
        r.code = code;
        r.output = output;
        r.component = component;
        requests.push_back(r);
      }
  expect_blocks_match_single_points(fixture, requests, RandomPointBlockAllWords, "one block");
  expect_blocks_match_single_points(fixture, requests, 3 * 2 * 301, "blocks of three");
}

TEST_F(BaseExcitation, StoredPairsWithoutTheirSpectraAreRefusedPointByPointAndInBlocks) {
  // The pair list is there and the modal responses too, but not the pairs'
  // spectra: no term may take whatever a buffer holds.
  const std::vector<float> f = linear_grid(0.5, 8.0, 64);
  for (int absent : {103, 303}) {
    write_stages(f);
    kill(fixture.memory(), absent);
    EventInput e = random_event(0, static_cast<float>(kFn), 0, 1);
    fixture.select(e, 11, 2);
    for (int output : {1, 21}) {
      const std::string label = "spectra " + std::to_string(absent) + ", output " + std::to_string(output);
      Request r;
      r.node = 1;
      r.output = output;
      r.values.assign(r.values.size(), -1.0f);
      kill(fixture.memory(), kOut);
      r.run(fixture.memory());
      EXPECT_EQ(r.status, st::kStoreFailure) << label;
      vorsk::recovery::RandomPointBlock block(&r.flag, fixture.memory(), &r.event);
      int rows = 0, status = -1;
      block.add(&r.code, &r.conversion, &r.output, &r.element, &r.points, &r.node, &r.element_class, &r.selection,
                &r.component, &r.option, r.direction, &rows, &status);
      if (status == 0) block.recover(&status);
      EXPECT_EQ(status, st::kStoreFailure) << label << ", in a block";
    }
  }
}

TEST_F(TwoModes, PointsInBlocksGiveTheOutputsOfSinglePointsForVonMisesAndStrainTensors) {
  const std::vector<float> f = linear_grid(1.0, 40.0, 500);
  write_stages(f);
  write_modal_cross_spectra(f.size());
  EventInput e = event(0);
  e.int_options[82] = 1;
  e.int_options[63] = 1;
  fixture.select(e, 11, 2, 11);
  fixture.publish_element(vorsk::test::RecoveryModal::kQuad, 1);
  std::vector<Request> requests;
  for (auto [code, component] : {std::pair{2, 11}, std::pair{4, 11}, std::pair{2, 1}, std::pair{4, 4}})
    for (int output : {1, 21}) {
      Request r = quad_request(code, component);
      r.output = output;
      requests.push_back(r);
    }
  expect_blocks_match_single_points(fixture, requests, RandomPointBlockAllWords, "one block");
  expect_blocks_match_single_points(fixture, requests, 2 * 6 * 500, "blocks of a point or two");
}

TEST(ManyModesInBlocks, PointsInBlocksWalkTheSpectraTileByTileThroughASmallCache) {
  // 40 modes give 820 pairs: 200 lines of them take seven by four tiles, and
  // the store's memory caches only a few of them. The pairs pass in several
  // runs, the lines in chunks of 64 and a last one of eight.
  constexpr int kModes = 40, kLines = 200;
  quillet::ModalModel model;
  for (int g = 1; g <= 4; ++g) model.grids.push_back({g, 0, 0, 1.0 * g, 0.0, 0.0});
  vorsk::test::add_plain_modes(model, kModes);
  RecoveryFixture fixture(model, 1 << 15);
  ASSERT_EQ(fixture.status(), 0);
  set_matrix_numbers();
  EventInput e;
  e.header3(2) = 4;
  e.header3(3) = 1;
  e.header3(11) = 0;
  for (int k = 1; k <= kModes; ++k) {
    std::vector<int> ints(20, 1);
    ints[1] = 1;
    ints[2] = k;
    e.add_record(ints, {1.0f + k, 0, 0, 0, 0.02f, 0.0f});
  }
  e.header3(24) = kModes;
  e.header3(28) = kModes;
  e.header3(7) = kModes;
  fixture.select(e, 21, 2);
  int* m = fixture.memory();
  put_real(m, 100, kLines, 1, linear_grid(1.0, 80.0, kLines));
  std::vector<int> pairs;
  for (int i = 1; i <= kModes; ++i)
    for (int j = i; j <= kModes; ++j) pairs.insert(pairs.end(), {i, j});
  put_pairs(m, 311, pairs);
  const int count = static_cast<int>(pairs.size() / 2);
  std::vector<float> spectra;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < kLines; ++i) {
      spectra.push_back(std::sin(0.7f * static_cast<float>(k) + 0.013f * static_cast<float>(i)));
      spectra.push_back(0.1f);
    }
  put(m, 103, 5, kLines, count, spectra.data());
  std::vector<Request> requests;
  for (int node = 1; node <= 2; ++node)
    for (int component : {1, 2})
      for (int output : {1, 21}) {
        Request r;
        r.node = node;
        r.code = node == 2 ? 11 : 1;
        r.component = component;
        r.output = output;
        requests.push_back(r);
      }
  expect_blocks_match_single_points(fixture, requests, RandomPointBlockAllWords, "one block");
  expect_blocks_match_single_points(fixture, requests, 3 * (2 * kLines + kModes), "blocks of three");
  // Every vector width the processor has sums the same.
  for (int width : {4, 8, 16})
    expect_blocks_match_single_points(fixture, requests, 3 * (2 * kLines + kModes),
                                      "vectors of " + std::to_string(width) + " lines", width);
}

}  // namespace

// ---- many modes: the modal responses lie in several pieces of the store ------------------------

// One grid (1) that every one of `modes` modes moves in z by phi(m).
float many_modes_phi(int m) { return std::sin(0.37f * static_cast<float>(m)) + 0.2f; }
quillet::ModalModel many_modes_model(int modes) {
  quillet::ModalModel model;
  model.grids.push_back({1, 0, 0, 0.0, 0.0, 0.0});
  for (int m = 1; m <= modes; ++m) {
    const float radians = static_cast<float>(kTwoPi) * (1.0f + 0.25f * static_cast<float>(m));
    quillet::ModalModel::NodalRecord r{m, radians * radians, {1}, {}};
    r.values.push_back({0.0f, 0.0f, many_modes_phi(m), 0.0f, 0.0f, 0.0f});
    model.nodal[0].push_back(std::move(r));
  }
  return model;
}

TEST(ManyModes, ExcitationPsdTakesTheResponsesPieceByPieceAsAPlainSumDoes) {
  // 300 lines x 160 modes of complex responses take two by three tiles of the
  // store, whose widths are not multiples of the product's eight modes.
  constexpr int kModes = 160, kLines = 300;
  const std::vector<float> f = linear_grid(0.5, 45.0, kLines);
  const float P[2] = {0.8f, -1.1f};
  std::vector<std::vector<cf>> H(kModes);
  std::vector<cf> S12;
  for (float x : f) S12.push_back(cf(1.2, 0.7 * std::sin(0.3 * x)));
  for (int m = 0; m < kModes; ++m)
    for (float x : f) H[static_cast<size_t>(m)].push_back(modal_response(x, 1.0 + 0.25 * (m + 1), 0.04));
  // The plain sum: T_a = sum over modes of H_m P(m, a) phi_m, PSD = T* S T.
  std::vector<double> want;
  for (size_t k = 0; k < f.size(); ++k) {
    cf T[2] = {};
    for (int m = 0; m < kModes; ++m)
      for (int a = 0; a < 2; ++a)
        T[a] += H[static_cast<size_t>(m)][k] * static_cast<double>(P[a] * std::cos(0.05f * static_cast<float>(m)) *
                                                                   many_modes_phi(m + 1));
    want.push_back(2.0 * std::norm(T[0]) + 3.0 * std::norm(T[1]) + 2.0 * (std::conj(T[0]) * S12[k] * T[1]).real());
  }
  struct Case {
    const char* label;
    int memory_words;
    int type;  // of matrix 203
  } cases[] = {
      {"all in memory", 1 << 20, 5},
      {"a memory array of about two pieces", 40000, 5},
      {"responses kept in double precision", 1 << 20, 6},
  };
  for (const Case& c : cases) {
    RecoveryFixture fixture(many_modes_model(kModes), c.memory_words);
    ASSERT_EQ(fixture.status(), 0) << c.label;
    set_matrix_numbers();
    int* memory = fixture.memory();
    put_real(memory, 100, kLines, 1, f);
    put_complex(memory, 101, {std::vector<cf>(f.size(), cf(2.0, 0.0)), S12, std::vector<cf>(f.size(), cf(3.0, 0.0))});
    put_pairs(memory, 310, {1, 1, 1, 2, 2, 2});
    std::vector<float> participation;
    for (int a = 0; a < 2; ++a)
      for (int m = 0; m < kModes; ++m) participation.push_back(P[a] * std::cos(0.05f * static_cast<float>(m)));
    put_real(memory, 202, kModes, 2, participation);
    std::vector<double> responses;
    for (const auto& column : H)
      for (cf z : column) responses.insert(responses.end(), {z.real(), z.imag()});
    if (c.type == 6) {
      put(memory, 203, 6, kLines, kModes, responses.data());
    } else {
      const std::vector<float> single(responses.begin(), responses.end());
      put(memory, 203, 5, kLines, kModes, single.data());
    }
    EventInput e;
    e.header3(2) = 4;
    e.header3(3) = 1;
    e.header3(11) = 2;
    for (int m = 1; m <= kModes; ++m) e.add_record(carried({1, 2, m}), {1.0f + 0.25f * m, 0, 0, 0, 0.04f, 0.0f});
    for (int a = 0; a < 2; ++a) e.add_record(carried({7, 3}), {});
    e.header3(24) = kModes;
    e.header3(28) = kModes;
    e.header3(7) = kModes;
    e.header3(26) = 2;
    fixture.select(e, 11, 2);
    Request r;
    r.node = 1;
    r.run(memory);
    ASSERT_EQ(r.status, 0) << c.label;
    expect_relative(fixture.column(kOut, 1), want, 1e-5, c.label);
  }
}
