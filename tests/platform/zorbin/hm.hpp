// A small driver of the hypermatrix library for the tests: one memory array,
// its context, and the calls with their arguments passed by address.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "zorbin/zorbin.h"

namespace zorbin::test {

using Name = std::array<int, 3>;

// Every matrix name shares the first two words, so the third word, the number, is what tells
// matrices apart; the tests use 1, 2 and 3.
inline Name matrix_name(int number) { return {0x4D525544, 0x20202020, number}; }

// Cache budget of the default array: 4 tiles of 64 KiB.
inline constexpr int kFewTiles = 65536;

// Each Hm is its own context: the library keys it by the address of mem, and a handle from one Hm
// gets ZORBIN_NO_CONTEXT in another. Copying is deleted so that two objects never share one array.
class Hm {
 public:
  // The length counts ints: the default 65536 ints is 256 KiB, four 64 KiB tiles. The status of
  // init is dropped here; an array too short, such as 16, makes later calls return
  // ZORBIN_NO_CONTEXT.
  explicit Hm(int length = kFewTiles) : mem(static_cast<std::size_t>(length)) { init(); }
  Hm(const Hm&) = delete;
  Hm& operator=(const Hm&) = delete;
  // Closes the whole context with an empty scratch name. A session that leaks its Hm on purpose
  // never gets here, so its child exits with the files unclosed.
  ~Hm() {
    int st = 0;
    hmclos_filename(mem.data(), "", &st);
  }

  int init() {
    int st = 0, len = static_cast<int>(mem.size()), four = 4, fifty = 50, option = 0;
    hminmf(mem.data(), &len, &four, &fifty, &option, &st);
    return st;
  }
  int close(const std::string& scratch) {
    int st = 0;
    hmclos_filename(mem.data(), scratch.c_str(), &st);
    return st;
  }
  // The file exists on disk as soon as this returns and a leftover at the path is truncated. A
  // path another unit holds, in any context, gives ZORBIN_FILE_OPEN.
  int newf(const std::string& path, int& unit) {
    int st = 0, one = 1, zero = 0;
    hmnewf(mem.data(), &one, path.c_str(), &zero, &zero, &unit, &st);
    return st;
  }
  int oldf(const std::string& path, int& unit) {
    int st = 0, one = 1;
    hmoldf(mem.data(), &one, path.c_str(), &unit, &st);
    return st;
  }
  // Closing commits the unit's changes to the file.
  int remf(int unit, const std::string& path = "") {
    int st = 0;
    hmremf_filename(mem.data(), &unit, path.c_str(), &st);
    return st;
  }
  int kilf(int unit, const std::string& path = "") {
    int st = 0;
    hmkilf_filename(mem.data(), &unit, path.c_str(), &st);
    return st;
  }
  int inq(int unit, const Name& name) {
    // Stays 99 unless the library writes it. The tests read -1 as not in the file, 0 as in the
    // file but not open, and a positive value as the open handle.
    int one = 1, handle = 99;
    hminqm(mem.data(), name.data(), &one, &unit, &handle);
    return handle;
  }
  int newm(int unit, const Name& name, int type, int rows, int cols, int& handle) {
    // Every matrix is made with form 3, which oldm reports back.
    int st = 0, one = 1, form = 3;
    hmnewm(mem.data(), name.data(), &one, &unit, &type, &form, &rows, &cols, &handle, &st);
    return st;
  }
  struct Attributes {
    int type = 0, form = 0, rows = 0, cols = 0, handle = 0;
  };
  int oldm(int unit, const Name& name, Attributes& a, int attribute = 1) {
    int st = 0, one = 1;
    hmoldm(mem.data(), name.data(), &one, &unit, &attribute, &a.type, &a.form, &a.rows, &a.cols,
           &a.handle, &st);
    return st;
  }
  int relm(int handle) {
    int st = 0;
    hmrelm(mem.data(), &handle, &st);
    return st;
  }
  int kilm(int unit, const Name& name) {
    int st = 0, one = 1;
    hmkilm(mem.data(), name.data(), &one, &unit, &st);
    return st;
  }
  int get(int handle, int r0, int nr, int c0, int nc, void* array, int ld) {
    int st = 0;
    hmgets(mem.data(), &handle, &r0, &nr, &c0, &nc, array, &ld, &st);
    return st;
  }
  int put(int handle, int r0, int nr, int c0, int nc, const void* array, int ld) {
    int st = 0;
    hmputs(mem.data(), &handle, &r0, &nr, &c0, &nc, array, &ld, &st);
    return st;
  }
  // The product is added into c, as in C += X Y; the zero argument is always passed.
  int mult(int a, int b, int c, int ta, int tb, int flag = 0) {
    int st = 0, zero = 0;
    hlmult(mem.data(), &a, &b, &c, &ta, &tb, &zero, &flag, &st);
    return st;
  }
  int add(int c, int a, int flag) {
    int st = 0;
    hladd(mem.data(), &c, &a, &flag, &st);
    return st;
  }
  int copy(int source, int target, int code = 11) {
    int st = 0;
    hlcopm(mem.data(), &source, &target, &code, &st);
    return st;
  }
  unsigned long long stamp(int unit, const Name& name) {
    int one = 1;
    unsigned long long value = 0;
    hmstamp(mem.data(), name.data(), &one, &unit, &value);
    return value;
  }
  // Descriptor words the store reads.
  int type_of(int handle) const { return mem[static_cast<std::size_t>(handle) + 8]; }
  int rows_of(int handle) const { return mem[static_cast<std::size_t>(handle) + 10]; }
  int cols_of(int handle) const { return mem[static_cast<std::size_t>(handle) + 11]; }
  int form_of(int handle) const { return mem[static_cast<std::size_t>(handle) + 12]; }

  // The library keeps all its state in this array, which is why the raw calls take mem.data().
  std::vector<int> mem;
};

}  // namespace zorbin::test
