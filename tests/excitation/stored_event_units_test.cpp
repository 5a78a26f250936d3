// A stored event's excitation in the units of the modal OP2 results.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../store/store_fixture.hpp"
#include "excitation/excitation.hpp"
#include "grafel/grafel.h"

namespace {

namespace st = vorsk::status;
namespace s = vorsk::store;

// An event with two dynamic forces on degrees of freedom 3 and 5 and one
// enforced motion on degree of freedom 1, stored in millimetres (or metres),
// against OP2 results in metres.
class StoredUnits : public vorsk::test::OpenStore {
 protected:
  void SetUp() override {
    OpenStore::SetUp();
    event.assign(428, 0);
    header3(2) = 3;
    header3(26) = 2;
    header3(27) = 1;
    header3(61) = 1;  // millimetres
    force_ints[1] = 3;
    force_ints[21] = 5;
    motion_ints[1] = 1;
    Xnvevdef = event.data();
    std::copy_n(event.begin() + 246, 100, Xihdfld3);
    Xia_dyfrc = force_ints.data();
    Xra_dyfrc = force_reals.data();
    Xia_dyenf = motion_ints.data();
    Xra_dyenf = motion_reals.data();
    Xop2flut = &metres;
    Xmemadd = mem();
    IHMFRC_1 = 101;
    IHMACC_1 = 102;
    IHMVEL_1 = 109;
    IHMDIS_1 = 110;
    IHMCAC_1 = 302;
    IHMCDI_1 = 303;
  }
  void TearDown() override {
    Xia_dyfrc = Xia_dyenf = nullptr;
    Xra_dyfrc = Xra_dyenf = nullptr;
    Xop2flut = nullptr;
    Xmemadd = nullptr;
  }
  int& header3(int field) { return event[static_cast<size_t>(245 + field)]; }
  void select() { std::copy_n(event.begin() + 246, 100, Xihdfld3); }
  int convert() {
    int status = -1, event_number = 0;
    EVNEXTCVT(mem(), &event_number, &status);
    return status;
  }

