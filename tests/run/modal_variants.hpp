// The same structure written another way, or a structure made from another
// by a change of its modes: the modal models the tests write beside the
// sample beam.
#pragma once

#include "quillet/op2.hpp"

namespace vorsk::run::test {

// The structure with every stiffness `factor`^2 times (its Young's modulus):
// the same mode shapes and masses, every natural frequency `factor` times,
// the element forces and stresses per unit modal coordinate `factor`^2 times.
quillet::ModalModel with_stiffness_scaled(quillet::ModalModel m, double factor);

}  // namespace vorsk::run::test
