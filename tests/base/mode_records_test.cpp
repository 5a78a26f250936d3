// The event's record tables as the evaluation reads them: one record, the
// numbering of active modes and the count of records carrying a component;
// and the names of the hypermatrix files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.hpp"
#include "grafel/grafel.h"
#include "quillet/quillet.h"
#include "store/store.hpp"
#include "test_host.hpp"

namespace {

namespace st = vorsk::status;

// An event of analysis kind 3 in memory: three normal modes (int 1 = 1, 0, 1),
// one dynamic force, as the driver leaves them.
class Records : public ::testing::Test {
 protected:
  // SetUp builds a three-mode event directly in Xihdfld3 instead of going through EVNINFO, so the
  // record reads see a known header.
  void SetUp() override {
    vorsk::test::reset_state();
    header3(2) = 3;
    header3(24) = 3;
    header3(26) = 1;
    header3(28) = 2;
    // Definition ints 246 to 345 are the third header block that the split puts in Xihdfld3, so
    // the block's field f is Xihdfld3[f - 1].
    std::copy_n(event.begin() + 246, 100, Xihdfld3);
    Xnvevdef = event.data();
    Xanalmsk = 3;
    Xndatyp = 5;
    Xncnvrt = 0;
    const int active[3] = {1, 0, 1};
    // Each normal-mode record is 20 ints and 10 doubles, at offsets k * 20 and k * 10. Records 1
    // and 3 are active and carry component field 6. Record 2 has both cleared.
    for (int k = 0; k < 3; ++k) {
      normal_ints[k * 20] = active[k];
      normal_ints[k * 20 + 1] = 2;
      normal_ints[k * 20 + 2] = k + 1;        // OP2 mode
      normal_ints[k * 20 + 5] = active[k];    // component field 6
      // Frequencies are 10, 20 and 30. Every record's own mass is 2.5, which differs from the
      // per-mode masses 1, 2 and 3, so a test can tell which source was read.
      normal_reals[k * 10] = 10.0 * (k + 1);  // frequency
      normal_reals[k * 10 + 7] = 2.5;         // the record's own mass
    }
    // Int 2 of the single force record.
    force_ints[1] = 3;
    Xia_nomod = normal_ints.data();
    Xra_nomod = normal_reals.data();
    Xia_dyfrc = force_ints.data();
    Xra_dyfrc = force_reals.data();
    Xmodal_mass = masses;
    Xnnmodes = 3;
    Xop2flut = &metres;
  }
  // The record tables are fixture members, so the globals are cleared before the vectors are
  // destroyed. Otherwise they would point at freed memory.
  void TearDown() override {
    Xia_nomod = Xia_dyfrc = nullptr;
    Xra_nomod = Xra_dyfrc = nullptr;
    Xmodal_mass = nullptr;
    Xop2flut = nullptr;
    Xnnmodes = 0;
    vorsk::test::reset_state();
  }
  // Maps a 1-based field of the third header block to its definition index: field 1 is event[246].
  int& header3(int field) { return event[static_cast<size_t>(245 + field)]; }

  struct Loaded {
    int status;
    int ints[20];
    float reals[10];
  };
  // Outputs are pre-filled with -7, so a load that should zero them and does not will show.
  Loaded load(int flag, int quantity, int k) {
    Loaded r;
    std::fill_n(r.ints, 20, -7);
    std::fill_n(r.reals, 10, -7.0f);
    int event_number = 0;
    EVNLOAD(&flag, &quantity, &event_number, &k, r.ints, r.reals, &r.status);
    return r;
  }

  std::vector<int> event = std::vector<int>(428, 0);
  std::vector<int> normal_ints = std::vector<int>(60, 0);
  std::vector<double> normal_reals = std::vector<double>(30, 0.0);
  std::vector<int> force_ints = std::vector<int>(20, 0);
  std::vector<double> force_reals = std::vector<double>(10, 0.0);
  float masses[3] = {1.0f, 2.0f, 3.0f};
  GRAFEL_op2_unit_s metres{1, 15, 8};
};

TEST_F(Records, LoadOutsideATableGivesZeroedOutputs) {
  struct Case {
    int quantity;
    int k;
  };
  // Records 0 and 4 lie outside the three normal modes, and 99 is no quantity at all. Each must
  // return kInvalid and clear all 20 ints and 10 reals, not leave the -7 fill.
  for (const Case c : {Case{14, 0}, Case{14, 4}, Case{12, 2}, Case{99, 1}}) {
    SCOPED_TRACE(testing::Message() << c.quantity << " " << c.k);
    const Loaded r = load(1, c.quantity, c.k);
    EXPECT_EQ(r.status, st::kInvalid);
    EXPECT_EQ(std::vector<int>(r.ints, r.ints + 20), std::vector<int>(20, 0));
    EXPECT_EQ(std::vector<float>(r.reals, r.reals + 10), std::vector<float>(10, 0.0f));
  }
  const Loaded none = load(1, 29, 1);  // a quantity without a table
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.ints[0], 0);
}

