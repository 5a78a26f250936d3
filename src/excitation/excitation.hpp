// Excitation: set-up and synthesis of an event's excitation matrices and
// their conversion to the units of the modal OP2 results.
#pragma once

extern "C" {

// Copies the excitation matrices of the stored event (event -1953) into
// scratch matrices 10101-10106 converted to the OP2 units and points
// IHMFRC_1 ... IHMCDI_1 at the copies; nothing when the units agree.
void EVNEXTCVT(int* memory, const int* event, int* status);

}  // extern "C"
