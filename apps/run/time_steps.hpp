// The time steps of a time or drop event, checked as the evaluation takes
// them in single precision before anything is evaluated: takes the event as
// read from its file; gives a drop event's step and intervals, and refusals
// (InputError) at the key that sets the step.
#pragma once

#include "event_file.hpp"

namespace vorsk::run {

// A drop event's time step and where its pulse lies: the step (drop.step,
// else from event.intervals, else the default of at most duration / 20) and
// the intervals it leaves to follow, refused where the step does not cut the
// event into its intervals or the pulse ends past the event.
void drop_steps(Event& e);

// A time or drop event against the evaluation's checks of its steps and of
// the steps of its excitation functions (tables as the host writes them,
// records of function files as the evaluation reads them); a table that is
// one value over the event becomes that constant load.
void time_steps(Event& e);

// The rows of a time or drop event's excitation functions as the evaluation
// sizes them: the output window's steps or the intervals, whichever are more,
// and one more.
double time_rows(const Event& e);

}  // namespace vorsk::run
