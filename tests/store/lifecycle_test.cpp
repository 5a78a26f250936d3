// The store's files from initialisation to close, checked on disk, and the
// general matrices of each analysis kind.
#include <map>
#include <tuple>

#include "store_fixture.hpp"
#include "zorbin/zorbin.h"

namespace {

using vorsk::test::OpenStore;
using vorsk::test::StoreHarness;
namespace s = vorsk::store;

// Holds every argument of DUHGEN and DUHOPF1. The defaults are kind 3, method 0, all counts 0,
// real single type and 0 rows, and each test or make() changes only the fields it needs.
struct General {
  int kind = 3, method = 0, c1 = 0, cfrc = 0, cdis = 0, cvel = 0, cacc = 0, cmod = 0, cenf = 0, c10 = 0,
      cextra = 0, type = s::kRealSingle, rows = 0;
};

// Each field is passed by address, and the status starts at -1 so that a call which never sets it
// fails the comparison.
int generate(int* memory, const General& g) {
  int status = -1;
  DUHGEN(memory, &g.kind, &g.method, &g.c1, &g.cfrc, &g.cdis, &g.cvel, &g.cacc, &g.cmod, &g.cenf, &g.c10,
         &g.cextra, &g.type, &g.rows, &status);
  return status;
}

// DUHOPF1 as the excitation set-up calls it: the type by data-kind index, rows = count + 1.
int open_general(int* memory, int mode, int& keep, const General& g, int data_kind, int count) {
  // With data kind 2 and count 4, matrix 101 gets 4 + 1 = 5 rows. With count 2 and cfrc 2 it is 3
  // x 2, which is why the modal test writes six values.
  int status = -1;
  DUHOPF1(memory, &mode, &g.method, Xhmscrn, Xhmscrf, &keep, &g.kind, &g.c1, &g.cfrc, &g.cdis, &g.cvel, &g.cacc,
          &g.cmod, &g.cenf, &g.c10, &g.cextra, &data_kind, &count, &status);
  return status;
}

using Shape = std::tuple<int, int, int>;  // data type, rows, columns

// Only the numbers in this fixed list are probed, and only those with exists == 1 are kept with
// their type, rows and columns. Tests can therefore compare the whole map, and any missing or
// extra general matrix shows up.
std::map<int, Shape> general_matrices(StoreHarness& store) {
  std::map<int, Shape> found;
  for (int number : {1, 10, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 203, 302, 303, 310, 311, 312}) {
    const auto i = store.info(number);
    if (i.exists == 1) found[number] = {i.type, i.rows, i.columns};
  }
  return found;
}

// The store harness here opens no files, so each test picks its own way to open them.
class Lifecycle : public ::testing::Test, public StoreHarness {};

// Mode 0 on an evaluation that is not being kept deletes both files and sets Xmemlen to 0. Matrix
// 999 makes sure the permanent file holds something when it goes.
TEST_F(Lifecycle, PlainEvaluationDeletesBothFiles) {
  int keep = 0;
  General g;
  g.cfrc = 1;
  ASSERT_EQ(open_general(mem(), 0, keep, g, 2, 4), 0);
  EXPECT_TRUE(on_disk(permanent_file()));
  EXPECT_TRUE(on_disk(scratch_file()));
  EXPECT_EQ(info(101).rows, 5);
  ASSERT_EQ(create(999, s::kRealSingle, 2, 2), 0);
  ASSERT_EQ(close(0), 0);
  EXPECT_FALSE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
  EXPECT_EQ(Xmemlen, 0);
}

// Close mode 1 keeps the permanent file and sets Xpermevn to 1. Only some matrices survive the
// reopen: 101 keeps its values, but 1011 is gone.
TEST_F(Lifecycle, ModalResponseKeepsThePermanentFileWithItsValues) {
  int keep = 0;
  General g;
  g.cfrc = 2;
  g.cmod = 1;
  ASSERT_EQ(open_general(mem(), 0, keep, g, 2, 2), 0);
  ASSERT_EQ(write_all(101, s::kRealSingle, std::vector<float>{1, 2, 3, 4, 5, 6}), 0);
  ASSERT_EQ(create(1011, s::kRealSingle, 1, 1), 0);
  ASSERT_EQ(close(1), 0);
  EXPECT_TRUE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
  EXPECT_GT(Xmemlen, 0);  // modes 1 and 2 leave the memory initialised
  EXPECT_EQ(Xpermevn, 1);

  // The next evaluation opens the kept file and finds the general matrices.
  int status = -1;
  // Re-initialises with the length that close(1) left in Xmemlen, before the kept files are opened
  // again.
  DUHINIT(mem(), &Xmemlen, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(open_files(1), 0);
  EXPECT_EQ(Xpermevn, 1);
  EXPECT_TRUE(is_open(101));  // the verify list is opened
  EXPECT_EQ(read_all<float>(101, s::kRealSingle), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(exists(1011));
  // Mode 0 with a surviving file keeps it too.
  ASSERT_EQ(close(0), 0);
  EXPECT_TRUE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
  EXPECT_EQ(Xmemlen, 0);
}

// Close mode 2 deletes both files of an evaluation that was not kept, but unlike mode 0 it keeps
// Xmemlen.
TEST_F(Lifecycle, ModeTwoOnADisposableFileDeletesBothAndKeepsTheMemory) {
  ASSERT_EQ(open_files(), 0);
  const int length = Xmemlen;
  ASSERT_EQ(close(2), 0);
  EXPECT_FALSE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
  EXPECT_EQ(Xmemlen, length);
}

// The files are opened by hand: only the permanent file is opened through hmoldf, its unit goes in
// Xnfixdu[0], and Xpermevn is set to 1. Generating with the default General then finds matrix 124
// still stored.
TEST_F(Lifecycle, EefReadPathToleratesTheMissingScratchFile) {
  ASSERT_EQ(open_files(), 0);
  ASSERT_EQ(create(124, s::kRealDouble, 2, 1), 0);
  ASSERT_EQ(close(1), 0);

  // The EEF reader opens only the permanent file and verifies it.
  int status = -1;
  DUHINIT(mem(), &Xmemlen, &status);
  const int one = 1;
  int unit = 0;
  hmoldf(mem(), &one, Xprmhm_name, &unit, &status);
  ASSERT_EQ(status, 0);
  Xnfixdu[0] = unit;
  Xpermevn = 1;
  General verify;
  ASSERT_EQ(generate(mem(), verify), 0);
  EXPECT_TRUE(exists(124));
  EXPECT_EQ(close(0), 0);  // deleting the scratch file that never existed is no failure
  EXPECT_TRUE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
}

// Opening again with keep = 0 throws away the kept file. Xpermevn goes back to 0 and 201 is gone,
// leaving only general matrices 100 and 102.
TEST_F(Lifecycle, RebuildDeletesTheStoredFileAndStartsAnew) {
  ASSERT_EQ(open_files(), 0);
  ASSERT_EQ(create(201, s::kRealSingle, 3, 3), 0);
  ASSERT_EQ(close(1), 0);
  int status = -1;
  DUHINIT(mem(), &Xmemlen, &status);
  ASSERT_EQ(open_files(1), 0);
  ASSERT_TRUE(exists(201));

  // A stored EEF that does not match: close keeping it, then set up anew.
  ASSERT_EQ(close(1), 0);
  int keep = 0;
  General g;
  g.cacc = 1;
  ASSERT_EQ(open_general(mem(), 0, keep, g, 5, 3), 0);
  EXPECT_EQ(Xpermevn, 0);
  EXPECT_FALSE(exists(201));
  EXPECT_EQ(general_matrices(*this), (std::map<int, Shape>{{102, {5, 4, 1}}, {100, {2, 4, 1}}}));
  EXPECT_TRUE(on_disk(permanent_file()));
  EXPECT_TRUE(on_disk(scratch_file()));
  ASSERT_EQ(close(0), 0);
  EXPECT_FALSE(on_disk(permanent_file()));
}

// With keep = 1, the second call does not rebuild matrix 101, so it keeps the 1 column from the
// first call instead of taking cfrc = 3.
TEST_F(Lifecycle, KeepFlagLeavesOpenFilesAndMatricesAlone) {
  int keep = 0;
  General g;
  g.cfrc = 1;
  ASSERT_EQ(open_general(mem(), 0, keep, g, 2, 1), 0);
  keep = 1;
  g.cfrc = 3;
  ASSERT_EQ(open_general(mem(), 0, keep, g, 2, 1), 0);
  EXPECT_EQ(info(101).columns, 1);
}

// With no files created, DUHOPINI passes the library's missing-file code up unchanged for both
// modes 1 and -1. vorsk_map_error_code maps that code to kHmOpen.
TEST_F(Lifecycle, OpeningAMissingFilePassesTheLibraryCode) {
  int mode = 1, method = 0, kind = 0, keep = 0, status = -1;
  DUHOPINI(mem(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
  EXPECT_EQ(status, ZORBIN_FILE_MISSING);
  EXPECT_EQ(vorsk_map_error_code(status), vorsk::status::kHmOpen);
  mode = -1;
  status = -1;
  DUHOPINI(mem(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
  EXPECT_EQ(status, ZORBIN_FILE_MISSING);
}

struct GeneralCase {
  const char* name;
  General g;
  int status;
  std::map<int, Shape> created;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GeneralCase& c, std::ostream* os) { *os << c.name; }

class GeneralMatrices : public ::testing::TestWithParam<GeneralCase>, public StoreHarness {};

// Each case opens fresh files, generates, and compares the exact set of general matrices, so
// unwanted extra matrices fail the test too.
TEST_P(GeneralMatrices, CreatesTheSetOfItsKind) {
  const GeneralCase& c = GetParam();
  ASSERT_EQ(open_files(), 0);
  EXPECT_EQ(generate(mem(), c.g), c.status);
  EXPECT_EQ(general_matrices(*this), c.created);
}

// Fields are set through pointers to members. Any field that is not named keeps its default, such
// as real single type and zero counts.
General make(int kind, int method, std::initializer_list<std::pair<int General::*, int>> fields) {
  General g;
  g.kind = kind;
  g.method = method;
  for (auto [field, value] : fields) g.*field = value;
  return g;
}

// In these cases, matrix 100 has one column and g.rows rows whenever rows is above zero and
// generation completes. Its type is 2, except that type 6 gives 4. A negative count stops with
// kStoreFailure after matrix 1 is made.
const GeneralCase kGeneralCases[] = {
    {"NothingAtAll", make(3, 0, {}), 0, {}},
    {"OnlyTheAbscissa", make(3, 0, {{&General::rows, 5}}), 0, {{100, {2, 5, 1}}}},
    {"ResponseSpectrumWithoutColumns", make(5, 0, {}), 0, {{103, {2, 0, 0}}, {104, {2, 0, 0}}, {105, {2, 0, 0}}}},
    {"ResponseSpectrum",
     make(5, 0, {{&General::cdis, 1}, {&General::cacc, 2}, {&General::rows, 3}}),
     0,
     {{110, {2, 3, 1}}, {102, {2, 3, 2}}, {103, {2, 3, 3}}, {104, {2, 3, 3}}, {105, {2, 3, 3}}, {100, {2, 3, 1}}}},
    {"TransientWithEnforcedModes",
     make(1, 0,
          {{&General::c1, 2}, {&General::c10, 3}, {&General::cacc, 1}, {&General::cmod, 2}, {&General::cenf, 1},
           {&General::rows, 6}}),
     0,
     {{1, {2, 6, 2}},
      {10, {2, 6, 3}},
      {102, {2, 6, 1}},
      {103, {2, 6, 2}},
      {104, {2, 6, 2}},
      {105, {2, 6, 2}},
      {106, {2, 6, 1}},
      {107, {2, 6, 1}},
      {108, {2, 6, 1}},
      {100, {2, 6, 1}}}},
    {"RandomModePairs",
     make(4, 0, {{&General::cmod, 3}, {&General::type, 5}, {&General::rows, 4}}),
     0,
     {{103, {5, 4, 6}}, {104, {5, 4, 6}}, {105, {5, 4, 6}}, {311, {1, 2, 6}}, {310, {1, 2, 0}}, {100, {2, 4, 1}}}},
    {"RandomWithExcitation",
     make(4, 0,
          {{&General::cfrc, 2}, {&General::cdis, 1}, {&General::cmod, 2}, {&General::cextra, 1},
           {&General::type, 5}, {&General::rows, 2}}),
     0,
     {{101, {5, 2, 3}},
      {110, {5, 2, 2}},
      {103, {5, 2, 3}},
      {104, {5, 2, 3}},
      {105, {5, 2, 3}},
      {303, {5, 2, 2}},
      {312, {1, 2, 2}},
      {311, {1, 2, 3}},
      {310, {1, 2, 3}},
      {100, {2, 2, 1}}}},
    {"RandomWithoutPairLayout",
     make(-4, 0, {{&General::cvel, 2}, {&General::cmod, 2}, {&General::type, 5}, {&General::rows, 2}}),
     0,
     {{109, {5, 2, 2}}, {103, {5, 2, 2}}, {104, {5, 2, 2}}, {105, {5, 2, 2}}, {310, {1, 2, 2}}, {100, {2, 2, 1}}}},
    {"FrequencyBlocks",
     make(2, 1, {{&General::cfrc, 1}, {&General::cmod, 4}, {&General::type, 5}, {&General::rows, 3}}),
     0,
     {{101, {5, 3, 1}}, {203, {5, 3, 4}}, {100, {2, 3, 1}}}},
    {"ComplexDoubleAbscissaIsRealDouble", make(3, 0, {{&General::type, 6}, {&General::rows, 2}}), 0,
     {{100, {4, 2, 1}}}},
    {"NegativeCountStopsAfterTheEarlierMatrices",
     make(1, 0, {{&General::c1, 1}, {&General::c10, -1}, {&General::rows, 2}}),
     vorsk::status::kStoreFailure,
     {{1, {2, 2, 1}}}},
};

// Each test is named after its case. The names must therefore be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Kinds, GeneralMatrices, ::testing::ValuesIn(kGeneralCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With Xpermevn at 1, DUHCLN closes matrix 127 but keeps it in the file, and drops 999. With
// Xpermevn at 0, the same call drops 127 as well.
TEST_F(OpenStore, CleanUpKeepsPermanentMatricesOfASurvivingFile) {
  ASSERT_EQ(create(127, s::kInteger, 20, 1), 0);
  ASSERT_EQ(create(999, s::kRealSingle, 1, 1), 0);
  Xpermevn = 1;
  int status = -1;
  DUHCLN(mem(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(exists(127));
  EXPECT_FALSE(is_open(127));
  EXPECT_FALSE(exists(999));
  Xpermevn = 0;
  DUHCLN(mem(), &status);
  EXPECT_FALSE(exists(127));
}

// After the clean-up has closed everything, DUHOPMF reopens 101, 121 and 252, but not 261.
TEST_F(OpenStore, OpenAllOpensWhatTheFileHolds) {
  for (int number : {101, 121, 252}) ASSERT_EQ(create(number, s::kRealSingle, 1, 1), 0);
  ASSERT_EQ(create(261, s::kRealSingle, 1, 1), 0);
  Xpermevn = 1;
  int status = -1;
  DUHCLN(mem(), &status);  // released, kept in the file
  ASSERT_FALSE(is_open(101));
  const int on = 1;
  DUHOPMF(mem(), &on, &status);
  EXPECT_EQ(status, 0);
  for (int number : {101, 121, 252}) EXPECT_TRUE(is_open(number)) << number;
  EXPECT_FALSE(is_open(261));  // not on the open-all list
}

// DUHRETY rebuilds matrices 100 and 101 with 7 rows and keeps their columns, 1 and the 2 from
// cfrc. Matrix 201 keeps its 3 rows.
TEST_F(OpenStore, ResizeRecreatesTheGeneralMatricesWithNewRows) {
  General g;
  g.cfrc = 2;
  g.rows = 3;
  ASSERT_EQ(generate(mem(), g), 0);
  ASSERT_EQ(create(201, s::kRealSingle, 3, 1), 0);
  const int rows = 7;
  int status = -1;
  DUHRETY(mem(), &rows, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(general_matrices(*this), (std::map<int, Shape>{{101, {2, 7, 2}}, {100, {2, 7, 1}}}));
  EXPECT_EQ(info(201).rows, 3);  // not on the re-size list
}

}  // namespace

namespace {

// DUHMINI: a memory length below 1 is refused (5310) and leaves the memory
// as it was; a length too short for the library is the library's refusal;
// a usable length starts the memory anew, ready for the files.
TEST(MemoryInitialisation, Table) {
  // reported means exactly one log line naming DUHMINI. usable means open_files and a create
  // succeed afterwards.
  struct Case {
    const char* what;
    int length;  // Xmemlen at the call
    bool reported, usable;
  };
  const Case cases[] = {
      {"no length", 0, true, true},
      {"negative length", -5, true, true},
      {"too short for the library", 8, true, false},
      {"the whole memory", StoreHarness::kMemoryWords, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreHarness store;
    vorsk::test::HostCapture host;
    host.diagnostics(1, true);
    // DUHMINI reads its length from Xmemlen, so the case's length must be set before the call.
    Xmemlen = c.length;
    const int option = 0;
    DUHMINI(store.mem(), &option);
    const auto& log = host.lines(KORBA_CHANNEL_LOG);
    EXPECT_EQ(log.size(), c.reported ? 1u : 0u);
    if (c.reported && !log.empty()) {
      EXPECT_NE(log[0].find("Error occurs in DUHMINI"), std::string::npos) << log[0];
    }
    // The full length is restored before opening, so the outcome depends only on what DUHMINI left
    // in the memory.
    Xmemlen = StoreHarness::kMemoryWords;
    EXPECT_EQ(store.open_files() == 0, c.usable);
    if (c.usable) {
      EXPECT_EQ(store.create(999, s::kRealSingle, 2, 2), 0);
    }
    // Xmemlen is already back at the full size here, so this second call starts the memory anew.
    if (!c.usable) DUHMINI(store.mem(), &option);  // a memory the harness can close
  }
}

}  // namespace
