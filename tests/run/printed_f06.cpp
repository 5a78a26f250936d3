/*
 * Parses the .f06 listing of a normal-modes run into a Printed record, and picks top-fibre quad
 * stresses out of it. read_f06 reads the whole file, then walks the lines with one state machine.
 * A spaced-letter section title selects the block, an EIGENVALUE line selects the mode, and each
 * block's rows are recognised by word count and fixed words, then stored per mode. The eigenvalue
 * table must come first, because its rows size the per-mode vectors that later blocks index by
 * mode. Some blocks read one or two lines ahead and skip them once used.
 */
#include "printed_f06.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorsk::run::test {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> out;
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// Accepts a word only if strtod consumes all of it: "1.5E+02" passes, but "0GRID" and "CEN/4" fail
// because parsing stops at a letter, and an empty word fails because end stays at its start.
bool number(const std::string& w, double& v) {
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return end != w.c_str() && *end == '\0';
}

}  // namespace

Printed read_f06(const std::string& path) {
  Printed p;
  // A file that cannot be opened gives no lines, and so an empty Printed.
  std::ifstream in(path);
  std::vector<std::string> lines;
  // All lines are held so that the quad, bar and hexa blocks can look at the lines after a row.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  enum class Block { None, Eigenvalues, Vector, Quads, Rods, Bars, Hexas, BarForces, BeamForces, RodForces, QuadForces } block = Block::None;
  size_t mode = 0;
  // The current element id, set by quad, hexa, beam and quad-force element rows. It carries over
  // lines and blocks until the next such row, and 0 means none has been seen yet.
  int element = 0;
  // Reads four numbers (fibre distance, sx, sy, txy) from word at onward; false if fewer words
  // remain or any fails to parse.
  auto fibre_of = [](const std::vector<std::string>& w, size_t at, Fibre& f) {
    return w.size() >= at + 4 && number(w[at], f.distance) && number(w[at + 1], f.sx) && number(w[at + 2], f.sy) &&
           number(w[at + 3], f.txy);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto w = words(line);
    double value = 0.0;
    if (line.find("R E A L   E I G E N V A L U E S") != std::string::npos) {
      block = Block::Eigenvalues;
      continue;
    }
    // A mode's heading names its eigenvalue; the nearest one in the table gives the index that
    // later rows use until the next heading.
    if (line.find("EIGENVALUE =") != std::string::npos && w.size() == 3 && number(w[2], value)) {
      mode = p.mode_of(value);
      continue;
    }
    // Order matters: every known title also contains " E L E M E N T S", so only titles not
    // matched above reach the last branch, which ends the block so rows of an unread element type
    // are not taken for the previous one.
    if (line.find("R E A L   E I G E N V E C T O R") != std::string::npos) block = Block::Vector;
    else if (line.find("S T R E S S E S   I N   Q U A D R I L A T E R A L") != std::string::npos) block = Block::Quads;
    else if (line.find("S T R E S S E S   I N   R O D") != std::string::npos) block = Block::Rods;
    else if (line.find("S T R E S S E S   I N   B A R") != std::string::npos) block = Block::Bars;
    else if (line.find("S T R E S S E S   I N   H E X A H E D R O N") != std::string::npos) block = Block::Hexas;
    else if (line.find("F O R C E S   I N   B A R") != std::string::npos) block = Block::BarForces;
    else if (line.find("F O R C E S   I N   B E A M") != std::string::npos) block = Block::BeamForces;
    else if (line.find("F O R C E S   I N   R O D") != std::string::npos) block = Block::RodForces;
    else if (line.find("F O R C E S   I N   Q U A D R I L A T E R A L") != std::string::npos) block = Block::QuadForces;
    else if (line.find("  ") != std::string::npos && line.find(" E L E M E N T S") != std::string::npos) block = Block::None;
    // Titles are tested first, so a page heading that repeats a title still sets the block; the
    // heading itself is never parsed as a row.
    if (line.rfind("1 ", 0) == 0) continue;  // a new page: its block goes on
    switch (block) {
      case Block::Eigenvalues: {
        double v[7];
        // A row is seven numbers: the third is the eigenvalue, the fifth the frequency and the
        // sixth the generalized mass. Each row grows every per-mode vector to the number of modes
        // read so far.
        if (w.size() == 7 && std::all_of(w.begin(), w.end(), [&, k = 0](const std::string& s) mutable {
              return number(s, v[k++]);
            })) {
          p.eigenvalue.push_back(v[2]);
          p.hz.push_back(v[4]);
          p.mass.push_back(v[5]);
          p.shapes.resize(p.hz.size());
          p.quads.resize(p.hz.size());
          p.rods.resize(p.hz.size());
          p.bars.resize(p.hz.size());
          p.hexas.resize(p.hz.size());
          p.end_forces.resize(p.hz.size());
          p.quad_forces.resize(p.hz.size());
        } else if (!p.hz.empty()) {
          block = Block::None;  // the table ends
        }
        break;
      }
      case Block::Vector: {
        std::array<double, 6> v{};
        if (w.size() == 8 && w[1] == "G" && number(w[0], value) &&
            std::all_of(v.begin(), v.end(), [&, k = 2](double& x) mutable { return number(w[k++], x); })) {
          // emplace keeps an existing entry, so a grid listed again in the same mode keeps its
          // first values.
          p.shapes[mode].emplace(static_cast<int>(value), v);  // the first listing of a grid
        }
        break;
      }
      case Block::Quads: {
        // "0 <element> CEN/4 <fibre 1>" or "<grid> <fibre 1>", the second fibre on the next line.
        size_t at = 0;
        int grid = 0;
        // A centre row restarts the element's corner list, and its first fibre starts at word 3. A
        // corner row is exactly nine words, a grid then the first fibre from word 1.
        if (w.size() >= 7 && w[0] == "0" && w[2] == "CEN/4" && number(w[1], value)) {
          element = static_cast<int>(value);
          p.corners[element].clear();
          grid = 0;
          at = 3;
        } else if (w.size() == 9 && element != 0 && number(w[0], value)) {
          grid = static_cast<int>(value);
          at = 1;
        } else {
          break;
        }
        std::array<Fibre, 2> f{};
        // The second fibre is the next line from word 0. When both fibres parse, the pair is
        // stored and that line skipped.
        if (i + 1 < lines.size() && fibre_of(w, at, f[0]) && fibre_of(words(lines[i + 1]), 0, f[1])) {
          p.quads[mode][{element, grid}] = f;
          auto& list = p.corners[element];
          // Each corner is kept once, in first printed order; the centre (grid 0) is not listed.
          if (grid != 0 && std::find(list.begin(), list.end(), grid) == list.end()) list.push_back(grid);
          ++i;
        }
        break;
      }
      case Block::Rods:
        // Element, axial and torsional stress, twice a line (the margins blank).
        for (size_t k = 0; k + 3 <= w.size(); k += 3) {
          double id = 0.0, axial = 0.0, torsion = 0.0;
          if (number(w[k], id) && number(w[k + 1], axial) && number(w[k + 2], torsion))
            p.rods[mode][static_cast<int>(id)] = {axial, torsion};
        }
        break;
      case Block::Bars: {
        // "0 <element> SA1 SA2 SA3 SA4 AXIAL ..." and "SB1 SB2 SB3 SB4 ..." on the next line.
        double id = 0.0, sa1 = 0.0, axial = 0.0, sb1 = 0.0;
        // End A is the point-1 stress SA1 plus the axial stress; end B is the first word of the
        // next line (SB1) plus the same axial stress.
        if (w.size() >= 7 && w[0] == "0" && number(w[1], id) && number(w[2], sa1) && number(w[6], axial) &&
            i + 1 < lines.size()) {
          const auto next = words(lines[i + 1]);
          if (!next.empty() && number(next[0], sb1)) p.bars[mode][static_cast<int>(id)] = {axial + sa1, axial + sb1};
        }
        break;
      }
      case Block::Hexas: {
        // "0 <element> 0GRID CS 8 GP", then per point (CENTER, then each
        // corner grid) three lines: "0 <point> X sx XY txy ...", "Y sy YZ tyz ...",
        // "Z sz ZX tzx ...".
        if (w.size() >= 3 && w[0] == "0" && w[2] == "0GRID" && number(w[1], value)) {
          element = static_cast<int>(value);
          p.corners[element].clear();
          break;
        }
        if (w.size() < 6 || w[0] != "0" || w[2] != "X" || element == 0 || i + 2 >= lines.size()) break;
        int grid = 0;
        // CENTER is stored as grid 0; any other point must be a numeric grid id.
        if (w[1] != "CENTER") {
          if (!number(w[1], value)) break;
          grid = static_cast<int>(value);
        }
        const auto y = words(lines[i + 1]), z = words(lines[i + 2]);
        std::array<double, 6> v{};  // xx, yy, zz, xy, yz, zx
        // Normal stresses are the value after the axis letter on the X, Y and Z lines (w[3] on the
        // X line, after "0" and the point), and shears come two words later; a match consumes the
        // Y and Z lines.
        if (y.size() >= 4 && z.size() >= 4 && y[0] == "Y" && z[0] == "Z" && number(w[3], v[0]) && number(y[1], v[1]) &&
            number(z[1], v[2]) && number(w[5], v[3]) && number(y[3], v[4]) && number(z[3], v[5])) {
          p.hexas[mode][{element, grid}] = v;
          if (grid != 0) p.corners[element].push_back(grid);
          i += 2;
        }
        break;
      }
      case Block::BarForces: {
        // Element, bending moments of planes 1 and 2 at end A, at end B, shears of planes 1 and 2, axial force, torque.
        double v[9];
        if (w.size() == 9 && std::all_of(w.begin(), w.end(), [&, k = 0](const std::string& s) mutable {
              return number(s, v[k++]);
            })) {
          // Shears, axial force and torque are printed once per bar, so both ends share them; only
          // the moments differ. They are stored in EndForces order: axial, shear1, shear2, torque,
          // moment1, moment2.
          const int id = static_cast<int>(v[0]);
          p.end_forces[mode][{id, 0}] = {v[7], v[5], v[6], v[8], v[1], v[2]};
          p.end_forces[mode][{id, 1}] = {v[7], v[5], v[6], v[8], v[3], v[4]};
        }
        break;
      }
      case Block::BeamForces: {
        // "0 <element>", then per station: grid, distance, bending moments and
        // shears of planes 1 and 2, axial force, total and warping torque.
        double v[9];
        // Only stations at distance 0 (end A) or 1 (end B) are kept; the warping torque v[8] is
        // not stored.
        if (w.size() == 2 && w[0] == "0" && number(w[1], value)) {
          element = static_cast<int>(value);
        } else if (w.size() == 9 && element != 0 && std::all_of(w.begin(), w.end(), [&, k = 0](const std::string& s) mutable {
                     return number(s, v[k++]);
                   }) && (v[1] == 0.0 || v[1] == 1.0)) {
          p.end_forces[mode][{element, v[1] == 0.0 ? 0 : 1}] = {v[6], v[4], v[5], v[7], v[2], v[3]};
        }
        break;
      }
      case Block::RodForces:
        // Element, axial force and torque, twice a line.
        for (size_t k = 0; k + 3 <= w.size(); k += 3) {
          double id = 0.0, axial = 0.0, torque = 0.0;
          // A rod's axial force and torque are stored at both ends, with zero shears and moments.
          if (number(w[k], id) && number(w[k + 1], axial) && number(w[k + 2], torque))
            for (int end : {0, 1}) p.end_forces[mode][{static_cast<int>(id), end}] = {axial, 0.0, 0.0, torque, 0.0, 0.0};
        }
        break;
      case Block::QuadForces: {
        // "0 <element> CEN/4 <eight forces>", then "<grid> <eight forces>" for each corner.
        size_t at = 0;
        int grid = 0;
        // Centre rows are 11 words and corner rows 9, so reading eight forces from at ends exactly
        // at the last word.
        if (w.size() == 11 && w[0] == "0" && w[2] == "CEN/4" && number(w[1], value)) {
          element = static_cast<int>(value);
          at = 3;
        } else if (w.size() == 9 && element != 0 && number(w[0], value)) {
          grid = static_cast<int>(value);
          at = 1;
        } else {
          break;
        }
        std::array<double, 8> f{};
        if (std::all_of(f.begin(), f.end(), [&, k = at](double& x) mutable { return number(w[k++], x); }))
          p.quad_forces[mode][{element, grid}] = f;
        break;
      }
      case Block::None: break;
    }
  }
  return p;
}

std::vector<std::array<double, 3>> printed_top_fibre(const Printed& p, int element, int grid) {
  std::vector<std::array<double, 3>> modes;
  // A mode that lacks the point adds nothing, so the result can be shorter than the mode count,
  // and its index is then not the mode index.
  for (const auto& quads : p.quads) {
    const auto at = quads.find({element, grid});
    if (at == quads.end()) continue;
    // Index 0 picks the fibre with the larger distance, whichever line it was printed on.
    const Fibre& top = fibre_at(at->second, 0);
    modes.push_back({top.sx, top.sy, top.txy});
  }
  return modes;
}

}  // namespace vorsk::run::test
