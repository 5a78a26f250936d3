// Writes the seed files of the hypermatrix and function-file fuzz targets
// with the libraries' own writers: make_seeds <hypermatrix dir> <function-file dir>.
#include <array>
#include <string>
#include <vector>

#include "marnu/marnu.h"
#include "zorbin/zorbin.h"

namespace {

// Matrix names are three ints of which only the last varies, so k tells the matrices of a file
// apart; the hypermatrix fuzz target builds the same names for k from 1 to 4 and so finds these
// seeds' matrices.
std::array<int, 3> name(int k) { return {0x4D525544, 0x20202020, k}; }

// Holds the store memory of 65536 ints and the status st that every call overwrites; one and zero
// are members because the calls take each argument by address. The constructor initializes the
// store before any file call, and the destructor calls hmclos_filename with an empty name, as the
// fuzz target does at its end.
struct Hm {
  std::vector<int> memory = std::vector<int>(65536);
  int one = 1, zero = 0, st = 0;
  Hm() {
    int length = static_cast<int>(memory.size()), four = 4, fifty = 50;
    hminmf(memory.data(), &length, &four, &fifty, &zero, &st);
  }
  ~Hm() { hmclos_filename(memory.data(), "", &st); }
  int create(const std::string& path) {
    int unit = 0;
    hmnewf(memory.data(), &one, path.c_str(), &zero, &zero, &unit, &st);
    return unit;
  }
  int open(const std::string& path) {
    int unit = 0;
    hmoldf(memory.data(), &one, path.c_str(), &unit, &st);
    return unit;
  }
  // A matrix of the type, values written into the first columns only.
  void matrix(int unit, int k, int type, int rows, int cols, int written_cols) {
    auto n = name(k);
    int form = 1, handle = 0;
    hmnewm(memory.data(), n.data(), &one, &unit, &type, &form, &rows, &cols, &handle, &st);
    if (written_cols == 0) return;
    // Two doubles per entry: 8 rows by 8 written columns give 128 doubles, and columns 1 to
    // written_cols are put with leading dimension rows.
    std::vector<double> values(static_cast<std::size_t>(rows) * written_cols * 2, 1.5);
    hmputs(memory.data(), &handle, &one, &rows, &one, &written_cols, values.data(), &rows, &st);
  }
  void remove(int unit, int k) {
    auto n = name(k);
    hmkilm(memory.data(), n.data(), &one, &unit, &st);
  }
  void close(int unit) { hmremf(memory.data(), &unit, &st); }
};

void hypermatrix_seeds(const std::string& dir) {
  Hm hm;
  hm.close(hm.create(dir + "/empty.hm"));
  int u = hm.create(dir + "/unwritten.hm");
  hm.matrix(u, 1, 4, 500, 400, 0);  // no tile written: directory only
  hm.matrix(u, 2, 1, 3, 3, 0);
  hm.close(u);
  u = hm.create(dir + "/one_tile.hm");
  hm.matrix(u, 1, 2, 8, 8, 8);
  hm.close(u);
  // Two commits (both header slots), a deleted matrix (free slots), a changed tile.
  u = hm.create(dir + "/two_commits.hm");
  hm.matrix(u, 1, 5, 4, 4, 4);
  hm.matrix(u, 2, 4, 6, 2, 2);
  hm.close(u);
  // Reopening rather than creating keeps the first commit, so the removal and the new matrix land
  // in a second one.
  u = hm.open(dir + "/two_commits.hm");
  hm.remove(u, 2);
  hm.matrix(u, 3, 6, 2, 2, 2);
  hm.close(u);
}

void function_file_seeds(const std::string& dir) {
  MRN_AFU_create_empty_afu((dir + "/empty.afu").c_str());
  // Four points; y holds eight values so the same arrays also serve the complex seed's pairs.
  const float x[4] = {0, 1, 3, 7}, y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Seed {
    const char* file;
    int records, spacing, complex_data;
  };
  for (const Seed& s : {Seed{"/even.afu", 1, 1, 0}, Seed{"/explicit_complex.afu", 1, 0, 1},
                        Seed{"/three.afu", 3, 0, 0}}) {
    const std::string path = dir + s.file;
    MRN_AFU_create_empty_afu(path.c_str());
    for (int r = 1; r <= s.records; ++r) {
      MRN_adf_header_s h;
      MRN_AFU_init_adf_header(&h);
      // The field takes 2, 4 and 6 in turn; the function-file target sets the same field before it
      // adds a record.
      h.ints[3] = 2 * r;
      MRN_AFU_add_record(path.c_str(), -1, &h, x, y, 4, s.spacing, s.complex_data);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Any other argument count returns 2 and writes nothing.
  if (argc != 3) return 2;
  hypermatrix_seeds(argv[1]);
  function_file_seeds(argv[2]);
  return 0;
}
