#include "sample_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorsk::run {
namespace {

using quillet::as_word;
using Model = quillet::ModalModel;

// Root of 1 + cos(b) cosh(b) = 0 near (2n - 1) pi / 2, by Newton's method on
// cos(b) + 1 / cosh(b) (the same roots, without the growth of cosh).
double cantilever_root(int n) {
  double b = (2 * n - 1) * std::numbers::pi / 2.0;
  for (int i = 0; i < 50; ++i) {
    const double f = std::cos(b) + 1.0 / std::cosh(b);
    const double df = -std::sin(b) - std::tanh(b) / std::cosh(b);
    const double step = f / df;
    b -= step;
    if (std::abs(step) < 1e-15 * b) break;
  }
  return b;
}

double stiffness_ratio(int plane) {  // sqrt(E I / (rho A))
  const double inertia = plane == 2 ? SampleBeam::inertia_xy() : SampleBeam::inertia_xz();
  return std::sqrt(SampleBeam::kYoung * inertia / (SampleBeam::kDensity * SampleBeam::area()));
}

}  // namespace

std::vector<SampleBeam::Mode> SampleBeam::modes() {
  std::vector<Mode> all;
  for (int plane : {2, 3}) {
    for (int n = 1;; ++n) {
      const double beta_l = cantilever_root(n);
      const double beta = beta_l / kLength;
      const double hz = beta * beta * stiffness_ratio(plane) / (2.0 * std::numbers::pi);
      if (hz > kMaxFrequency) break;
      all.push_back({plane, beta_l, hz});
    }
  }
  std::sort(all.begin(), all.end(), [](const Mode& a, const Mode& b) { return a.hz < b.hz; });
  return all;
}

// W(x) = cosh bx - cos bx - s (sinh bx - sin bx), s = (cosh bL + cos bL) / (sinh bL + sin bL),
// written with exponentials so that no large terms cancel: the hyperbolic part
// is ((1 - s) e^bx + (1 + s) e^-bx) / 2. W has the mean square 1 over the
// length, so W / sqrt(rho A L) is mass-normalised.
double SampleBeam::shape(const Mode& mode, double x, int derivative) {
  const double bl = mode.beta_l;
  const double b = bl / kLength;
  const double denominator = std::sinh(bl) + std::sin(bl);
  const double one_minus_s = (std::sin(bl) - std::cos(bl) - std::exp(-bl)) / denominator;
  const double s = 1.0 - one_minus_s;
  const double scale = std::pow(b, derivative);
  const double sign = derivative % 2 == 0 ? 1.0 : -1.0;
  const double hyperbolic = 0.5 * one_minus_s * std::exp(b * x) + sign * 0.5 * (1.0 + s) * std::exp(-b * x);
  const double turn = derivative * std::numbers::pi / 2.0;
  const double trigonometric = -std::cos(b * x + turn) + s * std::sin(b * x + turn);
  return scale * (hyperbolic + trigonometric) / std::sqrt(kDensity * area() * kLength);
}

double SampleBeam::grid_mass(int grid) {
  const double element = kDensity * area() * kLength / kElements;
  return (grid == 1 || grid == kGrids) ? element / 2.0 : element;
}

