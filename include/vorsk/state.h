/* libvorsk: the module-wide state of one evaluation, exported by name.
 *
 * Every variable is zero at load. An evaluation binds or clears what it uses;
 * the host reads results from some of them. Field k of a header or option
 * array is element k - 1. Xihdfld4 and Xiopfld2 hold floats in int storage:
 * read and write them through memcpy, never through a cast pointer. */
#ifndef VORSK_STATE_H
#define VORSK_STATE_H

#include <stdbool.h>
#include <stdint.h>

#include "vorsk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One list serves both the declarations here and the definitions in the
 * library's state translation unit. */
#ifndef VORSK_STATE_VAR
#define VORSK_STATE_VAR(type, name) extern type name;
#define VORSK_STATE_ARRAY(type, name, length) extern type name[length];
#define VORSK_STATE_ARRAY2(type, name, rows, columns) extern type name[rows][columns];
#endif

/* ---- evaluation inputs (host-owned, never freed by the library) -------- */
VORSK_STATE_VAR(int *, Xmemadd)                      /* hypermatrix memory array */
VORSK_STATE_VAR(OP2_file_control_s *, Xpfcptr1)     /* modal OP2 file 1 */
VORSK_STATE_VAR(OP2_file_control_s *, Xpfcptr2)     /* modal OP2 file 2 */
VORSK_STATE_VAR(OP2_file_control_s *, Xpfcptr3)     /* modal OP2 file 3 */
VORSK_STATE_VAR(OP2_file_control_s *, Xpfcptrw)     /* output OP2 file or null */
VORSK_STATE_VAR(TQ_OP2_add_data_s *, Xop2wtpm)      /* output header data */
VORSK_STATE_VAR(GRAFEL_op2_unit_s *, Xop2flut)      /* units of the OP2 results */
VORSK_STATE_VAR(int *, Xconnection_dof_info)
VORSK_STATE_VAR(int *, Xstatic_load_info)
VORSK_STATE_VAR(int *, Xgplptr)                      /* grid point list */
VORSK_STATE_VAR(int, Xmaxnod)                        /* its first int */
VORSK_STATE_VAR(OP2_element_index_s *, Xeleindex)
VORSK_STATE_VAR(OP2_ele_info_s *, Xeleinfo)
VORSK_STATE_VAR(OP2_grid_point_list_s *, Xgridlist)
VORSK_STATE_VAR(OP2_node_datab_info_s *, Xnodeinfo)
VORSK_STATE_VAR(int, Xlengpl)
VORSK_STATE_VAR(int, Xlenndi)
/* record-position index of the twelve record kinds */
VORSK_STATE_VAR(int64_t *, Xrcposind_nm)
VORSK_STATE_VAR(int64_t *, Xrcposind_ef)
VORSK_STATE_VAR(int64_t *, Xrcposind_dl)
VORSK_STATE_VAR(int64_t *, Xrcposind_at)
VORSK_STATE_VAR(int64_t *, Xrcposind_da)
VORSK_STATE_VAR(int64_t *, Xrcposind_ea)
VORSK_STATE_VAR(int64_t *, Xrcposind_ct)
VORSK_STATE_VAR(int64_t *, Xrcposind_nmrf)
VORSK_STATE_VAR(int64_t *, Xrcposind_atrf)
VORSK_STATE_VAR(int64_t *, Xrcposind_ctrf)
VORSK_STATE_VAR(int64_t *, Xrcposind_earf)
VORSK_STATE_VAR(int64_t *, Xrcposind_darf)
VORSK_STATE_VAR(int, Xnumrec_nm)
VORSK_STATE_VAR(int, Xnumrec_ef)
VORSK_STATE_VAR(int, Xnumrec_dl)
VORSK_STATE_VAR(int, Xnumrec_at)
VORSK_STATE_VAR(int, Xnumrec_da)
VORSK_STATE_VAR(int, Xnumrec_ea)
VORSK_STATE_VAR(int, Xnumrec_ct)
VORSK_STATE_VAR(int, Xnumrec_nmrf)
VORSK_STATE_VAR(int, Xnumrec_atrf)
VORSK_STATE_VAR(int, Xnumrec_ctrf)
VORSK_STATE_VAR(int, Xnumrec_earf)
VORSK_STATE_VAR(int, Xnumrec_darf)
VORSK_STATE_VAR(int, Xnnmodes)                       /* normal modes (file 1) */
VORSK_STATE_VAR(int, Xncmodes)
VORSK_STATE_VAR(int, Xnamodes)
VORSK_STATE_VAR(int, Xnmevlnd)                       /* selected nodes */
VORSK_STATE_VAR(int, Xnmevlem)                       /* selected elements */
VORSK_STATE_VAR(int *, Xnodelist)
VORSK_STATE_VAR(int, Xnodenum)
VORSK_STATE_VAR(int *, Xelemlist)
VORSK_STATE_VAR(int, Xelemnum)
VORSK_STATE_VAR(TQ_material_s **, XpMaterialData)
VORSK_STATE_VAR(float *, Xpts_select_resp)
VORSK_STATE_VAR(char *, Xafu_output)
VORSK_STATE_VAR(ADF_file_rec_s *, Xafu_input)
VORSK_STATE_VAR(TQ_contour_result_s *, Xcontour_result)
VORSK_STATE_VAR(void *, Xgridgeom)
VORSK_STATE_VAR(int *, Xloadset_label)
VORSK_STATE_VAR(int, Xnum_loadset)
VORSK_STATE_VAR(OP2_gpf_list_s *, Xgpf_point_list)
VORSK_STATE_VAR(int, Xlen_gpf)

