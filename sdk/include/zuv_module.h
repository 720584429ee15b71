/* zuv_module.h: the binary interface between the ZUV server and its plug-in
 * modules on Linux x86-64. A module is a shared library in
 * "ZUV Files/Modules" whose name ends in ".so"; it exports one function with
 * C linkage, ProcessZUVRequest, and reaches the server only through the two
 * service functions of the parameter block handed to every call.
 *
 * Plain C99 (usable from C++). Every 32-bit argument of a service call travels
 * in a pointer-width slot (uintptr_t); numbers passed through a pointer are
 * uint32_t values behind that pointer, except two 16-bit ones (uint16_t):
 * the index of ZUV_SEL_PAGE_VARIABLE_AT_INDEX and the lock mode of
 * ZUV_DB_LOCK. Sizes of the buffer protocol are uint32_t. Every index (the
 * *_AT_INDEX selectors, ZUV_DB_DATABASE_NAME_AT, ZUV_DB_FIELD_INFO,
 * ZUV_DB_ODBC_TYPE_AT) counts from 0; past the count the first three answer
 * ZUV_RESULT_NOT_FOUND.
 *
 * Threads: the server calls modules concurrently from its request threads,
 * also into the same module; a module must be reentrant. A call record is
 * valid only during the call that received it.
 */
#ifndef ZUV_MODULE_H
#define ZUV_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four-character codes in value order: the first letter is the most
 * significant byte, so ZUV_CODE('M','U','n','k') is 0x4D556E6B. */
#define ZUV_CODE(a, b, c, d) \
  ((uint32_t)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
              ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

typedef uint32_t ZUVResultCode;
typedef struct ZUVCallRecord ZUVCallRecord;

/* The service function: request data, tag parameters, output, logging,
 * identity, registrations, preferences. a3..a7 depend on the selector. */
typedef ZUVResultCode (*ZUVServiceFunction)(ZUVCallRecord *call, uint32_t selector,
        uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7);
/* The database service function. a3..a8 depend on the selector. */
typedef ZUVResultCode (*ZUVDatabaseServiceFunction)(ZUVCallRecord *call, uint32_t selector,
        uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8);

/* Handed to ProcessZUVRequest; lives on the server's stack for the call and
 * is immediately followed in memory by the call record. */
typedef struct ZUVParameterBlock {
    uint32_t language;                       /* always ZUV_LANGUAGE_ENGLISH */
    uint8_t reserved;
    ZUVCallRecord *callRecord;
    uint32_t mode;                           /* the same as callRecord->mode */
    ZUVServiceFunction service;
    ZUVDatabaseServiceFunction databaseService;
    void *(*allocate)(uint32_t size);        /* from the server's heap; null when memory is exhausted */
    void (*release)(void *block);            /* gives a block of allocate back */
} ZUVParameterBlock;

/* The first argument of every service call. Modules pass it on unchanged and
 * read at most the mode; every other member belongs to the server. */
struct ZUVCallRecord {
    uint32_t mode;
    uint8_t reserved;
    void *module, *domainPreferences, *regionPreferences, *tagCall, *actionRequest, *formData;
    void *resultText;                        /* the server's text object; modules never touch it */
    void *databaseManager;
};

/* Every module exports, with C linkage: */
ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *block);
typedef ZUVResultCode (*ZUVEntryPoint)(ZUVParameterBlock *block);

/* --- language ------------------------------------------------------------ */
#define ZUV_LANGUAGE_ENGLISH 0x01000000u

/* --- modes (the reason for a call) --------------------------------------- */
#define ZUV_MODE_INITIALIZE        0x4D496E69u /* 'MIni': report identity, register tags and actions */
#define ZUV_MODE_TERMINATE         0x4D54726Du /* 'MTrm': before unloading */
#define ZUV_MODE_TAG               0x4D546167u /* 'MTag': a registered tag is processed */
#define ZUV_MODE_ACTION            0x4D416374u /* 'MAct': an action request arrived */
#define ZUV_MODE_GET_PREFERENCES   0x4D475072u /* 'MGPr': return the preference form (HTML) */
#define ZUV_MODE_SET_PREFERENCES   0x4D535072u /* 'MSPr': accept the submitted preference form */

