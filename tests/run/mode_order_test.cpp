// vorsk-run on the sample beam written again with its modes in another
// order: each mode keeps its number, its frequency, its shape and its element
// results, only its place in the file moves. The order in which a file lists
// its modes says nothing of the structure, so every event kind gives the
// ordered file's results (each value of every function record and contour,
// and the strength values, to 1e-5 of the largest value of its record or
// field) and the same warnings, which name the modes by their numbers; a
// range of modes takes the modes of those numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/op2.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::expect_scaled;
using vorsk::run::test::request;
using vorsk::run::test::Results;

// The model with its modes in `order` (the numbers of the modes, the one
// first in the file first): the eigenvalue table's rows, the mode shapes and
// the element results of each mode go together.
quillet::ModalModel with_modes_in_order(const quillet::ModalModel& m, const std::vector<int>& order) {
  quillet::ModalModel out = m;
  out.lama.clear();
  out.nodal[0].clear();
  out.element_results.clear();
  for (const int number : order) {
    for (const auto& row : m.lama)
      if (static_cast<int>(row[0]) == number) out.lama.push_back(row);
    for (const auto& shape : m.nodal[0])
      if (shape.number == number) out.nodal[0].push_back(shape);
    for (const auto& record : m.element_results)
      if (record.mode == number) out.element_results.push_back(record);
  }
  return out;
}

// The beam's 12 modes shuffled, and reversed (mode 12 first).
const std::vector<int> kShuffled = {5, 12, 1, 9, 3, 7, 11, 2, 8, 4, 10, 6};
const std::vector<int> kReversed = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// The tip's displacement and the middle's acceleration along y; the root
// bar's stress at its point C and its bending moment; peaks, strength values
// and contours of displacements and stresses.
const std::string kNodeFunctions = request("node_function", "displacement", "grids = [21]", "2") +
                                   request("node_function", "acceleration", "grids = [11]", "2");
const std::string kRootStress = request("element_function", "stress", "elements = [101]", "1");
const std::string kRootMoment = request("element_function", "force", "elements = [101]", "6");
const std::string kStressPeaks = request("peak", "stress", "elements = [101, 110]", "1");
const std::string kStrength =
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n"
    "ultimate = 4e8\nlocation = \"element\"\n";
std::string peaks(const char* kind, const char* quantity) { return request(kind, quantity, "grids = [6, 11, 21]", "2"); }
std::string contours(const std::string& at) {
  return "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [6, 11, 21]\nat = " + at +
         "\n[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nat = " + at + "\n";
}
const std::string kDamping = "[damping]\nratio = 0.02\n";

// One event: its [event] keys and the tables after them, its requests, and
// what its warnings say of the modes ("" where it gives none).
struct Case {
  const char* name;
  std::string event;
  std::string requests;
  const char* warned = "";
};

