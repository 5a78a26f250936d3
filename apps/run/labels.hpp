// The labels: takes the event, its requests and the modal file; gives what
// each function record holds (grid or element, quantity, component, fibre or
// stress point, unit), a request's description for messages, and the
// warnings of results a user cannot trust as they stand.
#pragma once

#include <string>
#include <vector>

#include "event_file.hpp"
#include "modal_file.hpp"
#include "marnu/marnu.h"

namespace vorsk::run {

// A request as messages name it: its key, kind and quantity.
std::string describe(const Request& r);

// The words of a shell fibre (option 64: 1 top, 3 bottom).
std::string fibre_words(int fibre);

// What a function record of a request holds, for the CSV header and the
// plot: grid or element (and the element's grid), quantity, component,
// fibre or stress point, unit; the record's own header names the place.
std::string record_label(const Event& e, const Request& r, const ModalFile& model, const MRN_adf_header_s& h);

// Warnings of results a user cannot trust as they stand: active modes of
// negative eigenvalue or (near) zero frequency; for a random event, a mode
// in range whose half-power band holds too few lines for its peak and area;
// for a response spectrum, active modes outside a spectrum's abscissas.
std::vector<std::string> event_warnings(const Event& e, const ModalFile& model);

}  // namespace vorsk::run