/* ---- per-evaluation tables --------------------------------------------- */
VORSK_STATE_VAR(int *, Xnvevdef)                     /* 428 ints of the event */
VORSK_STATE_VAR(float *, Xfvevdef)                   /* 50 floats of the event */
VORSK_STATE_VAR(int *, Xia_nomod)
VORSK_STATE_VAR(int *, Xia_dyfrc)
VORSK_STATE_VAR(int *, Xia_dyenf)
VORSK_STATE_VAR(int *, Xia_csfrc)
VORSK_STATE_VAR(double *, Xra_nomod)
VORSK_STATE_VAR(double *, Xra_dyfrc)
VORSK_STATE_VAR(double *, Xra_dyenf)
VORSK_STATE_VAR(double *, Xra_csfrc)
VORSK_STATE_VAR(float *, Xmodal_mass)
VORSK_STATE_VAR(int *, Xpts_location)
VORSK_STATE_VAR(TQ_function_result_s *, Xfunction_result)
VORSK_STATE_VAR(float *, Xdstore)                    /* the work store */
VORSK_STATE_VAR(int, Xdstore_size)

/* ---- event state ------------------------------------------------------- */
VORSK_STATE_ARRAY(int, Xihdfld1, 50)
VORSK_STATE_ARRAY(int, Xihdfld2, 205)
VORSK_STATE_ARRAY(int, Xihdfld3, 100)
VORSK_STATE_ARRAY(int, Xihdfld4, 50)                 /* floats */
VORSK_STATE_ARRAY(int, Xihdfld5, 41)
VORSK_STATE_ARRAY(int, Xihdfld6, 41)
VORSK_STATE_ARRAY(int, Xiopfld1, 300)
VORSK_STATE_ARRAY(int, Xiopfld2, 200)                /* floats */
VORSK_STATE_VAR(int, Xcurevnt)
VORSK_STATE_VAR(int, Xanalmsk)
VORSK_STATE_VAR(int, Xevalmsk)
VORSK_STATE_VAR(int, Xndatyp)
VORSK_STATE_VAR(int, Xcrteef)
VORSK_STATE_VAR(int, IHMFRC_1)
VORSK_STATE_VAR(int, IHMACC_1)
VORSK_STATE_VAR(int, IHMVEL_1)
VORSK_STATE_VAR(int, IHMDIS_1)
VORSK_STATE_VAR(int, IHMCAC_1)
VORSK_STATE_VAR(int, IHMCDI_1)

