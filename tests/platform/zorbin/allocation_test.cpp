// Every entry point answers a status when memory runs out: any one of its
// allocations may fail, and no exception leaves the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "allocation_failures.hpp"
#include "hm.hpp"
#include "test_host.hpp"

namespace zorbin::test {
namespace {

namespace fs = std::filesystem;

// A context with a file open on a unit: A and C open, B in the file only,
// and a tile of A changed since the file was opened.
struct World {
  // The constructor builds base.hm once, holding three 3 by 3 double matrices named 1 to 3 with
  // the same values; every attempt starts again from copies of it.
  vorsk::test::ScratchDir dir;
  std::string base = dir.file("base.hm"), path = dir.file("w.hm"), other = dir.file("o.hm"),
              fresh = dir.file("n.hm");
  std::unique_ptr<Hm> hm;
  int unit = 0, a = 0, c = 0;

  World() {
    Hm first;
    int u = 0, h = 0;
    const std::vector<double> v = {4, 1, 0, 1, 4, 1, 0, 1, 4};
    EXPECT_EQ(first.newf(base, u), ZORBIN_OK);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(first.newm(u, matrix_name(k), 4, 3, 3, h), ZORBIN_OK);
      EXPECT_EQ(first.put(h, 1, 3, 1, 3, v.data(), 3), ZORBIN_OK);
    }
    // remf closes the unit so the whole file is on disk before it is copied.
    EXPECT_EQ(first.remf(u), ZORBIN_OK);
  }
  // The old context is destroyed before its files are overwritten, and fresh is removed so that
  // newf always starts without it.
  void prepare() {
    hm.reset();
    fs::copy_file(base, path, fs::copy_options::overwrite_existing);
    fs::copy_file(base, other, fs::copy_options::overwrite_existing);
    fs::remove(fresh);
    hm = std::make_unique<Hm>();
    Hm::Attributes m;
    ASSERT_EQ(hm->oldf(path, unit), ZORBIN_OK);
    ASSERT_EQ(hm->sync(unit, 0), ZORBIN_OK);
    ASSERT_EQ(hm->oldm(unit, matrix_name(1), m), ZORBIN_OK);
    a = m.handle;
    ASSERT_EQ(hm->oldm(unit, matrix_name(3), m), ZORBIN_OK);
    c = m.handle;
    const double x = 9;
    // Changes A(2, 1) to 9, leaving A different from the file.
    ASSERT_EQ(hm->put(a, 2, 1, 2, 1, &x, 1), ZORBIN_OK);
  }
};

TEST(ZorbinAllocation, EveryEntryPointAnswersAStatusWhenMemoryRunsOut) {
  World w;
  double grid[9] = {4, 1, 0, 1, 4, 1, 0, 1, 4}, l[9], u[9], b[3] = {1, 2, 3};
  int three = 3, one = 1, six = 6;
  struct Case {
    const char* entry;
    std::function<int()> call;
    bool allocates;
  };
  // Nothing in a call allocates but the entry point itself.
  auto raw = [&](void (*f)(int*, const int*, int*)) {
    int st = 0;
    f(w.hm->mem.data(), &w.unit, &st);
    return st;
  };
  const Case cases[] = {
      {"hminmf", [&] { return w.hm->init(); }, true},
      {"hmclos_filename", [&] { return w.hm->close(w.path); }, false},
      {"hmnewf",
       [&] {
         int u = 0;
         const int st = w.hm->newf(w.fresh, u);
         // A failed newf must leave no file behind; if one is found, -1 is answered, which fails
         // the status check.
         return st != ZORBIN_OK && ::access(w.fresh.c_str(), F_OK) == 0 ? -1 : st;  // none left behind
       },
       true},
      {"hmoldf", [&] { int u = 0; return w.hm->oldf(w.other, u); }, true},
      {"hmkilf_filename", [&] { return w.hm->kilf(w.unit, w.path); }, false},
      {"hmremf_filename", [&] { return w.hm->remf(w.unit, w.path); }, true},
      {"hmkilf", [&] { return raw(hmkilf); }, false},
      {"hmremf", [&] { return raw(hmremf); }, true},
      {"hmsync", [&] { return w.hm->sync(w.unit, 1); }, false},
      {"hminqm", [&] { return w.hm->inq(w.unit, matrix_name(2)) == 0 ? 0 : 1; }, false},
      {"hmnewm", [&] { int h = 0; return w.hm->newm(w.unit, matrix_name(4), 4, 300, 300, h); }, true},
      {"hmoldm", [&] { Hm::Attributes m; return w.hm->oldm(w.unit, matrix_name(2), m); }, false},
      {"hmrelm", [&] { return w.hm->relm(w.a); }, false},
      {"hmstamp",
       [&] {
         unsigned long long stamp = 0;
         const auto name = matrix_name(1);
         hmstamp(w.hm->mem.data(), name.data(), &one, &w.unit, &stamp);
         // A non-zero stamp counts as success.
         return stamp != 0 ? 0 : 1;
       },
       false},
      {"hmkilm", [&] { return w.hm->kilm(w.unit, matrix_name(1)); }, false},
      {"hmgets", [&] { double v[9]; return w.hm->get(w.c, 1, 3, 1, 3, v, 3); }, true},
      {"hmputs", [&] { return w.hm->put(w.c, 1, 3, 1, 3, grid, 3); }, true},
      {"hladd", [&] { return w.hm->add(w.c, w.a, 1); }, true},
      {"hlmult", [&] { return w.hm->mult(w.a, w.a, w.c, 0, 1); }, true},
      {"hlcopm", [&] { return w.hm->copy(w.a, w.c); }, true},
      {"crudr", [&] { int st = 0; crudr(grid, l, u, &three, &three, &st); return st; }, false},
      {"fwsdr", [&] { int st = 0; fwsdr(l, b, &three, &one, &six, &st); return st; }, false},
      {"bwsdr", [&] { int st = 0; bwsdr(u, b, &three, &one, &six, &st); return st; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // One status comes back per attempt, each after prepare; the loop below reports attempt n as
    // allocation n.
    const auto statuses = vorsk::test::under_failing_allocations([&] { w.prepare(); }, c.call);
    ASSERT_FALSE(statuses.empty());
    // The last attempt must succeed and every earlier one may only succeed or report no memory.
    EXPECT_EQ(statuses.back(), ZORBIN_OK);
    for (std::size_t n = 0; n + 1 < statuses.size(); ++n)
      EXPECT_TRUE(statuses[n] == ZORBIN_OK || statuses[n] == ZORBIN_NO_MEMORY)
          << "allocation " << n << ": " << statuses[n];
    // An entry point marked as allocating must have had an allocation fail at least once, giving
    // more than one status.
    if (c.allocates) {
      EXPECT_GT(statuses.size(), 1u);
    }
  }
  w.hm.reset();
}

}  // namespace
}  // namespace zorbin::test
