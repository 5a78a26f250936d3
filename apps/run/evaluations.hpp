// The evaluations of a run: takes the checked event, the modal file and
// the excitation-function file; gives the passes of each request (one
// evaluation each: a fibre of its shells, their resultants, a stress point
// of its bars and beams), their arrays, the function records each adds and
// the work store they need, and evaluates them one after the other into the
// temporary files of the outputs, with the strength peaks and the labels of
// the records written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "event_arrays.hpp"
#include "event_file.hpp"
#include "modal_file.hpp"
#include "outputs.hpp"
#include "run.hpp"

namespace vorsk::run {

// One evaluation of a request.
struct Pass {
  const Request* request;
  std::vector<int> ids;  // the shells alone for the bottom fibre of both or their resultants, the bars and
                         // beams alone for their other stress points; empty: the request's elements
  int fibre;             // 1 top, 3 bottom, 0 none
  bool resultants = false;
  int point = 0;  // strength: the stress point of bars and beams (option 83: 1-4 for C-F), 0 none
};

// The passes of the event's requests, in their order.
std::vector<Pass> plan_passes(const Event& e, const ModalFile& model);

// The arrays of one pass; the functions the host writes go into `function_file`.
EventArrays pass_arrays(const Event& e, const ModalFile& model, const Pass& p, const std::string& function_file);

// The number of function records that the evaluation of one pass's arrays
// `a` (pass_arrays) adds to the function output, told before it runs: 0 for
// contours, peaks, RMS values and strength; for functions the selected
// grids or the element positions times the component passes. nullopt where
// it cannot be told exactly: an element of a kind without a known count of
// positions (springs, shear panels, curved beams, elements with midside
// nodes, ...), a grid or element that the results of some mode leave out,
// the connection modes' own element results of a transmissibility, or
// options this host does not set.
std::optional<int> function_records(const ModalFile& model, const EventArrays& a);

// What the arrays of every pass give the run before it writes.
struct BuiltArrays {
  int work_words = 0;        // of the evaluations' work store (option 268)
  std::vector<float> lines;  // the points the written functions hold besides the event's (the same for every request)
  int active_modes = 0;
  // The function records the passes write, numbered from 1, as far as they
  // can be told before the evaluation: those of the passes before the first
  // whose count cannot be told.
  int told_records = 0;
};

// Builds the arrays of every pass (refusing what needs them) and sizes the
// work store from them; refuses an event whose points need more work store
// than the evaluation can take.
BuiltArrays build_arrays(const Event& e, const ModalFile& model, const std::vector<Pass>& passes,
                         const std::string& function_file);

// Evaluates every pass into the outputs of `result` (afu, op2), its
// strength peaks and its records' labels into `result`; throws InputError
// or RunError.
void evaluate_passes(const Event& e, const RunOptions& options, const ModalFile& model, const std::vector<Pass>& passes,
                     const std::string& function_file, int work_words, OutputFiles& outputs, RunResult& result);

}  // namespace vorsk::run
