// The parameter query: solver settings of the evaluation by numeric id, and
// the keywords of the settings sections offered to a parameter-provider hook.
#include <array>
#include <string_view>

#include "base/base.hpp"
#include "korba/korba.h"

namespace {

// The keywords of all sections, one after another; each section reaches into
// the table at its first keyword.
constexpr std::array<const char*, 68> kKeywords = {
    // Zorbin (ids 1-10)
    "Tasks", "Tasks", "Blocksize", "DynBlocksize", "DiskcacheType", "DiskCacheSize", "CoreCacheSize",
    "SolutionMethod", "NumberOfSegments", "BandwidthOption",
    // Sparse (ids 101-122)
    "PercentMemory", "Report", "MessageLevel", "Maxrows", "Minmemory", "Minio", "DiagonalMass", "Print",
    "OrdinaryEigen", "ConditionNumber", "PivotTolerance", "ZeroTolerance", "MemoryMessage", "LargeFiles",
    "NoMonitor", "OldKernel", "SmallestEigenvalue", "OrderingMethod", "BlockSize", "DumpMatrices",
    "StripeDisk", "NoResidual",
    // Solver (ids 201-226)
    "MaxWarnings", "MaxSingularities", "Nopage", "MaxMultiplicity", "BeamForces", "MindlinTriangle",
    "AutoSave", "TVM", "ApplicationMemory", "FortranWorkspace", "LocalProgramFile", "MutmemLeaks",
    "MaxProcesses", "ZephyxAllocTOSInc", "NoTerminate", "Origin", "OutputMode", "MaxTempMultiplier",
    "OutputBitMask", "DatabaseKeep", "ContactStress", "Eschelon", "WriteNodeElem", "IdbSource",
    "BoltMethod", "NoCopy",
    // Iterative (ids 301-307)
    "FloatMat", "StopCriteria", "StatusInterval", "AvailableMemory", "NoMonitor", "Report", "Mode",
    // VarAnalysis (ids 501-503)
    "DebugListing", "Version", "TotalLoad",
};

struct Section {
  const char* name;
  int low;          // ids low .. high belong to the section
  int high;
  int first_id;     // id of the section's first keyword
  int first_index;  // index of that keyword in the table
};

constexpr Section kSections[] = {
    {"Zorbin", 0, 100, 1, 0},       {"Sparse", 101, 200, 101, 10},    {"Solver", 201, 300, 201, 32},
    {"Iterative", 301, 400, 301, 58}, {"VarAnalysis", 501, 600, 501, 65},
};

// An id of a section's hundred past its own list names the keywords that
// follow; an index outside the table names no keyword.
const char* keyword_of(const Section& section, int id) {
  const int index = section.first_index + (id - section.first_id);
  if (index < 0 || index >= static_cast<int>(kKeywords.size())) return "";
  return kKeywords[static_cast<size_t>(index)];
}

constexpr int kZeroWord = 0;
vorsk_parameter_hook_t parameter_hook = nullptr;

int option(int k) {
  const int mode = 0;
  const int sub = 1;
  const int event = 0;
  const int count = 1;
  int value = 0;
  int status = 0;
  EVNINFO(Xlcbdb, &mode, &event, &sub, &k, &count, &value, &status);
  return value;
}

// A negative setting is reported when checking is on; the query goes on.
void check_setting(int value, int line, const char* message) {
  if (MACH__checking_level > 0 && value < 0) {
    ERROR_assertion_failed("src/vorsk/no/ind/qqtave", line, "%s\n%s", "input_value >= 0", message);
  }
}

}  // namespace

extern "C" {

void* ask_parameter_hook(const char* section, const char* keyword, int id) {
  if (parameter_hook != nullptr) return parameter_hook(section, keyword, id);
  return const_cast<int*>(&kZeroWord);
}

void set_parameter_hook(vorsk_parameter_hook_t hook) { parameter_hook = hook; }

void qqtave(const int* id, int* answer) {
  *answer = 0;
  const int n = *id;
  for (const Section& section : kSections) {
    if (n >= section.low && n <= section.high) {
      ask_parameter_hook(section.name, keyword_of(section, n), n);
      return;
    }
  }
  switch (n) {
    case 402: {  // integration method
      const int v = option(264);
      check_setting(v, 601, "WV Integration Method invalid");
      *answer = v > 0 ? 1 : 0;
      break;
    }
    case 405:  // minimum damping
      *answer = option(265) == 1 ? 0 : 1;
      break;
    case 407: {  // hypermatrix buffer size
      const int v = option(267);
      check_setting(v, 618, "WV Hypermatrix Buffer Size invalid");
      *answer = v > 0 ? v : 0;
      break;
    }
    case 408: {  // zero-mean correction
      const int v = option(266);
      check_setting(v, 626, "WV Zero Mean Correction term invalid");
      *answer = v > 0 ? 1 : 0;
      break;
    }
    default:
      break;
  }
}

}  // extern "C"
