// Per-record reads of the modal file (nodal results, element results at a
// node, grid point forces) against the values the solver printed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/status.hpp"
#include "modal_file.hpp"

namespace {

using vorsk::test::ModalSetup;
using vorsk::test::nastran_file;
using Six = std::array<float, 6>;

// These are the data-type and result-code arguments that DURDOP2 takes; the data type picks the
// layout of the returned floats (real values, or value and zero pairs for complex) and the code
// picks which kind of record is read.
constexpr int kReal = 2;
constexpr int kComplex = 5;
constexpr int kNormalModes = 0;
constexpr int kStressCode = 17;
constexpr int kForceCode = 27;
constexpr int kEnergyCode = 32;
constexpr int kGpfCode = 12;

// The model of solids, shells, bars and rods with three modes.
class ModalReads : public testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body but TearDown still runs. The file is opened as the
  // host first, then set up with elements 6, 13 and 14. bind(3) must come after run, because it
  // copies the controls and element list that run fills into the globals the reader consults.
  void SetUp() override {
    auto path = nastran_file("mode_solid_shell_bar.op2");
    if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    ASSERT_EQ(setup_.open(*path), 0);
    ASSERT_EQ(setup_.run(*path, {6, 13, 14}), 0);
    setup_.bind(3);
  }
  // Puts back every global that a test can change: the grid point force list from
  // GridPointForcesOfAGridAndElement, and the element type, node count, node index and node list
  // set by current_element. Without this, one test's current element would leak into the next.
  void TearDown() override {
    SM_free(Xgpf_point_list);
    Xgpf_point_list = nullptr;
    Xlen_gpf = 0;
    Xelmtyp_NAS = Xelmtyp_FTN = Xelemndcount = Xelemndidx = 0;
    std::memset(Xelemndlist, 0, sizeof Xelemndlist);
  }

  // Every field starts at -7 so a test can tell which outputs the reader actually wrote. The 16
  // floats hold the 12 floats of a complex read, with room left over to catch writes past the
  // values.
  struct Read {
    int status = -7;
    int count = -7;
    std::vector<float> values = std::vector<float>(16, -7.0f);
  };
  // DURDOP2 takes every scalar by address. The seven trailing null pointers are outputs these
  // reads leave unused.
  Read read(int record, int code, int mode, int point, int element, int data_type) {
    Read r;
    DURDOP2(setup_.control[0], &record, &code, &mode, &point, &element, &data_type, &r.count,
            r.values.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r.status);
    return r;
  }
  // Only meaningful for the real layout. In a complex read, value i sits at index 2i.
  static Six six(const Read& r) {
    return {r.values[0], r.values[1], r.values[2], r.values[3], r.values[4], r.values[5]};
  }

  // Makes the element current as the evaluator does, at node index `node`.
  void current_element(int id, int node) {
    // DUELINF writes the element's node ids into Xelemndlist along with its node count and type.
    // Those are copied into the globals that element reads consult. `node` is an index into that
    // list, not a grid id.
    int dimension = 0, count = 0, mode = 2, copy = 1, type = 0, order = 0, status = 0;
    DUELINF(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, Xelemndlist, &copy, nullptr, &type, &order,
            &status);
    ASSERT_EQ(status, 0);
    Xelemndcount = count;
    Xelmtyp_NAS = type;
    Xelemndidx = node;
  }
  // Uses EXPECT rather than ASSERT because ASSERT macros can only be used in functions that return
  // void.
  int position(int code, int id) {
    int p = -1;
    EXPECT_EQ(OP2_ask_result_element_position(setup_.control[0], code, id, &p), 0);
    return p;
  }
  // Element results of the current element at node index `node`.
  Read element_read(int record, int code, int id, int node, int data_type = kReal) {
    // Element reads use read mode 3. The point passed is the grid id found at the node index, and
    // the element passed is its position in the result records, not its id. For example, bar 13 at
    // node 1 reads end B.
    current_element(id, node);
    return read(record, code, 3, Xelemndlist[node], position(code, id), data_type);
  }

  ModalSetup setup_;
};

// The tolerance is relative, with a tiny floor so that printed zeros must come back as zero. For
// example, a printed value of 2.703420E+05 allows a difference of about 0.135.
void expect_near(const Six& got, const Six& printed) {
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(got[i], printed[i], 5e-7 * std::abs(printed[i]) + 1e-12) << "value " << i + 1;
  }
}

