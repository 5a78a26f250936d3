/* quillet: reading and writing OP2 (OUTPUT2) result files.
 *
 * A file is opened into a file control. Reading controls share one mapping
 * of the file and its index (FORMAT.md): every read after the open is a
 * lookup in memory.
 * Record kinds, result codes, block codes and entry codes are this library's
 * own numbering; FORMAT.md beside the sources maps them to the tables of the
 * file. Every routine returns 0 on success or one of the QUILLET_E_ codes
 * below unless its comment says otherwise. Arrays handed out are allocated
 * with SM_alloc and freed by the caller with SM_free. */
#ifndef QUILLET_QUILLET_H
#define QUILLET_QUILLET_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes -------------------------------------------------------- */
#define QUILLET_E_OPEN 3805001        /* the file cannot be opened, read or created */
#define QUILLET_E_FORMAT 3805002      /* not an OP2 file: its start is no OP2 framing */
#define QUILLET_E_TRUNCATED 3805003   /* a record runs past the end of the file */
#define QUILLET_E_WORD_SIZE 3805004   /* a 64-bit file (8-byte words) */
#define QUILLET_E_ARGUMENT 3805005    /* a null or out-of-range argument */
#define QUILLET_E_NOT_FOUND 3805006   /* the id is not in the file */
#define QUILLET_E_NO_RECORDS 3805007  /* the file holds no records of the kind or code */
#define QUILLET_E_NO_VALUE 3805008    /* the point is not in this record (sparse output) */
#define QUILLET_E_TYPE 3805009        /* element type or entry code not known */
#define QUILLET_E_WRITE 3805010       /* writing the file failed */
#define QUILLET_E_NO_MASS 3805011     /* no LAMA and no mass normalisation: no generalized masses */
#define QUILLET_E_MODE 3805012        /* the file control is not open for that (read vs write) */
#define QUILLET_E_DAMAGED 3805013     /* an OP2 file whose framing is damaged (OP2_ask_error_text) */
#define QUILLET_E_MEMORY 3805014      /* memory ran out */

/* Largest number of nodes of one element. */
#define QUILLET_MAX_NODES 21

/* ---- records handed to callers ------------------------------------------- */

/* One grid of the grid point list (8 bytes): id and point type (1 grid, 2 scalar point). */
typedef struct OP2_grid_point_list_s {
  int grid_id;
  int point_type;
} OP2_grid_point_list_s;

/* Geometry of one grid, in grid-list order: basic coordinates and its systems. */
typedef struct OP2_node_datab_info_s {
  int grid_id;
  int cp;  /* system of the input coordinates */
  int cd;  /* system of the displacements */
  float x, y, z; /* basic coordinates */
} OP2_node_datab_info_s;

/* Node record of an element's geometry (32 bytes). */
typedef struct OP2_node_info_s {
  int id;
  int cd;
  float x, y, z; /* basic coordinates */
  int cp;
  int reserved[2];
} OP2_node_info_s;

/* One element (51 words). */
typedef struct OP2_ele_info_s {
  int id;
  int node_count;                     /* all nodes */
  int corner_count;                   /* corner nodes */
  int type;                           /* element type code of the file */
  int dimension;                      /* 1 line, 2 shell, 3 solid */
  int material_id;                    /* 0 when the element has none */
  int property_id;                    /* -1 when the element has none */
  int nodes[QUILLET_MAX_NODES];       /* all nodes */
  int corners[QUILLET_MAX_NODES];     /* corner nodes */
  float orientation;                  /* shells: THETA, or MCID as a float */
  float offset;                       /* shells: ZOFFS */
} OP2_ele_info_s;

/* Index of a set of element entries: 5 ints an element (id, type, dimension,
 * node count, position in the entry table), sorted by id. */
typedef struct OP2_element_index_s {
  int count;
  int *entries;
} OP2_element_index_s;

/* One grid-point-force contributor: grid, element (0 for loads and
 * constraint forces) and kind (1 element, 2 applied load, 3 SPC force,
 * 4 MPC force, 5 totals, 0 other). */
typedef struct OP2_gpf_list_s {
  int grid_id;
  int element_id;
  int kind;
} OP2_gpf_list_s;

/* One grid-point-force value record: 16-byte head, then forces and moments. */
typedef struct OP2_gpf_record_s {
  int grid_id;
  int element_id;
  char element_name[8];
  float values[6];
} OP2_gpf_record_s;

