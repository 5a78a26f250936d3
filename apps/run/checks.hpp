// The checks of an event against its modal file: takes the event and the
// model; gives nothing but refusals (InputError), each at the key that asks
// for what the host refuses, before any array is built and anything is
// evaluated or written.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "event_file.hpp"
#include "modal_file.hpp"

namespace vorsk::run {

// What the model offers the checks of the event.
struct ModelView {
  std::set<int> grids;
  std::vector<int> dofs;  // connection degrees of freedom, 10 * grid + component
  std::vector<float> frequencies, masses;
  std::vector<int> numbers;  // each mode's number in the file
};

// What the checks and the arrays read of the modal file.
ModelView model_view(const ModalFile& model);

// A contour's points must be points of the event.
void check_contour_points(const Event& e, const ModelView& m, const Request& r);

// The element requests against the model: every element in it, the element
// results of the modes in the file, the stress positions of peak and rms
// requests filled by every element.
void check_requests(const Event& e, const ModalFile& model);

// Every check of the event against the model that needs none of the arrays
// built, in one pass before any is: the requests' elements (check_requests),
// the event's points (with spectral lines at least 0.001 Hz apart), the
// range of modes, the excitations' grids, components and files, and each
// request's grids, input, components and contour points.
void check_event(const Event& e, const ModalFile& model);

// The combinations of event kind, request kind, quantity and element family
// that the host refuses, with the key and the reason, as the table of
// docs/event-file.md prints them (markdown rows); every other is evaluated.
std::string refused_combinations();

}  // namespace vorsk::run