TEST_F(ModalReads, NodalResultsAsPrinted) {
  struct Case {
    int mode, grid;
    Six printed;
  };
  const Case cases[] = {
      {1, 13, {-3.634747E-01f, -1.347988E+00f, 7.665030E-03f, 0, 0, 0}},
      {1, 1, {-2.931720E-01f, -5.107800E-01f, -1.129750E-01f, 2.192765E-01f, -7.441864E-02f, -2.423957E-01f}},
      {2, 3, {-6.598033E-01f, 1.690114E-01f, 1.233421E-01f, -6.098058E-02f, -2.664142E-01f, 8.160608E-03f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " grid " << c.grid);
    // For example, grid 13 is at position 12, and the bounds are 0 to 24.
    const int position = c.grid - 1;  // grids 1..25 in id order
    Read real = read(c.mode, kNormalModes, 1, position, 0, kReal);
    EXPECT_EQ(real.status, 0);
    ASSERT_EQ(real.count, 6);
    expect_near(six(real), c.printed);
    // Six floats are written, so index 6 keeps its -7 sentinel.
    EXPECT_EQ(real.values[6], -7.0f) << "nothing written past the values";

    Read complex = read(c.mode, kNormalModes, 1, position, 0, kComplex);
    EXPECT_EQ(complex.status, 0);
    ASSERT_EQ(complex.count, 6);
    for (size_t i = 0; i < 6; ++i) {
      // In the complex layout, each real value is followed by a zero imaginary part, and the count
      // stays 6, not 12.
      EXPECT_EQ(complex.values[2 * i], real.values[i]);
      EXPECT_EQ(complex.values[2 * i + 1], 0.0f);
    }
  }
}

// Read modes 0, 2 and 5, and data types 1, 4 and 6, all return status 0 but leave the count and
// values at their sentinels. A status of 0 alone therefore does not show that values were read.
TEST_F(ModalReads, OtherReadModesAndDataTypesWriteNothing) {
  for (int mode : {0, 2, 5}) {
    Read r = read(1, kNormalModes, mode, 0, 0, kReal);
    EXPECT_EQ(r.status, 0) << mode;
    EXPECT_EQ(r.count, -7) << mode;
    EXPECT_EQ(r.values[0], -7.0f) << mode;
  }
  for (int type : {1, 4, 6}) {
    Read r = read(1, kNormalModes, 1, 0, 0, type);
    EXPECT_EQ(r.status, 0) << type;
    EXPECT_EQ(r.count, -7) << type;
    EXPECT_EQ(r.values[0], -7.0f) << type;
  }
}

TEST_F(ModalReads, FailedReadsGiveNoValues) {
  struct Case {
    const char* what;
    int record, code, mode, point, element;
  };
  const Case cases[] = {
      {"grid position before the list", 1, kNormalModes, 1, -1, 0},
      {"grid position past the list", 1, kNormalModes, 1, 25, 0},
      {"record past the last mode", 4, kNormalModes, 1, 0, 0},
      {"record kind absent", 1, 2, 1, 0, 0},
      {"element position past the index", 1, kForceCode, 3, 1, 1000},
      {"element code absent", 1, 40, 3, 1, 0},
  };
  // Unlike the unsupported modes above, these failures return a nonzero status and set the count
  // to 0. Element 14 is made current first so the element cases have a current element. Element
  // position 1000 lies past the index, and grid positions -1 and 25 lie outside the 0 to 24 range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current_element(14, 0);
    Read r = read(c.record, c.code, c.mode, c.point, c.element, kReal);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.count, 0);
  }
}

