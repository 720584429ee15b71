/*
 * Maps result codes to the fixed English texts shown for them, with one switch over the constants
 * of the header.
 */
#include "core/result_code.h"

namespace zuv {

// The cases are compile-time constants, so two codes with the same four characters would not
// compile. A new code needs a case here to get its own text; without one it reads "Error".
const char* GetResultCodeName(ResultCode code) {
  switch (code) {
    case kMUnk: return "Unknown Error";
    // Same text as the default, so the display name alone does not tell kMGen from an unnamed
    // code.
    case kMGen: return "Error";
    case kMUnF: return "Unsupported Function";
    case kMIRq: return "Inappropriate Request";
    case kMBtS: return "Buffer Too Small";
    case kMOpF: return "Operation Failed";
    case kMMRP: return "Missing Required Parameter";
    case kMIPV: return "Invalid Parameter Value";
    case kMIMd: return "Invalid Mode";
    case kMIFt: return "Invalid Format";
    case kMNAu: return "Not Authorized";
    case kMIPt: return "Invalid Pointer";
    case kMNtF: return "Not Found";
    case kMInf: return "Infinite Loop Detected";
    case kMIni: return "Not Supported During Initialization";
    case kMTag: return "Not Supported During Tag";
    case kMAct: return "Not Supported During Action";
    case kMTrm: return "Not Supported During Termination";
    case kMGPr: return "Not Supported During Get Preferences";
    case kMSPr: return "Not Supported During Set Preferences";
    case kMDNI: return "Database Not Initialized";
    case kMDID: return "Database ID Invalid";
    case kMDCr: return "Database is corrupt";
    case kMDbL: return "Database Locked";
    case kMODr: return "Not Supported By ODBC Driver";
    case kMOCF: return "ODBC Connection Failed";
    case kMOSN: return "ODBC Server Not Found";
    case kMOCR: return "ODBC Connection Rejected";
    case kMOCT: return "ODBC Connection Timed Out";
    case kMOLF: return "ODBC Login Failed";
    case kMInv: return "Invalid Value";
    case kMUnq: return "Value Not Unique";
    case kMSeq: return "Out of Sequence";
    case kMIdx: return "Not Indexed";
    // Codes such as kMEOF and kMFnF end here, as does kSuccess.
    default: return "Error";
  }
}

}  // namespace zuv
