// The warnings of a response spectrum: takes the event and its active modes;
// gives a warning for each base motion's spectrum (an inline table, or a
// record of a function file, read there) whose abscissas leave out active
// modes, which then take no input from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "event_file.hpp"

namespace vorsk::run {

// A response spectrum is read at the natural frequency of every active
// elastic mode; a mode outside the spectrum's abscissas takes 0 there. Each
// base motion's spectrum that leaves out active modes (`active`: mode
// number, Hz) is warned of in `out`, naming each such mode and what would
// give it its input.
void spectrum_warnings(const Event& e, const std::vector<std::pair<int, double>>& active, std::vector<std::string>& out);

}  // namespace vorsk::run
