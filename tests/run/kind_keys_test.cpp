// Every key and every table an event kind takes acts or is refused: for
// each event kind of vorsk-run on the sample beam and each key of [event],
// [damping], [[force]], [[base]], [[cross]] and [[request]], a run with the
// key changed from what the event gives either changes the results (the
// summary's peaks and strength values, the CSV records, the contour output
// and the excitation functions written) or is refused at that key, exit
// status 1; and so does each whole table of [[force]], [[base]], [[cross]],
// [drop], [ddam], [modes] and [damping] added or given other values,
// refused at that table. A drop event without its [drop] table is told so.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <sstream>
#include <cctype>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::run;
using vorsk::run::test::text_of;

// The event kinds, in the order of the verdicts below.
enum Column {
  kFrequency, kTime, kRandom, kRandomCross, kSpectrum, kDdam, kPulse, kImpact, kTransfer, kTransmissibility,
  kSpectrumCqc, kDdamCqc, kKinds
};

struct EventKind {
  const char* name;
  std::string text;
  // The event's own start, end and intervals, and those changed; and its
  // range, given as a list of frequencies instead (a DDAM event has no
  // range: the keys added).
  std::array<std::pair<std::string, std::string>, 4> range;
};

const std::string kModel = "[model]\nfile = \"beam.op2\"\n";
const std::string kDamping = "[damping]\nratio = 0.02\n";
const std::string kHarmonicForce = "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[0.0, 1.0], [3000.0, 2.0]]\n";
const std::string kHarmonicBase = "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 1.0], [3000.0, 2.0]]\n";
const std::string kTransientForce = "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[0.0, 0.0], [0.01, 1.0], [1.0, 1.0]]\n";
const std::string kTransientBase = "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 0.0], [0.01, 1.0], [1.0, 1.0]]\n";
const std::string kNode = "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
const std::string kStress = "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [101]\ncomponents = [1]\n";
const std::string kPeak = "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
const std::string kRms = "[[request]]\nkind = \"rms\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
// A contour at the start of an event (a line of a frequency event, a step of
// a time or drop event).
const std::string kContour = "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [21]\n";
const std::string kStrength = "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101]\nyield = 1e6\n";

