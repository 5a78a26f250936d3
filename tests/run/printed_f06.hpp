// What NASTRAN printed for the modal fixture in its .f06 listing, read back
// so that the tests compare the run's results with values it did not compute.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorsk::run::test {

// A plane stress state of one shell fibre.
struct Fibre {
  double distance = 0.0, sx = 0.0, sy = 0.0, txy = 0.0;
};

// The internal forces NASTRAN printed at one end of a bar, beam or rod: the
// axial force, the shears and bending moments of planes 1 and 2 and the
// torque (a rod: axial force and torque, the same at both ends).
struct EndForces {
  double axial = 0.0, shear1 = 0.0, shear2 = 0.0, torque = 0.0, moment1 = 0.0, moment2 = 0.0;
};

// What NASTRAN printed for the modal file: per mode its frequency,
// generalized mass, eigenvector, and the element stresses of the mode shape
// (quads: both fibres at the centre and each corner; hexas: the six
// stresses at the centre and each corner; rods: axial and torsional stress;
// bars: the stress at point 1 of each end), the forces of bars, beams and
// rods at their two ends, and quad forces.
struct Printed {
  std::vector<double> hz, mass, eigenvalue;
  std::vector<std::map<int, std::array<double, 6>>> shapes;                 // per mode, by grid
  std::vector<std::map<std::pair<int, int>, std::array<Fibre, 2>>> quads;  // per mode, by (element, grid)
  std::vector<std::map<std::pair<int, int>, std::array<double, 6>>> hexas;  // per mode, by (element, grid):
                                                                          // xx, yy, zz, xy, yz, zx
  std::map<int, std::vector<int>> corners;                                 // quad and hexa corners in print order
  std::vector<std::map<int, std::array<double, 2>>> rods;                   // per mode: axial, torsion
  std::vector<std::map<int, std::array<double, 2>>> bars;                   // per mode: end A, end B at point 1
  std::vector<std::map<std::pair<int, int>, EndForces>> end_forces;        // per mode, by (element, 0 end A / 1 end B)
  // Per mode, by (element, grid): a quad's forces per unit width at its
  // centre (grid 0) and corners: FX FY FXY, MX MY MXY, QX QY.
  std::vector<std::map<std::pair<int, int>, std::array<double, 8>>> quad_forces;

  size_t modes() const { return hz.size(); }
  // The mode whose eigenvalue the listing names last.
  size_t mode_of(double value) const {
    size_t best = 0;
    for (size_t k = 0; k < eigenvalue.size(); ++k)
      if (std::abs(eigenvalue[k] - value) < std::abs(eigenvalue[best] - value)) best = k;
    return best;
  }
};

// The listing of a normal-modes run (frequencies, generalized masses,
// eigenvectors, quad, hexa, rod and bar stresses, bar, beam, rod and quad
// forces per mode).
Printed read_f06(const std::string& path);

// Index 0: the top fibre (the larger fibre distance), 1: the bottom one.
inline const Fibre& fibre_at(const std::array<Fibre, 2>& f, int which) {
  const bool first_is_top = f[0].distance > f[1].distance;
  return which == 0 ? (first_is_top ? f[0] : f[1]) : (first_is_top ? f[1] : f[0]);
}

// (normal-x, normal-y, shear-xy) of the top fibre of a quad at one of its
// corner grids (0: its centre), per mode, of the modes whose listing has it.
std::vector<std::array<double, 3>> printed_top_fibre(const Printed& p, int element, int grid);

}  // namespace vorsk::run::test
