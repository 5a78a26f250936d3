// Response-spectrum peaks on the recovery model. The modal peaks are written
// as target / u so that every per-mode contribution v = u x peak is a hand
// value, and the combinations are checked against hand sums.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::ModeRecord;
using vorsk::test::recovery_event;
using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;
using vorsk::test::SmallModal;
namespace st = vorsk::status;

constexpr int kGrid = 7;

// File mode number of a record id (ids are file positions 1-3).
int number_of(int id) { return RecoveryModal::kModeNumbers[id - 1]; }

// Set-2 modes at 10 and 8 Hz; the set-1 record makes the records as many as
// the file's modes, so that ids are file positions.
const std::vector<ModeRecord> kTwoModes = {{3, 2, 10.0f}, {2, 2, 8.0f}, {1, 1, 50.0f}};

// A response-spectrum event over the given records, every damping ratio `zeta`.
EventInput spectrum_event(std::vector<ModeRecord> modes, float zeta = 0.05f) {
  EventInput e = recovery_event(5, modes);
  for (size_t r = 1; r <= modes.size(); ++r) {
    e.record_real(static_cast<int>(r), 5) = zeta;
    e.record_real(static_cast<int>(r), 6) = 0.0f;
  }
  return e;
}

class Spectrum : public ::testing::Test {
 protected:
  explicit Spectrum(const quillet::ModalModel& model = vorsk::test::recovery_modal_model()) : fixture(model) {}
  void SetUp() override { ASSERT_EQ(fixture.status(), 0); }

  // Peaks (modes x excitations, by columns) that make v(j, d) = targets for
  // component 1 of grid 7, whose set-2 records are `ids` in table order.
  void write_peaks(const std::vector<int>& ids, const std::vector<float>& targets) {
    const int modes = static_cast<int>(ids.size());
    const int excitations = static_cast<int>(targets.size()) / modes;
    std::vector<float> peaks;
    for (int d = 0; d < excitations; ++d)
      for (int j = 0; j < modes; ++j) {
        const float u = SmallModal::nodal(0, number_of(ids[static_cast<size_t>(j)]), kGrid, 0);
        peaks.push_back(targets[static_cast<size_t>(d * modes + j)] / u);
      }
    int number = 103, type = 2, form = 3, code = 0, count = 0;
    const int whole = 3, zero = 0, keep = 0;
    DUHKIL(fixture.memory(), &number, &keep, &code);
    DUHCRE(fixture.memory(), &number, &type, &form, &modes, &excitations, &code);
    DUHWRIT(fixture.memory(), &number, &whole, &zero, &zero, &count, &type, peaks.data(), &code);
    ASSERT_EQ(code, 0);
  }

  int peak(int code, int method, int component, float& value, int id = kGrid, int node = kGrid, int coordinates = 0,
           int result_class = 0, int node_count = 0) {
    int context = 0, event = 0, count = -1, status = -1;
    values.assign(16, -1.0f);
    EVNRSPS(&context, fixture.memory(), &event, &code, &method, &id, &node_count, &node, &result_class, &component,
            &coordinates, values.data(), &count, &status);
    value = values[0];
    entities = count;
    return status;
  }

  RecoveryFixture fixture;
  std::vector<float> values;
  int entities = 0;
};

TEST_F(Spectrum, CombinationsOfTwoModesByHand) {
  // Modes at 10 and 8 Hz, 5 % damping, contributions 3 and 4.
  struct Case {
    const char* label;
    int method;
    float duration;
    float want;
  } cases[] = {
      {"absolute sum", 1, 0, 7.0f},
      {"square root of the sum of squares", 2, 0, 5.0f},
      {"complete quadratic (rho = 0.1656)", 4, 0, 5.383f},
      {"double sum, 10 s", 5, 10, 5.434f},
      {"double sum, 0 s: the absolute sum", 5, 0, 7.0f},
  };
  // The same with a set-1 record first: the mode data follow table 1015's columns.
  const std::vector<std::vector<ModeRecord>> events = {{{3, 2, 10.0f}, {2, 2, 8.0f}, {1, 1, 50.0f}},
                                                       {{1, 1, 50.0f}, {3, 2, 10.0f}, {2, 2, 8.0f}}};
  for (const auto& records : events) {
    EventInput e = spectrum_event(records);
    for (const Case& c : cases) {
      fixture.select(e, 1, 2);
      vorsk::set_float_field(Xiopfld2, 122, c.duration);
      write_peaks({3, 2}, {3, 4});
      float value = 0;
      ASSERT_EQ(peak(1, c.method, 1, value), 0) << c.label;
      EXPECT_EQ(entities, 1);
      EXPECT_NEAR(value, c.want, 1e-3f) << c.label << ", " << records.size() << " records";
    }
  }
}

