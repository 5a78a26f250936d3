// The event-kind drivers: one event from its excitation through the modal
// response to the result requests, for frequency, time, random and
// response-spectrum events.
#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;

namespace vorsk::control {

namespace {

// Passed by address to EVNMPFC as the two matrix numbers of the participation stage, so they are
// named constants rather than literals.
constexpr int kMotionMatrix = 201;
constexpr int kForceMatrix = 202;
constexpr int kShockInput = 101;  // field 56: shock design values in place of a spectrum

using Stage = void (*)(const int*, int*, const int*, int*, int*);

// Modal participation into matrices 201 and 202.
int participation(int* memory, const int* event, int* inout) {
  // Five zeroed words fill the EVNMPFC arguments that nothing here reads afterwards; each has its
  // own slot, so no two arguments share storage.
  int unused[5] = {};
  int status = 0;
  EVNMPFC(Xgplptr, Xlcbdb, memory, event, inout, &unused[0], &kMotionMatrix, &unused[1], &kForceMatrix,
          &unused[2], &unused[3], &status);
  return status;
}

// Calls one stage with the shared Xlcbdb first and hands back its status word, so stages chain
// with an early return on any nonzero code.
int run(Stage stage, int* memory, const int* event, int* inout) {
  int status = 0;
  stage(Xlcbdb, memory, event, inout, &status);
  return status;
}

// The stages of the driver in their order; 0, the first failing stage's code,
// or -5309 for an analysis kind the driver does not serve.
int run_stages(KindDriver d, int kind, int* memory, const int* event, int evaluation_type, int* inout) {
  int code = 0;
  switch (d) {
    case KindDriver::kFrequency: {
      // A negative result marks the driver's own error: run_kind_driver flips the sign and reports
      // -st::kInvalid as kInvalid under kOwnCode. Positive codes are reported as the callee's.
      if (kind != 3) return -st::kInvalid;
      if ((code = run(EVNEXCF, memory, event, inout)) != 0) return code;
      if ((code = participation(memory, event, inout)) != 0) return code;
      const int selector = 0;
      // EVNMODF gets selector 0 and the evaluation type by address. Its failure stops the chain
      // before EVNMDRF runs.
      EVNMODF(Xlcbdb, memory, event, inout, &selector, &evaluation_type, &code);
      if (code != 0) return code;
      EVNMDRF(Xlcbdb, memory, event, &evaluation_type, &code);
      return code;
    }
    case KindDriver::kTime:
      if (kind != 1 && kind != 2 && kind != 7) return -st::kInvalid;
      // All three accepted kinds get the excitation, but only kind 2 goes on. For kind 1 a zero
      // code with kind != 2 returns 0 here, so participation and EVNMODT never run.
      if ((code = run(EVNEXCT, memory, event, inout)) != 0 || kind != 2) return code;
      if ((code = participation(memory, event, inout)) != 0) return code;
      return run(EVNMODT, memory, event, inout);
    case KindDriver::kRandom: {
      if (kind != 4) return -st::kInvalid;
      if ((code = run(EVNEXCR, memory, event, inout)) != 0) return code;
      if ((code = participation(memory, event, inout)) != 0) return code;
      // Field 11 of the event header picks the modal stage: 0 runs EVNMODR, 1 or 2 runs EVNMODU.
      // Any other value runs no modal stage and still counts as success.
      const int method = Xihdfld3[10];
      if (method == 0) return run(EVNMODR, memory, event, inout);
      if (method == 1 || method == 2) return run(EVNMODU, memory, event, inout);
      return st::kOk;
    }
    // The kind is not checked here because run_kind_driver rejects a spectrum driver whose kind is
    // not 5 before any stage runs.
    case KindDriver::kSpectrum:
      if ((code = run(EVNEXCS, memory, event, inout)) != 0) return code;
      if ((code = participation(memory, event, inout)) != 0) return code;
      // Field 56 of the header decides the last stage: shock design values run EVNDDAM, anything
      // else EVNSYNS.
      return run(Xihdfld3[55] == kShockInput ? EVNDDAM : EVNSYNS, memory, event, inout);
  }
  // Reached only for a KindDriver value outside the four listed ones.
  return -st::kInvalid;
}

// Takes the kind by reference so its address can go to report_routine_error.
void report(const char* name, const int& kind, int code, int* status) {
  report_routine_error(name, &kind, &code, status);
}

void run_kind_driver(KindDriver d, int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type,
                     int* zero, int* inout, int* status) {
  *status = st::kOk;
  const char* name = driver_name(d);
  int mark = 0;
  // The mark taken here travels to the result requests in DriverCall, and DSTREL near the end
  // releases back to it.
  DSTMARK(&mark);
  vorsk::post_progress("Calculating Modal Response...", false);
  const int t = *evaluation_type;
  // Evaluation types 91 to 94 leave the frequency driver at once for EVNPROFRF or EVNPROTR, with
  // the same arguments and status. The stages, EEF writing and requests below are skipped.
  if (d == KindDriver::kFrequency && (t == 91 || t == 92)) {
    EVNPROFRF(node_ids, element_ids, memory, event, evaluation_type, zero, inout, status);
    return;
  }
  if (d == KindDriver::kFrequency && (t == 93 || t == 94)) {
    EVNPROTR(node_ids, element_ids, memory, event, evaluation_type, zero, inout, status);
    return;
  }
  // Field 2 of the header, the analysis kind that EVNPROC also read with header3_field(2).
  const int kind = Xihdfld3[1];
  // Worked out before the stages, because a shock event must end with inout 0, whatever the stages
  // and requests did.
  const bool shock = d == KindDriver::kSpectrum && Xihdfld3[55] == kShockInput;
  if (d == KindDriver::kSpectrum && kind != 5) {
    report(name, st::kOwnCode, st::kInvalid, status);
    return;
  }

  RequestOutcome outcome;
  bool requests_ran = false;
  // Type 14 runs no stages and goes straight to the EEF and update step.
  if (t != 14) {
    if (const int code = run_stages(d, kind, memory, event, t, inout); code < 0) {
      report(name, st::kOwnCode, -code, status);
    } else if (code != 0) {
      report(name, st::kCalleeCode, code, status);
    }
    // A failed stage clears inout, so the files are cleaned by DUHCLN at the end.
    if (*status != st::kOk) *inout = 0;
  }
  if (*status == st::kOk) {
    *inout = 1;
    // Xcrteef is set by EVNPROC when a stored event had to be evaluated again. The new EEF is
    // written after the stages and before any request.
    if (Xcrteef == 1) {
      int code = 0;
      evn_write_eef(memory, event, Xhmscrn, Xhmscrf, &Xanalmsk, &code);
      if (code != 0) {
        // The half-written EEF goes with the store's memory; nothing is kept
        // and no request may run on the closed store.
        Xpermevn = 0;
        const int close_mode = 0;
        int ignored = 0;
        DUHCLOS(memory, &close_mode, &ignored);
        *inout = 0;
        report(name, st::kOwnCode, st::kEefOutput, status);
        DSTREL(&mark);
        return;
      }
    }
    // The update callbacks run first. A cancel, or type 0, skips the requests and keeps the stage
    // status.
    const bool cancelled = fire_update();
    if (!cancelled && t != 0) {
      const DriverCall call{d, node_ids, element_ids, memory, event, t, mark};
      *status = run_result_requests(call, outcome);
      requests_ran = true;
    }
  }
  // The status is reshaped only after requests or a failure. For example, a work-store shortage
  // becomes one of the out-of-memory codes.
  if (requests_ran || *status != st::kOk) *status = choose_request_status(d, t, *status, *inout, outcome);
  // The contour listing belongs to type 1 only, and only for the frequency and time drivers.
  if (requests_ran && t == 1 && (d == KindDriver::kFrequency || d == KindDriver::kTime)) write_contour_listing(outcome);

  DSTREL(&mark);
  // This comes after DSTREL, so the cleanup below runs on every shock event.
  if (shock) *inout = 0;
  if (*inout == 0) {
    int ignored = 0;
    DUHCLN(memory, &ignored);
  }
}

}  // namespace

// Gives the name under which errors are reported; it matches the extern entry of each driver, and
// "" for a value outside the enum.
const char* driver_name(KindDriver driver) {
  switch (driver) {
    case KindDriver::kFrequency: return "EVNPROF";
    case KindDriver::kTime: return "EVNPROT";
    case KindDriver::kRandom: return "EVNPROR";
    case KindDriver::kSpectrum: return "EVNPROS";
  }
  return "";
}

}  // namespace vorsk::control

extern "C" {

// The four entries differ only in the KindDriver they fix. EVNPROC reaches them through
// driver_for.
void EVNPROF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero, int* inout,
             int* status) {
  vorsk::control::run_kind_driver(vorsk::control::KindDriver::kFrequency, node_ids, element_ids, memory, event,
                                  evaluation_type, zero, inout, status);
}

void EVNPROT(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero, int* inout,
             int* status) {
  vorsk::control::run_kind_driver(vorsk::control::KindDriver::kTime, node_ids, element_ids, memory, event,
                                  evaluation_type, zero, inout, status);
}

void EVNPROR(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero, int* inout,
             int* status) {
  vorsk::control::run_kind_driver(vorsk::control::KindDriver::kRandom, node_ids, element_ids, memory, event,
                                  evaluation_type, zero, inout, status);
}

void EVNPROS(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero, int* inout,
             int* status) {
  vorsk::control::run_kind_driver(vorsk::control::KindDriver::kSpectrum, node_ids, element_ids, memory, event,
                                  evaluation_type, zero, inout, status);
}

}  // extern "C"
