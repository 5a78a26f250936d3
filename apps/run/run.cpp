// The run: takes the event and the options; gives the results of every
// request in the outputs' temporary files, by the steps of run_event.
#include "run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <span>

#include "checks.hpp"
#include "errors.hpp"
#include "event_fields.hpp"
#include "evaluations.hpp"
#include "excitation_files.hpp"
#include "korba/korba.h"
#include "labels.hpp"
#include "marnu/marnu.h"
#include "messages.hpp"
#include "progress.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "sample_model.hpp"
#include "time_steps.hpp"
#include "vorsk/toolkit.h"
#include "vorsk/vorsk.h"

namespace vorsk::run {
namespace {

// The longest name an output gets (a temporary name, of the longest tag)
// must fit a path, and the evaluation's names: it holds the names of the
// files it writes and reads (its store files named after the function
// output) within 1 024 bytes.
void check_name_lengths(const Event& e, const RunOptions& options) {
  const size_t longest =
      (options.out_dir / temporary_name(e.output_name + ".exc.afu", tag_of(kLargestPid, 0))).native().size();
  const size_t most = std::min<size_t>(PATH_MAX - 1, kLongestEvaluationName);
  if (longest > most)
    bad(e, e.line("output.name"), "output.name",
        "in the output folder " + options.out_dir.string() + " the names of the files are " + std::to_string(longest) +
            " bytes long (at most " + std::to_string(most) + " bytes): give a shorter name or folder");
}

// The elements of the requests of element results, each once: the modal
// file sets up their results.
std::vector<int> requested_elements(const Event& e) {
  std::vector<int> elements;
  for (const Request& r : e.requests)
    if (r.quantity == "stress" || r.quantity == "force") elements.insert(elements.end(), r.ids.begin(), r.ids.end());
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  return elements;
}

// Where a missing modal file has the sample model's name: how to write it
// where the run looks for it ("" for any other name). A relative name is
// looked for from the event file's folder and from the output folder, each
// with the folders the name holds (models/beam.op2: in their models folder).
std::string sample_model_hint(const Event& e, const RunOptions& options) {
  if (e.model_given.filename() != kSampleModelFile) return "";
  const auto shown = [](const std::filesystem::path& folder) {
    return folder.empty() ? std::string(".") : folder.string();
  };
  const std::filesystem::path beside = e.model.parent_path();
  if (e.model_given.is_absolute())
    return "; " + std::string(kSampleModelFile) +
           " is the name of the sample beam model, which `vorsk-run --write-sample <folder>` writes: write it into " +
           shown(beside) + " (the folder model.file names)";
  std::filesystem::path folders = e.model_given.parent_path().lexically_normal();
  if (folders == ".") folders.clear();
  const std::string within = folders.empty() ? "" : (folders / "").string();
  std::string where = "into " + shown(beside) + " (" + within + (within.empty() ? "beside" : " beside") +
                      " the event file)";
  const std::filesystem::path out = (options.out_dir / e.model_given).parent_path();
  if (shown(out) != shown(beside))
    where += " or into " + shown(out) + " (" + within + (within.empty() ? "in" : " in") + " the output folder)";
  else if (folders.empty())
    where += ", or into another folder given to this run as --out <folder> (where the run then writes its results "
             "too)";
  else
    where += ", or into <folder>/" + folders.string() + " for a run given --out <folder> (where the run then writes "
             "its results too)";
  return "; " + std::string(kSampleModelFile) +
         " is the name of the sample beam model, which `vorsk-run --write-sample <folder>` writes: write it " + where;
}

// The modal file the event names (a relative name: beside the event file,
// else in the output folder).
std::filesystem::path modal_file_path(const Event& e, const RunOptions& options) {
  std::filesystem::path model_path = e.model;
  std::error_code error;
  const bool in_output_folder_too = e.model_given.is_relative();
  const std::filesystem::path in_output_folder = options.out_dir / e.model_given;
  if (!std::filesystem::exists(model_path, error) && in_output_folder_too &&
      std::filesystem::exists(in_output_folder, error)) {
    model_path = in_output_folder;
  }
  if (!std::filesystem::exists(model_path, error)) {
    std::string missing = "the modal file " + e.model.string() + " does not exist";
    if (in_output_folder_too && in_output_folder.lexically_normal() != e.model.lexically_normal())
      missing += ", nor does " + in_output_folder.string() + " (in the output folder)";
    bad(e, e.model_line, "model.file", missing + sample_model_hint(e, options));
  }
  return model_path;
}

// What the summary tells of the model, and the warnings of the event on it.
void describe_model(const Event& e, const ModalFile& model, const std::filesystem::path& model_path, RunResult& result) {
  result.model = model_path;
  const std::vector<int> model_elements = model.elements();
  result.warnings = event_warnings(e, model);
  result.grids = static_cast<int>(model.grids().size());
  result.elements = static_cast<int>(model_elements.size());
  result.modes = model.modes();
  if (!model.frequencies().empty()) {
    result.lowest_hz = *std::min_element(model.frequencies().begin(), model.frequencies().end());
    result.highest_hz = *std::max_element(model.frequencies().begin(), model.frequencies().end());
  }
}

// The files the run reads, and the outputs it writes (never one of them):
// the function output, the contour output when a request gives contours,
// and the excitation-function file when the run writes functions (its
// name; else empty).
std::string name_outputs(const Event& e, const std::filesystem::path& model_path,
                         const std::vector<FunctionSource>& sources, OutputFiles& outputs, RunResult& result) {
  outputs.protect(model_path, "model.file");
  outputs.protect(e.file, "the event file");
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list)
      if (x.function && !x.function->file.empty()) outputs.protect(x.function->file, x.key + ".file");
  for (const Cross& c : e.crosses)
    if (!c.function.file.empty()) outputs.protect(c.function.file, c.key + ".file");
  const bool writes_functions = std::any_of(sources.begin(), sources.end(), [](const FunctionSource& s) {
    return s.from == FunctionSource::From::Written;
  });
  const std::string function_file =
      writes_functions ? outputs.add(e.output_name + ".exc.afu", "the excitation functions").string() : std::string();
  // The function output is written by function requests alone (else only
  // where the evaluation gives records).
  const bool function_requests = std::any_of(e.requests.begin(), e.requests.end(), [](const Request& r) {
    return r.what == Request::What::NodeFunction || r.what == Request::What::ElementFunction;
  });
  result.afu = outputs.add(e.output_name + ".afu", "the function output", function_requests);
  const bool contours = std::any_of(e.requests.begin(), e.requests.end(), [](const Request& r) {
    return r.what == Request::What::Contour || r.what == Request::What::Peak || r.what == Request::What::Rms;
  });
  if (contours) result.op2 = outputs.add(e.output_name + ".op2", "the contour output");
  return function_file;
}

// The output folder made only now that the run is about to write, the
// output name locked (every file in the way of the outputs known so far
// refused at once: the plots and CSV files of the records told before the
// evaluation too), the evaluation's scratch named; a cancel until here
// changes no file (but by the undo of a killed run's commit, which it says).
void start_writing(const Event& e, const RunOptions& options, OutputFiles& outputs, const RunResult& result,
                   int told_records) {
  prepare_output_folder(options.out_dir);
  outputs.foresee(plots_and_csv_files(e.output_name, told_records, options.csv));
  outputs.lock();
  // The library's hypermatrix files are named after the function output
  // (its last three letters replaced): scratch of this process.
  for (const char* suffix : {"sef", "spf"}) {
    std::string name = result.afu.string();
    name.replace(name.size() - 3, 3, suffix);
    outputs.scratch(name);
  }
  if (ProgressBar::cancel.load() != 0)
    throw RunError("cancelled before the evaluation; " + outputs.no_file_changed(), kCancelled);
}

}  // namespace

