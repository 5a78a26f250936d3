// The checks of an event against its modal file: what the host refuses, at
// the key that asks for it, before anything is evaluated or written.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "event_file.hpp"
#include "modal_file.hpp"

namespace vorsk::run {

// Refuses key `key` of the event at `line`: the message names the file, the
// line, the key and why.
[[noreturn]] void bad(const Event& e, int line, const std::string& key, const std::string& what);

// A number as the messages show it (six significant digits).
std::string shown(double v);

// What the model offers the checks of the event.
struct ModelView {
  std::set<int> grids;
  std::vector<int> dofs;  // connection degrees of freedom, 10 * grid + component
  std::vector<float> frequencies, masses;
};

// The natural frequencies of the active modes.
std::vector<double> active_frequencies(const Event& e, const ModelView& m);

// A contour's points must be points of the event.
void check_contour_points(const Event& e, const ModelView& m, const Request& r);

// The element requests against the model: every element in it, the element
// results of the modes in the file, the stress positions of peak and rms
// requests filled by every element.
void check_requests(const Event& e, const ModalFile& model);

// The combinations of event kind, request kind, quantity and element family
// that the host refuses, with the key and the reason, as the table of
// docs/event-file.md prints them (markdown rows); every other is evaluated.
std::string refused_combinations();

}  // namespace vorsk::run
