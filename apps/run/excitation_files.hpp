// The excitation files: takes the event and the arrays' lines; gives where
// the function of each excitation record comes from, and writes the
// functions the host makes (inline tables, constants at listed frequencies,
// scaled or line-completed copies of records of given files) into the
// event's excitation-function file.
#pragma once

#include <string>
#include <vector>

#include "event_file.hpp"

namespace vorsk::run {

// Where the function of each excitation record comes from (forces, base
// motions, then cross-spectra, in table order): none (a constant), a record
// of a given file read as it is, or a record the host writes into the
// excitation-function file (an inline table sampled at the event's points, a
// constant at a given list of frequencies, or a random event's PSD times the
// square of its scale, cross-spectra times the two members' scales).
struct FunctionSource {
  enum class From { None, File, Written } from = From::None;
  int record = 0;                 // record number in its file
  std::string file;               // From::File: the given file
  const Function* table = nullptr;  // From::Written: the inline table or given file (none: a constant)
  double factor = 1.0;            // factor on the values written
  bool complex = false, magnitude_phase = false;
};
std::vector<FunctionSource> function_sources(const Event& event);

// Writes the functions of the sources marked Written at the event's points
// and `lines` (EventArrays::lines: the natural frequencies of an event with
// spectral lines or of a response spectrum, and the points about the ends of
// tables); false when the file cannot be written.
bool write_excitation_functions(const Event& event, const std::vector<FunctionSource>& sources,
                                const std::string& function_file, const std::vector<float>& lines = {});
}  // namespace vorsk::run
