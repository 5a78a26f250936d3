/*
 * Reads back what a run of vorsk-run leaves and compares two such runs, and converts a modal model
 * to mm-t-s units. results() runs an event file, takes the strength lines from the printed output,
 * reads the numbered CSV files, and loads the contour file's result tables as raw 32-bit words.
 * expect_scaled then checks a second Results against a reference times a factor: CSV records point
 * by point, strengths as printed, and contour words as floats. In those tables, records 2, 4, …
 * are the result records; the others are left unchecked.
 */
#include "run_results.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

namespace vorsk::run::test {
namespace {

// Reinterprets the word's bits as a float. Zero, subnormal, infinite and NaN give false, so small
// integer codes (27 reads as a subnormal) count as no number.
bool is_normal(int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return std::isnormal(f);
}

float as_float(int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

}  // namespace

std::string number(double x) {
  std::ostringstream s;
  // 17 significant digits let any double be read back exactly.
  s.precision(17);
  s << x;
  return s.str();
}

std::string table_of(const std::vector<std::vector<double>>& rows, double factor) {
  std::string t = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    t += i == 0 ? "[" : ", [";
    for (size_t j = 0; j < rows[i].size(); ++j)
      t += (j == 0 ? "" : ", ") + number(j == 0 ? rows[i][j] : rows[i][j] * factor);
    t += "]";
  }
  return t + "]";
}

// For example, request("peak", "stress", "elements = [101]", "1") yields a [[request]] block with
// those keys, each line ending in a newline.
std::string request(const char* kind, const char* quantity, const char* where, const char* components) {
  return std::string("[[request]]\nkind = \"") + kind + "\"\nquantity = \"" + quantity + "\"\n" + where +
         "\ncomponents = [" + components + "]\n";
}

void expect_scaled(const Results& reference, const Results& got, double factor, double field_factor,
                   double tolerance) {
  ASSERT_EQ(got.records.size(), reference.records.size()) << got.output;
  for (size_t k = 0; k < reference.records.size(); ++k) {
    const std::vector<Row>& want = reference.records[k];
    const std::vector<Row>& have = got.records[k];
    ASSERT_EQ(have.size(), want.size()) << "record " << k + 1;
    // The allowed error is relative to the reference record's largest magnitude, not to each
    // point: with peak 2, factor 3 and tolerance 1e-5, every point may be off by up to 6e-5.
    double peak = 0.0;
    for (const Row& r : want) peak = std::max(peak, std::abs(r.value()));
    size_t worst = 0;
    // Starting below any distance makes the first point the worst one even when every difference
    // is 0.
    double off = -1.0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(have[i].x, want[i].x) << "record " << k + 1 << ", point " << i;
      const double d = std::abs(have[i].value() - factor * want[i].value());
      if (d > off) {
        off = d;
        worst = i;
      }
    }
    // An empty record has no peak to measure against and is skipped.
    if (!want.empty()) {
      EXPECT_LE(off, tolerance * std::abs(factor) * peak)
          << "record " << k + 1 << " at " << want[worst].x << ": " << have[worst].re << " against "
          << factor * want[worst].re << " (its peak " << factor * peak << ")";
    }
  }
  // A field_factor of 0 means none was given, and the strengths and contour fields scale by
  // `factor` like the records.
  if (field_factor != 0.0) factor = field_factor;
  // The strength values as printed (to 6 digits), at the same element.
  ASSERT_EQ(got.strengths.size(), reference.strengths.size()) << got.output;
  for (size_t k = 0; k < reference.strengths.size(); ++k) {
    const Results::Strength &want = reference.strengths[k], &have = got.strengths[k];
    EXPECT_EQ(have.check, want.check);
    EXPECT_EQ(have.element, want.element) << want.check;
    // Printed strengths carry only 6 digits, hence three times the tolerance, relative to each
    // value itself.
    EXPECT_NEAR(have.value, factor * want.value, 3.0 * tolerance * std::abs(factor * want.value)) << want.check;
  }
  ASSERT_EQ(got.fields.size(), reference.fields.size()) << got.output;
  for (size_t t = 0; t < reference.fields.size(); ++t) {
    const Results::Field &want = reference.fields[t], &have = got.fields[t];
    ASSERT_EQ(have.table, want.table);
    ASSERT_EQ(have.records.size(), want.records.size()) << want.table;
    // The result records, each after its identification record (which
    // names the run): their numbers scaled, their keys and codes the same.
    double peak = 0.0;
    for (size_t r = 2; r < want.records.size(); r += 2)
      for (int32_t w : want.records[r])
        if (is_normal(w)) peak = std::max(peak, std::abs(static_cast<double>(as_float(w))));
    for (size_t r = 2; r < want.records.size(); r += 2) {
      ASSERT_EQ(have.records[r].size(), want.records[r].size()) << want.table << " record " << r;
      size_t worst = 0;
      double off = -1.0;
      for (size_t i = 0; i < want.records[r].size(); ++i) {
        const int32_t w = want.records[r][i], h = have.records[r][i];
        // Zero counts as a number, since 0 times the factor is 0. Any other non-normal word is a
        // key or code and must match bit for bit.
        if (w != 0 && !is_normal(w)) {
          ASSERT_EQ(h, w) << want.table << " record " << r << " word " << i;
          continue;
        }
        const double d = std::abs(static_cast<double>(as_float(h)) - factor * as_float(w));
        if (d > off) {
          off = d;
          worst = i;
        }
      }
      // If every reference word is 0 the peak is 0, so each result word must equal its scaled
      // reference exactly.
      EXPECT_LE(off, tolerance * std::abs(factor) * peak)
          << want.table << " record " << r << " word " << worst << ": " << as_float(have.records[r][worst])
          << " against " << factor * as_float(want.records[r][worst]) << " (its peak " << factor * peak << ")";
    }
  }
}

