// Contexts and files: creation, reopening, closing, deletion and their codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hm.hpp"
#include "test_host.hpp"

namespace zorbin::test {
namespace {

namespace fs = std::filesystem;
using vorsk::test::ScratchDir;

// Writes one real single matrix 4 x 3 holding 1..12 and returns its handle.
int write_sample(Hm& hm, int unit, int number) {
  int h = 0;
  EXPECT_EQ(hm.newm(unit, matrix_name(number), 2, 4, 3, h), ZORBIN_OK);
  std::vector<float> v(12);
  for (int i = 0; i < 12; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i + 1 + number);
  EXPECT_EQ(hm.put(h, 1, 4, 1, 3, v.data(), 4), ZORBIN_OK);
  return h;
}

void expect_sample(Hm& hm, int unit, int number) {
  Hm::Attributes a;
  ASSERT_EQ(hm.oldm(unit, matrix_name(number), a), ZORBIN_OK);
  EXPECT_EQ(a.type, 2);
  EXPECT_EQ(a.form, 3);
  EXPECT_EQ(a.rows, 4);
  EXPECT_EQ(a.cols, 3);
  std::vector<float> v(12);
  ASSERT_EQ(hm.get(a.handle, 1, 4, 1, 3, v.data(), 4), ZORBIN_OK);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(v[static_cast<std::size_t>(i)], static_cast<float>(i + 1 + number));
}

TEST(ZorbinFiles, KeptFileReopensInAnotherContextWithEveryMatrix) {
  ScratchDir dir;
  const auto path = dir.file("perm.hm");
  {
    Hm hm;
    int unit = 0;
    ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
    EXPECT_GT(unit, 0);
    EXPECT_TRUE(fs::exists(path));  // on disk at once
    write_sample(hm, unit, 1);
    const int open = write_sample(hm, unit, 2);
    EXPECT_EQ(hm.relm(open), ZORBIN_OK);
    int h = 0;
    ASSERT_EQ(hm.newm(unit, matrix_name(3), 2, 5, 0, h), ZORBIN_OK);  // zero columns
    ASSERT_EQ(hm.remf(unit, path), ZORBIN_OK);
  }
  Hm other;
  int unit = 0;
  ASSERT_EQ(other.oldf(path, unit), ZORBIN_OK);
  EXPECT_EQ(other.inq(unit, matrix_name(1)), 0);  // in the file, not open
  EXPECT_EQ(other.inq(unit, matrix_name(4)), -1);
  expect_sample(other, unit, 1);
  expect_sample(other, unit, 2);
  Hm::Attributes a;
  ASSERT_EQ(other.oldm(unit, matrix_name(3), a), ZORBIN_OK);
  EXPECT_EQ(a.rows, 5);
  EXPECT_EQ(a.cols, 0);
}

TEST(ZorbinFiles, FileWrittenByAnotherProcessReadsBack) {
  ScratchDir dir;
  const auto path = dir.file("child.hm");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    {
      Hm hm;
      int unit = 0;
      if (hm.newf(path, unit) == ZORBIN_OK) {
        write_sample(hm, unit, 7);
        code = hm.close(dir.file("absent.spf")) == ZORBIN_OK ? 0 : 1;
      }
    }
    ::_exit(code);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);
  Hm hm;
  int unit = 0;
  ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
  expect_sample(hm, unit, 7);
}

TEST(ZorbinFiles, NewFileTruncatesLeftover) {
  ScratchDir dir;
  const auto path = dir.file("left.hm");
  Hm hm;
  int unit = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  write_sample(hm, unit, 1);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  EXPECT_EQ(hm.inq(unit, matrix_name(1)), -1);
}

TEST(ZorbinFiles, OpenAndDeleteCodes) {
  ScratchDir dir;
  Hm hm;
  int unit = 0;
  const auto foreign = dir.file("foreign.hm");
  std::ofstream(foreign) << std::string(5000, 'x');
  const auto empty = dir.file("empty.hm");
  std::ofstream{empty};
  const auto open = dir.file("open.hm");
  int open_unit = 0;
  ASSERT_EQ(hm.newf(open, open_unit), ZORBIN_OK);

  struct Case {
    const char* what;
    int status;
    int expected;
  };
  const Case cases[] = {
      {"open missing", hm.oldf(dir.file("missing.hm"), unit), ZORBIN_FILE_MISSING},
      {"open foreign", hm.oldf(foreign, unit), ZORBIN_FILE_OPEN},
      {"open empty", hm.oldf(empty, unit), ZORBIN_FILE_OPEN},
      {"open twice", hm.oldf(open, unit), ZORBIN_FILE_OPEN},
      {"create over an open file", hm.newf(open, unit), ZORBIN_FILE_OPEN},
      {"create in a missing directory", hm.newf(dir.file("no/such.hm"), unit), ZORBIN_FILE_OPEN},
      {"delete missing", hm.kilf(0, dir.file("missing.hm")), ZORBIN_FILE_CLOSE},
      {"delete a file another unit holds", hm.kilf(0, open), ZORBIN_FILE_CLOSE},
      {"close unknown unit", hm.remf(open_unit + 100), ZORBIN_BAD_UNIT},
      {"sync unknown unit", hm.sync(open_unit + 100, 1), ZORBIN_BAD_UNIT},
      {"sync flag out of range", hm.sync(open_unit, 2), ZORBIN_BAD_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  EXPECT_TRUE(fs::exists(open));
  EXPECT_TRUE(fs::exists(foreign));
}

TEST(ZorbinFiles, StaleUnitActsOnNothingElse) {
  ScratchDir dir;
  Hm hm;
  int first = 0, second = 0;
  ASSERT_EQ(hm.newf(dir.file("a.hm"), first), ZORBIN_OK);
  ASSERT_EQ(hm.remf(first), ZORBIN_OK);
  ASSERT_EQ(hm.newf(dir.file("b.hm"), second), ZORBIN_OK);
  EXPECT_NE(second, first);  // units are not reused
  write_sample(hm, second, 1);
  EXPECT_EQ(hm.inq(first, matrix_name(1)), -1);
  int h = 0;
  EXPECT_EQ(hm.newm(first, matrix_name(2), 2, 1, 1, h), ZORBIN_BAD_UNIT);
  int st = 0;
  hmkilf(hm.mem.data(), &first, &st);
  EXPECT_EQ(st, ZORBIN_BAD_UNIT);
  // Deleting through the stale unit with the name deletes that file alone.
  EXPECT_EQ(hm.kilf(first, dir.file("a.hm")), ZORBIN_OK);
  EXPECT_FALSE(fs::exists(dir.file("a.hm")));
  // An open unit with another file's name is refused.
  EXPECT_EQ(hm.kilf(second, dir.file("a.hm")), ZORBIN_BAD_ARGUMENT);
  EXPECT_GT(hm.inq(second, matrix_name(1)), 0);
  EXPECT_TRUE(fs::exists(dir.file("b.hm")));
  hmkilf(hm.mem.data(), &second, &st);
  EXPECT_EQ(st, ZORBIN_OK);
  EXPECT_FALSE(fs::exists(dir.file("b.hm")));
}

TEST(ZorbinFiles, CloseDeletesScratchAndKeepsTheRest) {
  ScratchDir dir;
  const auto perm = dir.file("run.sef"), scratch = dir.file("run.spf");
  Hm hm;
  int pu = 0, su = 0;
  ASSERT_EQ(hm.newf(perm, pu), ZORBIN_OK);
  ASSERT_EQ(hm.newf(scratch, su), ZORBIN_OK);
  write_sample(hm, pu, 1);
  write_sample(hm, su, 1001);
  ASSERT_EQ(hm.close(scratch), ZORBIN_OK);
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(hm.init(), ZORBIN_OK);
  int unit = 0;
  ASSERT_EQ(hm.oldf(perm, unit), ZORBIN_OK);
  expect_sample(hm, unit, 1);
  // The scratch file is already gone: closing still succeeds.
  EXPECT_EQ(hm.close(scratch), ZORBIN_OK);
  EXPECT_TRUE(fs::exists(perm));
}

TEST(ZorbinFiles, ReinitialisationKeepsFilesAndInvalidatesHandles) {
  ScratchDir dir;
  const auto path = dir.file("perm.hm");
  Hm hm;
  int unit = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  const int h = write_sample(hm, unit, 1);
  ASSERT_EQ(hm.init(), ZORBIN_OK);
  float v = 0;
  EXPECT_EQ(hm.get(h, 1, 1, 1, 1, &v, 1), ZORBIN_BAD_HANDLE);
  EXPECT_EQ(hm.inq(unit, matrix_name(1)), -1);
  int again = 0;
  ASSERT_EQ(hm.oldf(path, again), ZORBIN_OK);
  EXPECT_NE(again, unit);
  expect_sample(hm, again, 1);
  // The new context does not hand the old handle or unit out again at once.
  EXPECT_NE(hm.inq(again, matrix_name(1)), h);
}

TEST(ZorbinFiles, ContextsAreKeyedByTheirArray) {
  ScratchDir dir;
  Hm host, reader;
  int hu = 0, ru = 0;
  ASSERT_EQ(host.newf(dir.file("host.hm"), hu), ZORBIN_OK);
  ASSERT_EQ(reader.newf(dir.file("reader.hm"), ru), ZORBIN_OK);
  const int h = write_sample(host, hu, 1);
  // One file is never held by two units, whichever context asks.
  int unit = 0;
  EXPECT_EQ(reader.oldf(dir.file("host.hm"), unit), ZORBIN_FILE_OPEN);
  EXPECT_EQ(reader.newf(dir.file("host.hm"), unit), ZORBIN_FILE_OPEN);
  EXPECT_EQ(reader.kilf(0, dir.file("host.hm")), ZORBIN_FILE_CLOSE);
  ASSERT_EQ(reader.close(""), ZORBIN_OK);
  float v = 0;
  EXPECT_EQ(host.get(h, 1, 1, 1, 1, &v, 4), ZORBIN_OK);
  EXPECT_EQ(v, 2.0f);
  EXPECT_EQ(reader.get(h, 1, 1, 1, 1, &v, 4), ZORBIN_NO_CONTEXT);
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ZorbinFiles, ReadingLeavesTheFileAsItWas) {
  ScratchDir dir;
  const auto path = dir.file("eef.hm");
  {
    Hm hm;
    int unit = 0;
    ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
    write_sample(hm, unit, 1);
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  }
  const std::string before = contents(path);
  const auto written = fs::last_write_time(path);
  Hm hm;
  int unit = 0;
  ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
  expect_sample(hm, unit, 1);
  ASSERT_EQ(hm.remf(unit, path), ZORBIN_OK);
  EXPECT_EQ(contents(path), before);
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST(ZorbinFiles, ShortMemoryIsRefused) {
  Hm hm(16);
  EXPECT_EQ(hm.init(), ZORBIN_NO_CONTEXT);
  int unit = 0;
  EXPECT_EQ(hm.newf("/tmp/never-created.hm", unit), ZORBIN_NO_CONTEXT);
}

}  // namespace
}  // namespace zorbin::test

namespace zorbin::test {
namespace {

std::uint64_t fnv1a(const unsigned char* bytes, std::size_t count) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < count; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

// A header slot as the library writes one, with a valid checksum.
std::string header_slot(std::uint64_t generation, std::uint64_t slots, std::uint64_t dir_offset,
                        std::uint64_t dir_bytes, std::uint64_t dir_sum) {
  std::string h(64, '\0');
  std::memcpy(h.data(), "ZORBINHM", 8);
  const std::uint32_t version = 2, tile = 65536;
  std::memcpy(h.data() + 8, &version, 4);
  std::memcpy(h.data() + 12, &tile, 4);
  const std::uint64_t words[] = {generation, slots, dir_offset, dir_bytes, dir_sum};
  std::memcpy(h.data() + 16, words, sizeof words);
  const std::uint64_t sum = fnv1a(reinterpret_cast<const unsigned char*>(h.data()), 56);
  std::memcpy(h.data() + 56, &sum, 8);
  return h;
}

TEST(ZorbinFiles, CraftedHeadersAreRefusedBeforeAnythingIsAllocated) {
  ScratchDir dir;
  const auto path = dir.file("crafted.hm");
  struct Case {
    const char* what;
    std::uint64_t slots, dir_offset, dir_bytes, file_bytes;  // the file is sparse
  };
  const Case cases[] = {
      {"directory of a terabyte in a sparse file", 0, 4096, (1ull << 40) - 8192, 1ull << 40},
      {"directory past the end", 0, 4096, 1 << 20, 8192},
      {"directory inside the tile slots", 4, 4096 + 65536, 64, 8 * 65536},
      {"slot count past any file", 1ull << 40, 4096 + (1ull << 40) * 65536, 64, 8192},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << header_slot(1, c.slots, c.dir_offset, c.dir_bytes, 0);
    }
    fs::resize_file(path, c.file_bytes);
    Hm hm;
    int unit = 0;
    EXPECT_EQ(hm.oldf(path, unit), ZORBIN_FILE_OPEN) << c.what;
  }
}

// Bytes of address space the process has mapped (VmSize).
std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

TEST(ZorbinFiles, ADirectoryClaimOverAHoleIsRefusedWithoutReadingItIntoMemory) {
  // A header that claims a directory just under the cap, in a file whose
  // size covers it but which holds nothing there (a hole reads as zeros).
  ScratchDir dir;
  const auto path = dir.file("hole.hm");
  const std::uint64_t claim = (512ull << 20) - 4;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header_slot(1, 0, 4096, claim, 0);
  }
  fs::resize_file(path, 4096 + claim);
  // In a child whose address space may grow by 64 MiB at most.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{mapped_bytes() + (64ull << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    Hm hm;
    int unit = 0;
    ::_exit(hm.oldf(path, unit) == ZORBIN_FILE_OPEN ? 0 : 1);
  }
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST(ZorbinFiles, ABrokenNewestHeaderLeavesThePreviousCommit) {
  ScratchDir dir;
  const auto path = dir.file("f.hm");
  Hm hm;
  int unit = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);  // commit 1: empty
  write_sample(hm, unit, 1);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);  // commit 2, in the other slot
  ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
  expect_sample(hm, unit, 1);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);

  // Slot 0 holds commit 2 (even generations); breaking it leaves commit 1.
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(60);
    f.put('\x7f');
  }
  ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
  EXPECT_EQ(hm.inq(unit, matrix_name(1)), -1);
  // Writing on from there is a new commit like any other.
  write_sample(hm, unit, 2);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
  expect_sample(hm, unit, 2);
  EXPECT_EQ(hm.inq(unit, matrix_name(1)), -1);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
}

