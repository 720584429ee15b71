// Four-character codes: result codes and module modes in value order (first
// letter most significant), order codes and selectors in memory order (the
// stored bytes spell the name). Safe to use from any thread.
#pragma once

#include <cstdint>

namespace zuv {

using FourCharCode = uint32_t;
using ResultCode = uint32_t;

// 'MUnk' -> 0x4D556E6B.
constexpr FourCharCode ValueOrderCode(const char (&s)[5]) {
  return (FourCharCode(uint8_t(s[0])) << 24) | (FourCharCode(uint8_t(s[1])) << 16) |
         (FourCharCode(uint8_t(s[2])) << 8) | FourCharCode(uint8_t(s[3]));
}

// "SSft" -> 0x74665353.
constexpr FourCharCode MemoryOrderCode(const char (&s)[5]) {
  return FourCharCode(uint8_t(s[0])) | (FourCharCode(uint8_t(s[1])) << 8) |
         (FourCharCode(uint8_t(s[2])) << 16) | (FourCharCode(uint8_t(s[3])) << 24);
}

constexpr ResultCode kSuccess = 0;

// Result codes with a display name, in the order of the name table.
constexpr ResultCode kMUnk = ValueOrderCode("MUnk");
constexpr ResultCode kMGen = ValueOrderCode("MGen");
constexpr ResultCode kMUnF = ValueOrderCode("MUnF");
constexpr ResultCode kMIRq = ValueOrderCode("MIRq");
constexpr ResultCode kMBtS = ValueOrderCode("MBtS");
constexpr ResultCode kMOpF = ValueOrderCode("MOpF");
constexpr ResultCode kMMRP = ValueOrderCode("MMRP");
constexpr ResultCode kMIPV = ValueOrderCode("MIPV");
constexpr ResultCode kMIMd = ValueOrderCode("MIMd");
constexpr ResultCode kMIFt = ValueOrderCode("MIFt");
constexpr ResultCode kMNAu = ValueOrderCode("MNAu");
constexpr ResultCode kMIPt = ValueOrderCode("MIPt");
constexpr ResultCode kMNtF = ValueOrderCode("MNtF");
constexpr ResultCode kMInf = ValueOrderCode("MInf");
constexpr ResultCode kMIni = ValueOrderCode("MIni");
constexpr ResultCode kMTag = ValueOrderCode("MTag");
constexpr ResultCode kMAct = ValueOrderCode("MAct");
constexpr ResultCode kMTrm = ValueOrderCode("MTrm");
constexpr ResultCode kMGPr = ValueOrderCode("MGPr");
constexpr ResultCode kMSPr = ValueOrderCode("MSPr");
constexpr ResultCode kMDNI = ValueOrderCode("MDNI");
constexpr ResultCode kMDID = ValueOrderCode("MDID");
constexpr ResultCode kMDCr = ValueOrderCode("MDCr");
constexpr ResultCode kMDbL = ValueOrderCode("MDbL");
constexpr ResultCode kMODr = ValueOrderCode("MODr");
constexpr ResultCode kMOCF = ValueOrderCode("MOCF");
constexpr ResultCode kMOSN = ValueOrderCode("MOSN");
constexpr ResultCode kMOCR = ValueOrderCode("MOCR");
constexpr ResultCode kMOCT = ValueOrderCode("MOCT");
constexpr ResultCode kMOLF = ValueOrderCode("MOLF");
constexpr ResultCode kMInv = ValueOrderCode("MInv");
constexpr ResultCode kMUnq = ValueOrderCode("MUnq");
constexpr ResultCode kMSeq = ValueOrderCode("MSeq");
constexpr ResultCode kMIdx = ValueOrderCode("MIdx");
// Codes the system produces that have no name of their own ("Error").
constexpr ResultCode kMEOF = ValueOrderCode("MEOF");
constexpr ResultCode kMBOF = ValueOrderCode("MBOF");
constexpr ResultCode kMRLk = ValueOrderCode("MRLk");
constexpr ResultCode kMITp = ValueOrderCode("MITp");
constexpr ResultCode kMDbO = ValueOrderCode("MDbO");
constexpr ResultCode kMFnF = ValueOrderCode("MFnF");
constexpr ResultCode kMOIn = ValueOrderCode("MOIn");

// Order codes of text comparisons (memory order).
constexpr FourCharCode kLess = MemoryOrderCode("Less");
constexpr FourCharCode kEqual = MemoryOrderCode("Equ ");
constexpr FourCharCode kGreater = MemoryOrderCode("Grtr");

// The display name shown on error pages; "Error" for any code without a
// name of its own, 0 included. The pointer is to static storage.
const char* GetResultCodeName(ResultCode code);

}  // namespace zuv
