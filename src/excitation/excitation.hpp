// Excitation: set-up and synthesis of an event's excitation matrices and
// their conversion to the units of the modal OP2 results.
#pragma once

extern "C" {

// Copies the excitation matrices of the stored event (event -1953) into
// scratch matrices 10101-10106 converted to the OP2 units and points
// IHMFRC_1 ... IHMCDI_1 at the copies; nothing when the units agree.
void EVNEXTCVT(int* memory, const int* event, int* status);

// ---- stages of the event-kind drivers -------------------------------------
// Each takes the context handed on to EVNINFO and EVNLOAD (Xlcbdb), the
// matrix-store memory, the event, the modal-response flag (in and out: 1
// when the event's matrices are already stored) and the status.

// Excitation set-up: frequency, time, random and response-spectrum events.
void EVNEXCF(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCT(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCR(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCS(const int* context, int* memory, const int* event, int* inout, int* status);

// Unit input of transfer functions (types 91, 92: a unit force) and of
// transmissibility (93, 94: a unit enforced motion at the base).
void EVNEXCFRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);
void EVNEXCTR(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);

// Modal participation into the enforced-motion and force matrices (201, 202);
// the unused arguments are passed and not read.
void EVNMPFC(int* grid_points, const int* context, int* memory, const int* event, int* inout, int* unused6,
             const int* motion_matrix, int* unused8, const int* force_matrix, int* unused10, int* unused11,
             int* status);
void EVNMPFRF(const int* context, int* memory, const int* event, int* inout, int* unused5, const int* motion_matrix,
              int* unused7, const int* force_matrix, int* unused9, int* unused10, int* status);
void EVNMPTR(const int* context, int* memory, const int* event, int* inout, int* unused5, const int* motion_matrix,
             int* unused7, const int* force_matrix, int* unused9, int* unused10, int* status);

// Modal frequency response. Selector: 0 the event's records, 1 one unit
// force, 2 one unit enforced motion.
void EVNMODF(const int* context, int* memory, const int* event, int* inout, const int* selector,
             const int* evaluation_type, int* status);
void EVNMDRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);

// Modal time response; modal random response (modal cross-PSD of the mode
// pairs, or through the excitation PSD).
void EVNMODT(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNMODR(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNMODU(const int* context, int* memory, const int* event, int* inout, int* status);

// Response-spectrum input: shock design values, or the spectrum synthesis.
void EVNDDAM(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNSYNS(const int* context, int* memory, const int* event, int* inout, int* status);

}  // extern "C"
