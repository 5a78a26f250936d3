// The run host: sets up a modal OP2 file as a CAE host does, turns an event
// file into the event-definition arrays, record tables and options, writes
// the excitation functions, and evaluates each request through TQ_EVN_Entry.
// A run's steps, each in a file of its own:
//   modal_file        the modal file set up for evaluations
//   checks            the event against the model, before anything is built
//   event_arrays      the arrays of one evaluation (event_points, event_fields)
//   excitation_files  where each excitation's function comes from; the file written
//   evaluations       the evaluations of each request, one pass at a time
//   labels            what each record holds; the warnings of the event
//   progress          the progress of an evaluation on the terminal
//   run               the outline of a run, and the sizes of its stores
// This header gathers what the program and its tests use.
#pragma once

#include "errors.hpp"
#include "event_arrays.hpp"
#include "event_file.hpp"
#include "excitation_files.hpp"
#include "modal_file.hpp"
#include "outputs.hpp"
#include "progress.hpp"
#include "run.hpp"
