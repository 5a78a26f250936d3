/* libvorsk: access to the mesh/result-file toolkit (node and element
 * topology, node coordinates and coordinate systems of a result file).
 *
 * Result files are opened as readers of one collection; a reader id is the
 * reader's slot (0, 1, ...), -1 none. Results: 0 success; -1 no file name,
 * no mesh, a system id below 1 or a missing output; -2 no such file, the
 * toolkit cannot read it, a bad kind, or no model or system; -3 the access
 * layer failed to start (TQ_ZMK_is_file_open by name); 1 installation error;
 * any other value the code of an error met inside a query. Id lists handed
 * out are freed by the caller with SM_free. */
#ifndef VORSK_TOOLKIT_H
#define VORSK_TOOLKIT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

int TQ_ZMK_start(void);
int TQ_ZMK_terminate(void);
int TQ_ZMK_open_file(const char *file, bool new_reader, int *reader_id);
int TQ_ZMK_ask_number_file_readers(const char *file, int **reader_ids);
int TQ_ZMK_get_node_list_of_element_face(int reader_id, int element_id, int face, int *count, int **node_ids);
int TQ_ZMK_get_element_list_of_node(int reader_id, int node_id, int *count, int **element_ids);
int TQ_ZMK_get_node_list_of_element(int reader_id, int element_id, int *count, int **node_ids);
int TQ_ZMK_ask_node_coords(int reader_id, int node_id, float coords[3]);
/* kind 0 displacement system, 1 material system. */
int TQ_ZMK_ask_nodal_csys_id(int reader_id, int node_id, int kind, int *csys_id);
int TQ_ZMK_ask_csys_infor(int reader_id, int csys_id, double origin[3], double matrix[3][3]);
int TQ_ZMK_ask_element_material_csys_id(int reader_id, int element_id, int *csys_id);

void TQ_ZMK_DEBUG_write_syslog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TQ_ZMK_DEBUG_NOTE(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void TQ_ZMK_DEBUG_write_listing_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Self-test driven by the registry values under TQ_ZMK_TEST_KEY. */
void TQ_ZMK_TEST(void);

#define TQ_ZMK_TEST_KEY "HKEY_CURRENT_USER\\Software\\Polymar Solutions\\###\\@@@\\General\\TQ\\TEST\\"

#ifdef __cplusplus
}

namespace KBX::CaeTq {
class ZmkReader;
}

/* Forms by name and by reader id. */
int TQ_ZMK_close_file(const char *file);
int TQ_ZMK_close_file(int reader_id);
int TQ_ZMK_is_file_open(int reader_id, bool *open);
int TQ_ZMK_is_file_open(const char *file, bool *open);
/* The collection keeps ownership of the reader. */
KBX::CaeTq::ZmkReader *TQ_XMK_ask_file_reader(int reader_id);
KBX::CaeTq::ZmkReader *TQ_XMK_ask_file_reader(const char *file);
#endif

#endif
