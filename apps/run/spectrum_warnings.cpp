// The warnings of a response spectrum whose abscissas leave out active
// modes: takes the event and its active modes; reads the ends of each base
// motion's spectrum (an inline table's, or its record's in a function file).
#include "spectrum_warnings.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "marnu/marnu.h"
#include "messages.hpp"

namespace vorsk::run {
namespace {

// The first and last abscissa of a spectrum: an inline table's, or those of
// its record in a function file as they are read there (none where the
// record cannot be read: the writing of the spectrum refuses it).
std::optional<std::pair<double, double>> spectrum_ends(const Function& f) {
  if (f.file.empty()) {
    if (f.x.empty()) return std::nullopt;
    return std::pair{f.x.front(), f.x.back()};
  }
  const char* name = f.file.c_str();
  int count = 0, complex = 0;
  float first = 0.0f, last = 0.0f;
  if (MRN_AFU_read_data_range_floats(name, f.record, -1, 0, 0, nullptr, nullptr, 0, &count, &complex, nullptr) != MRN_OK ||
      count < 1 ||
      MRN_AFU_read_data_range_floats(name, f.record, -1, 0, 1, &first, nullptr, 0, &count, &complex, nullptr) != MRN_OK ||
      MRN_AFU_read_data_range_floats(name, f.record, -1, count - 1, 1, &last, nullptr, 0, &count, &complex, nullptr) !=
          MRN_OK)
    return std::nullopt;
  return std::pair{static_cast<double>(first), static_cast<double>(last)};
}

}  // namespace

// A response spectrum is read at the natural frequency of every active
// elastic mode, and is written there, within the event's start and end or
// outside them; a mode outside the spectrum's abscissas takes 0 there, no
// input at all. Each base motion's spectrum whose abscissas leave out active
// modes is warned of, naming each such mode and what would give it its input.
void spectrum_warnings(const Event& e, const std::vector<std::pair<int, double>>& active, std::vector<std::string>& out) {
  for (const Excitation& x : e.motions) {
    if (!x.function) continue;  // a constant: every mode takes it
    const auto ends = spectrum_ends(*x.function);
    if (!ends) continue;
    const double low = ends->first, high = ends->second;
    // As the mode records hold the frequency, and as the spectrum is
    // sampled there: outside its abscissas but where it rounds to an end.
    std::vector<std::pair<int, double>> outside;
    double lowest = high, highest = low;
    for (const auto& [mode, hz] : active) {
      const float held = static_cast<float>(hz);
      if (!(std::abs(held) >= 1e-3f)) continue;  // rigid-body modes take no spectrum (event_warnings warns of them)
      const bool above = held > high && held != static_cast<float>(high);
      const bool below = held < low && held != static_cast<float>(low);
      if (!above && !below) continue;
      outside.emplace_back(mode, held);
      if (below) lowest = std::min(lowest, static_cast<double>(held));
      if (above) highest = std::max(highest, static_cast<double>(held));
    }
    if (outside.empty()) continue;
    // Enough figures that no mode named reads as the end it lies beyond.
    const auto apart = [&](int digits) {
      return std::none_of(outside.begin(), outside.end(), [&](const auto& m) {
        const std::string hz = shown(m.second, digits);
        return hz == shown(low, digits) || hz == shown(high, digits);
      });
    };
    int digits = 6;
    while (digits < 17 && !apart(digits)) ++digits;
    std::string modes;
    for (const auto& [mode, hz] : outside)
      modes += (modes.empty() ? "" : ", ") + std::to_string(mode) + " (" + shown(hz, digits) + " Hz)";
    const std::string what = x.function->file.empty()
                                 ? x.key + ".table"
                                 : x.key + ".file (record " + std::to_string(x.function->record) + " of " + x.function->file + ")";
    // The reach in six digits, rounded outwards so that it takes the mode in.
    const auto outwards = [](double hz, bool up) {
      const double unit = std::pow(10.0, std::floor(std::log10(hz)) - 5.0);
      return shown((up ? std::ceil(hz / unit) : std::floor(hz / unit)) * unit);
    };
    std::string reach;
    if (lowest < low) reach = "down to " + outwards(lowest, false) + " Hz";
    if (highest > high) reach += (reach.empty() ? "" : " and ") + std::string("up to ") + outwards(highest, true) + " Hz";
    const bool one = outside.size() == 1;
    out.push_back(what + ": the response spectrum runs from " + shown(low, digits) + " to " + shown(high, digits) + " Hz; active mode" +
                  (one ? " " : "s ") + modes + (one ? " lies" : " lie") +
                  " outside it and take" + (one ? "s" : "") + " no input from it (0); extend it " + reach +
                  ", or leave " + (one ? "the mode" : "those modes") +
                  " out with modes.first, modes.last or modes.max_frequency");
  }
}


}  // namespace vorsk::run
