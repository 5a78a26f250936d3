/*
 * Builds changed copies of a modal model for the tests. with_modes_scaled maps each mode number to
 * a factor by the order of the eigenvalue table's rows, then scales that mode's generalised mass
 * and stiffness by the factor squared and its shape and element entries by the factor.
 * with_stiffness_scaled scales eigenvalues and generalised stiffness by the factor squared and the
 * two frequency columns by the factor. Both take the model by value and return it changed.
 */
#include "modal_variants.hpp"

#include <cstddef>
#include <map>

namespace vorsk::run::test {
namespace {

// Each value word of an element record's entries (every word after an
// element's key) times `factor`.
void scale_entries(quillet::ModalModel::ElementRecord& record, double factor) {
  const size_t n = static_cast<size_t>(record.words_per_entry);
  // Word 0 of each entry is its key and stays; a trailing partial entry is never reached.
  for (size_t e = 0; e + n <= record.entries.size(); e += n)
    for (size_t i = 1; i < n; ++i)
      record.entries[e + i] = quillet::as_word(static_cast<float>(quillet::as_float(record.entries[e + i]) * factor));
}

}  // namespace

quillet::ModalModel with_modes_scaled(quillet::ModalModel m, std::span<const double> factors) {
  // The factor of each mode number, by the modes' order in the file.
  std::map<int, double> factor_of;
  // Factors beyond the table's rows are ignored; a repeated mode number keeps the later factor.
  for (size_t j = 0; j < m.lama.size() && j < factors.size(); ++j) factor_of[static_cast<int>(m.lama[j][0])] = factors[j];
  const auto factor = [&](int mode) {
    const auto found = factor_of.find(mode);
    return found == factor_of.end() ? 1.0 : found->second;
  };
  for (auto& row : m.lama) {
    const double a = factor(static_cast<int>(row[0]));
    // With a = 1e-4, mass and stiffness are 1e-8 times.
    row[5] = static_cast<float>(row[5] * a * a);
    row[6] = static_cast<float>(row[6] * a * a);
  }
  // Scaled modes no longer have unit mass, so the flag is cleared.
  m.mass_normalised = false;
  for (auto& mode : m.nodal[0])
    for (auto& v : mode.values)
      for (float& x : v) x = static_cast<float>(x * factor(mode.number));
  for (auto& record : m.element_results) scale_entries(record, factor(record.mode));
  return m;
}

quillet::ModalModel with_stiffness_scaled(quillet::ModalModel m, double factor) {
  const double square = factor * factor;
  for (auto& row : m.lama) {
    row[2] = static_cast<float>(row[2] * square);  // eigenvalue
    row[3] = static_cast<float>(row[3] * factor);  // rad/s
    row[4] = static_cast<float>(row[4] * factor);  // Hz
    row[6] = static_cast<float>(row[6] * square);  // generalised stiffness
  }
  for (auto& mode : m.nodal[0]) mode.eigenvalue = static_cast<float>(mode.eigenvalue * square);
  for (auto& record : m.element_results) {
    record.eigenvalue = static_cast<float>(record.eigenvalue * square);
    // Element forces and stresses per unit modal coordinate grow like the stiffness, factor
    // squared.
    scale_entries(record, square);
  }
  return m;
}

}  // namespace vorsk::run::test
