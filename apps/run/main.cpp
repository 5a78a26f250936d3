// vorsk-run: evaluates the event of an event file on a modal OP2 file and
// reports the peaks of the results; or writes the built-in sample model.
// This file holds the program around a run: the command line (and the
// lengths of the paths it gives), the signals that cancel a run, the sink of
// the library's messages, the run's installation folder made before the
// event is read (installation_folder.cpp), and the summary (the model and
// the event, each record's peak, the contour and strength peaks, the files
// put in place), printed once the outputs are committed. A run's steps are
// in the files host.hpp lists.
#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "event_file.hpp"
#include "host.hpp"
#include "messages.hpp"
#include "report.hpp"
#include "sample_model.hpp"
#include "korba/korba.h"

namespace {

// Ctrl-C, SIGTERM and SIGHUP cancel the run: the evaluation stops at its
// next step and the run ends as a failed one does (the earlier results left
// whole, every temporary and scratch file removed).
void on_interrupt(int) { vorsk::run::ProgressBar::cancel.store(1); }

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A file-size limit makes the write fail (reported as no space left)
  // instead of killing the process; the handler notes that it was reached.
  struct sigaction size_limit {};
  size_limit.sa_handler = [](int) { vorsk::run::file_size_limit_reached.store(1); };
  sigemptyset(&size_limit.sa_mask);
  sigaction(SIGXFSZ, &size_limit, nullptr);
  // A reader of standard output that went away fails the write, not the run.
  std::signal(SIGPIPE, SIG_IGN);
}