/* --- result codes -------------------------------------------------------- */
#define ZUV_OK                     0u
#define ZUV_RESULT_UNKNOWN         0x4D556E6Bu /* 'MUnk' */
#define ZUV_RESULT_GENERAL         0x4D47656Eu /* 'MGen' */
#define ZUV_RESULT_UNKNOWN_SELECTOR 0x4D556E46u /* 'MUnF' */
#define ZUV_RESULT_BUFFER_TOO_SMALL 0x4D427453u /* 'MBtS': the size holds the needed size */
#define ZUV_RESULT_OPERATION_FAILED 0x4D4F7046u /* 'MOpF' */
#define ZUV_RESULT_INVALID_FORMAT  0x4D494674u /* 'MIFt' */
#define ZUV_RESULT_NOT_AUTHORIZED  0x4D4E4175u /* 'MNAu' */
#define ZUV_RESULT_INVALID_POINTER 0x4D495074u /* 'MIPt' */
#define ZUV_RESULT_INVALID_PARAMETER_VALUE 0x4D495056u /* 'MIPV' */
#define ZUV_RESULT_NOT_FOUND       0x4D4E7446u /* 'MNtF' */
#define ZUV_RESULT_INFINITE_LOOP   0x4D496E66u /* 'MInf' */
#define ZUV_RESULT_INVALID         0x4D496E76u /* 'MInv' */
#define ZUV_RESULT_INVALID_TYPE    0x4D495470u /* 'MITp' */
#define ZUV_RESULT_NOT_STARTED     0x4D444E49u /* 'MDNI' */
#define ZUV_RESULT_UNKNOWN_DATABASE 0x4D444944u /* 'MDID' */
#define ZUV_RESULT_ODBC            0x4D4F4472u /* 'MODr' */
#define ZUV_RESULT_ODBC_TEXT       0x4D4F496Eu /* 'MOIn' */
#define ZUV_RESULT_END_OF_FILE     0x4D454F46u /* 'MEOF' */
#define ZUV_RESULT_BEGIN_OF_FILE   0x4D424F46u /* 'MBOF' */
#define ZUV_RESULT_RECORD_LOCKED   0x4D524C6Bu /* 'MRLk' */
/* A service that its mode does not allow answers the mode code itself. */

/* --- service selectors (ZUVServiceFunction) ------------------------------ */
/* Out text (a, b): buffer a, pointer b to its uint32_t size (buffer protocol
 * below). "non-null": the argument is not read but must not be null. */