/* ---- evaluation-step state --------------------------------------------- */
VORSK_STATE_ARRAY(int, Xirdpnt, 3)
VORSK_STATE_VAR(int, Xielmid)
VORSK_STATE_VAR(int, Xifunelm)
VORSK_STATE_VAR(int, Xifuneva)
VORSK_STATE_VAR(int, Xistat)
VORSK_STATE_VAR(int, Xncnvrt)
VORSK_STATE_VAR(int, Xreference_now)
VORSK_STATE_VAR(int, Xelmtyp_FTN)
VORSK_STATE_VAR(int, Xelmtyp_NAS)
VORSK_STATE_VAR(int, Xelemndcount)
VORSK_STATE_VAR(int, Xelemndidx)
VORSK_STATE_ARRAY(int, Xelemndlist, 40)
VORSK_STATE_VAR(int, Xielemer)
VORSK_STATE_VAR(int, Xibeamer)
VORSK_STATE_VAR(int, Xpcsid)
VORSK_STATE_ARRAY(int, Xfatopt, 60)
VORSK_STATE_ARRAY(char, Xafu_prefix, 80)
VORSK_STATE_VAR(int, Xrecord_number)
VORSK_STATE_VAR(int, Xrecord_number_store)
VORSK_STATE_VAR(int, Xrecord_eval_index)
VORSK_STATE_VAR(int, Xmaxlun)

/* ---- switches the library reads and never writes ---------------------- */
VORSK_STATE_ARRAY(int, Xlcbdb, 1)
VORSK_STATE_VAR(bool, Xsaflag)
VORSK_STATE_ARRAY(int, Xsslvic, 12)
VORSK_STATE_VAR(bool, Xdbdata)
VORSK_STATE_ARRAY(bool, Xldum, 4)
VORSK_STATE_ARRAY(int, Xidum, 1)

/* ---- matrix store ------------------------------------------------------ */
VORSK_STATE_VAR(int, Xmemlen)                        /* hypermatrix memory length, words */
VORSK_STATE_ARRAY(int, Xnfixdu, 2)                   /* units: permanent, scratch file */
VORSK_STATE_ARRAY(int, Xnfixio, 2)                   /* units of the fixed I/O files (host) */
VORSK_STATE_VAR(int, Xpermevn)                       /* 1: the permanent file survives */
VORSK_STATE_ARRAY(int, Xhmname, 129)
VORSK_STATE_ARRAY(int, Xhmscrn, 129)
VORSK_STATE_ARRAY(int, Xhmscrf, 129)
VORSK_STATE_ARRAY(int, Xhmprev, 129)
VORSK_STATE_ARRAY(int, Xhmcse1, 129)
VORSK_STATE_VAR(char *, Xprmhm_name)                 /* permanent file name */
VORSK_STATE_VAR(char *, Xscrhm_name)                 /* scratch file name */
/* work buffers of the hypermatrix library while an EEF's initial condition is read */
VORSK_STATE_VAR(void *, Xerror)                      /* 84 bytes */
VORSK_STATE_VAR(void *, Xcache)                      /* 64 bytes */
VORSK_STATE_VAR(void *, Xchosky)                     /* 2272 bytes */

/* ---- work store -------------------------------------------------------- */
VORSK_STATE_VAR(int, Xdifsto)                        /* base */
VORSK_STATE_VAR(int, Xmaxsto)                        /* capacity */
VORSK_STATE_VAR(int, Xcursto)                        /* cursor */
VORSK_STATE_VAR(int, Ximaxfn)

/* ---- progress ---------------------------------------------------------- */
VORSK_STATE_VAR(TQ_SOLVE_progress_callback_data_s, TQ_SOLVE_callback_data)
VORSK_STATE_VAR(int, TQ_SOLVE_begin_reason)
VORSK_STATE_VAR(int, TQ_SOLVE_end_reason)
VORSK_STATE_VAR(int, TQ_SOLVE_update_reason)