TEST_F(Spectrum, ClosedSpacedModesInsideTheWindowAddAbsolutely) {
  EventInput e = spectrum_event({{3, 2, 10.0f}, {1, 2, 10.5f}, {2, 2, 15.0f}});
  fixture.select(e, 1, 2);
  write_peaks({3, 1, 2}, {3, 2, 1});
  const struct {
    float ratio, want;
  } cases[] = {{1.1f, 5.0f + 1.0f}, {1.0f, 3.0f + std::sqrt(5.0f)}, {2.0f, 6.0f}};
  for (const auto& c : cases) {
    vorsk::set_float_field(Xiopfld2, 121, c.ratio);
    float value = 0;
    ASSERT_EQ(peak(1, 3, 1, value), 0);
    EXPECT_NEAR(value, c.want, 1e-4f) << c.ratio;
  }
}

TEST_F(Spectrum, ExcitationsCombine) {
  EventInput e = spectrum_event(kTwoModes);
  // Quadratic combinations of (3, 4) and of (1, 2) with rho = 0.1656.
  const float cqc = 5.383f, second = std::sqrt(1.0f + 4.0f + 2 * 0.1656f * 2.0f);
  const struct {
    const char* label;
    int method, rule;
    float want;
  } cases[] = {
      {"square root over 2 modes x 2 excitations", 2, 0, std::sqrt(9.0f + 16.0f + 1.0f + 4.0f)},
      {"absolute sums added", 1, 0, 7.0f + 3.0f},
      {"quadratic, excitations by square root", 4, 1, std::sqrt(cqc * cqc + second * second)},
      {"quadratic, excitations added (238 = 2)", 4, 2, cqc + second},
  };
  for (const auto& c : cases) {
    e.int_options[237] = c.rule;
    fixture.select(e, 1, 2);
    write_peaks({3, 2}, {3, 4, 1, 2});
    float value = 0;
    ASSERT_EQ(peak(1, c.method, 1, value), 0) << c.label;
    EXPECT_NEAR(value, c.want, 2e-3f) << c.label;
  }
}

TEST_F(Spectrum, StillModesAndUndampedModesStayFinite) {
  // Damping 0 is raised to 1e-5: well separated modes barely correlate.
  EventInput undamped = spectrum_event(kTwoModes, 0.0f);
  fixture.select(undamped, 1, 2);
  write_peaks({3, 2}, {3, 4});
  float value = 0;
  ASSERT_EQ(peak(1, 4, 1, value), 0);
  EXPECT_NEAR(value, 5.0f, 1e-3f);
  // A mode at 0 Hz: no division by a zero circular frequency.
  EventInput still = spectrum_event({{3, 2, 0.0f}, {2, 2, 8.0f}, {1, 1, 50.0f}});
  fixture.select(still, 1, 2);
  write_peaks({3, 2}, {3, 4});
  for (int method : {4, 5}) {
    ASSERT_EQ(peak(1, method, 1, value), 0) << method;
    EXPECT_TRUE(std::isfinite(value)) << method;
    EXPECT_GE(value, 5.0f - 1e-3f) << method;
    EXPECT_LE(value, 7.0f + 1e-3f) << method;
  }
}

TEST_F(Spectrum, ElementComponents) {
  EventInput e = spectrum_event(kTwoModes);
  fixture.select(e, 1, 2, 11);
  // Peaks of 1 and 0: the result is |u| of the first mode alone.
  int number = 103, type = 2, form = 3, code = 0, count = 0, modes = 2, one = 1;
  const int whole = 3, zero = 0;
  const std::vector<float> peaks = {1.0f, 0.0f};
  DUHCRE(fixture.memory(), &number, &type, &form, &modes, &one, &code);
  DUHWRIT(fixture.memory(), &number, &whole, &zero, &zero, &count, &type, peaks.data(), &code);
  ASSERT_EQ(code, 0);
  const int hexa = RecoveryModal::kHexa, bar = RecoveryModal::kBar;
  fixture.publish_element(hexa, 3);
  const int first = number_of(3);
  float value = 0;
  // Stress zz is packed position 6 of the hexa's group at corner 3; no
  // transformation is asked for with coordinate choice 0.
  ASSERT_EQ(peak(2, 1, 3, value, hexa, 3, 0, 3, 8), 0);
  const float zz = SmallModal::element(17, first, hexa, 4 + 21 * 3 + 1 + 14);
  EXPECT_FLOAT_EQ(value, std::fabs(zz));
  // Von Mises of each mode: the same in any frame, never negative.
  float plain = 0, turned = 0;
  ASSERT_EQ(peak(2, 2, 11, plain, hexa, 3, 0, 3, 8), 0);
  ASSERT_EQ(peak(2, 2, 11, turned, hexa, 3, -1, 3, 8), 0);
  EXPECT_GT(plain, 0.0f);
  EXPECT_NEAR(turned, plain, 1e-4f * plain);
  // Element forces of a bar hold 6 values: component 7 is not there.
  fixture.publish_element(bar, 4);
  EXPECT_EQ(peak(5, 1, 7, value, bar, 4, 0, 1, 2), st::kNothingSolvedInternal);
  EXPECT_EQ(peak(5, 1, 1, value, bar, 4, 0, 1, 2), 0);
}

