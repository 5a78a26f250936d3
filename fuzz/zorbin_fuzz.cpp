// libFuzzer target: the hypermatrix file reader. Each input is written to a
// scratch file and opened; the matrices it names are read, changed and the
// file closed (a commit on whatever the file held), then opened and read
// again. Every call must answer with a status, never crash, read outside its
// buffers or allocate what a header claims.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zorbin/zorbin.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/zorbin-fuzz-" + std::to_string(::getpid()) + ".hm";
  }();
  return path;
}

constexpr int kNames = 4;  // the seeds name their matrices 1 .. 4
std::array<int, 3> name(int k) { return {0x4D525544, 0x20202020, k}; }

// Reads (and with change, rewrites) a corner of each named matrix.
void visit(int* memory, int unit, bool change) {
  std::vector<unsigned char> buffer(64 * 64 * 16);
  for (int k = 1; k <= kNames; ++k) {
    auto n = name(k);
    int one = 1, attribute = 1, type = 0, form = 0, rows = 0, cols = 0, handle = 0, st = 0;
    hmoldm(memory, n.data(), &one, &unit, &attribute, &type, &form, &rows, &cols, &handle, &st);
    if (st != 0) continue;
    int r = rows < 64 ? rows : 64, c = cols < 64 ? cols : 64, ld = r > 0 ? r : 1;
    hmgets(memory, &handle, &one, &r, &one, &c, buffer.data(), &ld, &st);
    if (change && st == 0 && r > 0 && c > 0) {
      buffer[0] ^= 0x5a;
      hmputs(memory, &handle, &one, &r, &one, &c, buffer.data(), &ld, &st);
    }
    hmrelm(memory, &handle, &st);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_file();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  static std::vector<int> memory(65536);
  int length = static_cast<int>(memory.size()), four = 4, fifty = 50, zero = 0, one = 1, st = 0;
  hminmf(memory.data(), &length, &four, &fifty, &zero, &st);
  int unit = 0;
  hmoldf(memory.data(), &one, path.c_str(), &unit, &st);
  if (st == 0) {
    hmsync(memory.data(), &unit, &zero, &st);
    visit(memory.data(), unit, true);
    // A new matrix beside whatever is there, then a commit.
    auto n = name(kNames + 1);
    int type = 2, form = 1, rows = 3, cols = 2, handle = 0;
    hmnewm(memory.data(), n.data(), &one, &unit, &type, &form, &rows, &cols, &handle, &st);
    if (st == 0) {
      const float values[6] = {1, 2, 3, 4, 5, 6};
      hmputs(memory.data(), &handle, &one, &rows, &one, &cols, values, &rows, &st);
    }
    hmremf(memory.data(), &unit, &st);
    hmoldf(memory.data(), &one, path.c_str(), &unit, &st);
    if (st == 0) {
      visit(memory.data(), unit, false);
      hmkilf(memory.data(), &unit, &st);
    }
  }
  hmclos_filename(memory.data(), "", &st);
  ::unlink(path.c_str());
  return 0;
}
