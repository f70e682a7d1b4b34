#include "CodeTable.h"

#include <cstdio>

namespace {

const int kLastByte = 0xFE;
const int kFirstTrail = 0xA1;

// Writes one line per code with lead bytes nFirstLead..0xFE and trail bytes
// 0xA1..0xFE. A failed write or close is reported, not passed off as done.
bool WriteCodeTable(const char *sFileName, int nFirstLead) {
  if (sFileName == nullptr) return false;
  // Binary mode: every line ends in one line feed (11 bytes) on every
  // system; a Windows text stream would write CR LF.
  std::FILE *fp = std::fopen(sFileName, "wb");
  if (fp == nullptr) return false;
  bool ok = true;
  for (int lead = nFirstLead; lead <= kLastByte && ok; ++lead) {
    for (int trail = kFirstTrail; trail <= kLastByte; ++trail) {
      if (std::fprintf(fp, "%c%c,%d,%d\n", lead, trail, lead, trail) < 0) {
        ok = false;
        break;
      }
    }
  }
  if (std::ferror(fp) != 0) ok = false;
  if (std::fclose(fp) != 0) ok = false;
  return ok;
}

}  // namespace

bool CC_Generate(const char *sFileName) { return WriteCodeTable(sFileName, 0xB0); }

bool GB2312_Generate(char *sFileName) { return WriteCodeTable(sFileName, 0xA1); }