quillet::ModalModel sample_beam_model() {
  using B = SampleBeam;
  Model m;
  for (int g = 1; g <= B::kGrids; ++g) m.grids.push_back({g, 0, 0, B::x_of_grid(g), 0.0, 0.0});
  m.properties = {{1, 3, 1, -1, static_cast<float>(B::area())}};
  // MAT1: id, E, G, nu, rho, then the unused words.
  m.materials = {{1, 2,
                  {1, as_word(static_cast<float>(B::kYoung)), as_word(static_cast<float>(B::kShear)), as_word(0.3f),
                   as_word(static_cast<float>(B::kDensity)), 0, 0, 0, 0, 0, 0, 0}}};
  for (int e = 0; e < B::kElements; ++e) {
    Model::ElementDef bar{B::kFirstElement + e, B::kBar, 1, {e + 1, e + 2}};
    bar.orientation_flag = 0;  // plane 1 is x-y
    bar.orientation_vector = {0.0f, 1.0f, 0.0f};
    m.elements.push_back(bar);
  }

  const auto modes = B::modes();
  for (size_t k = 0; k < modes.size(); ++k) {
    const auto& mode = modes[k];
    const int number = static_cast<int>(k) + 1;
    const double radians = 2.0 * std::numbers::pi * mode.hz;
    const float lambda = static_cast<float>(radians * radians);
    m.lama.push_back({static_cast<float>(number), static_cast<float>(number), lambda, static_cast<float>(radians),
                      static_cast<float>(mode.hz), 1.0f, lambda});
    Model::NodalRecord shape{number, lambda, {}, {}};
    for (int g = 1; g <= B::kGrids; ++g) {
      const double x = B::x_of_grid(g);
      const float w = static_cast<float>(B::shape(mode, x, 0));
      const float slope = static_cast<float>(B::shape(mode, x, 1));
      std::array<float, 6> v{};
      if (mode.plane == 2) {
        v[1] = w;      // T2
        v[5] = slope;  // R3 = dv/dx
      } else {
        v[2] = w;       // T3
        v[4] = -slope;  // R2 = -dw/dx
      }
      shape.grids.push_back(g);
      shape.values.push_back(v);
    }
    m.nodal[0].push_back(shape);

    // Bar forces (bending moments at ends A and B in planes 1 and 2, shears,
    // axial force, torque) and stresses at the recovery points C (+y, +z),
    // D (-y, +z), E (-y, -z), F (+y, -z): sigma = -M1 y / I1 - M2 z / I2.
    Model::ElementRecord forces{27, number, lambda, B::kBar, 9, {}};
    Model::ElementRecord stresses{17, number, lambda, B::kBar, 16, {}};
    const double inertia = mode.plane == 2 ? B::inertia_xy() : B::inertia_xz();
    for (int e = 0; e < B::kElements; ++e) {
      const double xa = B::x_of_grid(e + 1), xb = B::x_of_grid(e + 2);
      const double ma = B::kYoung * inertia * B::shape(mode, xa, 2);
      const double mb = B::kYoung * inertia * B::shape(mode, xb, 2);
      // The element's constant shear, as the files hold it: V = (Ma - Mb) / L,
      // so that the end moments and the shear balance the element.
      const double shear = (ma - mb) / (xb - xa);
      const bool plane1 = mode.plane == 2;
      const int id = B::kFirstElement + e;
      const float f[8] = {static_cast<float>(plane1 ? ma : 0.0), static_cast<float>(plane1 ? 0.0 : ma),
                          static_cast<float>(plane1 ? mb : 0.0), static_cast<float>(plane1 ? 0.0 : mb),
                          static_cast<float>(plane1 ? shear : 0.0), static_cast<float>(plane1 ? 0.0 : shear),
                          0.0f, 0.0f};
      forces.entries.push_back(10 * id + 1);
      for (float value : f) forces.entries.push_back(as_word(value));

      stresses.entries.push_back(10 * id + 1);
      for (double moment : {ma, mb}) {
        const double y = B::kWidthY / 2.0, z = B::kWidthZ / 2.0;
        const double points[4][2] = {{y, z}, {-y, z}, {-y, -z}, {y, -z}};
        float s[4];
        float high = 0.0f, low = 0.0f;
        for (int p = 0; p < 4; ++p) {
          const double sigma = plane1 ? -moment * points[p][0] / inertia : -moment * points[p][1] / inertia;
          s[p] = static_cast<float>(sigma);
          high = p == 0 ? s[p] : std::max(high, s[p]);
          low = p == 0 ? s[p] : std::min(low, s[p]);
        }
        for (float value : s) stresses.entries.push_back(as_word(value));
        if (moment == ma) stresses.entries.push_back(as_word(0.0f));  // axial
        stresses.entries.push_back(as_word(high));
        stresses.entries.push_back(as_word(low));
        stresses.entries.push_back(as_word(0.0f));  // margin
      }
    }
    m.element_results.push_back(std::move(forces));
    m.element_results.push_back(std::move(stresses));
  }

  // Connection modes of the clamped root (grid 1, components 1-6): the rigid
  // motion psi of a unit root motion, and ef = -M psi with the lumped
  // translational masses of the grids.
  for (int component = 1; component <= 6; ++component) {
    const int code = 10 * 1 + component;
    m.connection_dofs.push_back(code);
    Model::NodalRecord psi{code, 0.0f, {}, {}};
    Model::NodalRecord ef{code, 0.0f, {}, {}};
    for (int g = 1; g <= B::kGrids; ++g) {
      const double x = B::x_of_grid(g);
      std::array<float, 6> v{};
      switch (component) {
        case 1: case 2: case 3: v[static_cast<size_t>(component - 1)] = 1.0f; break;
        case 4: v[3] = 1.0f; break;                                   // about x: the axis stays
        case 5: v[2] = static_cast<float>(-x); v[4] = 1.0f; break;   // about y
        case 6: v[1] = static_cast<float>(x); v[5] = 1.0f; break;    // about z
      }
      std::array<float, 6> f{};
      for (int c = 0; c < 3; ++c) f[static_cast<size_t>(c)] = static_cast<float>(-B::grid_mass(g) * v[static_cast<size_t>(c)]);
      psi.grids.push_back(g);
      psi.values.push_back(v);
      ef.grids.push_back(g);
      ef.values.push_back(f);
    }
    m.nodal[1].push_back(psi);
    m.nodal[5].push_back(ef);
  }
  return m;
}

int write_sample_model(const std::string& path) { return quillet::write_modal_file(path, sample_beam_model()); }

}  // namespace vorsk::run
