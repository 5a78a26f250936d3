// The run: takes the event and the options of the command line; reads the
// modal file, checks the event against it, builds the arrays of every
// evaluation, writes the excitation functions and evaluates each request
// into the temporary files of the outputs, which the caller reports and
// commits.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "event_arrays.hpp"
#include "event_file.hpp"
#include "outputs.hpp"

namespace vorsk::run {

// Words of the memory array the host hands to every evaluation at least. The
// library's store caches four bytes of matrix values for each word.
constexpr int kHostMemoryWords = 1 << 22;

struct RunOptions {
  std::filesystem::path out_dir;
  bool csv = false;
  bool quiet = false;
  long store_mib = 0;  // the store's memory in MiB (0: store_memory_words of the event)
};

// Words of the store's memory for an event of `modes` active modes: room
// for its excitation spectra, its modal responses and, for a random event,
// its mode-pair and mode/input spectra at every line, and a quarter more;
// at least kHostMemoryWords, at most a quarter of the machine's memory.
int store_memory_words(const Event& event, int modes);

// Words of the evaluation's work store (option 268) at least: what an event
// without long merged lists needs, its scratch streamed in blocks.
constexpr int kWorkStoreWords = 1000000;
constexpr int kWorkStoreOption = 268;

// The lines of the frequency list the evaluation forms for the request
// arrays `a` of `event`, as many as it makes room for (a completed list: the
// event's points and the natural frequencies of its active modes, each
// interval with its extra points; a transfer-function sweep: the natural
// frequencies between start and end, each interval with the sweep's points;
// else the event's points), and what they are, in words.
struct WorkLines {
  double count = 0.0;
  std::string said;  // "5496 lines (1000 points and 100 natural frequencies, 4 extra points in each interval)"
};
WorkLines work_store_lines(const Event& event, const EventArrays& a);

// Words of work store the request arrays `a` of `event` need: the scratch of
// whole frequency lists (a list completed by the natural frequencies and
// refined, a transfer-function sweep) and, for a random event, of its mode
// pairs over its lines, a quarter more, and kWorkStoreWords.
double work_store_need(const Event& event, const EventArrays& a);
// The largest strength value of a strength request and the element where it lies.
struct StrengthPeak {
  std::string request;  // "request[2]"
  std::string check;    // "yield" or "ultimate"
  double value = 0.0;
  int element = 0;
  std::string fibre;    // of a shell element: "top fibre" or "bottom fibre"; else empty
};

struct RunResult {
  std::filesystem::path afu;                 // function output (its temporary name)
  std::filesystem::path op2;                 // contour output (its temporary name; empty: none)
  std::filesystem::path model;               // the modal file read
  int grids = 0, elements = 0, modes = 0, active_modes = 0;
  double lowest_hz = 0.0, highest_hz = 0.0;
  double seconds = 0.0;
  std::vector<StrengthPeak> strengths;       // one per check of each strength request
  int records = 0;                           // function records of the function output
  std::map<int, std::string> labels;         // what each function record holds, by record number
  std::vector<std::string> warnings;         // what makes results doubtful (near-zero modes, too few lines)
};

// Runs every request of the event into the temporary files of `outputs`
// (which the caller commits once it has written its own); throws InputError
// or RunError.
RunResult run_event(const Event& event, const RunOptions& options, OutputFiles& outputs);
}  // namespace vorsk::run