/* identity and registration */
#define ZUV_SEL_SET_NAME           0x4D524D4Eu /* 'MRMN' I: a3 name; a4 non-null */
#define ZUV_SEL_SET_VERSION        0x4D524D56u /* 'MRMV' I: a3 version; a4 non-null */
#define ZUV_SEL_SET_DESCRIPTION    0x4D524D44u /* 'MRMD' I: a3 description; a4 non-null */
#define ZUV_SEL_SET_AUTHOR         0x4D524D41u /* 'MRMA' I: a3 author; a4 non-null */
#define ZUV_SEL_SET_VERSION_TRACKER 0x4D525674u /* 'MRVt' I: a3 text; a4 non-null */
#define ZUV_SEL_REGISTER_TAG       0x4D526654u /* 'MRfT' ITA: a3 tag; a4 non-null; a7 uint32_t* options */
#define ZUV_SEL_UNREGISTER_TAG     0x4D556654u /* 'MUfT' all: a3 tag; a4 non-null */
#define ZUV_SEL_REGISTER_ACTION    0x4D526641u /* 'MRfA' ITA: a3 name in, key out; a4 size */
#define ZUV_SEL_UNREGISTER_ACTION  0x4D556641u /* 'MUfA' all: a3 name; a4 non-null */
/* request data (T and A unless noted) */
#define ZUV_SEL_CGI_VARIABLE       0x4D434749u /* 'MCGI': a3 CGI name; a4 non-null; out (a5, a6) */
#define ZUV_SEL_VIRTUAL_HOST       0x4D567248u /* 'MVrH': out (a3, a4) */
#define ZUV_SEL_VIRTUAL_ROOT_PATH  0x4D567250u /* 'MVrP': out (a3, a4) */
#define ZUV_SEL_REQUEST_NUMBER     0x4D474944u /* T: a7 uint32_t* out */
#define ZUV_SEL_ACTION_KEY         0x4D416374u /* 'MAct' A: out (a3, a4) */
#define ZUV_SEL_QUERY_COUNT        0x4D504143u /* 'MPAC': a7 uint32_t* out */
#define ZUV_SEL_QUERY_AT_INDEX     0x4D504149u /* 'MPAI': a7 uint32_t* index from 0; name (a3, a4); value (a5, a6) */
#define ZUV_SEL_QUERY_BY_NAME      0x4D504172u /* 'MPAr': a3 name; a4 non-null; value (a5, a6); a7 uint32_t* occurrence */
#define ZUV_SEL_FORM_COUNT         0x4D464143u /* 'MFAC': a7 uint32_t* out */
#define ZUV_SEL_FORM_AT_INDEX      0x4D464149u /* 'MFAI': as ZUV_SEL_QUERY_AT_INDEX */
#define ZUV_SEL_FORM_BY_NAME       0x4D464172u /* 'MFAr' TAS: as ZUV_SEL_QUERY_BY_NAME */
#define ZUV_SEL_COOKIE             0x4D47436Bu /* 'MGCk' T: a3 name; a4 non-null; out (a5, a6) */
#define ZUV_SEL_MAP_URL_PATH       0x4D555068u /* 'MUPh': a3 URL in, path out; a4 size */
#define ZUV_SEL_RESOLVE_RELATIVE   0x4D524350u /* 'MRCP': a3 relative path in, path out; a4 size */
#define ZUV_SEL_PAGE_PATH          0x4D555061u /* 'MUPa' T: out (a3, a4) */
#define ZUV_SEL_PAGE_FOLDER        0x4D555046u /* 'MUPF' T: out (a3, a4) */
#define ZUV_SEL_DATA_FOLDER        0x4D524446u /* 'MRDF': a3 folder name in, path out; a4 size */
/* tag services (T only) */
#define ZUV_SEL_TAG_TEXT           0x4D546167u /* 'MTag': out (a3, a4) */
#define ZUV_SEL_TAG_BODY           0x4D544264u /* 'MTBd': out (a3, a4) */
#define ZUV_SEL_PARAMETER_COUNT    0x4D545043u /* 'MTPC': a7 uint32_t* out */
#define ZUV_SEL_PARAMETER_AT_INDEX 0x4D545049u /* 'MTPI': a7 uint32_t* index from 0; name (a3, a4); value (a5, a6) */
#define ZUV_SEL_PARAMETER_BY_NAME  0x4D54506Du /* 'MTPm': a3 name; a4 non-null; value (a5, a6); a7 uint32_t* occurrence */
#define ZUV_SEL_PAGE_VARIABLE_COUNT 0x4D475043u /* 'MGPC': a7 uint32_t* out */
#define ZUV_SEL_PAGE_VARIABLE_AT_INDEX 0x4D475049u /* 'MGPI': a7 uint16_t* index from 0 (16 bits); name (a3, a4); value (a5, a6) */
#define ZUV_SEL_GET_PAGE_VARIABLE  0x4D475056u /* 'MGPV': a3 name; a4 non-null; value (a5, a6) */
#define ZUV_SEL_SET_PAGE_VARIABLE  0x4D535056u /* 'MSPV': a3 name; a4 non-null; a5 value; a6 non-null */
#define ZUV_SEL_SET_ERROR_INFO     0x4D534549u /* 'MSEI': a3 explanation; a4 non-null; a5 corrective action; a6 non-null */
#define ZUV_SEL_ADD_RESPONSE_HEADER 0x4D535248u /* 'MSRH': a3 name; a4 non-null; a5 value; a6 non-null;
                                                  framing headers (Content-Length, Transfer-Encoding,
                                                  Connection, Keep-Alive, Upgrade, TE, Trailer) and line
                                                  breaks answer ZUV_RESULT_INVALID_PARAMETER_VALUE */
