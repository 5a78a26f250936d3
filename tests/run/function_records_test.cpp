// The function records each pass adds, told before anything is evaluated
// (function_records), against the records vorsk-run then writes (its CSV
// files): over a scan of event kinds, request kinds, quantities and counts
// of grids, elements and components on the sample beam and, where the
// NASTRAN fixtures are, over shells of one fibre or both, their resultants
// and the other element kinds beside them; and the cases whose count cannot
// be told, with what the program writes for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "evaluations.hpp"
#include "event_file.hpp"
#include "modal_file.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using namespace vorsk::run;
using namespace vorsk::run::test;

using FunctionRecords = SampleFolder;

// The count told for each pass of the event file, in the order the passes
// run; nullopt when the host refuses the event.
std::optional<std::vector<std::optional<int>>> told_counts(const std::string& path) {
  try {
    const Event e = read_event_file(path);
    std::vector<int> elements;
    for (const Request& r : e.requests)
      if (r.quantity == "stress" || r.quantity == "force") elements.insert(elements.end(), r.ids.begin(), r.ids.end());
    std::sort(elements.begin(), elements.end());
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
    ModalFile model(e.model, elements);
    check_event(e, model);
    std::vector<std::optional<int>> counts;
    for (const Pass& p : plan_passes(e, model))
      counts.push_back(function_records(model, pass_arrays(e, model, p, path + ".exc.afu")));
    return counts;
  } catch (const InputError&) {
    return std::nullopt;
  }
}

// An event kind of the scan: its [event] keys, its excitation and a point of it.
struct EventKind {
  std::string name, keys, excitation, at;
};

// The [event] keys of an event kind over a range.
std::string keys(const std::string& kind, const std::string& range) { return "kind = \"" + kind + "\"\n" + range; }
const char* const kHz = "start = 10.0\nend = 200.0\nintervals = 19\n";
const char* const kSeconds = "start = 0.0\nend = 0.05\nintervals = 100\n";
const char* const kRamp = "table = [[0.0, 0.0], [0.005, 1.0], [0.01, 0.0]]\n";
const char* const kFlat = "table = [[10.0, 1.0], [200.0, 1.0]]\n";

std::string event_text(const std::string& model, const EventKind& k, const std::string& request) {
  // Damping where the kind reads it: a response spectrum's modes combine without it.
  const bool spectrum = k.keys.rfind("kind = \"response_spectrum\"", 0) == 0;
  return "[model]\nfile = \"" + model + "\"\n[event]\n" + k.keys + (spectrum ? "" : "[damping]\nratio = 0.02\n") + k.excitation +
         "[[request]]\n" + request;
}

struct Case {
  std::string what, event;
  bool told = true;  // whether the count is told before the run
  std::string kind;  // the event kind of the scan it is of
};

