// The same structure written another way, or a structure made from another
// by a change of its modes: the modal models the tests write beside the
// sample beam.
#pragma once

#include <span>

#include "quillet/op2.hpp"

namespace vorsk::run::test {

// The model with mode j's shape and element results per unit modal coordinate
// times factors[j] (modes in the file's order; a mode without a factor stays
// as it is): its generalised mass phi' M phi factors[j]^2 times and its
// generalised stiffness lambda factors[j]^2. That is the same structure: a
// modal file may normalise each mode any way, with either sign. The
// connection modes (the root's rigid motion and its forces) are no modes of
// the structure and stay.
quillet::ModalModel with_modes_scaled(quillet::ModalModel m, std::span<const double> factors);

// The structure with every stiffness `factor`^2 times (its Young's modulus):
// the same mode shapes and masses, every natural frequency `factor` times,
// the element forces and stresses per unit modal coordinate `factor`^2 times.
quillet::ModalModel with_stiffness_scaled(quillet::ModalModel m, double factor);

}  // namespace vorsk::run::test