#define ZUV_SEL_SET_RESPONSE_STATUS 0x4D485253u /* 'MHRS': a3 "200"/"302"/"401"/"404"; a4 non-null; a5 reason; a6 non-null */
#define ZUV_SEL_SET_REDIRECT       0x4D485255u /* 'MHRU': a3 URL; a4 non-null */
/* output and logging */
#define ZUV_SEL_WRITE              0x4D577453u /* 'MWtS' TAG: a3 data; a4 uint32_t* byte count */
#define ZUV_SEL_LOG                0x4D57744Cu /* 'MWtL' TA: a3 text; a4 non-null; a7 uint32_t* level */
/* preferences and the place */
#define ZUV_SEL_DOMAIN_NAME        0x4D41444Eu /* 'MADN' TAGS: out (a3, a4) */
#define ZUV_SEL_REGION_PATH        0x4D415250u /* 'MARP' TAGS: out (a3, a4) */
#define ZUV_SEL_DEFAULT_LANGUAGE   0x4D47444Cu /* 'MGDL' TAGS: a7 uint32_t* out */
#define ZUV_SEL_GET_PREFERENCE     0x4D475072u /* 'MGPr' TAGS: a3 key; a4 non-null; value (a5, a6) */
#define ZUV_SEL_SET_PREFERENCE     0x4D535072u /* 'MSPr' TAGS: a3 key; a4 non-null; a5 value; a6 non-null */
#define ZUV_SEL_REMOVE_PREFERENCE  0x4D525072u /* 'MRPr' TAGS: a3 key; a4 non-null */
#define ZUV_SEL_CHECK_SERVER_LOGIN 0x4D56534Cu /* 'MVSL' TA: a3 user; a4 non-null; a5 password; a6 non-null */
#define ZUV_SEL_CHECK_DOMAIN_LOGIN 0x4D56444Cu /* 'MVDL' TA: as ZUV_SEL_CHECK_SERVER_LOGIN */
/* miscellaneous (every mode) */
#define ZUV_SEL_MODULE_FOLDER      0x4D4D5050u /* 'MMPP': out (a3, a4) */
#define ZUV_SEL_MODULE_PATH        0x4D4D6450u /* 'MMdP': out (a3, a4) */
#define ZUV_SEL_SAFE_NAME          0x4D4E6D53u /* 'MNmS': a3 text in, safe name out; a4 size */
#define ZUV_SEL_YIELD              0x4D596C64u /* 'MYld' */

/* Log levels of ZUV_SEL_LOG (any other value logs a Note). */
#define ZUV_LOG_NOTE               0x4D4C674Eu /* 'MLgN' */
#define ZUV_LOG_WARNING            0x4D4C6757u /* 'MLgW' */
#define ZUV_LOG_ERROR              0x4D4C6745u /* 'MLgE' */
#define ZUV_LOG_FAILURE            0x4D4C6746u /* 'MLgF' */

/* Processing options of ZUV_SEL_REGISTER_TAG (other bits are ignored). */
#define ZUV_TAG_RAW_BODY           0x02u /* the body reaches the module unprocessed */
#define ZUV_TAG_REQUIRES_CLOSING   0x10u /* the tag must have a closing tag */
#define ZUV_TAG_PROHIBITS_CLOSING  0x20u /* the tag must not have a closing tag */

/* Buffer protocol of returned texts: *size holds the capacity on entry. If
 * the text and its NUL do not fit, nothing is copied, *size becomes the
 * needed size (length + 1) and the answer is ZUV_RESULT_BUFFER_TOO_SMALL;
 * otherwise the text and a NUL are copied and *size becomes the length. */

/* --- database service selectors (ZUVDatabaseServiceFunction) ------------- */
/* a3 uint32_t* database ID; a4 text in or buffer out; a5 size pointer or
 * non-null; a6 value or second text; a7 uint32_t* length or non-null;
 * a8 uint32_t* count, index (from 0), descriptor, buffer type or flag;
 * ZUV_DB_LOCK alone takes a8 uint16_t* lock mode (0 or 1 reset, 2 write lock,
 * 3 free). */
