// EEF files: an event written with evn_write_eef and read back by the host's
// readers in another process; the initial condition of a time event.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "evaluation_host.hpp"
#include "store/store.hpp"

// The largest block asked of the host's memory service while armed: every
// call of the library goes through here to the service itself.
namespace {
bool watch_blocks = false;
size_t largest_block = 0;
}  // namespace

extern "C" void* SM_calloc(size_t count, size_t size) {
  using Calloc = void* (*)(size_t, size_t);
  static const auto real = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "SM_calloc"));
  if (watch_blocks) {
    const size_t bytes = size != 0 && count > std::numeric_limits<size_t>::max() / size
                             ? std::numeric_limits<size_t>::max()
                             : count * size;
    largest_block = std::max(largest_block, bytes);
  }
  return real(count, size);
}

namespace {

using vorsk::test::EventInput;
using vorsk::test::ScratchDir;
using vorsk::test::StageMatrix;
using vorsk::test::three_mode_event;
using vorsk::test::write_event_eef;
namespace st = vorsk::status;

constexpr GRAFEL_op2_unit_s kMetres{1, 15, 8};

// Counts failed checks of a child process and tells them on stderr.
struct ChildChecks {
  int failures = 0;
  template <class A, class B>
  void equal(const A& actual, const B& expected, const char* what) {
    if (!(actual == expected)) {
      ++failures;
      std::fprintf(stderr, "%s differs\n", what);
    }
  }
};

// A time event with a dynamic force and an enforced motion beside the three
// normal modes, written in millimetres, and marked header fields.
EventInput marked_event() {
  EventInput e = three_mode_event(2);
  e.header3(26) = 1;
  e.header3(27) = 1;
  e.header3(61) = 1;  // millimetres
  e.ints[0] = 11;
  e.ints[40] = 41;
  e.ints[41] = 42;
  e.ints[245] = 246;
  e.ints[345] = 346;
  e.ints[346] = 347;
  e.ints[427] = 428;
  e.floats[49] = 4.5f;
  e.add_record({1, 3, 0, 7}, {2.5f, 45.0f});  // dynamic force
  e.add_record({1, 1}, {0.5f});               // enforced motion
  return e;
}

// The host's readers in a process of their own: the number of failed checks.
int read_back(const std::string& path, EventInput& event, double expected_mass) {
  ChildChecks c;
  std::vector<int> memory(1 << 20, 0);
  int length = static_cast<int>(memory.size());
  int h1[41], h2[205], h3[100], h5[41], h6[41];
  float floats[50];
  std::string name = path;
  c.equal(EEF_read_general_inform(memory.data(), &length, h1, h2, h3, floats, h5, h6, name.data()), 0,
          "general status");
  c.equal(h1[0], 11, "header 1 first");
  c.equal(h1[40], 41, "header 1 last");
  c.equal(h2[0], 42, "header 2 first");
  c.equal(h3[99], 346, "header 3 last");
  c.equal(h5[0], 347, "header 5 first");
  c.equal(h6[40], 428, "header 6 last");
  c.equal(floats[49], 4.5f, "float 50");
  for (int i = 60; i < 65; ++i) c.equal(h3[i], 0, "OP2 unit code");
  c.equal(Xanalmsk, 2, "analysis kind");

  // The stored event's records as the evaluation loads them.
  Xmemadd = memory.data();
  int ints[20], flag = 1, quantity = 14, eef = -1953, k = 2, status = -1;
  float reals[10];
  EVNLOAD(&flag, &quantity, &eef, &k, ints, reals, &status);
  c.equal(status, 0, "load status");
  c.equal(reals[4], 0.02f, "damping 5");
  c.equal(reals[5], 0.03f, "damping 6");

  int normal_ints[60], force_ints[20], motion_ints[20], constraint_ints[20];
  double normal[30], force[10], motion[10], constraint[10];
  int counts[4] = {3, 1, 1, 0};
  c.equal(EEF_read_mode_exct(memory.data(), normal_ints, force_ints, motion_ints, constraint_ints, normal, force,
                             motion, constraint, &counts[0], &counts[1], &counts[2], &counts[3]),
          0, "mode status");
  for (int r = 0; r < 3; ++r) {
    c.equal(normal_ints[r * 20 + 2], r + 1, "normal int 3");
    c.equal(static_cast<float>(normal[r * 10]), event.record_real(r + 1, 1), "frequency");
    c.equal(static_cast<float>(normal[r * 10 + 4]), 0.02f, "real 5");
    c.equal(static_cast<float>(normal[r * 10 + 5]), 0.03f, "real 6");
  }
  c.equal(static_cast<float>(normal[17]), static_cast<float>(expected_mass), "converted mass");
  c.equal(force_ints[1], 3, "force dof");
  c.equal(force_ints[3], 7, "force int 4");
  c.equal(static_cast<float>(force[1]), 45.0f, "force real 2");
  c.equal(motion_ints[1], 1, "motion dof");
  c.equal(static_cast<float>(motion[0]), 0.5f, "motion real 1");

  int keep = 0;
  c.equal(TQ_EVN_duhclos(name.data(), memory.data(), &keep), 0, "close status");
  c.equal(std::filesystem::exists(path), true, "EEF kept");
  Xmemadd = nullptr;
  return c.failures;
}

TEST(EefFiles, WrittenEventReadBackInAnotherProcess) {
  ScratchDir dir;
  const std::string path = dir.file("event.eef");
  EventInput event = marked_event();
  ASSERT_EQ(write_event_eef(path, event, kMetres), 0);
  EXPECT_EQ(Xihdfld3[60], 1) << "the live header keeps the event's own units";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file("event.spf")));

  // The mass as the writer converts it from millimetres to the OP2 metres.
  int mm_codes[5] = {1, 0, 0, 0, 0};
  GRAFEL_op2_unit_s metres = kMetres;
  double expected_mass = 2.0;
  TQ_modal_mass_unit_transfer(&metres, mm_codes, &expected_mass);
  ASSERT_NE(static_cast<float>(expected_mass), 2.0f);

  // The child runs the test again up to here, in a scratch folder of its
  // own, and exits without its destructor: it removes its folder itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int failures = read_back(path, event, expected_mass);
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EefFiles, FailedWriteIsReportedAndKeepsTheLiveUnits) {
  ScratchDir dir;
  EventInput event = three_mode_event(2);
  event.header3(61) = 1;
  // More dynamic forces than an EEF table holds.
  event.header3(26) = vorsk::store::kEefRecords + 1;
  for (int k = 0; k <= vorsk::store::kEefRecords; ++k) event.add_record({1, 1}, {1.0f});
  EXPECT_EQ(write_event_eef(dir.file("full.eef"), event, kMetres), st::kEefOutput);
  EXPECT_EQ(Xihdfld3[60], 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("full.eef")));
}

