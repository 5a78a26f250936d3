// Complex primitives: C entry points over the inline forms in kernels.hpp.
#include "kernels/kernels.hpp"

namespace k = vorsk::kernels;

extern "C" {

float cplx_phase(const int* unit, const float* re, const float* im) { return k::phase(*unit, *re, *im); }

cplx_t cplx_divide(cplx_t a, cplx_t b) { return k::divide(a, b); }

cplx_t cplx_sqrt(cplx_t z) { return k::complex_sqrt(z); }

double cplx_log1p(double v) { return k::log1p_corrected(v); }

float cplx_log_abs(cplx_t z) { return k::log_abs(z); }

float cplx_abs(cplx_t z) { return k::modulus(z); }

float cplx_arg(cplx_t z) { return k::argument(z); }

cplx_t cplx_log(cplx_t z) { return k::complex_log(z); }

cplx_t cplx_exp(cplx_t z) { return k::complex_exp(z); }

void cplx_mag_phase(const int* unit, const cplx_t* z, float* magnitude, float* phase) {
  *magnitude = std::sqrt(z->re * z->re + z->im * z->im);
  *phase = k::phase(*unit, z->re, z->im);
}

cplx_t cplx_multiply_ref(const cplx_t* a, const cplx_t* b) { return k::multiply_ref(*a, *b); }

}  // extern "C"
