// Excitation fixtures: function files written through the function-file
// library, and an event held in the evaluation state as a driver leaves it
// (header fields, record tables, one function-file reference per excitation
// record).
#pragma once

#include <string>
#include <vector>

#include "marnu/marnu.h"

namespace vorsk::test {

// One function record: abscissas x (or, evenly spaced, first and step),
// ordinates (real, or (re, im) pairs when complex).
struct FunctionData {
  std::vector<float> x;
  std::vector<float> y;
  bool complex = false;
  bool evenly_spaced = false;
  float first = 0.0f, step = 0.0f;
  int kind = 1;       // control word 5: 9 squares the unit (spectral densities)
  int quantity = 0;   // control word 20 (0: the values are not converted)
  int qualifier = 0;  // control word 21
  int unit = 0;       // control word 62
};
// Appends record `number` to the function file (created when absent).
void write_function(const std::string& file, int number, const FunctionData& data);
// A real function of the given points.
FunctionData real_function(std::vector<float> x, std::vector<float> y);

// An event in the evaluation state. Records are appended per table; install()
// makes the state point at them (the object must outlive their use).
class ExcitationEvent {
 public:
  ExcitationEvent();
  ~ExcitationEvent();
  ExcitationEvent(const ExcitationEvent&) = delete;
  ExcitationEvent& operator=(const ExcitationEvent&) = delete;

  int& header3(int field) { return ints_[static_cast<size_t>(245 + field)]; }
  void set_float(int field, float value) { floats_[static_cast<size_t>(field - 1)] = value; }

  // A normal-mode record (active flag, mode set, frequency in Hz).
  void add_mode(int active, int set, float hz);
  // A normal-mode record of the given fields (from field 1).
  void add_mode(std::vector<int> ints, std::vector<float> reals);
  // Excitation records: ints from field 1 (int 17 > 0: with a function, int
  // 20 its record), reals from field 1, and the function file ("" for none).
  void add_force(std::vector<int> ints, std::vector<float> reals, const std::string& file = "");
  void add_motion(std::vector<int> ints, std::vector<float> reals, const std::string& file = "");
  void add_cross(std::vector<int> ints, std::vector<float> reals, const std::string& file = "");
  // A force or motion with function record `record` of `file`, scale and phase.
  static std::vector<int> with_function(int record);

  // Makes the evaluation state hold this event (counts of fields 24, 26, 27
  // and 30 follow the records added).
  void install();
  // The event's definition as the host passes it (ints, floats, records in
  // table order), for an evaluation through the entry.
  std::vector<int>& ints() { return ints_; }
  std::vector<float>& floats() { return floats_; }
  std::vector<int> record_ints() const;
  std::vector<float> record_floats() const;
  // One reference per excitation record, in table order.
  std::vector<ADF_file_rec_s>& references() { return references_; }

 private:
  struct Table {
    std::vector<int> ints;
    std::vector<double> reals;
    std::vector<std::string> files;
    int count() const { return static_cast<int>(ints.size() / 20); }
    void add(std::vector<int> i, std::vector<float> r, const std::string& file);
  };
  std::vector<int> ints_;
  std::vector<float> floats_;
  Table modes_, forces_, motions_, crosses_;
  std::vector<ADF_file_rec_s> references_;
};

}  // namespace vorsk::test