Results RunFolder::results(const std::string& name, const std::string& text) {
  Results out;
  // Adds --quiet --csv to the event's command line. A failed run is reported and returns only its
  // output, with no records or fields.
  const Outcome o = run(event(name + ".toml", text) + " --quiet --csv");
  out.output = o.output;
  EXPECT_EQ(o.status, 0) << text << o.output;
  if (o.status != 0) return out;
  // Captures the check's label, its value and its element, e.g. "request[2] strength yield
  // largest 1.2e-3 at element 101".
  const std::regex strength("(request\\[\\d+\\] strength \\w+) +largest (\\S+) at element (\\d+)");
  for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), strength); it != std::sregex_iterator(); ++it)
    out.strengths.push_back({(*it)[1], std::stod((*it)[2]), std::stoi((*it)[3])});
  // Reads name_1.csv, name_2.csv, … and stops at the first number with no file.
  for (int k = 1; std::filesystem::exists(dir_.file(name + "_" + std::to_string(k) + ".csv")); ++k)
    out.records.push_back(read_csv(dir_.file(name + "_" + std::to_string(k) + ".csv")));
  const std::string contour = dir_.file(name + ".op2");
  if (std::filesystem::exists(contour)) {
    quillet::Container op2;
    EXPECT_EQ(op2.load(contour), 0) << op2.error_text();
    for (const quillet::Table& t : op2.tables()) {
      // Only tables whose name starts with 'O' are kept.
      if (t.name.empty() || t.name[0] != 'O') continue;  // the result tables
      Results::Field field{t.name, {}};
      for (const quillet::Record& r : t.records) {
        const quillet::Words words = op2.words(r);
        field.records.emplace_back(words.begin(), words.end());
      }
      out.fields.push_back(std::move(field));
    }
  }
  return out;
}

// Only normal float words count in the contour fields; zeros and integer codes are not motion.
bool RunFolder::moves(const Results& r) {
  for (const auto& record : r.records)
    for (const Row& row : record)
      if (row.value() != 0.0) return true;
  for (const Results::Field& field : r.fields)
    for (size_t k = 2; k < field.records.size(); k += 2)
      for (int32_t w : field.records[k])
        if (is_normal(w)) return true;
  return false;
}

quillet::ModalModel in_millimetres(quillet::ModalModel m) {
  // q ≈ 31.62: one sqrt(kg) m is 31.62 sqrt(t) mm, so a mode's values per modal coordinate are
  // divided by it.
  const double q = std::sqrt(1e-3) * 1e3;
  const auto scaled = [](float& x, double factor) { x = static_cast<float>(x * factor); };
  const auto scaled_word = [](int32_t& w, double factor) {
    w = quillet::as_word(static_cast<float>(quillet::as_float(w) * factor));
  };
  for (auto& g : m.grids) {
    g.x *= 1e3;
    g.y *= 1e3;
    g.z *= 1e3;
  }
  for (auto& p : m.properties) scaled(p.value, 1e6);  // the bars' area
  for (auto& material : m.materials) {                // MAT1: E, G, nu, rho
    // E and G go from Pa to MPa (1e-6); word 4, the density, goes from kg/m^3 to t/mm^3 (1e-3 t
    // per 1e9 mm^3 = 1e-12).
    scaled_word(material.words[1], 1e-6);
    scaled_word(material.words[2], 1e-6);
    scaled_word(material.words[4], 1e-12);
  }
  // Components 0 to 2 are translations (m to mm); 3 to 5 are rotations, which keep their unit.
  const auto length = [](size_t component) { return component < 3 ? 1e3 : 1.0; };  // translations, rotations
  for (auto& mode : m.nodal[0])
    for (auto& v : mode.values)
      for (size_t c = 0; c < 6; ++c) scaled(v[c], length(c) / q);
  // Connection modes (by 10 grid + component): the motion per unit motion of
  // the connection, and the forces (moments) -M psi per unit motion.
  for (auto& psi : m.nodal[1])
    for (auto& v : psi.values)
      for (size_t c = 0; c < 6; ++c) scaled(v[c], length(c) / length(static_cast<size_t>(psi.number % 10 - 1)));
  // number % 10 is the root component 1 to 6, so block 13 is divided by 1e3 and block 15 by 1.
  // Forces stay in N, and moments go from N m to N mm (×1e3).
  for (auto& ef : m.nodal[5])
    for (auto& v : ef.values)
      for (size_t c = 0; c < 6; ++c)
        scaled(v[c], (c < 3 ? 1.0 : 1e3) / length(static_cast<size_t>(ef.number % 10 - 1)));
  // Bar forces: moments at both ends in two planes, shears, axial force and
  // torque; bar stresses, every value.
  for (auto& record : m.element_results) {
    // Records of code 27 are bar forces and get per-word factors; every other record is stresses,
    // scaled from Pa to MPa.
    const bool forces = record.code == 27;
    const double moment = 1e3 / q, force = 1.0 / q, stress = 1e-6 / q;
    const double force_factors[8] = {moment, moment, moment, moment, force, force, force, moment};
    const size_t n = static_cast<size_t>(record.words_per_entry);
    // Each entry is n words; word 0 is left as it is, and word i takes force_factors[i - 1]. A
    // trailing partial entry is not touched.
    for (size_t e = 0; e + n <= record.entries.size(); e += n)
      for (size_t i = 1; i < n; ++i) scaled_word(record.entries[e + i], forces ? force_factors[i - 1] : stress);
  }
  return m;
}

}  // namespace vorsk::run::test