TEST_F(ModalReads, RodAndBarForcesWithTheSignOfTheirEnd) {
  // Printed forces of mode 1: rod 14 axial 2.703420E+05, torque -2.146028E+04;
  // bar 13 moments end A 5.650596E+04 -3.688038E+04, end B -1.056702E+05
  // 3.474428E+04, shears 1.621761E+05 -7.162466E+04, axial 3.472274E+05,
  // torque -2.176639E+04.
  Read rod_a = element_read(1, kForceCode, 14, 0);
  ASSERT_EQ(rod_a.status, 0);
  EXPECT_EQ(rod_a.count, 6);
  // End A negates the printed rod forces. Axial goes in slot 0 and torque in slot 3, and the slots
  // in between are zero.
  expect_near(six(rod_a), {-2.703420E+05f, 0, 0, 2.146028E+04f, 0, 0});
  Read rod_b = element_read(1, kForceCode, 14, 1);
  expect_near(six(rod_b), {2.703420E+05f, 0, 0, -2.146028E+04f, 0, 0});

  Read bar_a = element_read(1, kForceCode, 13, 0);
  // End A gives the negated axial, both negated shears and the negated torque in slots 0 to 3.
  // Slot 4 holds end A's second moment as printed, and slot 5 its negated first moment,
  // -5.650596E+04.
  expect_near(six(bar_a), {-3.472274E+05f, -1.621761E+05f, 7.162466E+04f, 2.176639E+04f, -3.688038E+04f,
                           -5.650596E+04f});
  Read bar_b = element_read(1, kForceCode, 13, 1);
  // End B keeps the printed signs in slots 0 to 3. Slot 4 holds the negated second moment of end B
  // (3.474428E+04 becomes -3.474428E+04), and slot 5 holds its first moment as printed.
  expect_near(six(bar_b), {3.472274E+05f, 1.621761E+05f, -7.162466E+04f, -2.176639E+04f, -3.474428E+04f,
                           -1.056702E+05f});

  // With Xelmtyp_FTN set to 2, the same bar read returns 8 values instead of 6. It is put back to
  // 0 straight away so the following reads go back to six values.
  Xelmtyp_FTN = 2;
  Read eight = element_read(1, kForceCode, 13, 1);
  EXPECT_EQ(eight.count, 8);
  Xelmtyp_FTN = 0;

  Read complex = element_read(1, kForceCode, 14, 1, kComplex);
  ASSERT_EQ(complex.count, 6);
  // Checks the real part of end B's axial force in a complex read, with an absolute tolerance of
  // 0.2.
  EXPECT_NEAR(complex.values[0], 2.703420E+05f, 0.2f);
  EXPECT_EQ(complex.values[1], 0.0f);
}

TEST_F(ModalReads, BarStressAtEitherEnd) {
  // Mode 1 of bar 13: no stress points, axial stress 1.388910E+06 at both
  // ends; end B must give the four stress points of end B, not the extremes.
  Read end_a = element_read(1, kStressCode, 13, 0);
  ASSERT_EQ(end_a.status, 0);
  expect_near(six(end_a), {1.388910E+06f, 0, 0, 0, 0, 0});
  // End B is expected to match end A here, because bar 13 has no stress points and the same axial
  // stress at both ends.
  Read end_b = element_read(1, kStressCode, 13, 1);
  ASSERT_EQ(end_b.status, 0);
  expect_near(six(end_b), {1.388910E+06f, 0, 0, 0, 0, 0});
}

TEST_F(ModalReads, PlateForcesNegateTheMoments) {
  // Mode 1 of quadrilateral 6 at its grid 4 (first node): FX FY FXY MX MY MXY
  // printed as 1.013063E+04 1.415471E+05 -5.863759E+04 1.340921E+01 1.016018E+03 3.153326E+02.
  Read r = element_read(1, kForceCode, 6, 0);
  ASSERT_EQ(r.status, 0);
  // Confirms that node index 0 of quadrilateral 6 is grid 4, which matches the node order checked
  // in the set-up test.
  ASSERT_EQ(Xelemndlist[0], 4);
  EXPECT_EQ(r.count, 6);
  // The membrane forces come back as printed, and the three moments are negated.
  expect_near(six(r), {1.013063E+04f, 1.415471E+05f, -5.863759E+04f, -1.340921E+01f, -1.016018E+03f,
                       -3.153326E+02f});
}

TEST_F(ModalReads, StrainEnergyIsOneValue) {
  Read r = element_read(1, kEnergyCode, 13, 0);
  ASSERT_EQ(r.status, 0);
  // Strain energy fills only values[0].
  EXPECT_EQ(r.count, 1);
  EXPECT_NEAR(r.values[0], 2.143645E+04f, 0.02f);
}

