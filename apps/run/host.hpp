// The run host: sets up a modal OP2 file as a CAE host does, turns an event
// file into the event-definition arrays, record tables and options, writes
// the excitation functions, and evaluates each request through TQ_EVN_Entry.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "event_file.hpp"
#include "outputs.hpp"
#include "grafel/grafel.h"
#include "vorsk/vorsk.h"

namespace vorsk::run {

// A failure of the model, the library or the output: the message is what the
// user reads; exit_code what the program returns.
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& what, int exit_code) : std::runtime_error(what), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

enum ExitCode {
  kOk = 0,
  kBadInput = 1,
  kEvaluationFailed = 2,
  kOutputFailed = 3,
  kOutputBusy = 4,    // another run holds the lock of the output name
  kBadCommandLine = 64,
  kCancelled = 130
};

// The modal file set up for evaluations (owns everything OP2_reader_sol hands out).
class ModalFile {
 public:
  ModalFile(const std::filesystem::path& path, const std::vector<int>& element_ids);
  ~ModalFile();
  ModalFile(const ModalFile&) = delete;
  ModalFile& operator=(const ModalFile&) = delete;

  std::vector<int> grids() const;  // grid ids in grid-list order
  std::vector<int> connection_dofs() const;
  std::vector<int> elements() const;  // element ids of the model
  std::set<int> shells() const;       // ids of its shell elements (two stress fibres)
  std::set<int> bars() const;         // ids of its bars and beams (four stress points, C to F)
  const std::vector<float>& frequencies() const { return frequencies_; }
  const std::vector<float>& masses() const { return masses_; }
  int modes() const { return modes_; }

  OP2_file_control_s* control[3] = {nullptr, nullptr, nullptr};
  int* connection_dofs_ = nullptr;
  int* loading_dofs_ = nullptr;
  int modes_ = 0, kind1_ = 0, kind2_ = 0, kind3_ = 0;
  int* grid_ids_ = nullptr;
  OP2_ele_info_s* elements_ = nullptr;
  OP2_grid_point_list_s* grid_list_ = nullptr;
  OP2_node_datab_info_s* node_info_ = nullptr;
  int grid_count_ = 0, node_info_count_ = 0;
  TQ_OP2_rec_pos_num_s* index_ = nullptr;

 private:
  void release();
  OP2_file_control_s* host_ = nullptr;
  std::string path_;  // once set up: the file the library's toolkit may hold open
  std::vector<float> frequencies_, masses_;
};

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
  std::vector<float> lines;  // natural frequencies the written functions hold besides the event's points

  int& header3(int field) { return ints[static_cast<size_t>(245 + field)]; }
  int& option(int field) { return int_options[static_cast<size_t>(field - 1)]; }
  float& float_option(int field) { return float_options[static_cast<size_t>(field - 1)]; }
  int header3(int field) const { return ints[static_cast<size_t>(245 + field)]; }
  int option(int field) const { return int_options[static_cast<size_t>(field - 1)]; }
};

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

// Checks the event against the model (grids, connection DOFs, elements,
// contour points) and builds the arrays of one request; the functions the
// host writes go into `function_file` (write_excitation_functions).
EventArrays event_arrays(const Event& event, const ModalFile& model, const Request& request,
                         const std::string& function_file);
// Writes the functions of the sources marked Written at the event's points
// and `lines` (the natural frequencies of an event with spectral lines,
// EventArrays::lines); false when the file cannot be written.
bool write_excitation_functions(const Event& event, const std::vector<FunctionSource>& sources,
                                const std::string& function_file, const std::vector<float>& lines = {});
// Whether the evaluation completes the event's list of frequencies by the
// natural frequencies (frequency and random events with spectral lines).
bool completed_list(const Event& event);

// Progress of the evaluation on the terminal, fed by the progress callbacks.
class ProgressBar {
 public:
  explicit ProgressBar(bool quiet);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  static std::atomic<int> cancel;  // set by the interrupt handler
  // The last step the library named ("Calculating Modal Response..."), or "".
  const std::string& stage() const { return stage_; }
  void reset();

 private:
  static int on_begin(int, void* data, void* user);
  static int on_update(int, void* data, void* user);
  static int on_end(int, void* data, void* user);
  void draw(const TQ_SOLVE_progress_callback_data_s& p, bool last);
  bool quiet_;
  bool terminal_;
  int last_tenth_ = -1;
  std::string stage_;
};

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

// Words of work store the request arrays `a` of `event` need: the scratch of
// whole frequency lists (a list completed by the natural frequencies and
// refined, a transfer-function sweep), a quarter more, and kWorkStoreWords.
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
  std::map<int, std::string> labels;         // what each function record holds, by record number
  std::vector<std::string> warnings;         // what makes results doubtful (near-zero modes, too few lines)
};

// Makes the output folder when it is missing; RunError (exit 3) when it
// cannot be written.
void prepare_output_folder(const std::filesystem::path& dir);

// Runs every request of the event into the temporary files of `outputs`
// (which the caller commits once it has written its own); throws InputError
// or RunError.
RunResult run_event(const Event& event, const RunOptions& options, OutputFiles& outputs);

// Text of a library message code ("code N" when the library has none).
std::string message_text(int code);

}  // namespace vorsk::run
