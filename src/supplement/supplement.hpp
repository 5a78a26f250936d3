// Routines beside the road of an evaluation: polynomial root solvers over the
// single-precision complex primitives, function-record checks, and queries of
// event option fields and element materials.
//
// The root solvers are plain functions (scalars by value, arrays by address,
// the result returned) with ascending coefficient arrays: element i multiplies
// x to the power i. The numbered routines take every argument by address and
// return their status last.
#pragma once

#include "kernels/kernels.hpp"

extern "C" {

// ---- polynomial roots ---------------------------------------------------------
// Error of a cubic's coefficients handed by the quartic's helpers to
// solve_cubic (0 while no quartic is being solved).
extern double cubic_coef_error;

// Laguerre's iteration for a root of a[0] + ... + a[m] x^m from x. With
// polish set only the fixed point, the stall test and the iteration limit end
// it; otherwise also a step of at most eps |x|.
cplx_t laguerre(int m, const cplx_t* a, cplx_t x, double eps, int polish);
// All m roots of a polynomial of degree m <= 4 (first found in roots[m-1]),
// optionally polished on the undeflated coefficients. Zero leading
// coefficients lower the degree; the slots past the true degree get (+inf, 0).
// A degree above 4 writes nothing.
void get_all_roots(int m, const cplx_t* a, cplx_t* roots, int polish);

// Real roots of real polynomials of degree 2, 3 and 4; each returns the number
// of roots written. A zero leading coefficient solves the true degree.
//
// solve_quartic writes every real root of a quartic (c[4] != 0), however small
// beside the others: each simple root to a few units of rounding of its own
// size times its condition (the sum of the terms' sizes at the root over
// |x p'(x)|), down to roots of about 1e-290 of the roots' scale
// max |c_i / c_4|^(1 / (4 - i)); a smaller root still comes, but with an error
// of up to its own size (a zero constant term gives exactly 0). Two simple
// roots come apart wherever the quartic changes sign between them as its
// evaluation in twice the working precision tells (a value past 2 (4 eps)^2
// of the sum of its terms' sizes): roots a few dozen units of rounding apart
// do. A multiple root comes, and so does a point where the quartic comes
// within 16 eps of that sum to 0 without crossing it (a multiple root that
// the coefficients' rounding moved off the axis). The roots come in the order
// and multiplicity of the closed form (a multiple root repeated) where that
// agrees with them, else ascending, each once: a multiple root, or roots
// closer than the evaluation tells apart, may then come once.
// Coefficients that are not finite give -1 and no roots.
int solve_quadratic(const double* c, double* roots);
int solve_cubic(const double* c, double* roots);
int solve_quartic(const double* c, double* roots);

// Helpers of solve_quartic over the monic coefficients a0..a3 of the quartic;
// acc is the error accumulator, m the chosen root of the resolvent cubic.
int quartic_zero_constant(double a1, double a2, double a3, double acc, double* roots);
double quartic_resolvent_root(double a0, double a1, double a2, double a3, double* error);
void quartic_factors_degenerate(double a0, double a2, double a3, double acc, double m, cplx_t* U, cplx_t* V);
void quartic_factors_general(double a1, double a2, double a3, double acc, double m, cplx_t sq, cplx_t* U,
                             cplx_t* V);
// The complex square root of z after a real part within tol is set to 0.
cplx_t cplx_sqrt_chopped(cplx_t z, double tol);

// ---- function-record checks ------------------------------------------------------
// match := 1 when the record's header carries the identifier (word 5; -1
// accepts any record), words 13 and 12 and the point count + 1 (word 14).
void DUFCHK(const int* record, const int* identifier, const int* word13, const int* word12, const int* count,
            int* match, int* status, const char* file);
// accepted := 1 for a unit identifier of 1 or 2; any other gives 5312.
void DUFUNID(const void* unused1, const void* unused2, const void* unused3, int* accepted, const int* unit,
             int* status);
void DUFNULL(const void* unused, int* status);
// The header read with its spare output cleared; status := the read's result.
void afu_get_record_header_zeroed(const int* record, int* control, int* companion, int* spare, int* status,
                                  const char* file);

// ---- event and material queries ----------------------------------------------------
// Read the option fields of a peak or strength evaluation (list: 10 ints).
void EVNASPK(const int* context, const int* event, const void* unused, const int* list, int* status);
void EVNASTR(const int* context, const int* event, const void* unused, const int* list, int* status);
// Material value of an element: kind 1 (and unknown kinds) the tension stress
// limit of its material, 2 and 4 zero, 3 the fatigue material record. value
// holds 1 float, 32 for kind 3.
void DUMINFO(const int* context, void* fatigue_argument, const int* element_id, const int* kind,
             const void* unused, float* value, int* status);

}  // extern "C"