TEST_F(Records, GeneralizedMassOfANormalMode) {
  // Without flag 1 the OP2 mode's mass replaces the record's.
  EXPECT_FLOAT_EQ(load(0, 14, 3).reals[7], 3.0f);
  // Once record 3 names no OP2 mode, there is no mass to take: the status is kInvalid and the mass
  // is zero.
  normal_ints[2 * 20 + 2] = 0;
  const Loaded without_mode = load(0, 14, 3);
  EXPECT_EQ(without_mode.status, st::kInvalid);
  EXPECT_EQ(without_mode.reals[7], 0.0f);

  // Flag 1: the record's own mass, converted when the event's units differ.
  EXPECT_FLOAT_EQ(load(1, 15, 1).reals[7], 2.5f);
  // Field 61 of the third header block now gives the event a unit that differs from the OP2 unit
  // held in metres.
  Xihdfld3[60] = 1;  // millimetres
  int codes[5] = {1, 0, 0, 0, 0};
  double expected = 2.5;
  // The expected value is produced by the same unit-transfer routine, applied to the record's 2.5.
  // The check below then proves the conversion actually changed the number.
  TQ_modal_mass_unit_transfer(&metres, codes, &expected);
  EXPECT_FLOAT_EQ(load(1, 15, 1).reals[7], static_cast<float>(expected));
  EXPECT_NE(static_cast<float>(expected), 2.5f);
}