// Every request kind, quantity and count of grids, elements and components
// of the scan of the sample beam (grids 1-21, bars 101-120) under each kind
// of event, a point of the event in place of "@".
std::vector<Case> beam_scan() {
  const std::string force = "[[force]]\ngrid = 21\ncomponent = 2\n", base = "[[base]]\ngrid = 1\ncomponent = 2\n";
  const EventKind kinds[] = {
      {"frequency", keys("frequency", kHz), force, "10.0"},
      {"frequency, base motion", keys("frequency", kHz), base, "10.0"},
      {"time", keys("time", kSeconds), force + kRamp, "0.01"},
      {"time, base motion", keys("time", kSeconds), base + kRamp, "0.01"},
      {"random", keys("random", kHz), force + kFlat, "10.0"},
      {"random, base motion", keys("random", kHz), base + kFlat, "10.0"},
      {"random, method 1", keys("random", kHz) + "random_method = 1\n", force + kFlat, "10.0"},
      {"random, method 2, base motion", keys("random", kHz) + "random_method = 2\n", base + kFlat, "10.0"},
      {"response spectrum", keys("response_spectrum", kHz), base + kFlat, "10.0"},
      {"transfer function", keys("transfer_function", kHz), force, "10.0"},
      {"transmissibility", keys("transmissibility", kHz), base, "10.0"},
      {"drop", keys("drop", "start = 0.0\nend = 0.1\nintervals = 200\n"),
       "[drop]\ntype = \"pulse\"\nspeed = 3.0\nduration = 0.005\ngrid = 1\ncomponent = 3\n", "0.01"},
  };
  std::vector<std::string> requests;
  const char* const node_quantities[] = {"displacement", "velocity", "acceleration"};
  size_t q = 0;
  for (const char* grids : {"[21]", "[1, 11, 21]"})
    for (const char* components : {"", "components = [2]\n", "components = [1, 2, 6]\n", "components = [6, 5, 4, 3, 2, 1]\n"})
      requests.push_back(std::string("kind = \"node_function\"\nquantity = \"") + node_quantities[q++ % 3] +
                         "\"\ngrids = " + grids + "\n" + components);
  for (const char* elements : {"[120]", "[101, 110, 120]"}) {
    for (const char* components : {"", "components = [1]\npoint = 4\n"})
      requests.push_back(std::string("kind = \"element_function\"\nquantity = \"stress\"\nelements = ") + elements + "\n" +
                         components);
    for (const char* components : {"components = [6]\n", "components = [1, 2, 3, 4, 5, 6]\n"})
      requests.push_back(std::string("kind = \"element_function\"\nquantity = \"force\"\nelements = ") + elements + "\n" +
                         components);
  }
  for (const char* other : {"contour\"\nquantity = \"displacement\"\ngrids = [21]\nat = [@]\n",
                            "contour\"\nquantity = \"stress\"\nelements = [101]\nat = [@]\n",
                            "peak\"\nquantity = \"displacement\"\ngrids = [21]\n",
                            "peak\"\nquantity = \"force\"\nelements = [101, 102]\n",
                            "rms\"\nquantity = \"acceleration\"\ngrids = [21]\n", "rms\"\nquantity = \"stress\"\nelements = [101]\n",
                            "strength\"\nquantity = \"stress\"\nelements = [101, 102]\nyield = 1e6\n"})
    requests.push_back(std::string("kind = \"") + other);
  std::vector<Case> cases;
  for (const EventKind& k : kinds)
    for (const std::string& request : requests)
      cases.push_back({k.name + ": " + request, event_text("beam.op2", k, replace(request, "@", k.at)), true, k.name});
  return cases;
}

// The scan of the NASTRAN model of solids, shells, bars and rods (quad 6,
// triangle 8, hexa 1, penta 2, tetra 4, beam 12, bar 13, rod 14) under a
// force at grid 13: stresses of shells alone and beside the other kinds, of
// one fibre or both, in one component pass or two; forces of shells (their
// resultants) alone and beside bars, beams and rods.
std::vector<Case> shell_scan(const std::string& model) {
  const std::string force = "[[force]]\ngrid = 13\ncomponent = 1\n";
  const EventKind kinds[] = {
      {"frequency", keys("frequency", kHz), force, ""},
      {"time", keys("time", kSeconds), force + kRamp, ""},
      {"random", keys("random", kHz), force + kFlat, ""},
      {"random, method 2", keys("random", kHz) + "random_method = 2\n", force + kFlat, ""},
      {"transfer function", keys("transfer_function", kHz), force, ""},
  };
  std::vector<std::string> requests;
  for (const char* elements : {"[6, 8]", "[1, 2, 4, 6, 8, 12, 13, 14]"})
    for (const char* fibre : {"top", "bottom", "both"})
      for (const char* components : {"", "components = [1, 2]\n"})
        requests.push_back(std::string("kind = \"element_function\"\nquantity = \"stress\"\nelements = ") + elements +
                           "\nfibre = \"" + fibre + "\"\n" + components);
  for (const char* elements : {"[6, 8]", "[6, 12, 13, 14]"})
    for (const char* components : {"[1]", "[1, 2]"})
      requests.push_back(std::string("kind = \"element_function\"\nquantity = \"force\"\nelements = ") + elements +
                         "\ncomponents = " + components + "\n");
  std::vector<Case> cases;
  for (const EventKind& k : kinds)
    for (const std::string& request : requests)
      cases.push_back({k.name + ": " + request, event_text(model, k, request), true, k.name});
  return cases;
}

