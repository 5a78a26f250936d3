// A stored event's excitation in the units of the modal OP2 results.
#include <gtest/gtest.h>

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

}  // namespace