#define ZUV_DB_START               0x4D496E69u /* 'MIni' */
#define ZUV_DB_STOP                0x4D54726Du /* 'MTrm' */
#define ZUV_DB_DATABASE_COUNT      0x4D444374u /* 'MDCt' */
#define ZUV_DB_DATABASE_NAME_AT    0x4D444E49u /* 'MDNI' */
#define ZUV_DB_DATABASE_NAME       0x4D444E6Du /* 'MDNm' */
#define ZUV_DB_ERROR_TEXT          0x4D444549u /* 'MDEI' */
#define ZUV_DB_CREATE              0x4D444372u /* 'MDCr' */
#define ZUV_DB_OPEN                0x4D444F70u /* 'MDOp' */
#define ZUV_DB_CLOSE               0x4D44436Cu /* 'MDCl' */
#define ZUV_DB_DELETE              0x4D44446Cu /* 'MDDl' */
#define ZUV_DB_LOCK                0x4D4C636Bu /* 'MLck' */
#define ZUV_DB_ADD_FIELD           0x4D464164u /* 'MFAd' */
#define ZUV_DB_DELETE_FIELD        0x4D46446Cu /* 'MFDl' */
#define ZUV_DB_FIELD_COUNT         0x4D464374u /* 'MFCt' */
#define ZUV_DB_FIELD_INFO          0x4D464949u /* 'MFII' */
#define ZUV_DB_FIELD_TYPE          0x4D464649u /* 'MFFI' */
#define ZUV_DB_SET_FIELD_VALUE     0x4D465356u /* 'MFSV' */
#define ZUV_DB_GET_FIELD_VALUE     0x4D464756u /* 'MFGV' */
#define ZUV_DB_ADD_RECORD          0x4D524164u /* 'MRAd' */
#define ZUV_DB_UPDATE_RECORD       0x4D525570u /* 'MRUp' */
#define ZUV_DB_DELETE_RECORD       0x4D52446Cu /* 'MRDl' */
#define ZUV_DB_DELETE_ALL_RECORDS  0x4D524441u /* 'MRDA' */
#define ZUV_DB_RECORD_COUNT        0x4D524374u /* 'MRCt' */
#define ZUV_DB_CLEAR_RECORD        0x4D524372u /* 'MRCr' */
#define ZUV_DB_MOVE_FIRST          0x4D4D4652u /* 'MMFR' */
#define ZUV_DB_MOVE_LAST           0x4D4D4C52u /* 'MMLR' */
#define ZUV_DB_MOVE_NEXT           0x4D4D4E52u /* 'MMNR' */
#define ZUV_DB_MOVE_PREVIOUS       0x4D4D5052u /* 'MMPR' */
#define ZUV_DB_JUMP                0x4D4D4A70u /* 'MMJp' */
#define ZUV_DB_MOVE_TO_RECORD      0x4D4D5452u /* 'MMTR' */
#define ZUV_DB_SEARCH              0x4D534563u /* 'MSEc' */
#define ZUV_DB_RESULT_COUNT        0x4D535243u /* 'MSRC' */
#define ZUV_DB_CLEAR_SEARCH        0x4D53436Cu /* 'MSCl' */
#define ZUV_DB_EXPORT              0x4D457870u /* 'MExp' */
#define ZUV_DB_IMPORT              0x4D496D70u /* 'MImp' */
#define ZUV_DB_ODBC_CURSOR_FLAGS   0x4D4F4346u /* 'MOCF' */
#define ZUV_DB_ODBC_FLAGS          0x4D4F5346u /* 'MOSF' */
#define ZUV_DB_ODBC_TYPE_COUNT     0x4D4F4643u /* 'MOFC' */
#define ZUV_DB_ODBC_TYPE_AT        0x4D4F4649u /* 'MOFI' */
#define ZUV_DB_ODBC_TYPE_BY_CODE   0x4D4F4654u /* 'MOFT' */
#define ZUV_DB_ODBC_TYPE_BY_NAME   0x4D44464Eu /* 'MDFN' */

/* Buffer types of database values. */
#define ZUV_BUFFER_COUNTED_TEXT    0x10000000u /* bytes, length in the size argument */
#define ZUV_BUFFER_TEXT            0x20000000u /* zero-terminated text */
#define ZUV_BUFFER_UINT32          0x30000000u
#define ZUV_BUFFER_INT32           0x40000000u
#define ZUV_BUFFER_DOUBLE          0x50000000u

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZUV_MODULE_H */