  std::vector<int> event;
  std::vector<int> force_ints = std::vector<int>(40, 0);
  std::vector<double> force_reals = std::vector<double>(20, 0.0);
  std::vector<int> motion_ints = std::vector<int>(20, 0);
  std::vector<double> motion_reals = std::vector<double>(10, 0.0);
  GRAFEL_op2_unit_s metres{1, 15, 8};
};

TEST_F(StoredUnits, MillimetresToMetres) {
  make_complex(101, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  make_real(110, 2, 1, {1000, 2000});
  ASSERT_EQ(convert(), 0);
  EXPECT_EQ(IHMFRC_1, 10101);
  EXPECT_EQ(IHMDIS_1, 10104);
  EXPECT_EQ(IHMACC_1, 102) << "no acceleration matrix: nothing to convert";
  // The force column is in newtons either way; the second column converts as
  // a moment.
  const auto forces = read_all<float>(10101, s::kComplexSingle, 2);
  EXPECT_EQ(std::vector<float>(forces.begin(), forces.begin() + 4), (std::vector<float>{1, 2, 3, 4}));
  std::vector<float> moment{5, 6, 7, 8};
  int kind = 3, quantity = 26, type = s::kComplexSingle, rotation = 1, count = 2;
  int codes[5] = {1, 0, 0, 0, 0};
  TQ_excitation_unit_convert(&kind, &quantity, &type, &rotation, codes, &count, moment.data(), &metres);
  ASSERT_NE(moment[0], 5.0f);
  EXPECT_EQ(std::vector<float>(forces.begin() + 4, forces.end()), moment);
  const auto displacements = read_all<float>(10104, s::kRealSingle);
  EXPECT_FLOAT_EQ(displacements[0], 1.0f);
  EXPECT_FLOAT_EQ(displacements[1], 2.0f);
  // The stored matrices keep the EEF's units.
  EXPECT_EQ(read_all<float>(110, s::kRealSingle), (std::vector<float>{1000, 2000}));
  EXPECT_EQ(IHMCAC_1, 302);
}

TEST_F(StoredUnits, SameUnitsMakeNoCopy) {
  header3(61) = 0;
  select();
  make_real(101, 2, 2, {1, 2, 3, 4});
  ASSERT_EQ(convert(), 0);
  EXPECT_EQ(IHMFRC_1, 101);
  EXPECT_FALSE(exists(10101));
}

TEST_F(StoredUnits, WithoutEnforcedMotionsOnlyTheForcesConvert) {
  header3(27) = 0;
  header3(33) = 1;
  select();
  make_real(101, 1, 2, {1, 2});
  make_real(110, 1, 1, {5});
  make_real(302, 1, 1, {7});
  ASSERT_EQ(convert(), 0);
  EXPECT_EQ(IHMFRC_1, 10101);
  EXPECT_EQ(IHMDIS_1, 110);
  EXPECT_EQ(IHMCAC_1, 302);
  EXPECT_FALSE(exists(10105));
}

TEST_F(StoredUnits, ColumnCountOfTheEventIsRequired) {
  make_real(101, 1, 3, {1, 2, 3});
  EXPECT_EQ(convert(), st::kInvalid);
  EXPECT_FALSE(exists(10101));
}

// ---- random events: spectra of input pairs ----------------------------------------------------

// The OP2 value of one millimetre-system unit squared, for a spectral density.
float spectral_factor(GRAFEL_op2_unit_s& op2, int quantity, int rotation) {
  int kind = 4, type = s::kRealSingle, count = 1, codes[5] = {1, 0, 0, 0, 0};
  float value = 1.0f;
  TQ_excitation_unit_convert(&kind, &quantity, &type, &rotation, codes, &count, &value, &op2);
  return value;
}

class StoredRandomUnits : public StoredUnits {
 protected:
  void SetUp() override {
    StoredUnits::SetUp();
    header3(2) = 4;
    motion_ints.assign(40, 0);
    motion_ints[1] = 1;   // a translation
    motion_ints[21] = 4;  // a rotation
    motion_reals.assign(20, 0.0);
    Xia_dyenf = motion_ints.data();
    Xra_dyenf = motion_reals.data();
    select();
  }
  void make_pairs(int number, const std::vector<int>& pairs) {
    const int columns = static_cast<int>(pairs.size() / 2);
    ASSERT_EQ(create(number, s::kInteger, 2, columns), 0);
    ASSERT_EQ(write_all(number, s::kInteger, pairs), 0);
  }
  // Each column of `got` equals that of `stored` times factors[column].
  static void expect_scaled(const std::vector<float>& got, const std::vector<float>& stored,
                            const std::vector<double>& factors, const char* label) {
    ASSERT_EQ(got.size(), stored.size()) << label;
    const size_t per_column = got.size() / factors.size();
    for (size_t k = 0; k < got.size(); ++k) {
      const double want = stored[k] * factors[k / per_column];
      EXPECT_NEAR(got[k], want, 1e-6 * std::fabs(want)) << label << " value " << k;
    }
  }
};

TEST_F(StoredRandomUnits, ForceSpectraColumnsAreInputPairs) {
  // Forces on degrees of freedom 3 and 5: the auto-spectra of a force and of a
  // moment, and their cross-spectrum with the product of both amplitude factors.
  header3(27) = 0;
  select();
  const std::vector<float> stored{1, 2, 3, 4, 5, 6};
  make_complex(101, 1, 3, stored);
  make_pairs(310, {1, 1, 1, 2, 2, 2});
  ASSERT_EQ(convert(), 0);
  ASSERT_EQ(IHMFRC_1, 10101);
  const double force = spectral_factor(metres, 13, 0), moment = spectral_factor(metres, 26, 1);
  ASSERT_NE(force, moment);
  expect_scaled(read_all<float>(10101, s::kComplexSingle, 2), stored, {force, std::sqrt(force * moment), moment},
                "forces");
}

TEST_F(StoredRandomUnits, EnforcedSpectraAndModeInputCrossSpectraByTheirPairLists) {
  // Two enforced displacements, a translation and a rotation; the mode/input
  // cross-spectra of the stored-spectra method: the modal coordinate (a
  // length) against each input, and a column the pair list leaves empty.
  header3(26) = 0;
  header3(27) = 2;
  header3(33) = 0;
  select();
  const std::vector<float> spectra{1, 2, 3, 4, 5, 6}, cross{7, 8, 9, 10, 11, 12};
  make_complex(110, 1, 3, spectra);
  make_pairs(310, {1, 1, 1, 2, 2, 2});
  make_complex(303, 1, 3, cross);
  make_pairs(312, {1, 1, 1, 2, 0, 0});
  ASSERT_EQ(convert(), 0);
  ASSERT_EQ(IHMDIS_1, 10104);
  ASSERT_EQ(IHMCDI_1, 10106);
  const double length = spectral_factor(metres, 8, 0), angle = spectral_factor(metres, 8, 1);
  ASSERT_NEAR(length, 1e-6, 1e-12);
  expect_scaled(read_all<float>(10104, s::kComplexSingle, 2), spectra, {length, std::sqrt(length * angle), angle},
                "input spectra");
  expect_scaled(read_all<float>(10106, s::kComplexSingle, 2), cross, {length, std::sqrt(length * angle), 1.0},
                "mode/input spectra");
  // The stored matrices keep the EEF's units.
  EXPECT_EQ(read_all<float>(303, s::kComplexSingle, 2), cross);

  // A spectrum of an input the event does not have is refused.
  make_pairs(312, {1, 1, 1, 3, 0, 0});
  IHMCDI_1 = 303;
  EXPECT_EQ(convert(), st::kInvalid);
}

}  // namespace