int store_memory_words(const Event& event, int modes) {
  // Lines of the event: the intervals' ends and, with spectral lines, a few
  // about each mode.
  const double lines = event.intervals + 1.0 + (event.spectral_lines ? modes * (2.0 * event.extra_points + 3.0) : 0.0);
  const double inputs = static_cast<double>(event.forces.size() + event.motions.size());
  const double m = modes;
  double columns = m + inputs * (inputs + 1.0);  // modal responses; input spectra and their conversions
  if (event.kind == Kind::Random) columns += m * (m + 1.0) / 2.0 + m * inputs;
  const double wanted = 1.25 * 2.0 * columns * lines + kHostMemoryWords;  // complex values, two words each
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  const double most = std::min<double>(INT_MAX, machine > 0.0 ? machine / 4.0 / sizeof(int) : kHostMemoryWords);
  return static_cast<int>(std::clamp(wanted, static_cast<double>(kHostMemoryWords), std::max<double>(most, kHostMemoryWords)));
}

WorkLines work_store_lines(const Event& event, const EventArrays& a) {
  const int points = a.header3(kIntervals) + 1, natural = a.header3(kSet2Modes);
  const std::string modes = std::to_string(natural) + " natural frequencies";
  const auto each_interval = [](int extra, const char* what) {
    return extra > 0 ? ", " + std::to_string(extra) + " " + what + " in each interval" : std::string();
  };
  if (a.evaluation_type == kTransferFunctions || a.evaluation_type == kTransmissibility) {
    const int extra = a.option(kSweepExtraPoints);
    const double count = (extra + 1.0) * (natural + 1.0) + 1.0;
    return {count, std::to_string(static_cast<long long>(count)) + " lines of the sweep (start, end and " + modes + " between them" +
                       each_interval(extra, "points") + ")"};
  }
  if ((event.kind == Kind::Frequency || event.kind == Kind::Random) && a.header3(kSpacing) == 0) {
    const int extra = a.header3(kExtraPoints);
    const double count = (natural + points - 1.0) * (extra + 1.0) + 1.0;
    return {count, std::to_string(static_cast<long long>(count)) + " lines (" + std::to_string(event.intervals + 1) + " points and " + modes +
                       each_interval(extra, "extra points") + ")"};
  }
  return {static_cast<double>(points), std::to_string(points) + " points"};
}