/* Grouping of elements by type (OP2_reorder_ele_label_by_type). */
typedef struct OP2_ele_group_s {
  int type;
  int count;
  int *ids;
} OP2_ele_group_s;

/* The result reader of a file control: the element index and the node list
 * of the element being read (OP2_read_elemental_results takes a position in it). */
typedef struct OP2_result_reader_s {
  OP2_element_index_s element_index;
  int node_ids[QUILLET_MAX_NODES];
  int node_count;
} OP2_result_reader_s;

/* Geometry of all grids (grid-list order). */
typedef struct OP2_grid_geometry_s {
  int count;
  OP2_node_datab_info_s *nodes;
} OP2_grid_geometry_s;

struct quillet_file_state; /* parsed file or writer state, owned by the control */

typedef struct OP2_file_control_s {
  int mode;                    /* 1 read, 2 created for writing, 5 appending */
  int word_size;               /* format: bytes per word (4) */
  char *file_name;
  int byte_order;              /* format: 0 little-endian, 1 big-endian */
  int precision;               /* format: 1 single, 2 double-precision geometry seen */
  OP2_result_reader_s *result_reader;
  OP2_grid_geometry_s *grid_geometry;
  int subcase_counter;         /* largest subcase (OP2_ask_max_subcase) */
  int element_count;           /* elements of the model */
  int *element_ids;
  OP2_ele_info_s *element_records;
  int mode_count;              /* normal modes (kind 0 records) */
  int *mode_numbers;           /* their mode numbers, in record order */
  struct quillet_file_state *state;
} OP2_file_control_s;

/* 148-word identification record of a result block written by the library
 * (592 bytes); OP2_convert_IDENT148_to_IDENT146 turns it into the file's
 * 146-word record. Words 1-2 approach code and device, 3-4 table code and
 * complex flag, 5 element type, 6 subcase, 7-10 step data, 11 format code,
 * 12 words per entry, 13-52 further codes, 53-84 title, 85-116 subtitle,
 * 117-148 label. */
typedef struct OP2_virtual_IDENT148_s {
  int words[148];
} OP2_virtual_IDENT148_s;

/* One entry of a result block being written (OP2_entry_data_mapping). */
typedef struct OP2_entry_union_s {
  int words[512];
} OP2_entry_union_s;

/* ---- files ----------------------------------------------------------------- */
/* mode 1: open an existing file for reading (parsed and indexed at once);
 * 2: create a new file for writing; 5: open an existing file for appending. */
int OP2_open_output2_file(const char *name, int mode, OP2_file_control_s **control);
/* Closes the file and frees the control (null is ignored). */
void OP2_close_output2_file(OP2_file_control_s *control);
/* A copy of the control of an open file of that name (sharing its parsed
 * data), or null when no such file is open. */
OP2_file_control_s *OP2_ask_and_copy_pfcont(const char *name, bool copy);
int OP2_ask_output2_file_exist(const char *name); /* 0 when the file exists */
/* What the calling thread's last failed open or index build found wrong with
 * the file, with the byte position ("" when nothing failed). */
const char *OP2_ask_error_text(void);
int OP2_copy_file_index(OP2_file_control_s *from, OP2_file_control_s **to);
int OP2_build_file_index(OP2_file_control_s *control);
int OP2_ask_max_subcase(OP2_file_control_s *control);
/* Number of records of a record kind (0-11) or result code (12-43); 0 = none. */
int OP2_ask_modes_count(OP2_file_control_s *control, int kind);
/* Byte positions of the identification records of a kind or code. */
int OP2_search_mode_rec_in_file_index(OP2_file_control_s *control, int kind, int64_t **positions,
                                      int *count);

/* ---- model ----------------------------------------------------------------- */
int OP2_read_grid_point_list(OP2_file_control_s *control, OP2_grid_point_list_s **list, int *count,
                             OP2_node_datab_info_s **info, int *info_count);
int OP2_read_connection_and_loading_dof_info(OP2_file_control_s *control, int **connection,
                                             int *connection_count, int **loading,
                                             int *loading_count);
int OP2_read_ele_group_info(OP2_file_control_s *control, int count, const int *ids,
                            OP2_ele_info_s **entries);
int OP2_check_alterant_element(OP2_element_index_s *index, int count,
                               const OP2_ele_info_s *entries);
int OP2_get_all_nodes_from_elements(const OP2_ele_info_s *entries, int entry_count, int id_count,
                                    const int *ids, int *node_count, int **nodes);
