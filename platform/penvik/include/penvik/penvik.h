/* penvik: loader of the mesh/result-file toolkit.
 *
 * The toolkit is a module of its own, loaded at run time (PENVIK_load) and
 * reached only through three tables of function pointers that
 * PENVIK_load_vsy_vdm_vis fills: vdm (files, libraries, loaders), vis (models,
 * meshes, id tables, coordinate systems) and vsy (system lookup). The toolkit
 * built here serves result files that are OP2 files (CONTRACT.md). Every
 * operation that returns an int answers 0 or one of the PENVIK_E_ codes;
 * toolkit indices count from 1. */
#ifndef PENVIK_PENVIK_H
#define PENVIK_PENVIK_H

#ifdef __cplusplus
extern "C" {
#endif

#define PENVIK_E_ARGUMENT 3806001 /* a null handle or output, or a bad setting */
#define PENVIK_E_INDEX 3806002    /* an index, entity, attribute or face out of range */
#define PENVIK_E_OPEN 3806003     /* the file cannot be opened or read */
#define PENVIK_E_TYPE 3806004     /* a file type the toolkit does not read */
#define PENVIK_E_STATE 3806005    /* an object used before it was set up */

/* File types of the toolkit readers; only PENVIK_FILE_RESULT files are read. */
#define PENVIK_FILE_RESULT 10

/* Entities (counts) and attributes. */
#define PENVIK_ENTITY_NODE 1
#define PENVIK_ENTITY_ELEMENT 4
#define PENVIK_ATTR_ID 10
#define PENVIK_ATTR_DISPLACEMENT_CSYS 4 /* nodes */
#define PENVIK_ATTR_MATERIAL_CSYS 13    /* nodes and elements */
/* Material system of an element whose orientation the result file holds. */
#define PENVIK_MATERIAL_IN_FILE (-4)

typedef struct PENVIK_reader_s PENVIK_reader_t;   /* reader of one file type */
typedef struct PENVIK_library_s PENVIK_library_t; /* an opened file */
typedef struct PENVIK_loader_s PENVIK_loader_t;
typedef struct PENVIK_model_s PENVIK_model_t;
typedef struct PENVIK_mesh_s PENVIK_mesh_t;
typedef struct PENVIK_csys_set_s PENVIK_csys_set_t;
typedef struct PENVIK_csys_s PENVIK_csys_t;
typedef struct PENVIK_id_table_s PENVIK_id_table_t;

typedef struct PENVIK_vtbl_vdm_t {
  PENVIK_reader_t *(*reader_create)(int file_type);
  int (*reader_attach)(PENVIK_reader_t *reader, PENVIK_library_t *library);
  void (*reader_destroy)(PENVIK_reader_t *reader);
  PENVIK_library_t *(*library_create)(void);
  /* Opens a file of the type of an attached reader for the named solver. */
  int (*library_open)(PENVIK_library_t *library, const char *solver, const char *file, int file_type);
  void (*library_close)(PENVIK_library_t *library);
  void (*library_destroy)(PENVIK_library_t *library);
  PENVIK_loader_t *(*loader_create)(void);
  void (*loader_destroy)(PENVIK_loader_t *loader);
  int (*loader_bind)(PENVIK_loader_t *loader, PENVIK_library_t *library);
  /* Loads the bound library's file into the model. */
  int (*loader_load)(PENVIK_loader_t *loader, PENVIK_model_t *model);
} PENVIK_vtbl_vdm_t;

typedef struct PENVIK_vtbl_vis_t {
  PENVIK_model_t *(*model_create)(void);
  void (*model_clear)(PENVIK_model_t *model);
  void (*model_destroy)(PENVIK_model_t *model);
  /* The model's mesh (owned by the model); *mesh null when the file gave none. */
  int (*model_mesh)(PENVIK_model_t *model, PENVIK_mesh_t **mesh);
  /* The model's coordinate systems (owned by the model). */
  int (*model_csys_set)(PENVIK_model_t *model, PENVIK_csys_set_t **set);
  /* Builds what the node-to-element queries need (once). */
  int (*mesh_prepare)(PENVIK_mesh_t *mesh);
  int (*mesh_count)(PENVIK_mesh_t *mesh, int entity, int *count);
  int (*mesh_node_attribute)(PENVIK_mesh_t *mesh, int attribute, int node_index, int *value);
  int (*mesh_element_attribute)(PENVIK_mesh_t *mesh, int attribute, int element_index, int *value);
  int (*mesh_node_coords)(PENVIK_mesh_t *mesh, int node_index, float xyz[3]);
  /* List queries: *count is the full count; at most capacity indices are
   * written, so a caller whose capacity is short asks again with more room. */
  int (*mesh_element_nodes)(PENVIK_mesh_t *mesh, int element_index, int capacity, int *count, int *nodes);
  int (*mesh_element_face_nodes)(PENVIK_mesh_t *mesh, int element_index, int face, int capacity, int *count,
                                 int *nodes);
  int (*mesh_node_elements)(PENVIK_mesh_t *mesh, int node_index, int capacity, int *count, int *elements);
  /* Origin (basic) and axes (rows x, y, z in basic) of a system. */
  int (*csys_info)(const PENVIK_csys_t *csys, double origin[3], double matrix[9]);
  PENVIK_id_table_t *(*id_table_create)(void);
  int (*id_table_size)(PENVIK_id_table_t *table, int count);
  void (*id_table_destroy)(PENVIK_id_table_t *table);
  int (*id_table_get)(const PENVIK_id_table_t *table, int index, int *id);
  /* Index of an id; *index 0 when the table does not hold it. */
  int (*id_table_find)(const PENVIK_id_table_t *table, int id, int *index);
  int (*id_table_set)(PENVIK_id_table_t *table, int index, int id);
  /* Type of a system: 1 rectangular, 2 cylindrical, 3 spherical. */
  int (*csys_type)(const PENVIK_csys_t *csys, int *type);
} PENVIK_vtbl_vis_t;

typedef struct PENVIK_vtbl_vsy_t {
  /* The system of an id; *csys null when the model has none of that id. */
  int (*csys_find)(PENVIK_csys_set_t *set, int id, PENVIK_csys_t **csys);
} PENVIK_vtbl_vsy_t;

/* Loads the toolkit module "libpenvik_<name>.so" from the directory of this
 * library; the handle, or null when it cannot be loaded (a name holding a
 * path separator is refused). A module stays loaded for the process. */
void *PENVIK_load(const char *name);
/* Fills the three tables from a loaded module; 0, or 1 when the module does
 * not offer them. */
int PENVIK_load_vsy_vdm_vis(void *module, PENVIK_vtbl_vsy_t *vsy, PENVIK_vtbl_vdm_t *vdm,
                            PENVIK_vtbl_vis_t *vis);

/* The entry point a toolkit module exports (resolved by PENVIK_load_vsy_vdm_vis). */
typedef int (*PENVIK_tables_fn_t)(PENVIK_vtbl_vsy_t *vsy, PENVIK_vtbl_vdm_t *vdm, PENVIK_vtbl_vis_t *vis);
#define PENVIK_TABLES_SYMBOL "PENVIK_toolkit_tables"

#ifdef __cplusplus
}
#endif

#endif