// Requests of the NASTRAN model of every element kind under a frequency
// event: those whose count is not told, elements the evaluation drops
// without a record (a shear panel, a spring) and elements with midside
// nodes (whose evaluation fails); and those of the kinds told that the
// scan has not, the stresses and forces of a tube and a rod of its own
// properties and the resultants of shells of element types 82 and 70.
std::vector<Case> element_kinds(const std::string& model) {
  const EventKind frequency = {"frequency", keys("frequency", kHz), "[[force]]\ngrid = 13\ncomponent = 1\n", ""};
  const auto request = [&](const char* quantity, const char* elements) {
    return event_text(model, frequency, std::string("kind = \"element_function\"\nquantity = \"") + quantity +
                                            "\"\nelements = " + elements + "\n");
  };
  return {
      {"a shear panel beside a quad: the panel is dropped", request("stress", "[6, 22]"), false, ""},
      {"a spring beside a bar: the spring is dropped", request("stress", "[13, 30]"), false, ""},
      {"a quad of eight nodes", request("stress", "[60]"), false, ""},
      {"stresses of a tube and a rod of its own properties", request("stress", "[28, 26]"), true, ""},
      {"forces of a tube and a rod of its own properties", request("force", "[28, 26]"), true, ""},
      {"resultants of a quad and a triangle of types 82 and 70", request("force", "[24, 25]"), true, ""},
  };
}

// The scans: of the sample beam, and where the NASTRAN fixtures are, of the
// model of solids, shells, bars and rods and of the model of every element
// kind.
enum class Scan { Beam, Shells, ElementKinds };
std::vector<Case> scan(Scan s, const std::filesystem::path& fixtures) {
  if (s == Scan::Beam) return beam_scan();
  if (s == Scan::Shells) return shell_scan((fixtures / "nastran/mode_solid_shell_bar.op2").string());
  return element_kinds((fixtures / "nastran/modes_elements.op2").string());
}

// A part of a scan run as a test of its own: the cases of one event kind.
struct ScanPart {
  Scan scan;
  std::string kind;  // "" for every case of the scan
};
const ScanPart kParts[] = {
    {Scan::Beam, "frequency"},
    {Scan::Beam, "frequency, base motion"},
    {Scan::Beam, "time"},
    {Scan::Beam, "time, base motion"},
    {Scan::Beam, "random"},
    {Scan::Beam, "random, base motion"},
    {Scan::Beam, "random, method 1"},
    {Scan::Beam, "random, method 2, base motion"},
    {Scan::Beam, "response spectrum"},
    {Scan::Beam, "transfer function"},
    {Scan::Beam, "transmissibility"},
    {Scan::Beam, "drop"},
    {Scan::Shells, "frequency"},
    {Scan::Shells, "time"},
    {Scan::Shells, "random"},
    {Scan::Shells, "random, method 2"},
    {Scan::Shells, "transfer function"},
    {Scan::ElementKinds, ""},
};
std::string part_name(const ::testing::TestParamInfo<ScanPart>& p) {
  std::string name = p.param.scan == Scan::Beam ? "Beam" : p.param.scan == Scan::Shells ? "Shells" : "ElementKinds";
  bool word = false;
  for (const char c : p.param.kind) {
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (alnum && !word) name += '_';
    if (alnum) name += c;
    word = alnum;
  }
  return name;
}

class FunctionRecordsOf : public SampleFolder, public ::testing::WithParamInterface<ScanPart> {};
INSTANTIATE_TEST_SUITE_P(Scans, FunctionRecordsOf, ::testing::ValuesIn(kParts), part_name);