// The recovery model with the hexa's stress at its corner 3 a uniaxial stress
// of 100 along x in the mode of record 3 and one along y in the mode of
// record 2: words 1 (xx) and 9 (yy) after the corner's grid in the stress
// entry, its other stresses 0.
quillet::ModalModel with_uniaxial_hexa_stresses() {
  quillet::ModalModel m = vorsk::test::recovery_modal_model();
  const int hexa = RecoveryModal::kHexa, corner = 4 + 21 * 3;
  for (auto& record : m.element_results) {
    const int along = record.mode == number_of(3) ? 1 : record.mode == number_of(2) ? 9 : 0;
    if (record.code != 17 || along == 0) continue;
    const size_t n = static_cast<size_t>(record.words_per_entry);
    for (size_t e = 0; e + n <= record.entries.size(); e += n) {
      if (record.entries[e] != 10 * hexa + 1) continue;
      for (int word : {1, 2, 9, 10, 15, 16})
        record.entries[e + static_cast<size_t>(corner + word)] = quillet::as_word(word == along ? 100.0f : 0.0f);
    }
  }
  return m;
}

class SpectrumOfUniaxialStresses : public Spectrum {
 protected:
  SpectrumOfUniaxialStresses() : Spectrum(with_uniaxial_hexa_stresses()) {}
};

// Two modes at one frequency move together (their correlation coefficient is
// 1): the complete quadratic combination of their von Mises stress is the von
// Mises stress of the sum of their stress tensors times their peaks, for
// either sign of a peak, as a mode's sign gives it; never a sum of the modes'
// von Mises values, which have lost their signs. sigma_x = 100 and
// sigma_y = 100 p: 100 sqrt(1 - p + p^2).
TEST_F(SpectrumOfUniaxialStresses, ModesMovingTogetherGiveTheVonMisesStressOfTheirSummedTensors) {
  EventInput e = spectrum_event({{3, 2, 10.0f}, {2, 2, 10.0f}, {1, 1, 50.0f}});
  const int hexa = RecoveryModal::kHexa;
  for (const float p : {1.0f, -1.0f, 0.5f, -0.5f}) {
    SCOPED_TRACE(p);
    fixture.select(e, 1, 2, 11);
    int number = 103, type = 2, form = 3, code = 0, count = 0, modes = 2, one = 1;
    const int whole = 3, zero = 0, keep = 0;
    const std::vector<float> peaks = {1.0f, p};
    DUHKIL(fixture.memory(), &number, &keep, &code);
    DUHCRE(fixture.memory(), &number, &type, &form, &modes, &one, &code);
    DUHWRIT(fixture.memory(), &number, &whole, &zero, &zero, &count, &type, peaks.data(), &code);
    ASSERT_EQ(code, 0);
    fixture.publish_element(hexa, 3);
    float value = 0;
    ASSERT_EQ(peak(2, 4, 11, value, hexa, 3, 0, 3, 8), 0);
    const double want = 100.0 * std::sqrt(1.0 - p + static_cast<double>(p) * p);
    EXPECT_NEAR(value, want, 1e-5 * want);
  }
}

TEST_F(Spectrum, Refusals) {
  EventInput e = spectrum_event(kTwoModes);
  fixture.select(e, 1, 2);
  write_peaks({3, 2}, {3, 4});
  float value = 0;
  const struct {
    const char* label;
    int code, method, component, coordinates, status;
  } cases[] = {
      {"strain", 4, 1, 1, 0, st::kInvalid},
      {"strain energy", 3, 1, 1, 0, st::kInvalid},
      {"reaction", 31, 1, 1, 0, st::kResultType},
      {"method 6", 1, 6, 1, 0, st::kInvalid},
      // No combination rule: refused rather than peaks of 0.
      {"method 0", 1, 0, 1, 0, st::kInvalid},
      {"method 10", 1, 10, 1, 0, st::kInvalid},
      {"method -1", 1, -1, 1, 0, st::kInvalid},
      {"node in another frame", 1, 1, 1, -3, st::kInvalid},
      {"node component 7", 1, 1, 7, 0, st::kNothingSolvedInternal},
      {"node component 0", 1, 1, 0, 0, st::kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peak(c.code, c.method, c.component, value, kGrid, kGrid, c.coordinates), c.status) << c.label;
  }
  // Not a response-spectrum event, or no active modes.
  EventInput other = spectrum_event(kTwoModes);
  other.header3(3) = 2;
  fixture.select(other, 1, 2);
  EXPECT_EQ(peak(1, 1, 1, value), st::kInvalid);
  other.header3(3) = 1;
  other.header3(28) = 0;
  fixture.select(other, 1, 2);
  EXPECT_EQ(peak(1, 1, 1, value), st::kNoActiveModes);
  // Velocity peaks of another shape than 103 are not read.
  fixture.select(e, 1, 2);
  int number = 104, type = 2, form = 3, code = 0, rows = 1, columns = 1;
  DUHCRE(fixture.memory(), &number, &type, &form, &rows, &columns, &code);
  EXPECT_EQ(peak(11, 1, 1, value), st::kInvalid);
  EXPECT_FALSE(fixture.shape(1015).exists);
}

}  // namespace
