// What a run of vorsk-run leaves, read back (its function records, contour
// fields and printed strength values), and the comparison of two runs'
// results, one the other times a factor: each value to 1e-5 of the largest
// value of its record or field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"

namespace vorsk::run::test {

// A number written to round-trip.
std::string number(double x);

// A table of rows (abscissa, then one or two values), the values times
// `factor`.
std::string table_of(const std::vector<std::vector<double>>& rows, double factor);

// A [[request]] of `kind` and `quantity` at `where` ("grids = [21]",
// "elements = [101]") in `components` ("2", "2, 3").
std::string request(const char* kind, const char* quantity, const char* where, const char* components);

// What a run leaves: its function records (the CSV files, in order) and the
// tables of results in its contour file (name and the words of each record).
struct Results {
  std::vector<std::vector<Row>> records;
  struct Field {
    std::string table;
    std::vector<std::vector<int32_t>> records;
  };
  std::vector<Field> fields;
  // The strength values of the summary: each check's largest value and its
  // element ("request[2] strength yield", 1.2e-3, 101).
  struct Strength {
    std::string check;
    double value;
    int element;
  };
  std::vector<Strength> strengths;
  std::string output;  // what the program said
};

// `got` is `factor` times `reference` (its contour fields `field_factor`
// times, where given: a random event's RMS values scale with the square root
// of its spectral densities): the same abscissas and records, each value
// within `tolerance` of its record's largest value (of a contour field: every
// result word, the words that are no numbers - keys, codes - alike), each
// strength value as printed (to 6 digits) within 3 `tolerance` of its own.
void expect_scaled(const Results& reference, const Results& got, double factor, double field_factor = 0.0,
                   double tolerance = 1e-5);

// The sample beam in a scratch folder; events run as a user runs them.
class RunFolder : public SampleFolder {
 protected:
  // Runs the event as <name>.toml with --csv (exit 0); its results.
  Results results(const std::string& name, const std::string& text);
  // Whether a run gave any value that is not 0 (a record's, or a field's).
  static bool moves(const Results& r);
};

// The sample beam in mm-t-s: lengths in mm, masses in t, stresses in MPa,
// forces in N; a mass-normalised mode's values per unit modal coordinate,
// whose unit goes from sqrt(kg) m to sqrt(t) mm (31.6 of them).
quillet::ModalModel in_millimetres(quillet::ModalModel m);

}  // namespace vorsk::run::test