/* 7-word LAMA records (mode, order, eigenvalue, radians, cycles, generalized
 * mass, generalized stiffness); count may be null. */
int OP2_read_LAMA_set(OP2_file_control_s *control, float **records, int *count);
int OP2_read_normal_mode_times_effective_mass_mode(OP2_file_control_s *control, double **values,
                                                   int *modes, int *connection_modes);
int OP2_read_datablock_trailer(OP2_file_control_s *control, int block, int words[7]);
int OP2_read_loadset_label(OP2_file_control_s *control, int **labels, int *count);
int OP2_read_grid_point_force_list(OP2_file_control_s *control, OP2_gpf_list_s **list, int *count,
                                   int **info, int *info_count);
int OP2_read_ele_info(OP2_file_control_s *control, int element_id, int *node_count,
                      int *corner_count, int *dimension, int *type, int *property_id,
                      int nodes[QUILLET_MAX_NODES], int corners[QUILLET_MAX_NODES],
                      float *orientation, float *offset);
/* orientation_kind: 1 THETA angle (value in *orientation, degrees), 2 MCID
 * (system id in *orientation), 0 none. nodes: SM_alloc'd node records. */
int OP2_read_elem_geom_info(OP2_file_control_s *control, int element_id, int *node_count,
                            int *corner_count, int *orientation_kind, int *type, int *property_id,
                            int node_ids[QUILLET_MAX_NODES], int corner_ids[QUILLET_MAX_NODES],
                            float *orientation, float *offset, OP2_node_info_s **nodes);
/* The system's axes (rows, basic); a cylindrical or spherical system has its
 * directions at a point: see OP2_read_CSTM_at_element. */
int OP2_read_CSTM(OP2_file_control_s *control, int csys_id, int *type, float matrix[9]);
/* Origin (basic) and axes (rows: x, y, z in basic) of a system of the file;
 * QUILLET_E_NOT_FOUND for an id the file does not define (0 included). */
int OP2_read_coordinate_system(OP2_file_control_s *control, int csys_id, int *type, double origin[3],
                               double axes[9]);
/* The matrix of a system at an element's centroid: for a cylindrical or
 * spherical system the local r, theta, z (r, theta, phi) directions there,
 * else the system's axes (rows, basic). */
int OP2_read_CSTM_at_element(OP2_file_control_s *control, int csys_id, int element_id, int *type,
                             float matrix[9]);
/* Axes (rows, basic) at a point (basic) of a system of the type (1
 * rectangular, 2 cylindrical, 3 spherical) with the origin and rectangular
 * axes given: on the axis of a cylindrical system theta is 0, at the origin
 * of a spherical one theta and phi are 0. */
void OP2_csys_axes_at_point(int type, const double origin[3], const double axes[9], const double point[3],
                            double out[9]);
/* Orientation of a bar or beam: the vector v in basic (from X1-X3 in the
 * system the flag names, or from end A to G0) and the flag word as stored
 * (its two low bits 0 basic vector, 1 vector in end A's displacement system,
 * 2 grid G0). QUILLET_E_NO_VALUE for an element without one. */
int OP2_read_bar_orientation(OP2_file_control_s *control, int element_id, double vector[3], int *flag);
int OP2_read_MCSID_from_EPT(OP2_file_control_s *control, int property_id, int *mcsid);
int OP2_read_MID_from_EPT(OP2_file_control_s *control, int property_id, int *material_id);
int OP2_read_MCSID_from_MPT(OP2_file_control_s *control, int material_id, int *mcsid);
int OP2_read_ele_mat_cs(OP2_file_control_s *control, int element_id, int element_type,
                        bool *relative, int *mcsid, int *orientation_kind, float matrix[9]);
/* type: 2 MAT1, 3 MAT2, 7 MAT8; record: the entry's words (SM_alloc'd);
 * word_count may be null. */
int OP2_read_material_property(OP2_file_control_s *control, int material_id, int *type,
                               int **record, int *word_count);

/* ---- results --------------------------------------------------------------- */
/* grid: 0-based position in the grid point list; record: 1-based record of
 * the kind (mode index for kind 0). QUILLET_E_NO_VALUE when the grid has no
 * value in that record. */
int OP2_read_nodal_results(OP2_file_control_s *control, int grid, int kind, int record,
                           float values[6]);
