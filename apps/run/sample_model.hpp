// The built-in sample model: a steel cantilever beam along x (fixed at grid 1),
// 20 CBAR elements between 21 grids, whose normal modes are the Euler-Bernoulli
// closed forms, written as a modal OP2 file with the connection modes of its
// clamped root (so that base motion can be applied).
#pragma once

#include <string>
#include <vector>

#include "quillet/op2.hpp"

namespace vorsk::run {

struct SampleBeam {
  static constexpr double kLength = 1.0;          // m
  static constexpr int kElements = 20;
  static constexpr int kGrids = kElements + 1;    // grid ids 1..21 at x = (id - 1) L / 20
  static constexpr double kYoung = 2.1e11;        // Pa
  static constexpr double kShear = 8.0e10;        // Pa
  static constexpr double kDensity = 7850.0;      // kg/m^3
  static constexpr double kWidthY = 0.020;        // section depth along y (m)
  static constexpr double kWidthZ = 0.030;        // section depth along z (m)
  static constexpr double kMaxFrequency = 2000.0; // Hz: modes up to this frequency
  static constexpr int kBar = 34;                 // element type code
  static constexpr int kFirstElement = 101;       // element ids 101..120

  static double area() { return kWidthY * kWidthZ; }
  // Second moments: bending in the x-y plane (deflection along y) and x-z plane.
  static double inertia_xy() { return kWidthZ * kWidthY * kWidthY * kWidthY / 12.0; }
  static double inertia_xz() { return kWidthY * kWidthZ * kWidthZ * kWidthZ / 12.0; }
  static double x_of_grid(int grid) { return (grid - 1) * kLength / kElements; }

  // One bending mode: its plane (2: deflection along y, rotation about z;
  // 3: deflection along z, rotation about y), its root beta_n L and frequency.
  struct Mode {
    int plane;
    double beta_l;
    double hz;
  };
  // The modes below kMaxFrequency, by ascending frequency.
  static std::vector<Mode> modes();
  // Mass-normalised deflection and its first three derivatives along x
  // (derivative 0..3) of a mode at x.
  static double shape(const Mode& mode, double x, int derivative);
  // Lumped mass of a grid (half an element at both ends).
  static double grid_mass(int grid);
};

// The model as the OP2 writer takes it.
quillet::ModalModel sample_beam_model();
// Writes the model to `path`; 0 or the writer's status.
int write_sample_model(const std::string& path);
// The name of the file --write-sample writes in its folder, which the
// examples' event files name as their model.
inline constexpr const char* kSampleModelFile = "beam.op2";

}  // namespace vorsk::run