const std::vector<EventKind>& event_kinds() {
  using R = std::pair<std::string, std::string>;
  const std::array<R, 4> kDdamRange = {R{"kind = \"ddam\"", "kind = \"ddam\"\nstart = 5.0"},
                                       R{"kind = \"ddam\"", "kind = \"ddam\"\nend = 2100.0"},
                                       R{"kind = \"ddam\"", "kind = \"ddam\"\nintervals = 40"},
                                       R{"kind = \"ddam\"", "kind = \"ddam\"\nfrequencies = [10.0, 30.0, 50.0, 100.0]"}};
  static const std::vector<EventKind> kinds = {
      {"frequency",
       kModel + "[event]\nkind = \"frequency\"\nstart = 10.0\nend = 100.0\nintervals = 9\n" + kDamping + kHarmonicForce +
           kHarmonicBase + kNode + kStress + kPeak + kStrength,
       {R{"start = 10.0", "start = 12.0"}, R{"end = 100.0", "end = 110.0"}, R{"intervals = 9", "intervals = 18"}, R{"start = 10.0\nend = 100.0\nintervals = 9", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"time",
       kModel + "[event]\nkind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 100\n" + kDamping + kTransientForce +
           kTransientBase + kNode + kStress + kPeak + kStrength,
       {R{"start = 0.0", "start = 0.01"}, R{"end = 0.1", "end = 0.11"}, R{"intervals = 100", "intervals = 200"}, R{"start = 0.0\nend = 0.1\nintervals = 100", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"random",
       kModel + "[event]\nkind = \"random\"\nstart = 10.0\nend = 100.0\nintervals = 9\n" + kDamping + kHarmonicForce + kNode +
           kStress + kRms + kStrength,
       {R{"start = 10.0", "start = 12.0"}, R{"end = 100.0", "end = 110.0"}, R{"intervals = 9", "intervals = 18"}, R{"start = 10.0\nend = 100.0\nintervals = 9", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"random with cross-spectra",
       kModel + "[event]\nkind = \"random\"\nstart = 10.0\nend = 100.0\nintervals = 9\n" + kDamping + kHarmonicBase +
           "[[base]]\ngrid = 1\ncomponent = 6\ntable = [[0.0, 1.0], [3000.0, 2.0]]\n"
           "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 0.3, 0.1], [3000.0, 0.5, 0.2]]\n" +
           kNode + kRms,
       {R{"start = 10.0", "start = 12.0"}, R{"end = 100.0", "end = 110.0"}, R{"intervals = 9", "intervals = 18"}, R{"start = 10.0\nend = 100.0\nintervals = 9", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"response_spectrum",
       kModel + "[event]\nkind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 20\n" +
           "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 10.0], [2000.0, 300.0]]\n" + kPeak + kStrength,
       {R{"start = 1.0", "start = 5.0"}, R{"end = 2000.0", "end = 2100.0"}, R{"intervals = 20", "intervals = 40"}, R{"start = 1.0\nend = 2000.0\nintervals = 20", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"ddam", kModel + "[event]\nkind = \"ddam\"\n" + "[[base]]\ngrid = 1\ncomponent = 2\n" + kPeak + kStrength, kDdamRange},
      {"drop pulse",
       kModel + "[event]\nkind = \"drop\"\nstart = 0.0\nend = 0.1\n" + kDamping + kTransientForce +
           "[drop]\ntype = \"pulse\"\nspeed = 3.0\nduration = 0.005\ngrid = 1\ncomponent = 2\n" + kNode + kStress +
           kPeak + kStrength,
       {R{"start = 0.0", "start = 0.01"}, R{"end = 0.1", "end = 0.11"}, R{"end = 0.1", "end = 0.1\nintervals = 50"}, R{"start = 0.0\nend = 0.1", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"drop impact",
       kModel + "[event]\nkind = \"drop\"\nstart = 0.0\nend = 0.1\n" + kDamping + kTransientForce +
           "[drop]\ntype = \"impact\"\nspeed = 2.0\nheight = 0.02\nduration = 0.005\ngrid = 1\ncomponent = 2\n" + kNode +
           kStress + kPeak + kStrength,
       {R{"start = 0.0", "start = 0.01"}, R{"end = 0.1", "end = 0.11"}, R{"end = 0.1", "end = 0.1\nintervals = 50"}, R{"start = 0.0\nend = 0.1", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"transfer_function",
       kModel + "[event]\nkind = \"transfer_function\"\nstart = 10.0\nend = 100.0\nintervals = 9\n" + kDamping +
           "[[force]]\ngrid = 21\ncomponent = 2\n" + kNode + kStress,
       {R{"start = 10.0", "start = 12.0"}, R{"end = 100.0", "end = 110.0"}, R{"intervals = 9", "intervals = 200"}, R{"start = 10.0\nend = 100.0\nintervals = 9", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"transmissibility",
       kModel + "[event]\nkind = \"transmissibility\"\nstart = 10.0\nend = 100.0\nintervals = 9\n" + kDamping +
           "[[base]]\ngrid = 1\ncomponent = 2\n" + kNode + kStress,
       {R{"start = 10.0", "start = 12.0"}, R{"end = 100.0", "end = 110.0"}, R{"intervals = 9", "intervals = 200"}, R{"start = 10.0\nend = 100.0\nintervals = 9", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      // The complete quadratic combination, the one that reads damping.
      {"response_spectrum cqc",
       kModel + "[event]\nkind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 20\ncombination = \"cqc\"\n" +
           kDamping + "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 10.0], [2000.0, 300.0]]\n" + kPeak + kStrength,
       {R{"start = 1.0", "start = 5.0"}, R{"end = 2000.0", "end = 2100.0"}, R{"intervals = 20", "intervals = 40"}, R{"start = 1.0\nend = 2000.0\nintervals = 20", "frequencies = [10.0, 30.0, 50.0, 100.0]"}}},
      {"ddam cqc",
       kModel + "[event]\nkind = \"ddam\"\ncombination = \"cqc\"\n" + kDamping + "[[base]]\ngrid = 1\ncomponent = 2\n" +
           kPeak + kStrength,
       kDdamRange},
  };
  return kinds;
}

// A change of an event's text: `line` put after the first `after` (the
// header of its table, or the text a request starts with), or `from`
// replaced by `to`; nullopt where the event has no such table.
struct Change {
  std::string after, line, from, to;
  std::optional<std::string> applied(const std::string& text) const {
    if (!after.empty()) {
      const size_t at = text.find(after);
      if (at == std::string::npos) return std::nullopt;
      const size_t end = text.find('\n', at + after.size() - 1);
      return text.substr(0, end + 1) + line + "\n" + text.substr(end + 1);
    }
    const size_t at = text.find(from);
    if (at == std::string::npos) return std::nullopt;
    return text.substr(0, at) + to + text.substr(at + from.size());
  }
};

Change add(const std::string& after, const std::string& line) { return {after, line, "", ""}; }
Change swap(const std::string& from, const std::string& to) { return {"", "", from, to}; }

// A key, how it is changed, and the verdict in each event kind (in the
// order of Column): A the results change, R refused at the key, - the
// event has no such table or request (or the change is another row's), .
// the kind does not read it yet takes it (docs/event-file.md says so).
struct KeyCase {
  std::string key;  // as the refusal names it
  std::optional<Change> change;  // nullopt: the kind's own (EventKind::range)
  int range = -1;
  const char* verdicts;
};

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = {
      //                                                                                       fq ti ra rc rs dd pu im tf tr
      {"event.start", std::nullopt, 0, /*                                                   */ "A  A  A  A  A  R  A  A  A  A  A  R"},
      {"event.end", std::nullopt, 1, /*                                                     */ "A  A  A  A  A  R  A  A  A  A  A  R"},
      {"event.intervals", std::nullopt, 2, /*                                               */ "A  A  A  A  A  R  A  A  A  A  A  R"},
      {"event.frequencies", std::nullopt, 3, /*                                              */ "A  R  A  A  R  R  R  R  R  R  R  R"},
      {"event.spectral_lines", add("[event]", "spectral_lines = false"), -1, /*            */ "A  R  A  A  R  R  R  R  R  R  R  R"},
      {"event.spectral_lines", add("[event]", "spectral_lines = true"), -1, /*             */ "-  R  -  -  R  R  R  R  R  R  R  R"},
      {"event.extra_points", add("[event]", "extra_points = 50"), -1, /*                   */ "A  R  A  A  R  R  R  R  A  A  R  R"},
      {"event.base_quantity", add("[event]", "base_quantity = \"displacement\""), -1, /*    */ "A  A  R  A  A  R  R  R  R  A  A  R"},
      {"event.random_method", add("[event]", "random_method = 1"), -1, /*                  */ "R  R  A  A  R  R  R  R  R  R  R  R"},
      {"event.combination", add("[event]", "combination = \"cqc\""), -1, /*                */ "R  R  R  R  A  A  R  R  R  R  -  -"},
      {"event.output_start", add("[event]", "output_start = 0.01"), -1, /*                 */ "R  R  R  R  R  R  R  R  R  R  R  R"},
      {"event.output_length", add("[event]", "output_length = 0.2"), -1, /*                */ "R  A  R  R  R  R  A  A  R  R  R  R"},
      {"damping.ratio", swap("ratio = 0.02", "ratio = 0.05"), -1, /*                       */ "A  A  A  A  -  -  A  A  A  A  A  A"},
      {"damping.structural", add("[damping]", "structural = 0.03"), -1, /*                 */ "A  A  A  A  -  -  A  A  A  A  A  A"},
      {"damping.table", swap("ratio = 0.02", "table = [[0.0, 0.01], [3000.0, 0.1]]"), -1, /**/ "A  A  A  A  -  -  A  A  A  A  A  A"},
      // Damping given to the abs or srss combination, which does not read it.
      {"damping.ratio", swap("[[base]]", "[damping]\nratio = 0.05\n[[base]]"), -1, /*     */ "-  -  -  -  R  R  -  -  -  -  -  -"},
      {"damping.structural", swap("[[base]]", "[damping]\nstructural = 0.03\n[[base]]"), -1,
       /*                                                                                   */ "-  -  -  -  R  R  -  -  -  -  -  -"},
      {"damping.table", swap("[[base]]", "[damping]\ntable = [[0.0, 0.01], [3000.0, 0.1]]\n[[base]]"), -1,
       /*                                                                                   */ "-  -  -  -  R  R  -  -  -  -  -  -"},
      {"damping.ratio", swap("[[base]]", "combination = \"abs\"\n[damping]\nratio = 0.05\n[[base]]"), -1,
       /*                                                                                   */ "-  -  -  -  R  R  -  -  -  -  -  -"},
      {"force[1].grid", swap("[[force]]\ngrid = 21", "[[force]]\ngrid = 19"), -1, /*       */ "A  A  A  -  -  -  A  A  A  -  -  -"},
      {"force[1].component", swap("[[force]]\ngrid = 21\ncomponent = 2", "[[force]]\ngrid = 21\ncomponent = 6"), -1,
       /*                                                                                   */ "A  A  A  -  -  -  A  A  A  -  -  -"},
      {"force[1].scale", add("[[force]]", "scale = 2.0"), -1, /*                           */ "A  A  A  -  -  -  A  A  R  -  -  -"},
      {"force[1].phase", add("[[force]]", "phase = 90.0"), -1, /*                          */ "A  R  R  -  -  -  R  R  R  -  -  -"},
      {"force[1].table", swap("component = 2\ntable = [[0.0, ", "component = 2\ntable = [[0.0, 0.5], [0.001, "), -1,
       /* the first table: the force's */                                                  "A  A  A  -  -  -  A  A  -  -  -  -"},
      {"force[1].table", swap("component = 2\n[[", "component = 2\ntable = [[0.0, 1.0], [3000.0, 1.0]]\n[["), -1,
       /* a force without a table */                                                       "-  -  -  -  -  -  -  -  R  -  -  -"},
      {"force[1].record", add("[[force]]", "record = 2"), -1, /*                           */ "R  R  R  -  -  -  R  R  R  -  -  -"},
      {"base[1].component", swap("[[base]]\ngrid = 1\ncomponent = 2", "[[base]]\ngrid = 1\ncomponent = 3"), -1,
       /*                                                                                   */ "A  A  -  A  A  A  -  -  -  A  A  A"},
      {"base[1].scale", add("[[base]]", "scale = 2.0"), -1, /*                             */ "A  A  -  A  A  R  -  -  -  R  A  R"},
      {"base[1].phase", add("[[base]]", "phase = 90.0"), -1, /*                            */ "A  R  -  R  R  R  -  -  -  R  R  R"},
      {"base[1].table", swap("[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 1.0]", "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 3.0]"), -1,
       /*                                                                                   */ "A  -  -  A  -  -  -  -  -  -  -  -"},
      {"base[1].table", swap("[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 0.0], [0.01, 1.0]", "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 0.0], [0.01, 2.0]"), -1,
       /*                                                                                   */ "-  A  -  -  -  -  -  -  -  -  -  -"},
      {"base[1].table", swap("table = [[1.0, 10.0]", "table = [[1.0, 30.0]"), -1, /*            */ "-  -  -  -  A  -  -  -  -  -  A  -"},
      {"base[1].table", swap("[[base]]\ngrid = 1\ncomponent = 2\n[[", "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 1.0], [3000.0, 1.0]]\n[["), -1,
       /* a base without a table */                                                        "-  -  -  -  -  R  -  -  -  R  -  R"},
      {"base[1].record", add("[[base]]", "record = 2"), -1, /*                             */ "R  R  -  R  R  R  -  -  -  R  R  R"},
      {"cross[1].first", swap("first = 1\nsecond = 2", "first = 2\nsecond = 1"), -1, /*    */ "-  -  -  A  -  -  -  -  -  -  -  -"},
      {"cross[1].form", add("[[cross]]", "form = \"magnitude_phase\""), -1, /*             */ "-  -  -  A  -  -  -  -  -  -  -  -"},
      {"cross[1].table", swap("[0.0, 0.3, 0.1]", "[0.0, 0.3, 0.4]"), -1, /*                */ "-  -  -  A  -  -  -  -  -  -  -  -"},
      {"cross[1].record", add("[[cross]]", "record = 2"), -1, /*                           */ "-  -  -  R  -  -  -  -  -  -  -  -"},
      // Requests: each key on the first request of its kind.
      {"request[1].components", swap("grids = [21]\ncomponents = [2]", "grids = [21]\ncomponents = [3]"), -1,
       /* the first node request: node_function, or peak */                                 "A  A  A  A  A  A  A  A  A  A  A  A"},
      {"request[1].point", add(kNode, "point = 2"), -1, /*                                 */ "R  R  R  R  -  -  R  R  R  R  -  -"},
      {"request[2].point", add(kStress, "point = 2"), -1, /*                               */ "A  A  A  -  -  -  A  A  A  A  -  -"},
      {"request[2].components", swap("elements = [101]\ncomponents = [1]", "elements = [101]\ncomponents = [11]"), -1,
       /*                                                                                   */ "A  A  A  -  -  -  A  A  A  A  -  -"},
      {"request[1].point", add(kPeak, "point = 2"), -1, /*                                 */ "-  -  -  -  R  R  -  -  -  -  R  R"},
      {"request[3].point", add(kPeak, "point = 2"), -1, /*                                 */ "R  R  -  -  -  -  R  R  -  -  -  -"},
      {"request[3].point", add(kRms, "point = 2"), -1, /*                                  */ "-  -  R  -  -  -  -  -  -  -  -  -"},
      // A contour holds every component (the same contour without them
      // runs: the end of the test).
      {"request[2].components", add(kNode, kContour + "at = [10.0]\ncomponents = [2]"), -1,
       /*                                                                                   */ "R  -  -  -  -  -  -  -  -  -  -  -"},
      {"request[2].components", add(kNode, kContour + "at = [0.0]\ncomponents = [2]"), -1,
       /*                                                                                   */ "-  R  -  -  -  -  R  R  -  -  -  -"},
      {"request[4].percent", add(kStrength, "percent = 50.0"), -1, /*                      */ "A  A  A  -  -  -  A  A  -  -  -  -"},
      {"request[2].percent", add(kStrength, "percent = 50.0"), -1, /*                      */ "-  -  -  -  A  A  -  -  -  -  A  A"},
      {"request[4].ultimate", add(kStrength, "ultimate = 2e6"), -1, /*                     */ "A  A  A  -  -  -  A  A  -  -  -  -"},
      {"request[4].peak_factor", add(kStrength, "peak_factor = 4.0"), -1, /*               */ "R  R  A  -  -  -  R  R  -  -  -  -"},
      {"request[2].peak_factor", add(kStrength, "peak_factor = 4.0"), -1, /*               */ "-  -  -  -  R  R  -  -  -  -  R  R"},
      {"request[4].measure", add(kStrength, "measure = \"max_principal\""), -1, /*         */ "R  .  R  -  -  -  .  .  -  -  -  -"},
      {"request[4].point", add(kStrength, "point = 2"), -1, /*                             */ "R  R  R  -  -  -  R  R  -  -  -  -"},
      {"request[4].components", add(kStrength, "components = [1]"), -1, /*                 */ "R  R  R  -  -  -  R  R  -  -  -  -"},
  };
  return cases;
}

// The verdict of `c` in the kind of column `k`.
char verdict(const KeyCase& c, int k) { return c.verdicts[3 * k]; }

class KindKeys : public vorsk::run::test::SampleFolder, public ::testing::WithParamInterface<int> {
 protected:
  // What a run of `text` gave: its status, its message, and its results
  // (the summary's peak and strength lines, the CSV records, the contour
  // output and the excitation functions, all of one output name).
  struct Results {
    Outcome outcome;
    std::string results;
  };
  Results evaluate(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().rfind("keys", 0) == 0) std::filesystem::remove(entry.path());
    Results r{run(event("keys.toml", text) + " --csv"), ""};
    if (r.outcome.status != 0) return r;
    std::istringstream lines(r.outcome.output);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" peak ") != std::string::npos || line.find(" largest ") != std::string::npos) r.results += line + "\n";
    for (const char* file : {"keys.op2", "keys.exc.afu"}) r.results += text_of(dir_.file(file));
    for (int k = 1; std::filesystem::exists(dir_.file("keys_" + std::to_string(k) + ".csv")); ++k)
      r.results += text_of(dir_.file("keys_" + std::to_string(k) + ".csv"));
    return r;
  }
};

TEST_P(KindKeys, EveryKeyActsOrIsRefusedAtTheKey) {
  const EventKind& kind = event_kinds()[static_cast<size_t>(GetParam())];
  const Results base = evaluate(kind.text);
  ASSERT_EQ(base.outcome.status, 0) << base.outcome.output;
  ASSERT_FALSE(base.results.empty()) << base.outcome.output;
  for (const KeyCase& c : key_cases()) {
    const char expected = verdict(c, GetParam());
    if (expected == '.') continue;
    const Change change = c.change ? *c.change : swap(kind.range[static_cast<size_t>(c.range)].first,
                                                      kind.range[static_cast<size_t>(c.range)].second);
    const std::optional<std::string> text = change.applied(kind.text);
    SCOPED_TRACE(c.key + " (" + (c.change ? c.change->line + c.change->to : change.to) + ")");
    if (expected == '-') continue;
    ASSERT_TRUE(text.has_value()) << "the event has no such key to change";
    const Results changed = evaluate(*text);
    if (expected == 'R') {
      EXPECT_EQ(changed.outcome.status, 1) << changed.outcome.output;
      EXPECT_NE(changed.outcome.output.find("key '" + c.key + "'"), std::string::npos) << changed.outcome.output;
    } else {
      EXPECT_EQ(changed.outcome.status, 0) << changed.outcome.output;
      EXPECT_TRUE(changed.results != base.results) << "the key changed nothing";
    }
  }
  // The contours refused above for their components run without them.
  const int k = GetParam();
  if (k == kFrequency || k == kTime || k == kPulse || k == kImpact) {
    const Results contour = evaluate(*add(kNode, kContour + (k == kFrequency ? "at = [10.0]" : "at = [0.0]")).applied(kind.text));
    EXPECT_EQ(contour.outcome.status, 0) << contour.outcome.output;
  }
}

// A whole table and its verdict in each event kind (in the order of
// Column, as for the keys above): the table added before the first request
// where the event has none of it, or one more of an array of tables; the
// event's own [drop], [ddam] or [damping] given other values where it has
// one.
struct TableCase {
  std::string table;  // as a refusal names it: "key 'force[2]'", "key 'drop'"
  Change change;
  const char* verdicts;  // O: refused at `other`, which the table's input cannot go with
  std::string other = "";
};

// The text `table` put before the event's first request.
Change before_requests(const std::string& table) { return swap("[[request]]", table + "[[request]]"); }

const std::vector<TableCase>& table_cases() {
  static const std::vector<TableCase> cases = {
      //                                                                                       fq ti ra rc rs dd pu im tf tr
      // Cross-spectra couple forces or base motions, never the two.
      {"force", before_requests("[[force]]\ngrid = 11\ncomponent = 3\n"), /*                */ "A  A  A  O  R  R  A  A  R  R  R  R",
       "cross[1]"},
      // A random base motion gives node results only (the random event asks for stresses too).
      {"base", before_requests("[[base]]\ngrid = 1\ncomponent = 3\n"), /*                   */ "A  A  O  A  A  R  R  R  R  R  A  R",
       "request[2].quantity"},
      // A response spectrum's base motion given as a force instead.
      {"force", swap("[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 10.0]", "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[1.0, 10.0]"),
       /*                                                                                   */ "-  -  -  -  R  -  -  -  -  -  R  -"},
      {"cross", before_requests("[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 0.3, 0.1], [3000.0, 0.5, 0.2]]\n"),
       /*                                                                                   */ "R  R  R  A  R  R  R  R  R  R  R  R"},
      {"drop", before_requests("[drop]\ntype = \"pulse\"\nspeed = 3.0\nduration = 0.005\ngrid = 1\ncomponent = 2\n"),
       /*                                                                                   */ "R  R  R  R  R  R  -  -  R  R  R  R"},
      {"drop", swap("duration = 0.005\ngrid = 1\ncomponent = 2", "duration = 0.008\ngrid = 1\ncomponent = 3"),
       /* the drop's own, another pulse */                                                   "-  -  -  -  -  -  A  A  -  -  -  -"},
      {"ddam", before_requests("[ddam]\nship = \"submarine\"\n"), /*                        */ "R  R  R  R  R  A  R  R  R  R  R  A"},
      {"modes", before_requests("[modes]\nlast = 3\n"), /*                                  */ "A  A  A  A  A  A  A  A  A  A  A  A"},
      {"damping", swap("[damping]\nratio = 0.02", "[damping]\nratio = 0.05\nstructural = 0.01"),
       /* the event's own, other values */                                                  "A  A  A  A  -  -  A  A  A  A  A  A"},
      {"damping", before_requests("[damping]\nratio = 0.05\n"), /*                          */ "-  -  -  -  R  R  -  -  -  -  -  -"},
      {"damping", before_requests("[damping]\n"), /*                                       */ "-  -  -  -  R  R  -  -  -  -  -  -"},
  };
  return cases;
}

// Every table of the event file either changes the results of each event
// kind or is refused at that table, exit status 1.
TEST_P(KindKeys, EveryTableActsOrIsRefusedAtTheTable) {
  const EventKind& kind = event_kinds()[static_cast<size_t>(GetParam())];
  const Results base = evaluate(kind.text);
  ASSERT_EQ(base.outcome.status, 0) << base.outcome.output;
  for (const TableCase& c : table_cases()) {
    const char expected = c.verdicts[3 * GetParam()];
    SCOPED_TRACE("[" + c.table + "] (" + c.change.to + ")");
    const std::optional<std::string> text = c.change.applied(kind.text);
    if (expected == '-') continue;
    ASSERT_TRUE(text.has_value()) << "the event has no such table to change";
    const Results changed = evaluate(*text);
    if (expected == 'R' || expected == 'O') {
      EXPECT_EQ(changed.outcome.status, 1) << changed.outcome.output;
      EXPECT_NE(changed.outcome.output.find("key '" + (expected == 'R' ? c.table : c.other)), std::string::npos)
          << changed.outcome.output;
    } else {
      EXPECT_EQ(changed.outcome.status, 0) << changed.outcome.output;
      EXPECT_TRUE(changed.results != base.results) << "the table changed nothing";
    }
  }
}

// A drop event without its [drop] table is told that it needs one, with an
// output window too (which the drop's step would bound).
class KindNeeds : public vorsk::run::test::SampleFolder {};

TEST_F(KindNeeds, ADropEventWithoutItsDropTableIsToldItNeedsOne) {
  const std::string& drop = event_kinds()[kPulse].text;
  const std::string without = drop.substr(0, drop.find("[drop]")) + drop.substr(drop.find("[[request]]"));
  for (const std::string& text : {without, *add("[event]", "output_length = 0.2").applied(without)}) {
    SCOPED_TRACE(text);
    const Outcome o = run(event("drop.toml", text) + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("drop.toml: a drop event needs a [drop] table"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(EventKinds, KindKeys, ::testing::Range(0, static_cast<int>(kKinds)),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = event_kinds()[static_cast<size_t>(info.param)].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