/* ---- exported for the host; the library neither reads nor writes them -- */
VORSK_STATE_VAR(int, TQ_plot_function_reason)
VORSK_STATE_ARRAY(double, Xaxform, 12)
VORSK_STATE_VAR(int, Xsslnum)
VORSK_STATE_VAR(int, Xlunsta)
VORSK_STATE_ARRAY2(int, Xifilnm, 50, 40)
VORSK_STATE_ARRAY(int, Xifilcd, 50)
VORSK_STATE_VAR(int, Xiplist)
VORSK_STATE_VAR(int, Xipnama)
VORSK_STATE_VAR(double, Xddum)
VORSK_STATE_VAR(float, Xrdum)
VORSK_STATE_VAR(float, Xlsfact)
VORSK_STATE_VAR(bool, Xdbpts)
VORSK_STATE_VAR(bool, Xdbcgh)
VORSK_STATE_VAR(bool, Xdbqa)
VORSK_STATE_VAR(bool, Xdbufh)
VORSK_STATE_VAR(bool, Xdbrest7)
VORSK_STATE_VAR(bool, Xdbrest8)
VORSK_STATE_VAR(bool, Xdbrest9)
VORSK_STATE_VAR(bool, Xdbrest10)
VORSK_STATE_VAR(bool, Xunvpart)
VORSK_STATE_VAR(bool, Xdbdamp)
VORSK_STATE_VAR(bool, Xdbfex)
VORSK_STATE_VAR(bool, Xdbidm)
VORSK_STATE_VAR(bool, Xdberst)
VORSK_STATE_VAR(bool, Xdberro)
VORSK_STATE_VAR(bool, Xdbgraf)
VORSK_STATE_VAR(bool, Xdbxyz)
VORSK_STATE_VAR(bool, Xdbcoli)
VORSK_STATE_VAR(int, Xcstype)
VORSK_STATE_VAR(int, Xixtype)
VORSK_STATE_VAR(int, Xdurndp)
VORSK_STATE_VAR(int, Xpsfcom_e)
VORSK_STATE_VAR(int, Xisysid)
VORSK_STATE_VAR(int, Xicurfn)
VORSK_STATE_VAR(int, Xicurpl)
VORSK_STATE_VAR(int, Ximaxpl)
VORSK_STATE_VAR(int, Xidevst)
VORSK_STATE_VAR(int, Xidevnm)
VORSK_STATE_VAR(int, Xidevcl)
VORSK_STATE_VAR(int, Xidvent)
VORSK_STATE_VAR(int, Xictkno)
VORSK_STATE_VAR(int, Xintskn)
VORSK_STATE_VAR(int, Xiemode)
VORSK_STATE_VAR(int, Xpcsfsr)
VORSK_STATE_VAR(int, Xipdfs)
VORSK_STATE_VAR(int, Xiprsta)
VORSK_STATE_VAR(int, Xicstat)
VORSK_STATE_VAR(int, Xiptscd)
VORSK_STATE_VAR(int, Xictscd)
VORSK_STATE_VAR(int, Xistpgm)
VORSK_STATE_VAR(int, Xistfam)
VORSK_STATE_VAR(int, Xippty)
VORSK_STATE_VAR(int, Xicpty)
VORSK_STATE_VAR(int, Xmstfam)
VORSK_STATE_VAR(int, Xippfa)
VORSK_STATE_VAR(int, Xicpfa)
VORSK_STATE_VAR(int, Xnpnama)
VORSK_STATE_VAR(int, Xmstprg)
VORSK_STATE_VAR(int, Xippgm)
VORSK_STATE_VAR(int, Xicpgm)
VORSK_STATE_VAR(int, Xpsfcom_s)

#ifdef __cplusplus
}
#endif

#endif
