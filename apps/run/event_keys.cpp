// The keys of the event file (kKeys, which docs/event-file.md mirrors) and
// the lines where an event gives them.
#include "event_file.hpp"

namespace vorsk::run {

// The keys of the event file. `target` names the event field each key sets
// (ints of the event definition by their header field, floats by number,
// record fields by table and number, option fields by number).
const std::vector<KeyDef> kKeys = {
    {"model", "file", "string", "-", "required", "modal OP2 file, set up with OP2_reader_sol (a relative name: beside the event file, else in the output folder)"},
    {"model", "units", "string", "-", "\"m-kg-s\"", "unit system of the OP2 results: m-kg-s, mm-t-s, in-lbf-s, ft-slug-s"},
    {"event", "kind", "string", "-", "required",
     "analysis kind (header field 2): frequency 3, random 4, time 2, response_spectrum 5, ddam 5 with field 56 = 101, "
     "drop 2 with a drop record, transfer_function 3 with evaluation type 91, transmissibility 3 with type 93 (both: "
     "response per unit input at the one force or base, over a sweep from start to end)"},
    {"event", "start", "number", "Hz or s", "0",
     "float 1: start of the event (transfer function, transmissibility: also float option 151, the sweep's first frequency)"},
    {"event", "end", "number", "Hz or s", "required (or frequencies)",
     "float 2: end of the event (transfer function, transmissibility: also float option 152, the sweep's last frequency)"},
    {"event", "frequencies", "array of numbers", "Hz", "none",
     "instead of start, end and intervals (frequency and random events): the frequencies of the event, increasing; "
     "header field 52 = 0 with every excitation function written at them and at the natural frequencies of the active "
     "modes between them (field 54 = that count - 1); at least 0.001 Hz apart"},
    {"event", "intervals", "integer", "-", "200 (drop: from drop.step)",
     "header field 54: intervals of every excitation function (1 to 1e7); time: a step (end - start) / intervals that "
     "single precision holds (see below); transfer function, transmissibility: the sweep's steps are at most (end - "
     "start) / intervals (option 271)"},
    {"event", "spectral_lines", "boolean", "-", "true for frequency and random events, false for the others",
     "header field 52 = 0 (the natural frequencies are added to the frequency list; the excitation functions are "
     "written at them too) or 1 (even spacing); time and drop: always 1; transfer function, transmissibility: the "
     "sweep always has the natural frequencies as lines (false is refused)"},
    {"event", "extra_points", "integer", "-", "0",
     "header field 45: extra points in every interval of the lines (between the even points or listed frequencies and "
     "the natural frequencies among them; the load there interpolated between the written points), only with "
     "spectral lines or a frequency list; transfer function, transmissibility: at least this many points in each "
     "interval of the sweep (option 271)"},
    {"event", "base_quantity", "string", "-", "\"acceleration\"",
     "header field 56 for the base records: displacement 8, velocity 11, acceleration 12; transmissibility: option 279, "
     "the unit base motion's quantity (1, 2, 3)"},
    {"event", "random_method", "integer", "-", "0", "header field 11: 0 modal random response, 1 or 2 the second method"},
    {"event", "combination", "string", "-", "\"srss\"",
     "option field 230 of peak requests of response-spectrum events: abs 1 (absolute sum), srss 2 (square root of the "
     "sum of squares), cqc 4 (complete quadratic combination)"},
    {"event", "output_start", "number", "s", "start",
     "float 6: start of the output window (time and drop events): the event's start, no other value"},
    {"event", "output_length", "number", "s", "end - start",
     "float 7: length of the output window (time and drop events): at least end - start; longer: the free response "
     "after the event's end"},
    {"modes", "max_frequency", "number", "Hz", "all modes", "normal-mode records above it are inactive (int 1 = 0)"},
    {"modes", "first", "integer", "-", "1", "first active mode (by number)"},
    {"modes", "last", "integer", "-", "last mode", "last active mode (by number)"},
    {"damping", "ratio", "number", "-", "0.02",
     "real 5 of every normal-mode record: viscous damping ratio (0, or 1e-10 to 1e6; 1 and above: an over-damped mode)"},
    {"damping", "structural", "number", "-", "0",
     "real 6 of every normal-mode record: structural damping coefficient (0, or 1e-10 to 1e6)"},
    {"damping", "table", "array of [Hz, ratio]", "Hz, -", "none",
     "real 5 of each normal-mode record, interpolated at its frequency (replaces ratio); ratios as ratio"},
    {"force[]", "grid", "integer", "-", "required", "force record int 1: grid id"},
    {"force[]", "component", "integer", "-", "required", "force record int 2: 1-3 force, 4-6 moment"},
    {"force[]", "scale", "number", "model force unit", "1",
     "force record real 1: amplitude factor (random: the PSD is multiplied by scale^2); scale times the table's "
     "values (random: scale^2 times the table's or the file's values) within single precision; transfer function, "
     "transmissibility: refused (per unit input), as are phase, table, file and record"},
    {"force[]", "phase", "number", "deg", "0", "force record real 2: phase angle"},
    {"force[]", "table", "array of [x, y]", "Hz or s, -", "none (constant)",
     "the function: written to <name>.exc.afu, record in int 20, int 17 = 1 (random: a PSD, y >= 0; time: one value "
     "at every point of the event is a constant load where its points would not hold)"},
    {"force[]", "file", "string", "-", "none", "a function file instead of table (relative to the event file)"},
    {"force[]", "record", "integer", "-", "1", "record of file: int 20"},
    {"base[]", "grid", "integer", "-", "required", "enforced-motion record int 1: a grid of the model's connection DOFs"},
    {"base[]", "component", "integer", "-", "required", "enforced-motion record int 2: 1-6"},
    {"base[]", "scale", "number", "model unit of base_quantity", "1",
     "enforced-motion record real 1: amplitude factor (random: the PSD is multiplied by scale^2); bounded and refused "
     "as for force"},
    {"base[]", "phase", "number", "deg", "0", "enforced-motion record real 2"},
    {"base[]", "table", "array of [x, y]", "Hz or s, -", "none (constant)", "as for force"},
    {"base[]", "file", "string", "-", "none", "as for force"},
    {"base[]", "record", "integer", "-", "1", "as for force"},
    {"cross[]", "first", "integer", "-", "required",
     "cross record int 13: the first member, by its position among the [[force]] tables (the [[base]] tables when the "
     "event has no forces)"},
    {"cross[]", "second", "integer", "-", "required", "cross record int 14: the second member, counted as first"},
    {"cross[]", "form", "string", "-", "\"real_imaginary\"",
     "how table gives the cross-PSD: real_imaginary ([Hz, re, im]) or magnitude_phase ([Hz, magnitude, phase deg])"},
    {"cross[]", "table", "array of [x, y1, y2]", "Hz, force^2/Hz (or the base PSD unit), - or deg", "required (or file)",
     "the cross-PSD S12 of the two members: written to <name>.exc.afu as a complex record, int 16 = 3, int 17 = 1, "
     "record in int 20; the response takes conj(H1) S12 H2 + H1 conj(S12) conj(H2), times the members' scales"},
    {"cross[]", "file", "string", "-", "none", "a function file instead of table (relative to the event file); its "
     "record may be real, real/imaginary or magnitude/phase"},
    {"cross[]", "record", "integer", "-", "1", "record of file: int 20"},
    {"ddam", "ship", "string", "-", "\"surface\"",
     "DDAM event: enforced-motion record int 17, surface 1 or submarine 2 (the ship of the design values)"},
    {"ddam", "location", "string", "-", "\"hull\"",
     "DDAM event: record int 18, the mounting location: hull 1, deck 2, shell_plating 3"},
    {"ddam", "response", "string", "-", "\"elastic\"",
     "DDAM event: record int 19, elastic 1 or elastic_plastic 2 (its velocity factors; not for shell_plating)"},
    {"ddam", "direction", "integer", "-", "1",
     "DDAM event: record int 20, the direction 1-3 whose factors of the design values apply (see below)"},
    {"drop", "type", "string", "-", "\"pulse\"",
     "enforced-motion record int 17 (the base acceleration at grid, component): pulse 4 (the base moves at speed "
     "along the component for 10 x duration from the event's start, then a versine deceleration of duration stops "
     "it), impact 3 (the base falls height with the constant acceleration speed^2 / (2 height), reaching speed after "
     "2 height / speed, then the pulse stops it)"},
    {"drop", "speed", "number", "model length/s", "required", "real 3: speed at the start of the pulse (above 0); the "
     "pulse's peak deceleration is 2 speed / duration"},
    {"drop", "height", "number", "model length", "0",
     "real 4: fall height of an impact (at least 0; 0: no fall, the pulse starts at the event's start); pulse: not used"},
    {"drop", "duration", "number", "s", "required",
     "real 10: pulse duration (above 0); the pulse must end within the event (event.end at least start + 11 x duration "
     "for a pulse, start + 2 height / speed + duration for an impact)"},
    {"drop", "step", "number", "s", "duration / 20, shortened to divide the event",
     "real 9: time step of the event (at least 1e-10); event.intervals follows from it (end - start a whole number "
     "of steps, at most 1e7); with event.intervals given and no step: (end - start) / intervals; with [[force]] "
     "tables or files, a step single precision holds where the drop reads them"},
    {"drop", "grid", "integer", "-", "required", "int 1: the supported grid (a connection degree of freedom of the model)"},
    {"drop", "component", "integer", "-", "required", "int 2: direction of the drop, 1-6"},
    {"request[]", "kind", "string", "-", "required",
     "node_function (evaluation type 11), element_function (16), contour (1), peak (31: peaks over the event), "
     "rms (21: random events), strength (2: strength values of elements against allowable stresses); one evaluation "
     "per request"},
    {"request[]", "quantity", "string", "-", "required",
     "node: displacement (option 51), velocity (56), acceleration (57); element: stress (53), force (59); "
     "contour: displacement (31), stress (32), force (35), velocity (38), acceleration (39); "
     "peak: displacement (221), acceleration (222), stress (223), force (224); rms: the same from 241; strength: stress"},
    {"request[]", "grids", "array of integers", "-", "required for node results", "selected nodes (argument 21), each once"},
    {"request[]", "elements", "array of integers", "-", "required for element results", "selected elements (argument 23), each once"},
    {"request[]", "components", "array of integers", "-", "[3]; element_function stress [11]; peak and rms stress [7]",
     "node: option 67 (one component, or 1dddddd for several); element stress option 66 (1-6 XX YY ZZ XY XZ YZ, "
     "11 von Mises, 12 largest principal, 13 smallest principal, 14 largest shear), force option 65; several element "
     "components are passes 1 to n (code 100 + n); peak: options 231-233 (rms: 251-253) as eight digit flags, one "
     "field per component: nodes and forces 1-6, stress 1-7 (1 XX, 2 XY, 3 YY, 4 XZ, 5 YZ, 6 ZZ, 7 von Mises; bars "
     "and beams 1 or 7, rods 1, 2 or 7, shells 1, 2, 3 or 7); each once"},
    {"request[]", "point", "integer", "-", "1", "option 83: the stress point of bar stresses, 1-4 for C, D, E, F (an element function gives a "
     "record at each end of the bar)"},
    {"request[]", "fibre", "string", "-", "\"both\"",
     "stress of shell elements (element_function, peak, rms, strength): top (the fibre of the larger fibre distance, "
     "option 64 = 1; peak and rms: option 297 = 1), bottom (the other, option 64 = 3; option 297 = 2) or both (two "
     "evaluations; strength: the larger value of the two fibres)"},
    {"request[]", "at", "array of numbers", "Hz or s", "required for contour",
     "selected response points (argument 32, option 45; option 36 = 1), each once"},
    {"request[]", "yield", "number", "model stress unit", "none (check off)",
     "strength: yield allowable, float option 12; the yield check is on (option 11 = 1) when given"},
    {"request[]", "ultimate", "number", "model stress unit", "none (check off)",
     "strength: ultimate allowable, float option 13; the ultimate check is on (option 12 = 1) when given"},
    {"request[]", "percent", "number", "%", "100",
     "strength: the percentage of the allowable that is allowed (float option 11); value = stress * 100 / (percent * "
     "allowable)"},
    {"request[]", "measure", "string", "-", "\"von_mises\"",
     "strength: stress measure, option 26: von_mises 1, max_principal 2, min_principal 3 (frequency, random and response "
     "spectrum events: von_mises only)"},
    {"request[]", "location", "string", "-", "\"node\"",
     "strength: option 27: node 3 (a value per element node), element 2 (the element's largest value)"},
    {"request[]", "peak_factor", "number", "-", "3",
     "strength of random events: factor on the RMS stress, float option 14"},
    {"output", "name", "string", "-", "the event file's name",
     "base name of <name>.afu, <name>.op2, CSV and SVG files: a plain file name (no folder, not empty, . or ..)"},
};

// The line of the event file that gives `key`, for messages: the entry of `lines` for the key
// itself or else for its longest dotted prefix that has one, or 0 when none does.
// Reader::check_keys records each table's line under its shown name and each given key's line
// under "name.key", so a key left out of a table resolves to that table's header line.
int Event::line(const std::string& key) const {
  // Each pass tries the current name and then drops its last dotted part, e.g. "request[2].grids",
  // then "request[2]". The loop ends on a hit, or once a name without a dot has missed, so it
  // always returns.
  for (std::string k = key;;) {
    // An exact entry wins first, so a key the file gives is reported at its own line rather than
    // at its table's.
    if (const auto it = lines.find(k); it != lines.end()) return it->second;
    // The last dot, so a deeper name such as "a.b.c" falls back to "a.b" before "a".
    const size_t dot = k.rfind('.');
    // With no dot left and nothing found, for example "output.name" when neither [output] nor its
    // name appears in the file, the result is 0. Reader::output_name takes 0 as "not given" and
    // words its refusal around the event file's name instead of a line.
    if (dot == std::string::npos) return 0;
    // Cutting at the dot shortens the local copy only; `key` itself is left as given.
    k.resize(dot);
  }
}

}  // namespace vorsk::run