namespace {

// The words the evaluation leaves free beside a block of lines it sizes from
// the free work store (kFreeWords, src/excitation/excitation.hpp).
constexpr double kFreeBesideBlock = 4096.0;

// Words of a random event's mode-pair spectra (random_method 0) over `lines`
// lines as the evaluation forms them (`CrossSpectra::run`,
// src/excitation/modal_random.cpp): the lines, each mode's terms and
// participations, then a block of as many lines as the free store holds but
// kFreeBesideBlock (per line: each input's spectrum whole and apart, under
// base motion its acceleration spectrum too, each mode's response, the
// pair's sums, product and weights), and after it the list of the mode pairs
// (two words a pair, or a mode and an input). Where that list needs more
// than the words left beside the block, the block must hold every line.
double mode_pair_words(const EventArrays& a, double lines) {
  const double modes = a.header3(kActiveModes);
  const bool forces = a.header3(kForceRecords) > 0;
  const double records = forces ? a.header3(kForceRecords) : a.header3(kMotionRecords);
  const double inputs = a.header3(kCrossRecords) + records;
  const double pairs = 2.0 * std::max(modes * (modes + 1.0) / 2.0, modes * records);
  const double held = lines + modes * (records + 5.0) + 2.0 * (inputs + 1.0) + pairs;
  // Every block rounded to even words: a few more than the list.
  if (pairs + 64.0 <= kFreeBesideBlock) return held;
  const double per_line = 2.0 * (inputs * (forces ? 2.0 : 3.0) + modes + 3.0) + 3.0;
  return held + lines * per_line + kFreeBesideBlock;
}

}  // namespace

double work_store_need(const Event& event, const EventArrays& a) {
  const double points = a.header3(kIntervals) + 1.0, lines = a.header3(kSet2Modes);
  const double rows = work_store_lines(event, a).count;
  double words = 0.0;
  if (a.evaluation_type == kTransferFunctions || a.evaluation_type == kTransmissibility) {
    // The sweep: its frequencies, unit values and their merge, and the
    // frequency list the response reads.
    words = 8.0 * rows;
  } else if (event.kind == Kind::Frequency || event.kind == Kind::Random) {
    const bool random = event.kind == Kind::Random;
    if (a.header3(kSpacing) == 0) {
      // A completed list: every function merged whole with the lines and
      // refined (frequencies, values, the merge's own copies; a random
      // event its two members too), and the list the response reads.
      words = (random ? 8.0 : 4.0) * rows + (random ? 7.0 : 5.0) * (points + lines) + 2.0 * rows;
    } else {
      // The functions' own points: the list the response reads.
      words = 2.0 * points;
    }
    // Then, apart, a random event's mode pairs over its lines.
    if (random && a.header3(kRandomMethod) == 0) words = std::max(words, mode_pair_words(a, rows));
  } else if (event.kind == Kind::Drop || (event.kind == Kind::Time && !event.motions.empty())) {
    // A base motion's (or a drop's) acceleration, velocity and displacement
    // come from one another by integrating or differentiating one whole
    // function at a time: its points in and out.
    words = 2.0 * time_rows(event);
  }
  // Everything else streams in blocks of the free store.
  return 1.25 * words + kWorkStoreWords;
}

RunResult run_event(const Event& e, const RunOptions& options, OutputFiles& outputs) {
  const auto begin = std::chrono::steady_clock::now();
  RunResult result;
  check_name_lengths(e, options);
  const std::filesystem::path model_path = modal_file_path(e, options);
  // Where each excitation's function comes from (refusing tables scaled
  // beyond single precision), and the files the run reads and writes.
  const std::vector<FunctionSource> sources = function_sources(e);
  const std::string function_file = name_outputs(e, model_path, sources, outputs, result);
  // Read the modal file, set up for the elements of the requests.
  ModalFile model(model_path, requested_elements(e));
  // Check the event against it: every check that needs no array, in one pass.
  check_event(e, model);
  describe_model(e, model, model_path, result);
  // Build the arrays of every evaluation (the passes of each request), and
  // size the work store from them.
  const std::vector<Pass> passes = plan_passes(e, model);
  const BuiltArrays built = build_arrays(e, model, passes, function_file);
  result.active_modes = built.active_modes;
  // Write the excitation files.
  start_writing(e, options, outputs, result, built.told_records);
  if (!write_excitation_functions(e, sources, function_file, built.lines)) outputs.write_failed(function_file);
  // Evaluate each request, pass by pass.
  evaluate_passes(e, options, model, passes, function_file, built.work_words, outputs, result);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

}  // namespace vorsk::run