const Case kCases[] = {
    {"Frequency",
     "kind = \"frequency\"\nstart = 5.0\nend = 500.0\nintervals = 99\nextra_points = 2\n" + kDamping +
         "[[force]]\ngrid = 21\ncomponent = 2\nphase = 30.0\ntable = [[5.0, 1.0], [200.0, 3.0], [500.0, 0.5]]\n",
     kNodeFunctions + kRootStress + kRootMoment + peaks("peak", "displacement") + kStrength + contours("[100.0, 250.0]")},
    {"Time",
     "kind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 1000\n" + kDamping +
         "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 0.0], [0.005, 9.81], [0.01, 0.0], [0.1, 0.0]]\n",
     kNodeFunctions + kRootStress + peaks("peak", "acceleration") + kStrength + contours("[0.005, 0.02]")},
    // 2 % damping on the even lines 10 Hz apart: the lowest modes' bands hold
    // too few lines, which is warned of, naming the mode.
    {"Random",
     "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n" + kDamping +
         "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[10.0, 1.0], [100.0, 2.0], [500.0, 0.5]]\n",
     kNodeFunctions + kRootMoment + peaks("rms", "displacement") + kStrength, "warning  mode 1 at 16.7103 Hz"},
    {"RandomBaseWithExtraPoints",
     "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 5\nbase_quantity = "
     "\"displacement\"\n" + kDamping + "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[10.0, 1e-10], [500.0, 1e-10]]\n",
     kNodeFunctions + peaks("rms", "displacement")},
    {"RandomCrossSpectrum",
     "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 3\n" + kDamping +
         "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[10.0, 1.0], [100.0, 2.0], [500.0, 0.5]]\n"
         "[[force]]\ngrid = 11\ncomponent = 2\ntable = [[10.0, 0.5], [100.0, 1.0], [500.0, 0.25]]\n"
         "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[10.0, 0.4, 0.2], [100.0, 0.6, -0.5], [500.0, 0.1, 0.1]]\n",
     request("node_function", "displacement", "grids = [21]", "2") + kRootMoment + peaks("rms", "acceleration")},
    // Modes 2 to 9 by their numbers, wherever the file lists them.
    {"RandomRangeOfModes",
     "kind = \"random\"\nstart = 10.0\nend = 1000.0\nintervals = 99\nextra_points = 2\n[modes]\nfirst = 2\nlast = 9\n" +
         kDamping + "[[force]]\ngrid = 21\ncomponent = 3\ntable = [[10.0, 1.0], [1000.0, 1.0]]\n",
     request("node_function", "displacement", "grids = [21]", "3") + peaks("rms", "displacement")},
    // The spectrum from 20 to 1500 Hz leaves out modes 1 and 12 (16.7 and
    // 1981.8 Hz), which is warned of, naming them.
    {"ResponseSpectrum",
     "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\n"
     "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[20.0, 100.0], [300.0, 300.0], [1500.0, 50.0]]\n",
     peaks("peak", "displacement") + peaks("peak", "acceleration") + kStressPeaks + kStrength,
     "active modes 1 (16.7103 Hz), 12 (1981.8 Hz) lie outside it"},
    {"ResponseSpectrumCqc",
     "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\ncombination = \"cqc\"\n" + kDamping +
         "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 10.0], [10.0, 100.0], [100.0, 300.0], [2000.0, 300.0]]\n",
     peaks("peak", "displacement") + peaks("peak", "acceleration") + kStressPeaks + kStrength},
    {"ResponseSpectrumRangeOfModes",
     "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\n[modes]\nfirst = 3\nlast = 8\n"
     "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 10.0], [10.0, 100.0], [100.0, 300.0], [2000.0, 300.0]]\n",
     peaks("peak", "displacement") + kStressPeaks},
    {"Ddam", "kind = \"ddam\"\n[[base]]\ngrid = 1\ncomponent = 2\n", peaks("peak", "acceleration") + kStressPeaks},
    {"DdamCqc", "kind = \"ddam\"\ncombination = \"cqc\"\n" + kDamping + "[[base]]\ngrid = 1\ncomponent = 2\n",
     peaks("peak", "acceleration") + kStressPeaks + kStrength},
    {"DropPulse",
     "kind = \"drop\"\nend = 0.1\n" + kDamping +
         "[drop]\ntype = \"pulse\"\nspeed = 0.03\nduration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 2\n",
     kNodeFunctions + kRootStress + peaks("peak", "acceleration") + kStrength},
    {"DropImpact",
     "kind = \"drop\"\nend = 0.1\n" + kDamping +
         "[drop]\ntype = \"impact\"\nspeed = 0.03\nheight = 1.5e-4\nduration = 0.005\nstep = 0.00005\ngrid = 1\n"
         "component = 2\n",
     kNodeFunctions + kRootStress + peaks("peak", "acceleration") + kStrength},
    {"TransferFunction",
     "kind = \"transfer_function\"\nstart = 1.0\nend = 400.0\nintervals = 399\n" + kDamping +
         "[[force]]\ngrid = 21\ncomponent = 2\n",
     kNodeFunctions + kRootStress},
    {"Transmissibility",
     "kind = \"transmissibility\"\nstart = 1.0\nend = 400.0\nintervals = 399\n" + kDamping +
         "[[base]]\ngrid = 1\ncomponent = 2\n",
     kNodeFunctions + kRootStress},
};

// The warnings a run printed, in order.
std::vector<std::string> warnings(const Results& r) {
  std::vector<std::string> out;
  for (const std::string& line : vorsk::run::test::lines_with(r.output, "warning"))
    if (line.rfind("warning", 0) == 0) out.push_back(line);
  return out;
}

class ModeOrder : public vorsk::run::test::RunFolder, public ::testing::WithParamInterface<Case> {
 protected:
  void write_beam(const std::string& name, const std::vector<int>& order) {
    ASSERT_EQ(quillet::write_modal_file(dir_.file(name), with_modes_in_order(vorsk::run::sample_beam_model(), order)), 0);
  }
  Results run_on(const std::string& model) {
    return results("on_" + model, "[model]\nfile = \"" + model + ".op2\"\n[event]\n" + GetParam().event + GetParam().requests);
  }
};

TEST_P(ModeOrder, AFileListingItsModesInAnotherOrderGivesTheOrderedFilesResults) {
  write_beam("ordered.op2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  write_beam("shuffled.op2", kShuffled);
  write_beam("reversed.op2", kReversed);
  const Results ordered = run_on("ordered");
  ASSERT_TRUE(moves(ordered)) << ordered.output;
  if (*GetParam().warned != '\0') {
    EXPECT_NE(ordered.output.find(GetParam().warned), std::string::npos) << ordered.output;
  }
  for (const char* model : {"shuffled", "reversed"}) {
    SCOPED_TRACE(model);
    const Results other = run_on(model);
    ASSERT_FALSE(other.output.empty());
    expect_scaled(ordered, other, 1.0);
    EXPECT_EQ(warnings(other), warnings(ordered)) << other.output;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEventKind, ModeOrder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