// For every case the host takes: the counts of its passes are told exactly
// when it says so, and then their sum is the number of records the program
// writes, numbered from 1 without a gap. A count is never told where it is
// not the program's.
TEST_P(FunctionRecordsOf, ToldBeforeTheRunAreTheRecordsItWrites) {
  const auto fixtures = vorsk::test::shared_fixtures();
  if (GetParam().scan != Scan::Beam && !fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  std::vector<Case> cases;
  for (const Case& c : scan(GetParam().scan, fixtures.value_or("")))
    if (GetParam().kind.empty() || c.kind == GetParam().kind) cases.push_back(c);
  ASSERT_FALSE(cases.empty()) << "no case of " << GetParam().kind;
  int taken = 0, records = 0;
  std::string shown;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string name = "e";
    name += std::to_string(i);
    const std::string path = event(name + ".toml", c.event);
    const auto counts = told_counts(path);
    if (!counts) {
      ASSERT_TRUE(c.told) << "the host refuses a case whose count is not told";
      continue;  // a combination the host refuses
    }
    ++taken;
    const bool all = std::all_of(counts->begin(), counts->end(), [](const auto& n) { return n.has_value(); });
    const std::filesystem::path out = dir_.path() / name;
    const Outcome o = run(path + " --out " + out.string() + " --csv --quiet");
    int written = 0;
    while (std::filesystem::exists(out / (name + "_" + std::to_string(written + 1) + ".csv"))) ++written;
    std::error_code none;
    const auto csv = std::count_if(std::filesystem::directory_iterator(out, none), std::filesystem::directory_iterator(),
                                   [](const auto& f) { return f.path().extension() == ".csv"; });
    EXPECT_EQ(csv, written) << "records numbered with a gap";
    EXPECT_EQ(all, c.told) << (all ? "told" : "not told");
    if (!all) {
      shown += "  not told: " + c.what.substr(0, c.what.find('\n')) + " (the program wrote " + std::to_string(written) +
               " records, status " + std::to_string(o.status) + ")\n";
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.output;
    int sum = 0;
    for (const auto& n : *counts) sum += *n;
    EXPECT_EQ(sum, written) << o.output;
    records += written;
  }
  std::cout << taken << " events, " << records << " records told before the run\n" << shown;
}

// The parts above hold every case of the scans, and the scans every event
// kind's requests that the host takes, with records to count (as told,
// which each part holds to what the program writes) and, where the fixtures
// are, cases whose count is not told.
TEST_F(FunctionRecords, TheScansHoldEveryEventKindsRequestsWithRecordsToCount) {
  const auto fixtures = vorsk::test::shared_fixtures();
  std::vector<Scan> scans = {Scan::Beam};
  if (fixtures) scans.insert(scans.end(), {Scan::Shells, Scan::ElementKinds});
  int beam_taken = 0, records = 0, not_told = 0, i = 0;
  for (const Scan s : scans)
    for (const Case& c : scan(s, fixtures.value_or(""))) {
      SCOPED_TRACE(c.what);
      EXPECT_TRUE(std::any_of(std::begin(kParts), std::end(kParts),
                              [&](const ScanPart& p) { return p.scan == s && (p.kind.empty() || p.kind == c.kind); }))
          << "a case of no part";
      const auto counts = told_counts(event("e" + std::to_string(i++) + ".toml", c.event));
      if (!counts) continue;
      if (s == Scan::Beam) ++beam_taken;
      if (!std::all_of(counts->begin(), counts->end(), [](const auto& n) { return n.has_value(); })) {
        ++not_told;
        continue;
      }
      for (const auto& n : *counts) records += *n;
    }
  EXPECT_GE(beam_taken, 180);
  EXPECT_GT(records, fixtures ? 1000 : 900);
  if (fixtures) {
    EXPECT_GT(not_told, 0);
  }
}

}  // namespace