// A time event whose stage matrices hold value 1000 m + 10 row + column, so
// that a mix-up of rows and columns or of matrices shows.
std::vector<StageMatrix> stage_matrices(int rows) {
  std::vector<StageMatrix> out;
  for (int number : {100, 103, 104, 106, 107}) {
    const int columns = number == 100 ? 1 : 2;
    StageMatrix m{number, rows, columns, {}};
    for (int c = 1; c <= columns; ++c) {
      for (int r = 1; r <= rows; ++r) m.values.push_back(static_cast<float>(1000 * (number - 100) + 10 * r + c));
    }
    out.push_back(m);
  }
  return out;
}

struct InitialCase {
  const char* name;
  int kind;
  std::vector<int> active;  // int 1 of the three normal modes
  std::vector<int> sets;    // int 2
  int status;
  std::vector<float> displacement;
  std::vector<float> velocity;
};

TEST(EefFiles, InitialConditionOfATimeEvent) {
  const InitialCase cases[] = {
      // Modes 1 and 3 in the normal set (columns 1, 2 of 103/104), mode 2 in set 1 (column 1 of 106/107).
      {"mixed sets", 2, {1, 1, 1}, {2, 1, 2}, 0, {3041, 6041, 3042}, {4041, 7041, 4042}},
      {"inactive mode", 2, {1, 0, 1}, {2, 2, 2}, 0, {3041, 0, 3042}, {4041, 0, 4042}},
      {"all inactive", 2, {0, 0, 0}, {2, 2, 2}, 0, {0, 0, 0}, {0, 0, 0}},
      {"frequency event", 3, {1, 1, 1}, {2, 2, 2}, st::kEefInput, {}, {}},
  };
  for (const InitialCase& t : cases) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    std::string path = dir.file("time.eef");
    EventInput event = three_mode_event(t.kind);
    event.floats[0] = 0.5f;
    event.floats[1] = 2.5f;
    for (int k = 1; k <= 3; ++k) {
      event.record_int(k, 1) = t.active[static_cast<size_t>(k - 1)];
      event.record_int(k, 2) = t.sets[static_cast<size_t>(k - 1)];
    }
    ASSERT_EQ(write_event_eef(path, event, kMetres, stage_matrices(4)), 0);
    int modes = -1;
    float* d = nullptr;
    float* v = nullptr;
    float length = -1.0f;
    ASSERT_EQ(EEF_read_initial_condition(path.data(), &modes, &d, &v, &length), t.status);
    if (t.status != 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_EQ(modes, 3);
    EXPECT_FLOAT_EQ(length, 2.0f);
    EXPECT_EQ(std::vector<float>(d, d + 3), t.displacement);
    EXPECT_EQ(std::vector<float>(v, v + 3), t.velocity);
    EXPECT_EQ(Xerror, nullptr);
    SM_free(d);
    SM_free(v);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

TEST(EefFiles, MissingFilesAndAbscissa) {
  ScratchDir dir;
  std::string missing = dir.file("none.eef");
  int modes = 0;
  float* d = nullptr;
  float* v = nullptr;
  float length = 0;
  EXPECT_EQ(EEF_read_initial_condition(missing.data(), &modes, &d, &v, &length), st::kEefMissing);
  EXPECT_EQ(d, nullptr);

  std::string path = dir.file("bare.eef");
  EventInput event = three_mode_event(2);
  ASSERT_EQ(write_event_eef(path, event, kMetres), 0);  // no matrix 100
  EXPECT_EQ(EEF_read_initial_condition(path.data(), &modes, &d, &v, &length), st::kEefInput);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(v, nullptr);
}

// The stored mode count (field 24 of the third header array) changed in the
// file behind the library's back: each place that holds the header's 24
// leading fields, which field 1 marks, gets the new count.
int change_stored_mode_count(const std::string& path, int marker, int count) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int fields[24] = {marker, 2};
  fields[23] = 3;
  const std::string leading(reinterpret_cast<const char*>(fields), sizeof fields);
  int changed = 0;
  for (size_t at = bytes.find(leading); at != std::string::npos; at = bytes.find(leading, at + 1)) {
    std::copy_n(reinterpret_cast<const char*>(&count), sizeof count, bytes.begin() + static_cast<long>(at + 92));
    ++changed;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return changed;
}

TEST(EefFiles, AStoredModeCountTheFileDoesNotHoldIsRefusedBeforeAnythingIsSized) {
  struct Case {
    const char* name;
    int count;
  };
  const Case cases[] = {
      {"records the file never held", 124},
      {"more records than any table holds", vorsk::store::kEefRecords + 1},
      {"gigabytes of modes", 1700000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.file("time.eef");
    EventInput event = three_mode_event(2);
    event.header3(1) = 0x5EED0024;
    ASSERT_EQ(write_event_eef(path, event, kMetres, stage_matrices(4)), 0);
    ASSERT_GE(change_stored_mode_count(path, event.header3(1), c.count), 1);
    const auto file_bytes = static_cast<size_t>(std::filesystem::file_size(path));
    int modes = -1;
    float* d = nullptr;
    float* v = nullptr;
    float length = -1.0f;
    const long live = SM_ask_live_blocks();
    largest_block = 0;
    watch_blocks = true;
    const int status = EEF_read_initial_condition(path.data(), &modes, &d, &v, &length);
    watch_blocks = false;
    EXPECT_EQ(status, st::kEefInput);
    EXPECT_EQ(modes, -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_LT(largest_block, file_bytes);
    EXPECT_EQ(SM_ask_live_blocks(), live);
  }
}

}  // namespace
