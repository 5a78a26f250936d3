// What the run host shows of the results: the function records of the output
// function file, their peaks, CSV copies and small SVG plots.
#pragma once

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorsk::run {

// One function record of the output file.
struct Curve {
  int record = 0;
  std::string name;
  std::string label;  // what the record holds ("grid 21 displacement T2 (m)"); empty: the name
  int abscissa_quantity = 0;  // 17 time, 18 frequency
  bool spectral_density = false;
  bool complex = false;
  std::vector<double> x;
  std::vector<double> re, im;  // im empty unless complex
  double magnitude(size_t i) const { return complex ? std::hypot(re[i], im[i]) : std::abs(re[i]); }
  // Peak magnitude and where it lies.
  size_t peak_index() const;
  // Root mean square: of a spectral density the square root of its area,
  // each interval integrated as a power law between its lines (the rule of
  // the library's RMS contours, vorsk/psd_area.h), an interval of two zero
  // values adding nothing; else of the values (trapezoid).
  double rms() const;
};

// Where a record holds a value that is not finite (NaN or inf), or its RMS
// overflows: "holds nan at point 3 of 400 (2 Hz)"; "" when every value is finite.
std::string non_finite(const Curve& curve);

// Reads every record of a function file (none when it does not exist).
std::vector<Curve> read_curves(const std::filesystem::path& file);

// The largest value of one result block of the output OP2 file (a contour,
// peak, RMS or spectrum field): which quantity and component, its value and
// the grid or element where it lies.
struct ContourPeak {
  std::string name;      // e.g. "OUG1 displacement T3"
  double abscissa = 0.0; // the block's step (0 for peak and RMS fields)
  double value = 0.0;    // signed value of the largest magnitude (complex: the magnitude)
  int id = 0;            // grid or element id
  std::string point;     // where in the element the value lies ("point D", "grid 4"; empty: the element)
  int non_finite_id = 0; // the first grid whose value is NaN or inf (0: every value is finite)
  bool element = false;
};
// Reads the result blocks of an output OP2 file (none when it cannot be
// read): of a node block the largest value of each component; of an element
// block (whose entry layout is the element type's) the largest value of the
// component of a field of one component (peaks, RMS), with the point of the
// entry that holds it where the entry has several (a bar's stress points, a
// force's nodes) or the corner grid the block names (shells, solids), else of
// any entry word (complex: of any value pair); named
// by the request (the block's label), the table, quantity and element type.
std::vector<ContourPeak> read_contour_peaks(const std::filesystem::path& file);

// The first element result of an output OP2 file that is NaN or inf, as
// "OES1X element 101" ("" when every value is finite): every word of an
// element block's entries after the element id, read as a value (the
// entries' other words, ids and names, are never NaN or inf as floats).
std::string non_finite_element_result(const std::filesystem::path& file);

// CSV: abscissa, then the value, or real, imaginary and magnitude; the
// header names the record (its label). False when the file cannot be written.
bool write_csv(const Curve& curve, const std::filesystem::path& path);
// SVG plot: log-log for spectral densities and frequency responses, linear
// for time histories. False when the file cannot be written.
bool write_svg(const Curve& curve, const std::filesystem::path& path);
// Reads the records of a function file and plots them, on a few threads for
// many records: each record read is handed to `take` on the calling thread,
// in record order, which returns the file of its plot (an empty path: none);
// the plots are written while later records are read. Records that cannot
// be read are left out. Returns the first plot that could not be written
// (empty when all were); an exception of `take` is thrown again here.
std::filesystem::path plot_records(const std::filesystem::path& file,
                                   const std::function<std::filesystem::path(Curve&)>& take);
// Appends `v` as a stream's default format shows it at `precision`
// significant digits (the plots' numbers).
void append_number(std::string& out, double v, int precision);

}  // namespace vorsk::run
