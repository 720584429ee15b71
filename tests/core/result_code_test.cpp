/*
 * Checks the display names of result codes and the two ways four characters are packed into a
 * 32-bit code. Result codes hold the first letter in the highest byte, while MemoryOrderCode puts
 * it in the lowest, so that the characters read in order from little-endian memory. The byte
 * comparisons therefore hold on little-endian machines only.
 */
#include "core/result_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zuv {
namespace {

struct NameCase {
  ResultCode code;
  const char* name;
};

TEST(ResultCodeTest, EveryCodeAnswersItsDisplayName) {
  const NameCase cases[] = {
      {kMUnk, "Unknown Error"},
      {kMGen, "Error"},
      {kMUnF, "Unsupported Function"},
      {kMIRq, "Inappropriate Request"},
      {kMBtS, "Buffer Too Small"},
      {kMOpF, "Operation Failed"},
      {kMMRP, "Missing Required Parameter"},
      {kMIPV, "Invalid Parameter Value"},
      {kMIMd, "Invalid Mode"},
      {kMIFt, "Invalid Format"},
      {kMNAu, "Not Authorized"},
      {kMIPt, "Invalid Pointer"},
      {kMNtF, "Not Found"},
      {kMInf, "Infinite Loop Detected"},
      {kMIni, "Not Supported During Initialization"},
      {kMTag, "Not Supported During Tag"},
      {kMAct, "Not Supported During Action"},
      {kMTrm, "Not Supported During Termination"},
      {kMGPr, "Not Supported During Get Preferences"},
      {kMSPr, "Not Supported During Set Preferences"},
      {kMDNI, "Database Not Initialized"},
      {kMDID, "Database ID Invalid"},
      {kMDCr, "Database is corrupt"},
      {kMDbL, "Database Locked"},
      {kMODr, "Not Supported By ODBC Driver"},
      {kMOCF, "ODBC Connection Failed"},
      {kMOSN, "ODBC Server Not Found"},
      {kMOCR, "ODBC Connection Rejected"},
      {kMOCT, "ODBC Connection Timed Out"},
      {kMOLF, "ODBC Login Failed"},
      {kMInv, "Invalid Value"},
      {kMUnq, "Value Not Unique"},
      {kMSeq, "Out of Sequence"},
      {kMIdx, "Not Indexed"},
      // Codes without a name of their own, and success.
      {kMEOF, "Error"},
      {kMBOF, "Error"},
      {kMRLk, "Error"},
      {kMITp, "Error"},
      {kMDbO, "Error"},
      {kMFnF, "Error"},
      {kMOIn, "Error"},
      {kSuccess, "Error"},
      {0x12345678u, "Error"},
  };
  for (const NameCase& c : cases) {
    EXPECT_STREQ(GetResultCodeName(c.code), c.name) << std::hex << c.code;
  }
}

TEST(ResultCodeTest, ValueOrderPutsTheFirstLetterHighest) {
  // M is 0x4D, U 0x55, n 0x6E and k 0x6B, packed from the top byte down.
  EXPECT_EQ(kMUnk, 0x4D556E6Bu);
  EXPECT_EQ(kMFnF, 0x4D466E46u);
  char bytes[4];
  std::memcpy(bytes, &kMUnk, 4);  // little-endian memory
  // The four bytes have no closing zero, so the length is passed explicitly.
  EXPECT_EQ(std::string(bytes, 4), "knUM");
}

TEST(ResultCodeTest, MemoryOrderSpellsTheNameInMemory) {
  constexpr FourCharCode selector = MemoryOrderCode("SSft");
  // S is 0x53 and fills the two low bytes, f is 0x66 and t is 0x74 on top.
  EXPECT_EQ(selector, 0x74665353u);
  char bytes[4];
  std::memcpy(bytes, &selector, 4);
  EXPECT_EQ(std::string(bytes, 4), "SSft");
  // The comparison answers use memory order as well: 0x4C, the L, is the lowest byte.
  EXPECT_EQ(kLess, 0x7373654Cu);
  EXPECT_EQ(kEqual, 0x20757145u);
  EXPECT_EQ(kGreater, 0x72747247u);
}

}  // namespace
}  // namespace zuv
