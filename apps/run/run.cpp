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
#include "excitation_files.hpp"
#include "korba/korba.h"
#include "labels.hpp"
#include "marnu/marnu.h"
#include "progress.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/toolkit.h"
#include "vorsk/vorsk.h"

namespace vorsk::run {
namespace {

int afu_records(const std::string& file) {
  if (!std::filesystem::exists(file)) return 0;
  int count = 0;
  return MRN_AFU_ask_record_count(file.c_str(), &count) == MRN_OK ? count : 0;
}

// The largest value of each check of a strength result in memory (steps:
// yield, then ultimate, as switched on) and its element; a check an
// earlier pass of the request gave (another fibre of its shells, another
// stress point of its bars and beams) keeps the larger of the two. A value
// that is not finite is kept over any finite one, of any point or fibre:
// the run refuses it.
void collect_strength(const Request& r, const EventArrays& a, const TQ_contour_result_s* contours,
                      const std::set<int>& shells, int fibre, std::vector<StrengthPeak>& out) {
  const auto replaces = [](double value, double kept) {
    return (!std::isfinite(value) && std::isfinite(kept)) || std::abs(value) > std::abs(kept);
  };
  std::vector<std::string> checks;
  if (a.int_options[10] != 0) checks.emplace_back("yield");
  if (a.int_options[11] != 0) checks.emplace_back("ultimate");
  for (size_t s = 0; s < checks.size(); ++s) {
    StrengthPeak p{r.key, checks[s], 0.0, 0, {}};
    if (contours != nullptr && static_cast<int>(s) < contours->count) {
      const TQ_contour_step_s& step = contours->steps[s];
      const auto* entries = static_cast<const TQ_contour_element_s*>(step.tables[TQ_CONTOUR_STRENGTH]);
      for (int i = 0; entries != nullptr && i < step.element_count; ++i)
        for (float v : entries[i].values)
          if (p.element == 0 || replaces(v, p.value)) {
            p.value = v;
            p.element = entries[i].id;
          }
    }
    if (shells.count(p.element)) p.fibre = fibre_words(fibre);
    const auto same = std::find_if(out.begin(), out.end(), [&](const StrengthPeak& q) {
      return q.request == p.request && q.check == p.check;
    });
    if (same == out.end()) out.push_back(p);
    else if (p.element != 0 && (same->element == 0 || replaces(p.value, same->value))) *same = p;
  }
}
// Library statuses of a store too small for the event's lines.
bool out_of_memory(int status) { return status >= 3802537 && status <= 3802546; }

// Whether two requests' arrays define the same event: the definition, the
// mode and excitation records, their functions and the units. The modal
// response depends on these alone (the options, selections and points are
// the request's).
bool same_event(const EventArrays& a, const EventArrays& b) {
  return a.ints == b.ints && a.floats == b.floats && a.record_ints == b.record_ints &&
         a.record_floats == b.record_floats && a.function_files == b.function_files &&
         std::memcmp(&a.units, &b.units, sizeof a.units) == 0;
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

double work_store_need(const Event& event, const EventArrays& a) {
  const double points = a.header3(kIntervals) + 1.0, lines = a.header3(kSet2Modes);
  double words = 0.0;
  if (a.evaluation_type == kTransferFunctions || a.evaluation_type == kTransmissibility) {
    // The sweep: its frequencies, unit values and their merge, and the
    // frequency list the response reads.
    words = 8.0 * ((a.option(kSweepExtraPoints) + 1.0) * (lines + 1.0) + 1.0);
  } else if (event.kind == Kind::Frequency || event.kind == Kind::Random) {
    const bool random = event.kind == Kind::Random;
    if (a.header3(kSpacing) == 0) {
      // A completed list: every function merged whole with the lines and
      // refined (frequencies, values, the merge's own copies; a random
      // event its two members too), and the list the response reads.
      const double merged = (lines + points - 1.0) * (a.header3(kExtraPoints) + 1.0) + 1.0;
      words = (random ? 8.0 : 4.0) * merged + (random ? 7.0 : 5.0) * (points + lines) + 2.0 * merged;
    } else {
      // The functions' own points: the list the response reads.
      words = 2.0 * points;
    }
  }
  // Everything else streams in blocks of the free store.
  return 1.25 * words + kWorkStoreWords;
}

void prepare_output_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // A new name of its own (never a file that is there), removed at once.
  std::string probe = (dir / (".vorsk-run-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (const int fd = mkstemp(probe.data()); fd >= 0) {
    close(fd);
    std::filesystem::remove(probe, error);
  } else {
    throw RunError("the output folder " + dir.string() + " cannot be written", kOutputFailed);
  }
}

RunResult run_event(const Event& e, const RunOptions& options, OutputFiles& outputs) {
  const auto begin = std::chrono::steady_clock::now();
  RunResult result;
  // The longest name an output gets (a temporary name) must fit a path, and
  // the evaluation's names: it holds the names of the files it writes and
  // reads (its store files named after the function output) within 1 024
  // characters.
  const size_t longest = (options.out_dir / ("." + e.output_name + ".exc.afu.4294967295.tmp")).native().size();
  const size_t most = std::min<size_t>(PATH_MAX - 1, kLongestEvaluationName);
  if (longest > most)
    bad(e, e.line("output.name"), "output.name",
        "in the output folder " + options.out_dir.string() + " the names of the files are " + std::to_string(longest) +
            " characters long (at most " + std::to_string(most) + "): give a shorter name or folder");

  std::vector<int> elements;
  for (const Request& r : e.requests)
    if (r.quantity == "stress" || r.quantity == "force") elements.insert(elements.end(), r.ids.begin(), r.ids.end());
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  std::filesystem::path model_path = e.model;
  std::error_code error;
  if (!std::filesystem::exists(model_path, error) && e.model_given.is_relative() &&
      std::filesystem::exists(options.out_dir / e.model_given, error)) {
    model_path = options.out_dir / e.model_given;
  }
  if (!std::filesystem::exists(model_path, error))
    bad(e, e.model_line, "model.file", "the modal file " + e.model.string() + " does not exist");
  ModalFile model(model_path, elements);
  result.model = model_path;
  const std::vector<int> model_elements = model.elements();
  check_requests(e, model);
  result.warnings = event_warnings(e, model);
  result.grids = static_cast<int>(model.grids().size());
  result.elements = static_cast<int>(model_elements.size());
  result.modes = model.modes();
  if (!model.frequencies().empty()) {
    result.lowest_hz = *std::min_element(model.frequencies().begin(), model.frequencies().end());
    result.highest_hz = *std::max_element(model.frequencies().begin(), model.frequencies().end());
  }

  // The files the run reads, and the outputs it writes (never one of them).
  outputs.protect(model_path, "model.file");
  outputs.protect(e.file, "the event file");
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list)
      if (x.function && !x.function->file.empty()) outputs.protect(x.function->file, x.key + ".file");
  for (const Cross& c : e.crosses)
    if (!c.function.file.empty()) outputs.protect(c.function.file, c.key + ".file");
  const std::vector<FunctionSource> sources = function_sources(e);
  const bool writes_functions = std::any_of(sources.begin(), sources.end(), [](const FunctionSource& s) {
    return s.from == FunctionSource::From::Written;
  });
  const std::string function_file =
      writes_functions ? outputs.add(e.output_name + ".exc.afu", "the excitation functions").string() : std::string();
  result.afu = outputs.add(e.output_name + ".afu", "the function output");
  const bool contours = std::any_of(e.requests.begin(), e.requests.end(), [](const Request& r) {
    return r.what == Request::What::Contour || r.what == Request::What::Peak || r.what == Request::What::Rms;
  });
  if (contours) result.op2 = outputs.add(e.output_name + ".op2", "the contour output");

  // Check every request before anything is written. A stress request of
  // shell elements is evaluated once for each fibre it asks for (option 64;
  // peak and rms: option 297): the top one over its elements, the bottom one
  // over its shells (over all of them when it names the fibre). The arrays of
  // one evaluation are built again when it runs: what the run holds per
  // evaluation does not grow with the number of requests.
  const std::set<int> shells = model.shells();
  // An element function of forces is evaluated over its other elements
  // (their element forces, option 59), then over its shells (their
  // resultants, option 60).
  struct Pass {
    const Request* request;
    std::vector<int> ids;  // the shells alone for the bottom fibre of both or their resultants, the bars and
                           // beams alone for their other stress points; empty: the request's elements
    int fibre;             // 1 top, 3 bottom, 0 none
    bool resultants = false;
    int point = 0;  // strength: the stress point of bars and beams (option 83: 1-4 for C-F), 0 none
  };
  std::vector<Pass> passes;
  const std::set<int> bars = model.bars();
  for (const Request& r : e.requests) {
    const size_t first = passes.size();
    std::vector<int> own, others;
    for (int id : r.ids)
      (shells.count(id) ? own : others).push_back(id);
    if (r.what == Request::What::ElementFunction && r.quantity == "force" && !unit_input(e) && !own.empty()) {
      if (!others.empty()) passes.push_back({&r, std::move(others), 0});
      passes.push_back({&r, std::move(own), 0, true});
      continue;
    }
    const bool layered = r.quantity == "stress" && r.what != Request::What::Contour && !own.empty();
    for (int fibre : {1, 3}) {
      if (layered && r.fibre != 0 && r.fibre != fibre) continue;
      if (!layered && fibre == 3) break;
      passes.push_back({&r, layered && r.fibre == 0 && fibre == 3 ? std::move(own) : std::vector<int>{},
                        layered ? fibre : 0});
    }
    // The strength of a bar or beam is the largest over its four stress
    // points at both ends: the request's first pass takes point C, one pass
    // over its bars and beams each of D, E and F.
    if (r.what == Request::What::Strength) {
      std::vector<int> lines;
      for (int id : r.ids)
        if (bars.count(id)) lines.push_back(id);
      if (lines.empty()) continue;
      passes[first].point = 1;
      for (int point : {2, 3, 4}) passes.push_back({&r, lines, 0, false, point});
    }
  }
  const auto pass_arrays = [&](const Pass& p) {
    EventArrays a;
    if (p.ids.empty()) {
      a = event_arrays(e, model, *p.request, function_file);
    } else {
      Request part = *p.request;
      part.ids = p.ids;
      a = event_arrays(e, model, part, function_file);
    }
    if (p.resultants) {
      a.option(59) = 0;
      a.option(60) = 1;
      a.option(81) = a.option(65);
    }
    const Request::What what = p.request->what;
    if (p.fibre != 0 && (what == Request::What::Peak || what == Request::What::Rms))
      a.option(297) = p.fibre == 1 ? 1 : 2;
    else if (p.fibre != 0)
      a.option(64) = p.fibre;
    if (p.point != 0) a.option(83) = p.point;
    return a;
  };
  // The evaluation's work store: sized from the event, at most what it can
  // address and half the machine's memory.
  double work_need = 0.0;
  std::vector<float> lines;  // the natural frequencies the written functions hold (the same for every request)
  for (const Pass& p : passes) {
    EventArrays a = pass_arrays(p);
    result.active_modes = a.header3(kActiveModes);
    work_need = std::max(work_need, work_store_need(e, a));
    if (&p == &passes.front()) lines = std::move(a.lines);
  }
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  const double work_most = std::min<double>(INT_MAX, machine > 0.0 ? machine / 2.0 / sizeof(float) : INT_MAX);
  if (work_need > work_most) {
    const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
    bad(e, e.line(key), key,
        "the " + std::to_string(e.intervals + 1) + " points of the event need a work store of about " +
            shown(work_need * sizeof(float) / (1 << 20)) + " MB, more than the " + shown(work_most * sizeof(float) / (1 << 20)) +
            " MB the evaluation can take (" + (work_most < INT_MAX ? "half this machine's memory" : "the most it addresses") +
            "); give fewer intervals or extra points");
  }
  const int work_words = static_cast<int>(work_need);

  // The output folder made only now that the run is about to write.
  prepare_output_folder(options.out_dir);
  outputs.lock();
  // The library's hypermatrix files are named after the function output
  // (its last three letters replaced): scratch of this process.
  for (const char* suffix : {"sef", "spf"}) {
    std::string name = result.afu.string();
    name.replace(name.size() - 3, 3, suffix);
    outputs.scratch(name);
  }
  if (ProgressBar::cancel.load() != 0) throw RunError("cancelled before the evaluation; no file was changed", kCancelled);
  if (!write_excitation_functions(e, sources, function_file, lines)) outputs.write_failed(function_file);

  ProgressBar progress(options.quiet);
  // Zeroed pages that the library never touches cost no memory.
  const long words = options.store_mib > 0 ? std::clamp<long>(options.store_mib << 18, kHostMemoryWords, INT_MAX)
                                           : store_memory_words(e, result.active_modes);
  const std::unique_ptr<int, decltype(&std::free)> memory_array(
      static_cast<int*>(std::calloc(static_cast<std::size_t>(words), sizeof(int))), &std::free);
  if (!memory_array) throw RunError("cannot take " + std::to_string(words / (1 << 18)) + " MiB of store memory", kEvaluationFailed);
  const std::span<int> memory(memory_array.get(), static_cast<std::size_t>(words));
  // The library's in/out flag of the modal response: 1 when the previous
  // evaluation left the event's modal response complete in the permanent
  // store file (this process's scratch), which the next evaluation of the
  // same event then reads instead of forming it again; 0 starts afresh.
  int inout = 0;
  EventArrays previous;
  for (size_t k = 0; k < passes.size(); ++k) {
    EventArrays a = pass_arrays(passes[k]);
    a.option(kWorkStoreOption) = work_words;
    const Request& r = *passes[k].request;
    const std::string label = passes[k].fibre != 0 ? r.key + " " + fibre_words(passes[k].fibre) : r.key;
    if (k == 0 || !same_event(previous, a)) inout = 0;
    OP2_file_control_s* output = nullptr;
    TQ_OP2_add_data_s* header = nullptr;
    if (a.evaluation_type == kContours || a.evaluation_type == kPeaks || a.evaluation_type == kRandomContours) {
      const int status = OP2_writer_general_infor_sol(result.op2.c_str(), model.control[0], &output, &header,
                                                      e.output_name.c_str(), label.c_str(), a.int_options.data(),
                                                      a.float_options.data(), a.evaluation_type, 0);
      if (status != 0) {
        if (outputs.out_of_space()) outputs.write_failed(result.op2);
        throw RunError("cannot open the output OP2 file " + outputs.final_name(result.op2).string() + ": " +
                           message_text(status),
                       kOutputFailed);
      }
    }
    if (a.evaluation_type == kStrength) {
      // Strength values stay in memory (option 300): the header is made, no file touched.
      const std::filesystem::path untouched = options.out_dir / (e.output_name + ".op2");
      const int status = OP2_writer_general_infor_sol(untouched.c_str(), model.control[0], &output, &header, e.output_name.c_str(),
                                                      r.key.c_str(), a.int_options.data(), a.float_options.data(),
                                                      a.evaluation_type, 0);
      if (status != 0) throw RunError("cannot set up the strength output: " + message_text(status), kOutputFailed);
    }
    std::vector<ADF_file_rec_s> references;
    for (const std::string& f : a.function_files) references.push_back({f.c_str(), -1, 0, nullptr});
    std::string afu = result.afu.string();
    const int before = afu_records(afu);
    TQ_contour_result_s* contour_values = nullptr;
    progress.reset();
    const int status = TQ_EVN_Entry(
        memory.data(), static_cast<int>(memory.size()), model.control[0], model.control[1], model.control[2], output,
        header, &a.units, model.connection_dofs_, model.loading_dofs_, model.grid_ids_, nullptr, model.elements_,
        model.grid_list_, model.node_info_, model.grid_count_, model.node_info_count_, model.index_, model.modes_,
        model.kind1_, model.kind3_, a.node_ids.data(), static_cast<int>(a.node_ids.size()), a.element_ids.data(),
        static_cast<int>(a.element_ids.size()), nullptr, a.ints.data(), a.record_ints.data(), a.floats.data(),
        a.record_floats.data(), a.int_options.data(), a.float_options.data(), a.points.empty() ? nullptr : a.points.data(),
        &inout, a.evaluation_type, 0, 0, nullptr, afu.data(), references.empty() ? nullptr : references.data(),
        &contour_values, a.option(300));
    if (status == 0 && a.evaluation_type == kStrength)
      collect_strength(r, a, contour_values, shells, passes[k].fibre, result.strengths);
    TQ_contour_result_free(contour_values);
    if (output != nullptr) OP2_close_output2_file(output);
    OP2_wrt_param_free(header);
    if (a.int_options[294] != 0 || ProgressBar::cancel.load() != 0)
      throw RunError("cancelled during " + describe(r) + "; the earlier results are left as they were", kCancelled);
    if (status != 0) {
      if (const auto full = outputs.out_of_space()) outputs.write_failed(*full);
      if (status == MRN_ERR_WRITE) outputs.write_failed(result.afu);
      if (out_of_memory(status)) {
        // Only the work store runs out: the matrix store pages to its files.
        // The excitations' spectra and their products take it when there are
        // more of them than modes: their count is too large.
        const size_t inputs = e.forces.size() + e.motions.size();
        if (inputs * (inputs + 1) > static_cast<size_t>(std::max(a.header3(kActiveModes), 1))) {
          const bool forces = e.forces.size() >= e.motions.size();
          const std::string key = forces ? "force" : "base";
          bad(e, (forces ? e.forces : e.motions).front().line, key,
              "the event's " + std::to_string(e.forces.size()) + " [[force]] and " + std::to_string(e.motions.size()) +
                  " [[base]] tables are more than the evaluation of " + describe(r) + " holds (its work store of " +
                  shown(static_cast<double>(work_words) * sizeof(float) / (1 << 20)) +
                  " MB ran out); give fewer excitations (" + message_text(status) + ")");
        }
        const std::string key = e.frequencies.empty() ? "event.intervals" : "event.frequencies";
        bad(e, e.line(key), key,
            "the " + std::to_string(e.intervals + 1) + " points of the event need more work store than the " +
                shown(static_cast<double>(work_words) * sizeof(float) / (1 << 20)) + " MB sized from them for " +
                describe(r) + "; give fewer intervals or extra points (" + message_text(status) + ")");
      }
      const std::string stage = progress.stage().empty() ? "" : " at the step \"" + progress.stage() + "\"";
      throw RunError("the evaluation of " + describe(r) + " failed" + stage + ": " + message_text(status) +
                         " (code " + std::to_string(status) + ")",
                     kEvaluationFailed);
    }
    const bool functions = r.what == Request::What::NodeFunction || r.what == Request::What::ElementFunction;
    const int after = afu_records(afu);
    if (functions && after <= before) {
      throw RunError("the evaluation of " + describe(r) + " reported success but wrote no function record", kEvaluationFailed);
    }
    for (int record = before + 1; record <= after; ++record) {
      MRN_adf_header_s header;
      if (MRN_AFU_read_header(afu.c_str(), record, -1, &header) == MRN_OK)
        result.labels[record] = record_label(e, r, model, header);
    }
    previous = std::move(a);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

}  // namespace vorsk::run