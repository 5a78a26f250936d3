#pragma once

// ==== Numerical kernels II: tensors, phase peaks, components, transient
// integration, PSD and shock kernels ==========================================
//
// Packed tensor order: a stress or strain tensor is six values xx, xy, yy, xz,
// yz, zz. Result codes 3, 20, 34, 35 and 48 mark strains, whose shear
// components (2, 4, 5) are engineering shears (DUSSTRN).

extern "C" {

// ---- stress and strain tensor math ---------------------------------------------
// True for the strain result codes.
bool DUSSTRN(const int* code);
// r = normal component of S in direction d; option 2 tensor shears, otherwise
// engineering shears. Types 2 (and any code other than 1, 3-6), 4 and 5.
void DUSNORM(const int* option, const void* S_s, const void* S_d, const void* S_c, const void* S_z,
             const void* d_s, const void* d_d, const void* d_c, const void* d_z, void* r_s, void* r_d, void* r_c,
             void* r_z, const int* type, int* flag);
// S' = S rotated to the axes of t (mode 1: axis k is column k, mode 2: row k);
// any other mode copies. S' may be S.
void DUSROTS(const float* t, const int* mode, const float* S, float* Sr);
void DUSROTD(const double* t, const int* mode, const double* S, double* Sr);
// count/6 (1 or 2) tensors of type 2, 4, 5 or 6; six must be 6.
void DUSTRAN(const void* S_s, const void* S_d, const void* S_c, const void* S_z, void* R_s, void* R_d, void* R_c,
             void* R_z, const int* option, const float* t, const double* td, const int* mode, const int* count,
             const int* six, const int* type, int* flag);
// One 3-vector to the axes of t (types 2, 4, 5, 6; td is not read).
void DUAVTRN(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const float* t, const double* td, const int* mode, const int* type, int* flag);
// Equivalent (von Mises) value; strain form for strain codes.
void DUSVMIS(const float* S, const int* code, float* r);
// Complex equivalent value of six complex single values (a complex number).
void DUSVMCX(const float* S, const int* code, float* r);
// Principal values p (descending), directions v, maximum shear tau, shear
// direction w and equivalent value e. Option 1 moves a near-zero value second.
void DUSPRIN(const float* S, const int* code, const int* option, float* p, float* v, float* tau, float* w,
             float* e);

// ---- peak of a complex stress over the phase angle ------------------------------
// mode 1 vector magnitude, 2 equivalent value, 3 largest principal value by
// magnitude, 4 that value minus twice the maximum shear, 5 maximum shear.
// dimension 1: plane state (xx, xy, yy). z: six complex values.
void DUSPHPK(int mode, int dimension, const int* code, const float* z, float* peak, float* angle, int* flag);

// ---- component selection and derived components ----------------------------------
void NWVITN(const void* a1, const void* a2, const void* a3, const int* kind, const int* ints, const void* a6,
            const float* S, const int* component, const int* check, const void* a10, const void* a11,
            const void* a12, float* value, float* record, float* copy, const int* option, int* status);
void DURDCOM(const void* a1, const int* input_form, const int* output_form, const int* code, const int* component,
             const void* a6, const int* option, const void* a8, const int* input_count, int* output_count,
             const float* c, float* result, int* status);

// ---- modal transient integration ---------------------------------------------------
// Output selector: 1 x, 2 v, 3 a, 4 x+v, 5 v+a, 6 x+a, 7 all (DUMTRAN: 1-3).
// Integrator status: 0 success, 1 the method does not apply, 2 unsafe step or
// overflow. F, out: nmodes blocks of nt + 1 values.
void DUMTRAN(const int* nmodes, const float* m, const float* c, const float* k, const float* h, const int* nt,
             const float* F, const int* selector, float* xs, float* vs, float* out, const int* scheme, float* work,
             int* status);
void DUMTEXA(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status);
void DUMTNEW(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status);
// Mode without mass: selector 1 displacement, 2 rate, 3 both.
void DUMTFO1(const float* c, const float* k, const float* h, const int* nt, const float* F, const int* selector,
             float* xs, float* xout, float* rout, int* status);
void DUMTSTA(const float* k, const float* h, const int* nt, const float* F, float* out, int* status);
// First and second time derivative of nt + 1 samples, in place.
void DUTDER1(const float* h, const int* nt, float* y);
void DUTDER2(const float* h, const int* nt, float* y);

// ---- PSD kernels -------------------------------------------------------------------
// Complex arrays are float pairs (re, im). Frequencies in Hz.
void DUPORDR(const float* f, float* S, const int* n, const int* from, const int* to, int* status);
void DUPORDC(const float* f, float* S, const int* n, const int* from, const int* to, int* status);
// sqrt of the spectral moment of order 0, 1, 2 (weights (2 pi f)^0, ^2, ^4).
void DUPRMS2(const float* f, const float* S, const int* n, const int* order, const int* scheme, float* result,
             int* status);
void DUPLVX2(const float* f, const float* S, const int* n, const float* level, const int* option, float* result,
             int* status);
void DUCRSPC(const int* option, const float* f, const float* S1, const float* S2, float* out, const int* n,
             const float* param, int* status);
void DUPCRMM(const float* A, const float* u, const float* z, const float* B, const float* w, float* out,
             const int* n, const int* flag, int* status);
void DUPCRME(const float* a, const float* u, const float* z, float* out, const int* n, const int* option,
             int* status);
void DUPSDIR(const float* a, const float* M, const float* b, const int* n, float* result, int* status);
void DUPSVMS(int form, const float* a, const float* b, float* result, int* status);
// The spectral moment itself; curve type 2 integrates linear segments.
void DUPMOM2(const float* f, const float* S, const int* n, const int* q, const int* curve, float* result,
             int* status);

// ---- shock kernels -------------------------------------------------------------------
void DUDDAMS(const int* ship, const int* location, const int* response, const int* direction, const int* n,
             const float* M, const float* f, const float* P, float* out, int* flag);
void DUAORDR(const float* f, float* S, const int* n, const int* d, int* flag);
void DUPULSE(const int* type, const float* T, const float* dt, const int* s, const int* n, const float* A,
             const int* k, float* out, int* flag);

}  // extern "C"

// ==== end of numerical kernels II =================================================
