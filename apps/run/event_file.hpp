// The event file of the run host: a TOML file that names the modal file, the
// analysis, the damping, the excitations and the requested results with keys
// an engineer sets. Every key has a unit and a default (kKeys below, which
// docs/event-file.md mirrors); unknown keys are errors.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorsk::run {

// A bad event file: the message names the file, the line, the key and what
// was expected.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind { Frequency, Random, Time, ResponseSpectrum, Ddam, Drop, TransferFunction, Transmissibility };

// A function of the abscissa (frequency or time): given inline as points, or
// a record of a function file.
struct Function {
  std::vector<double> x, y;
  std::vector<double> y2;  // complex inline functions: the second part (imaginary, or phase in degrees)
  std::string file;  // empty: inline
  int record = 1;
  int line = 0;      // where it was given
};

// A force or an enforced motion at one grid and component.
struct Excitation {
  int grid = 0;
  int component = 0;
  double scale = 1.0;
  double phase = 0.0;  // degrees
  std::optional<Function> function;  // none: a constant of `scale`
  int line = 0;
  std::string key;  // "force[1]", "base[2]"
};

// A cross-spectrum between two excitations of a random event: the members
// are the first-th and second-th [[force]] (or [[base]] when the event has no
// forces), the spectrum a complex function of frequency.
struct Cross {
  int first = 0, second = 0;
  bool magnitude_phase = false;  // inline table as (magnitude, phase) instead of (real, imaginary)
  Function function;
  int line = 0;
  std::string key;  // "cross[1]"
};

struct Drop {
  int type = 4;              // 3 impact after a fall, 4 a pulse after rest
  double speed = 0.0;        // m/s
  double height = 0.0;       // m
  double duration = 0.0;     // s
  double step = 0.0;         // s
  int grid = 0, component = 0;
  bool present = false;
  int line = 0;
};

// The design inputs of a DDAM event, on its enforced-motion record (ints
// 17-20): ship 1 surface, 2 submarine; mounting location 1 hull, 2 deck, 3
// shell plating; response 1 elastic, 2 elastic-plastic; the direction 1-3
// whose factors of the design values apply.
struct Ddam {
  int ship = 1, location = 1, response = 1, direction = 1;
};

struct Request {
  enum class What { NodeFunction, ElementFunction, Contour, Peak, Rms, Strength } what = What::NodeFunction;
  std::string quantity;         // displacement, velocity, acceleration, stress, force
  std::vector<int> ids;         // grids or elements
  std::vector<int> components;  // 1..6; element stress functions also 11..14 (measures)
  int point = 1;                // stress point of bars: 1-4 for C, D, E, F (at both ends)
  int fibre = 0;                // stress of shells: 1 top, 3 bottom (option 64), 0 both
  std::vector<double> at;       // contour: abscissa values
  // Strength: the allowables (0: that check is off), the allowed percentage
  // of them, the stress measure (option code), one value per element node (3)
  // or the element's largest (2), and the peak factor of random RMS stresses.
  double yield = 0.0, ultimate = 0.0, percent = 100.0, peak_factor = 3.0;
  int measure = 1, location = 3;
  int line = 0;
  std::string key;
};

struct Event {
  std::filesystem::path file;   // the event file
  std::filesystem::path model;  // the modal OP2 file (relative names: to the event file)
  std::filesystem::path model_given;  // as the file names it
  std::string units = "m-kg-s";
  Kind kind = Kind::Frequency;
  std::string kind_name;
  double start = 0.0, end = 0.0;
  int intervals = 200;
  std::vector<double> frequencies;  // a given list of frequencies (empty: start, end and intervals)
  bool spectral_lines = true;
  int extra_points = 0;
  std::string base_quantity = "acceleration";
  int random_method = 0;
  int combination = 2;  // modal combination of response-spectrum peaks (option field 230)
  double output_start = 0.0, output_length = 0.0;
  double max_frequency = 0.0;  // 0: all modes
  int first_mode = 1, last_mode = 0;
  double damping_ratio = 0.02, structural_damping = 0.0;
  std::vector<std::pair<double, double>> damping_table;  // (Hz, ratio)
  std::vector<Excitation> forces, motions;
  std::vector<Cross> crosses;
  Drop drop;
  Ddam ddam;
  std::vector<Request> requests;
  std::string output_name;  // base name of the files written
  int model_line = 0;       // line of model.file
  std::map<std::string, int> lines;  // line of each key given ("event.end", "request[2].at")
  // The line of a key, or of the table it would stand in when it was not given (0: unknown).
  int line(const std::string& key) const;
};

// The largest frequency or time the event takes: the evaluation raises the
// circular frequency to the fourth power in single precision.
constexpr double kLargestAbscissa = 1e8;
// The most intervals of an event, and the most steps of a time or drop
// event's output window: 10 to the power kMostStepsPower.
constexpr int kMostStepsPower = 7;
constexpr int kMostSteps = [] {
  int steps = 1;
  for (int i = 0; i < kMostStepsPower; ++i) steps *= 10;
  return steps;
}();
// The most [[request]] tables of an event.
constexpr size_t kMostRequests = 100000;
// The bounds of a damping ratio or structural coefficient other than 0.
constexpr double kLeastDamping = 1e-10, kMostDamping = 1e6;

// One key of the event file: where it may stand, its type, unit, default,
// and the event field it sets (the reference table of docs/event-file.md).
struct KeyDef {
  const char* table;  // "" for the top level; "force[]" for arrays of tables
  const char* key;
  const char* type;
  const char* unit;
  const char* fallback;  // default ("required" when it has none)
  const char* target;    // what it becomes in the evaluation's arrays
};
extern const std::vector<KeyDef> kKeys;

// Reads and checks an event file; throws InputError.
Event read_event_file(const std::filesystem::path& path);

}  // namespace vorsk::run