/* Whether that record holds a value of the grid (*held 1 or 0), told from the
 * record's index without reading a value: a record of one entry a grid is
 * taken to list the grids in grid-list order (as its reads take it, each
 * read checking its entry's grid), any other is indexed by its entries'
 * grids (as its first read indexes it). QUILLET_E_NO_RECORDS for a record
 * the kind does not have. */
int OP2_ask_nodal_held(OP2_file_control_s *control, int grid, int kind, int record, int *held);
/* The whole vector of one record: 6 values of every grid, in grid-list order,
 * into values (6 x grid_count floats; grid_count is the grid-list length).
 * Grids without a value in the record read 0 and the call answers
 * QUILLET_E_NO_VALUE after filling all the others. */
int OP2_read_nodal_vector(OP2_file_control_s *control, int kind, int record, float *values,
                          int grid_count);
/* The values of one node of an element: the node is node_index (0-based) of
 * the result reader's node list, or QUILLET_CENTRE for the element's centre
 * (QUILLET_E_ARGUMENT when the element's entry holds no centre values).
 * values holds at least 64 floats; count (may be null) receives the number
 * written. */
#define QUILLET_CENTRE (-1)
/* Whether the records of an element-result code hold centre values for the
 * element (*held 1 or 0, from the first record that holds the element):
 * 0, QUILLET_E_NO_RECORDS or QUILLET_E_NOT_FOUND (no record holds it). */
int OP2_ask_element_centre_held(OP2_file_control_s *control, int element_id, int code, int *held);
int OP2_read_elemental_results(OP2_file_control_s *control, int element_id, int code, int record,
                               int node_index, float *values, int *count);
int OP2_read_grid_point_force(OP2_file_control_s *control, int position, int code, int record,
                              OP2_gpf_record_s *values);

/* ---- writing result blocks -------------------------------------------------- */
int OP2_write_file_header(OP2_file_control_s *control, const char *text);
int OP2_copy_data_block(OP2_file_control_s *source, OP2_file_control_s *output, int code);
void OP2_init_virtual_IDENT148(OP2_virtual_IDENT148_s *ident);
void OP2_convert_IDENT148_to_IDENT146(const OP2_virtual_IDENT148_s *ident148, int *ident146);
int OP2_init_wv_dtblk_write_param(OP2_file_control_s *output);
int OP2_reorder_ele_label_by_type(const OP2_ele_info_s *entries, int entry_count, int id_count,
                                  const int *ids, int *group_count, OP2_ele_group_s **groups);
void OP2_free_ele_groups(OP2_ele_group_s *groups, int group_count);
int OP2_ask_entry_data_stride(int entry_code, int element_type, int format_code, int *stride);
int OP2_ask_elem_type_struct(int element_type, const char *unused, char name[8]);
/* Maps one entry (buffer: word 1 the id, then words_per_node values) into
 * the entry union; flag true takes the values (as many as the stride holds),
 * false the first value only (one-value results). component is not read:
 * the identification record of the block names the component. */
int OP2_entry_data_mapping(bool flag, int component, int entry_code, int element_type,
                           int format_code, const int *buffer, int words_per_node,
                           OP2_entry_union_s *entry, int *stride);
/* Adds the mapped entry to the block being written; the block (an
 * identification record and its data) goes to the file when it holds
 * group_entries entries. Throws KBX::Error::Exception (code QUILLET_E_WRITE
 * or QUILLET_E_ARGUMENT, never 0) on failure. */
void OP2_write_wv_dtblk_via_entry(OP2_file_control_s *output, int entry_code, const int *ident146,
                                  const int *header_words, int reserved,
                                  const OP2_entry_union_s *entry, int group_entries,
                                  int total_entries);
/* Maps count entries at once: buffers holds count buffers of 1 +
 * words_per_node words (as OP2_entry_data_mapping takes one), words receives
 * count * stride words, each entry zero-padded to the stride. */
int OP2_entry_data_mapping_block(bool flag, int entry_code, int element_type, int format_code,
                                 const int *buffers, int words_per_node, int count, int *words,
                                 int *stride);
/* Writes one whole block of `entries` mapped entries (entries * the stride
 * of ident146 words) in one go; no block of single entries may be open.
 * Throws as OP2_write_wv_dtblk_via_entry does. */
void OP2_write_wv_dtblk_block(OP2_file_control_s *output, int entry_code, const int *ident146,
                              const int *header_words, int reserved, const int *words, int entries,
                              int total_entries);

#ifdef __cplusplus
}
#endif

#endif