TEST_F(Records, ActiveModeNumbering) {
  int status = -1, record = 0, ordinal = 2, direction = 2;
  // Direction 2 turns an ordinal among active records into a record number. The active records are
  // 1 and 3, so ordinal 2 gives record 3.
  EVNMODN(Xlcbdb, &Xcurevnt, &record, &ordinal, nullptr, &direction, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(record, 3);

  direction = 1;
  record = 3;
  ordinal = 0;
  // Direction 1 goes the other way: record 3 is the second active record.
  EVNMODN(Xlcbdb, &Xcurevnt, &record, &ordinal, nullptr, &direction, &status);
  EXPECT_EQ(ordinal, 2);

  direction = 2;
  ordinal = 3;
  // Only two records are active, so ordinal 3 has no record.
  EVNMODN(Xlcbdb, &Xcurevnt, &record, &ordinal, nullptr, &direction, &status);
  EXPECT_EQ(status, st::kInvalid);
}

TEST_F(Records, ComponentInquiry) {
  auto inquire = [&](int quantity, int component, int& count, int& records, int* descriptor) {
    int status = -1, event_number = 0;
    EVNINQU(Xlcbdb, &event_number, &quantity, &component, &count, &records, descriptor, &status);
    return status;
  };
  int count = -1, records = -1, d[7] = {};
  // Component 1 is carried by the two active records through int field 6, out of 3 records in all.
  EXPECT_EQ(inquire(14, 1, count, records, d), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(records, 3);
  EXPECT_EQ(std::vector<int>(d, d + 7), (std::vector<int>{1, 1, 0, 1, 1, 5, 6}));

  EXPECT_EQ(inquire(14, 3, count, records, d), st::kInvalid);  // no such component

  // Record 3 stays active but loses the component. Only one active record carries it, and an
  // active mode without it makes the inquiry invalid.
  normal_ints[2 * 20 + 5] = 0;  // an active mode without the component
  EXPECT_EQ(inquire(14, 1, count, records, d), st::kInvalid);
  EXPECT_EQ(count, 1);

  // Any analysis kind other than the fixture's 3 yields status 0 and a zero count.
  Xanalmsk = 4;  // another analysis kind: nothing, silently
  EXPECT_EQ(inquire(14, 1, count, records, d), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(Records, ElementForceComponentByElementAndOffsets) {
  // Component 5 depends on the current element Xielmid, looked up in Xeleinfo by id.
  OP2_ele_info_s elements[2] = {};
  elements[0].id = 5;
  elements[0].dimension = 2;  // a shell
  elements[0].node_count = elements[0].corner_count = 3;
  elements[1].id = 6;
  elements[1].dimension = 1;  // a bar
  elements[1].node_count = elements[1].corner_count = 2;
  Xeleinfo = elements;
  Xnmevlem = 2;
  for (int k : {0, 2}) normal_ints[static_cast<size_t>(k * 20 + 8)] = 1;  // field 9 on the active modes
  auto inquire = [&](int element) {
    Xielmid = element;
    int quantity = 14, component = 5, count = -1, records = 0, d[7] = {}, status = -1, event_number = 0;
    EVNINQU(Xlcbdb, &event_number, &quantity, &component, &count, &records, d, &status);
    EXPECT_EQ(status, 0);
    return count;
  };
  // A shell, with dimension 2, has no component 5, so nothing is counted.
  EXPECT_EQ(inquire(5), 0) << "shell elements have no such component";
  // A bar with no offsets reads int field 9, which is set only on the two active records, so the
  // count is 2.
  EXPECT_EQ(inquire(6), 2) << "no offsets: field 9";
  // Real 2 of record 1 being nonzero counts as an offset. The bar then reads int field 10, which
  // no record sets, so the count is 0.
  normal_reals[1] = 0.5;  // a mode with an offset: field 10, which no record carries
  EXPECT_EQ(inquire(6), 0);
  // elements is a local array, so the globals must not keep pointing at it after the test.
  Xeleinfo = nullptr;
  Xnmevlem = 0;
  Xielmid = 0;
}

// ---- names of the hypermatrix files --------------------------------------------

struct Names {
  std::string permanent;
  std::string scratch;
};

Names name_files(int create, int use, const char* afu, const char* op2, const std::string& eef) {
  // std::string::copy writes no terminator, so the zero-filled buffers supply one after the copied
  // name.
  std::vector<char> b1(vorsk::control::kNameBuffer, '\0'), b2(vorsk::control::kNameBuffer, '\0');
  eef.copy(b1.data(), 1024);
  eef.copy(b2.data(), 1024);
  // The outputs are cleared before the call, so a stale pointer cannot pass as this call's result.
  // "-" stands for a name left null.
  Xprmhm_name = Xscrhm_name = nullptr;
  set_hm_file_names(create, use, afu, op2, b1.data(), b2.data());
  Names n{Xprmhm_name != nullptr ? Xprmhm_name : "-", Xscrhm_name != nullptr ? Xscrhm_name : "-"};
  Xprmhm_name = Xscrhm_name = nullptr;
  return n;
}

TEST(FileNames, BaseAndSuffixes) {
  struct Case {
    int create, use;
    const char* afu;
    const char* op2;
    const char* eef;
    const char* permanent;
    const char* scratch;
  };
  // The suffix replaces a name's last three characters. "run1.afu" gives "run1.sef" and
  // "run1.spf", and "results" gives "resusef". A name too short for this, such as "ab", is passed
  // over for the OP2 name: "x.op2" gives "x.sef". With create set, the permanent file is the EEF
  // name itself. With use set and no AFU name, the scratch name comes from the OP2 name. When
  // every candidate is too short, neither name is set.
  const Case cases[] = {
      {0, 0, "run1.afu", "x.op2", "e.eef", "run1.sef", "run1.spf"},
      {1, 0, "run1.afu", nullptr, "e.eef", "e.eef", "run1.spf"},
      {0, 1, nullptr, "x.op2", "e.eef", "e.eef", "x.spf"},
      {0, 0, "ab", "x.op2", "e.eef", "x.sef", "x.spf"},
      {0, 0, nullptr, nullptr, "e.eef", "e.sef", "e.spf"},
      {0, 0, "ab", nullptr, "ab", "-", "-"},
      {0, 0, "results", nullptr, "", "resusef", "resuspf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.afu ? c.afu : "null") << " " << c.create << c.use);
    const Names n = name_files(c.create, c.use, c.afu, c.op2, c.eef);
    EXPECT_EQ(n.permanent, c.permanent);
    EXPECT_EQ(n.scratch, c.scratch);
  }
}

// A 1500-character name is cut to 1024 characters, and the suffix overwrites the last three of
// those, at offset 1021.
TEST(FileNames, LongNameStaysWithinItsBuffer) {
  const std::string long_name(1500, 'a');
  const Names n = name_files(0, 0, long_name.c_str(), nullptr, "e.eef");
  ASSERT_EQ(n.scratch.size(), 1024u);
  EXPECT_EQ(n.scratch.substr(1021), "spf");
  EXPECT_EQ(n.permanent.substr(1021), "sef");
}

}  // namespace