// The summary, kept until the outputs are in place (printing it may fail).
void say(std::string& summary, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(std::string& summary, const char* format, ...) {
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const int n = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (n > 0) {
    const size_t at = summary.size();
    summary.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(summary.data() + at, static_cast<size_t>(n) + 1, format, again);
    summary.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// Why a path given on the command line cannot be opened for its length ("": it can).
std::string too_long(const std::string& path) {
  for (const auto& part : std::filesystem::path(path))
    if (part.native().size() > static_cast<size_t>(NAME_MAX))
      return "a part of the path is " + std::to_string(part.native().size()) + " characters long (at most " +
             std::to_string(NAME_MAX) + ")";
  if (path.size() >= static_cast<size_t>(PATH_MAX))
    return "the path is " + std::to_string(path.size()) + " characters long (at most " + std::to_string(PATH_MAX - 1) + ")";
  return "";
}

// Library messages go to standard error as lines of their own.
void sink(KORBA_channel_t channel, const char* text, void* quiet) {
  if (*static_cast<bool*>(quiet) && channel != KORBA_CHANNEL_DIALOG) return;
  if (channel == KORBA_CHANNEL_LISTING || channel == KORBA_CHANNEL_NOTE) return;
  std::fprintf(stderr, "vorsk: %s\n", text);
}

// The unit of a spectral density's RMS, from the record's label: the root of
// its "(U^2/Hz)" or "((U)^2/Hz)"; "" when the label gives none.
std::string rms_unit(const std::string& label) {
  const std::string tail = "^2/Hz)";
  const size_t open = label.rfind(" (");
  if (open == std::string::npos || label.size() < open + 2 + tail.size() ||
      label.compare(label.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  std::string unit = label.substr(open + 2, label.size() - open - 2 - tail.size());
  if (unit.size() > 2 && unit.front() == '(' && unit.back() == ')') unit = unit.substr(1, unit.size() - 2);
  return unit;
}

int write_sample(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::filesystem::path file = dir / vorsk::run::kSampleModelFile;
  if (vorsk::run::write_sample_model(file.string()) != 0) {
    std::cerr << "vorsk-run: cannot write the sample model to " << file.string() << "\n";
    return vorsk::run::kOutputFailed;
  }
  std::cout << "sample model written: " << file.string() << "\n";
  return 0;
}

// What the run's summary tells first: the model, the event and its warnings.
void report_run(const vorsk::run::Event& event, const vorsk::run::RunResult& result, std::string& summary) {
  using namespace vorsk::run;
  say(summary, "model    %s: %d grids, %d elements, %d modes from %.4g to %.4g Hz (%d active)\n",
              result.model.string().c_str(), result.grids, result.elements, result.modes, result.lowest_hz, result.highest_hz, result.active_modes);
  // A DDAM event has no range: its shock is read at the natural frequencies.
  if (event.kind == Kind::Ddam)
    say(summary, "event    %s, %zu force(s), %zu base motion(s)\n", event.kind_name.c_str(), event.forces.size(),
        event.motions.size());
  else
    say(summary, "event    %s, %.4g to %.4g %s, %zu force(s), %zu base motion(s)\n", event.kind_name.c_str(), event.start,
        event.end, event.kind == Kind::Time || event.kind == Kind::Drop ? "s" : "Hz", event.forces.size(),
        event.motions.size());
  for (const std::string& w : result.warnings) say(summary, "warning  %s\n", w.c_str());
}

// The function records of the function output: the summary line of each,
// its CSV and its plot, written as a step of the progress.
void report_records(const vorsk::run::Event& event, const vorsk::run::RunResult& result,
                    vorsk::run::OutputFiles& outputs, bool csv, bool quiet, std::string& summary) {
  using namespace vorsk::run;
  // Each record's summary line as it is read, its CSV and the name of its
  // plot; the plots are written meanwhile by plot_records. The lines are
  // shown after the count of records.
  size_t records = 0;
  std::string lines;
  // Every plot's and CSV file's name checked at once, before any is written.
  outputs.foresee(plots_and_csv_files(event.output_name, result.records, csv));
  std::optional<RunStep> step;
  if (result.records > 0) step.emplace(quiet, csv ? "Writing Plots and CSV Files..." : "Writing Plots...");
  const auto take = [&](Curve& c) -> std::filesystem::path {
    if (step) step->show(static_cast<double>(records) / result.records);
    ++records;
    if (const auto label = result.labels.find(c.record); label != result.labels.end())
      c.label = label->second;
    // A result that is not finite is no result: the run fails and its files are not kept.
    if (const std::string where = non_finite(c); !where.empty())
      throw RunError("record " + std::to_string(c.record) + " (" + (c.label.empty() ? c.name : c.label) + ") " +
                         where + ": the evaluation overflowed; the earlier results are left as they were",
                     kEvaluationFailed);
    const size_t i = c.peak_index();
    const char* unit = c.abscissa_quantity == 17 ? "s" : "Hz";
    if (c.x.empty()) return {};
    char line[512];
    int n = std::snprintf(line, sizeof line, "  %-40s peak %.6g at %.6g %s", c.name.c_str(), c.magnitude(i), c.x[i], unit);
    lines.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    if (c.spectral_density) {
      const std::string unit = rms_unit(c.label);
      n = std::snprintf(line, sizeof line, ", rms %.6g%s%s", c.rms(), unit.empty() ? "" : " ", unit.c_str());
      lines.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    }
    // What the record holds, as its CSV header and plot name it.
    if (!c.label.empty()) lines += "; " + c.label;
    lines += '\n';
    const std::string base = event.output_name + "_" + std::to_string(c.record);
    std::filesystem::path svg = outputs.add(base + ".svg", "the plot of record " + std::to_string(c.record));
    if (csv) {
      const std::filesystem::path table = outputs.add(base + ".csv", "the CSV of record " + std::to_string(c.record));
      if (!write_csv(c, table)) outputs.write_failed(table);
    }
    return svg;
  };
  const std::filesystem::path failed = plot_records(result.afu, take);
  say(summary, "results  %zu function record(s)\n", records);
  summary += lines;
  if (!failed.empty()) outputs.write_failed(failed);
  if (step) step->end();
}

// The fields of the contour output, refused when one is not finite.
void report_contours(const vorsk::run::RunResult& result, const vorsk::run::OutputFiles& outputs,
                     std::string& summary) {
  using namespace vorsk::run;
  if (!result.op2.empty()) {
    // Contour, peak and RMS fields of the output OP2 file: the largest value
    // of each and the grid where it lies.
    const auto fields = read_contour_peaks(result.op2);
    const auto elements = std::count_if(fields.begin(), fields.end(), [](const ContourPeak& p) { return p.element; });
    say(summary, "contours %zu node field(s), %zu element field(s) in %s\n",
                fields.size() - static_cast<size_t>(elements), static_cast<size_t>(elements),
                outputs.final_name(result.op2).filename().string().c_str());
    for (const ContourPeak& p : fields)
      if (p.non_finite_id != 0)
        throw RunError("the field " + p.name + (p.abscissa != 0.0 ? " (step " + shown(p.abscissa) + ")" : "") +
                           " of " + outputs.final_name(result.op2).filename().string() + " holds nan or inf at grid " +
                           std::to_string(p.non_finite_id) + ": the evaluation overflowed; the earlier results are left as they were",
                       kEvaluationFailed);
    if (const std::string element = non_finite_element_result(result.op2); !element.empty())
      throw RunError("the contour output " + outputs.final_name(result.op2).filename().string() + " holds nan or inf at " +
                         element + ": the evaluation overflowed; the earlier results are left as they were",
                     kEvaluationFailed);
    for (const ContourPeak& p : fields) {
      say(summary, "  %-40s peak %.6g at %s %d", p.name.c_str(), p.value, p.element ? "element" : "grid", p.id);
      if (!p.point.empty()) summary += " " + p.point;
      if (p.abscissa != 0.0) say(summary, " (step %.6g)", p.abscissa);
      summary += '\n';
    }
  }
}

// The largest value of each check of the strength requests, refused when one
// is not finite.
void report_strengths(const vorsk::run::RunResult& result, std::string& summary) {
  using namespace vorsk::run;
  for (const StrengthPeak& p : result.strengths)
    if (!std::isfinite(p.value))
      throw RunError(p.request + " strength " + p.check + " is not finite at element " + std::to_string(p.element) +
                         ": the evaluation overflowed; the earlier results are left as they were",
                     kEvaluationFailed);
  for (const StrengthPeak& p : result.strengths)
    say(summary, "  %-40s largest %.6g at element %d%s\n", (p.request + " strength " + p.check).c_str(), p.value,
                p.element, p.fibre.empty() ? "" : (" (" + p.fibre + ")").c_str());
}

// The outputs put in place (unless the run was cancelled), as a step of the
// progress, and what the summary tells of them.
void commit_outputs(const vorsk::run::Event& event, const vorsk::run::RunResult& result,
                    vorsk::run::OutputFiles& outputs, bool quiet, std::string& summary) {
  using namespace vorsk::run;
  if (ProgressBar::cancel.load() != 0) throw RunError("cancelled; the earlier results are left as they were", kCancelled);
  // The outputs in place before anything is printed: a summary that cannot
  // be shown (its reader gone) leaves the run's results whole.
  RunStep step(quiet, "Putting Results in Place...");
  const std::vector<std::filesystem::path> files = outputs.commit([&step](double done) { step.show(done); });
  step.end();
  say(summary, "files\n");
  for (const auto& f : files) say(summary, "  %s\n", f.string().c_str());
  // Files named like results of the name that the run did not write and
  // could not show to be earlier results of the program: left as they are.
  for (const auto& k : outputs.kept())
    say(summary, "kept     %s: named like a result of '%s' but %s; left as it is\n", k.file.string().c_str(),
        event.output_name.c_str(), k.why.c_str());
  say(summary, "time     %.2f s\n", result.seconds);
}


}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Evaluates the dynamic response of a structure from its normal modes.", "vorsk-run"};
  std::string event_file, out_dir, sample_dir;
  bool csv = false, quiet = false;
  app.add_option("event", event_file, "the event file (TOML)");
  app.add_option("--out", out_dir, "folder of the files written (default: beside the event file)");
  app.add_flag("--csv", csv, "also write each function record as CSV");
  app.add_flag("--quiet", quiet, "no progress display");
  app.add_option("--write-sample", sample_dir, "write the sample beam model (beam.op2) into this folder and stop");
  long store_mib = 0;
  app.add_option("--store-memory", store_mib,
                 "memory of the library's matrix store in MiB (default: sized from the event and the machine)")
      ->check(CLI::Range(16L, 1L << 13));
  app.footer(
      "In the project's source folder, docs/event-file.md lists every key of an event file with its unit and\n"
      "default, and examples/ holds event files on the sample beam (vorsk-run --write-sample <folder> writes it).\n"
      "\n"
      "Exit status (in every status but 0 the files of an earlier run are left as they were):\n"
      "  0    every request evaluated\n"
      "  1    a bad event file or model (file, line and key named), an output that would replace an input,\n"
      "       or an event too large for the evaluation\n"
      "  2    the library reported a failure, or a result is not finite\n"
      "  3    an output cannot be written or put in place, or a file at an output's name was not written\n"
      "       by this program or was changed since\n"
      "  4    another run holds the lock of the output name\n"
      "  64   a bad command line\n"
      "  130  cancelled (Ctrl-C, SIGTERM or SIGHUP)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // A bad command line: the usage and status 64.
    app.exit(error);
    return vorsk::run::kBadCommandLine;
  }

  if (!sample_dir.empty()) return write_sample(sample_dir);
  if (event_file.empty()) {
    std::cerr << "vorsk-run: no event file given\n" << app.help();
    return vorsk::run::kBadCommandLine;
  }
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"the event file", event_file}, {"--out", out_dir}}) {
    if (const std::string why = too_long(path); !why.empty()) {
      std::cerr << "vorsk-run: " << what << ": " << why << "\n";
      return vorsk::run::kBadInput;
    }
  }
  catch_signals();
  vorsk::run::InstallationFolder installation;
  if (!installation.cleared()) {
    std::cerr << "vorsk-run: cancelled while the installation folders of earlier runs were removed; the next run "
                 "removes the rest\n";
    return vorsk::run::kCancelled;
  }
  if (!installation.refused().empty()) {
    std::cerr << "vorsk-run: " << installation.refused() << "\n";
    return vorsk::run::kOutputFailed;
  }
  KORBA_set_sink(&sink, &quiet);
  LIBVORSK_init_pmufun();

  using namespace vorsk::run;
  // A failure's message, with what the undo of a killed run's commit changed
  // where the message does not say it; the run's own files removed and its
  // lock released first, as when the error leaves the run.
  std::optional<OutputFiles> outputs;
  const auto failed = [&outputs](const std::exception& error, int code) {
    std::string said = error.what();
    if (outputs) said += outputs->undo_unsaid();
    outputs.reset();
    std::cerr << "vorsk-run: " << said << "\n";
    return code;
  };
  try {
    const Event event = read_event_file(event_file);
    RunOptions options;
    options.out_dir = out_dir.empty() ? event.file.parent_path() : std::filesystem::path(out_dir);
    if (options.out_dir.empty()) options.out_dir = ".";
    options.csv = csv;
    options.quiet = quiet;
    options.store_mib = store_mib;
    outputs.emplace(event, options.out_dir, event.output_name);
    RunResult result = run_event(event, options, *outputs);
    std::string summary;
    report_run(event, result, summary);
    report_records(event, result, *outputs, csv, quiet, summary);
    report_contours(result, *outputs, summary);
    report_strengths(result, summary);
    commit_outputs(event, result, *outputs, quiet, summary);
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
    return kOk;
  } catch (const InputError& error) {
    return failed(error, kBadInput);
  } catch (const RunError& error) {
    return failed(error, error.exit_code());
  } catch (const std::exception& error) {
    return failed(error, kEvaluationFailed);
  }
}
