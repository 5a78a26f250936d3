// The run host: sets up a modal OP2 file as a CAE host does, turns an event
// file into the event-definition arrays, record tables and options, writes
// the excitation functions, and evaluates each request through TQ_EVN_Entry.
// A run's steps, each in a file of its own, in the order of a run:
//   installation_folder  make the run's installation folder; remove those killed runs left
//   event_file           read the event file: one reader per table, its keys' checks beside it
//   time_steps           check a time or drop event's steps as the evaluation takes them in single precision
//   modal_file           read the modal file, set up for evaluations
//   checks               check the event against the model, before any array is built
//   event_arrays         build the arrays of one evaluation (event_points, event_fields)
//   excitation_files     where each excitation's function comes from; write the file of those the host makes
//   evaluations          evaluate each request, one pass at a time
//   labels, progress     what each record holds and the event's warnings; the progress on the terminal
//   spectrum_warnings    a response spectrum that leaves out active modes (labels' warnings)
//   report               the records' peaks, CSV and plots (main.cpp writes the summary)
//   outputs, journal     commit the outputs, or leave the earlier ones whole
//   results_record, undo the record of a name's results; the undo of a commit that did not finish
//   files                what those and the installation folder do with files
//   run                  run_event: the outline of these steps, and the sizes of the stores
// Rules the steps share, each in a file of its own:
//   active_modes         which modes of the file the event takes
//   messages             a number as the messages show it; the refusal of a key of the event file
// This header gathers what the program and its tests use.
#pragma once

#include "errors.hpp"
#include "event_arrays.hpp"
#include "event_file.hpp"
#include "excitation_files.hpp"
#include "installation_folder.hpp"
#include "modal_file.hpp"
#include "outputs.hpp"
#include "progress.hpp"
#include "run.hpp"
