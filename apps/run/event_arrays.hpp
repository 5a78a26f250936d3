// The event's arrays: takes the event, the modal file and one request;
// gives what the library's evaluation takes for it: the event definition
// (its integer header fields and floats), the normal-mode, excitation and
// cross records, the option fields, the selected grids, elements and
// response points, and the files of the excitation functions.
#pragma once

#include <string>
#include <vector>

#include "event_file.hpp"
#include "modal_file.hpp"
#include "grafel/grafel.h"

namespace vorsk::run {

// The event as the library takes it.
struct EventArrays {
  std::vector<int> ints = std::vector<int>(428, 0);
  std::vector<float> floats = std::vector<float>(50, 0.0f);
  std::vector<int> record_ints;
  std::vector<float> record_floats;
  std::vector<int> int_options = std::vector<int>(300, 0);
  std::vector<float> float_options = std::vector<float>(200, 0.0f);
  std::vector<float> points;  // selected response points
  std::vector<int> node_ids, element_ids;
  int evaluation_type = 0;
  GRAFEL_op2_unit_s units{1, 15, 8};
  std::vector<std::string> function_files;  // one per excitation record, in table order
  // Points the written functions hold besides the event's: the natural
  // frequencies (spectral lines, response spectra) and, with extra points,
  // those about the ends of tables.
  std::vector<float> lines;

  int& header3(int field) { return ints[static_cast<size_t>(245 + field)]; }
  int& option(int field) { return int_options[static_cast<size_t>(field - 1)]; }
  float& float_option(int field) { return float_options[static_cast<size_t>(field - 1)]; }
  int header3(int field) const { return ints[static_cast<size_t>(245 + field)]; }
  int option(int field) const { return int_options[static_cast<size_t>(field - 1)]; }
};

// The arrays of one request of an event that check_event passed (the one
// refusal left here needs them: a transfer-function sweep beyond the
// evaluation's rows); the functions the host writes go into
// `function_file` (write_excitation_functions).
EventArrays event_arrays(const Event& event, const ModalFile& model, const Request& request,
                         const std::string& function_file);
// Whether the evaluation completes the event's list of frequencies by the
// natural frequencies (frequency and random events with spectral lines).
bool completed_list(const Event& event);
// Whether the event's input is a unit force or base motion at its first
// [[force]] or [[base]] (transfer functions, transmissibility).
bool unit_input(const Event& event);

}  // namespace vorsk::run