// The 64 bytes of header slot k (at 2048 k).
std::string read_header_slot(const std::string& path, int k) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(2048 * k);
  std::string h(64, '\0');
  f.read(h.data(), 64);
  return h;
}

std::uint64_t generation_of(const std::string& header) {
  std::uint64_t g = 0;
  std::memcpy(&g, header.data() + 16, 8);
  return g;
}

// Gives header slot k another generation, its checksum made to match.
void set_generation(const std::string& path, int k, std::uint64_t generation) {
  std::string h = read_header_slot(path, k);
  std::memcpy(h.data() + 16, &generation, 8);
  const std::uint64_t sum = fnv1a(reinterpret_cast<const unsigned char*>(h.data()), 56);
  std::memcpy(h.data() + 56, &sum, 8);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(2048 * k);
  f.write(h.data(), 64);
}

TEST(ZorbinFiles, ACommitWritesTheSlotWithoutTheCurrentHeaderWhateverItsGeneration) {
  // A file as the library leaves it after two commits (slot 1: the empty
  // file, slot 0: matrix 1), its generations then set to those of a file
  // that has been committed many times: the current header (slot 0) of odd
  // generation, the last one before the wrap, the first one after it.
  struct Case {
    const char* what;
    std::uint64_t current, previous;  // slot 0, slot 1
  };
  const Case cases[] = {
      {"current header of odd generation", 3, 2},
      {"current header of generation 2^64 - 1", ~0ull, ~0ull - 1},
      {"current header of generation 0 after 2^64 - 1", 0, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const auto path = dir.file("f.hm");
    Hm hm;
    int unit = 0;
    ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
    write_sample(hm, unit, 1);
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
    set_generation(path, 0, c.current);
    set_generation(path, 1, c.previous);

    ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
    expect_sample(hm, unit, 1);
    const std::string current = read_header_slot(path, 0);
    write_sample(hm, unit, 2);
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
    // The commit left the current header alone and wrote the next
    // generation to the other slot.
    EXPECT_EQ(read_header_slot(path, 0), current);
    EXPECT_EQ(generation_of(read_header_slot(path, 1)), c.current + 1);
    ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
    expect_sample(hm, unit, 1);
    expect_sample(hm, unit, 2);
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);

    // A new header torn on its way to the file leaves the previous state.
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(2048 + 60);
      f.put('\x7f');
    }
    ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
    expect_sample(hm, unit, 1);
    EXPECT_EQ(hm.inq(unit, matrix_name(2)), -1);
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  }
}

}  // namespace
}  // namespace zorbin::test
