// The event's points: takes the event (its range and intervals, or its list
// of frequencies) and the natural frequencies of the model's modes; gives
// those of its active modes, its points in single precision as the
// evaluation holds them and as the event means them, the natural
// frequencies the evaluation inserts among them as lines, the points written
// about the ends of tables, and the values of a table or of the damping there.
#pragma once

#include <vector>

#include "event_file.hpp"

namespace vorsk::run {

struct ModelView;  // what the checks and the arrays read of the modal file (checks.hpp)

// The natural frequencies of the active modes.
std::vector<double> active_frequencies(const Event& e, const ModelView& m);
// The table's value at x, a point as the event means it (0 outside the
// table, but where x rounds to an end of it in single precision).
double interpolate(const Function& f, double x);
// The damping ratio of a mode of `hz`: the event's ratio, or its table's value there.
double damping_at(const Event& e, double hz);
// The natural frequencies the evaluation inserts as lines between `first` and `last`.
std::vector<float> inserted_lines(const std::vector<double>& natural, double first, double last);
// The step of the event's even points as the evaluation takes it.
float even_step(const Event& e);
// The event's points (evenly spaced, or the given list) as the functions hold them.
std::vector<float> event_points(const Event& e);
// The same points as the event means them, where tables are sampled:
// start + j (end - start) / intervals, the first and last exactly start and
// end, or the listed frequencies as given. event_points holds each in single
// precision (an even point's as the evaluation computes it, which may lie a
// single-precision step past `end`).
std::vector<double> event_abscissas(const Event& e);
// The natural frequencies the evaluation would insert into `points`.
std::vector<float> function_lines(const std::vector<float>& points, const std::vector<double>& natural);
// The natural frequencies a response spectrum is written at besides
// `points`, where the evaluation reads it: each that is none of them, once,
// within their range or outside it.
std::vector<float> spectrum_lines(const std::vector<float>& points, const std::vector<double>& natural);
// The points to write besides the event's `points` (as held, and as
// `meant`) and `lines` of a list that the evaluation refines by `extra`
// points per interval, so that no interval it refines runs across an end
// of one of `tables`.
std::vector<float> table_end_points(const std::vector<float>& points, const std::vector<double>& meant,
                                    const std::vector<float>& lines, const std::vector<const Function*>& tables,
                                    int extra);

}  // namespace vorsk::run