TEST_F(ModalReads, GridPointForcesOfAGridAndElement) {
  int info_count = 0;
  int* info = nullptr;
  // The grid point force list and its length go into the globals that grid point force reads
  // search. TearDown frees the list. The extra info array is not needed, so it is freed here.
  ASSERT_EQ(OP2_read_grid_point_force_list(setup_.control[0], &Xgpf_point_list, &Xlen_gpf, &info, &info_count), 0);
  SM_free(info);
  // Mode 1, grid 1, quadrilateral 6.
  const Six printed = {6.454780E+02f, 2.955758E+04f, 1.318559E+04f, -7.958852E+00f, -1.198741E+01f, 3.136341E+02f};
  // Read mode 4 with point set to the grid id (1) and element set to the element id (6), not a
  // position.
  Read real = read(1, kGpfCode, 4, 1, 6, kReal);
  ASSERT_EQ(real.status, 0);
  ASSERT_EQ(real.count, 6);
  expect_near(six(real), printed);
  Read complex = read(1, kGpfCode, 4, 1, 6, kComplex);
  ASSERT_EQ(complex.count, 6);
  // In the complex layout, the sixth value sits at index 10, with its zero imaginary part at index
  // 11.
  EXPECT_EQ(complex.values[10], real.values[5]);
  EXPECT_EQ(complex.values[11], 0.0f);

  Read missing = read(1, kGpfCode, 4, 1, 7, kReal);  // element 7 does not touch grid 1
  EXPECT_EQ(missing.status, vorsk::status::kModesMissing);
  EXPECT_EQ(missing.count, 0);

  const int length = Xlen_gpf;
  // A zero length makes the list look empty, so the read fails the same way as a missing element.
  // The length is restored afterwards so it matches the list again.
  Xlen_gpf = 0;
  Read empty = read(1, kGpfCode, 4, 1, 6, kReal);
  EXPECT_EQ(empty.status, vorsk::status::kModesMissing);
  EXPECT_EQ(empty.count, 0);
  Xlen_gpf = length;
}

// Needs no fixture. Both a null control and a value-initialised control with no result reader give
// kOp2NoResultReader, and the direct call leaves the count at -7.
TEST(ElementResultRead, NeedsAResultReader) {
  int element = 1, node = 1, code = kForceCode, count = -7;
  const int pair[2] = {0, 1};
  std::vector<float> values(vorsk::model::kElementReadFloats, 0.0f);
  EXPECT_EQ(op2_read_element_results(nullptr, nullptr, &element, &node, &code, pair, &count, values.data()),
            vorsk::status::kOp2NoResultReader);
  OP2_file_control_s bare{};
  EXPECT_EQ(op2_read_element_results(&bare, nullptr, &element, &node, &code, pair, &count, values.data()),
            vorsk::status::kOp2NoResultReader);
  EXPECT_EQ(count, -7);

  int status = -7;
  int mode = 3, type = kReal, record = 1;
  // Through DURDOP2, the same missing reader gives the same status, but the count is set to 0.
  DURDOP2(nullptr, &record, &code, &mode, &node, &element, &type, &count, values.data(), nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, vorsk::status::kOp2NoResultReader);
  EXPECT_EQ(count, 0);
}

TEST_F(ModalReads, NodeListCopiedIntoTheReaderWithinItsRoom) {
  current_element(14, 0);
  // Offers 40 node ids, and the reader copies at most QUILLET_MAX_NODES of them. The last id it
  // copies is therefore 1000 + QUILLET_MAX_NODES - 1. The call's status is not checked; only the
  // copy is.
  for (int i = 0; i < 40; ++i) Xelemndlist[i] = 1000 + i;
  Xelemndcount = 40;
  int element = 14, node = 1000, code = kForceCode, count = 0;
  const int pair[2] = {0, 1};
  std::vector<float> values(vorsk::model::kElementReadFloats, 0.0f);
  op2_read_element_results(setup_.control[0], nullptr, &element, &node, &code, pair, &count, values.data());
  const OP2_result_reader_s& reader = *setup_.control[0]->result_reader;
  EXPECT_EQ(reader.node_count, QUILLET_MAX_NODES);
  EXPECT_EQ(reader.node_ids[QUILLET_MAX_NODES - 1], 1000 + QUILLET_MAX_NODES - 1);
}

}  // namespace
