/*
 * Reads and writes the history file in libedit's format. EncodeHistoryLine and DecodeHistoryLine
 * turn one entry into one line and back. ReadLines splits the file on line feeds, and Entries
 * drops the header when it is the first line. LoadHistoryFile keeps the newest entries and decodes
 * them. AppendHistoryFile adds one encoded line, then rereads the file and, past the limit, writes
 * the newest lines to a ".new" file that is renamed over the original.
 */
#include "HistoryFile.h"

#include <cstdio>

namespace {

const char kCookie[] = "_HiStOrY_V2_";

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Every line of the file without its line end.
bool ReadLines(const tstring &sPath, std::vector<tstring> &vsLines) {
  vsLines.clear();
  // Binary mode keeps every byte, so a carriage return before a line feed stays part of its line.
  FILE *fp = fopen(sPath.c_str(), "rb");
  if (fp == nullptr) return false;
  tstring sLine;
  int c;
  while ((c = fgetc(fp)) != EOF) {
    if (c == '\n') {
      vsLines.push_back(sLine);
      sLine.clear();
    } else {
      sLine.push_back(static_cast<char>(c));
    }
  }
  // A last line without a line end still counts, but a file ending in "\n" gives no empty trailing
  // entry.
  if (!sLine.empty()) vsLines.push_back(sLine);
  const bool bOk = ferror(fp) == 0;
  fclose(fp);
  return bOk;
}

// The entries among the lines: the header line is skipped.
std::vector<tstring> Entries(const std::vector<tstring> &vsLines) {
  std::vector<tstring> vsEntries;
  for (size_t i = 0; i < vsLines.size(); ++i)
    if (!(i == 0 && vsLines[0] == kCookie)) vsEntries.push_back(vsLines[i]);
  return vsEntries;
}

bool WriteAll(FILE *fp, const tstring &s) {
  return fwrite(s.data(), 1, s.size(), fp) == s.size();
}

}  // namespace

tstring EncodeHistoryLine(const tstring &sEntry) {
  tstring sOut;
  for (char ch : sEntry) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Blanks and backslashes are escaped too, so "a b" becomes "a\040b". Bytes from 0x80 upward
    // pass through unchanged.
    if (c == '\\' || c == ' ' || c < 0x20 || c == 0x7f) {
      char sOctal[5];
      // Five bytes hold the backslash, three octal digits and the terminator; every escaped byte
      // is at most 0x7f (octal 177).
      snprintf(sOctal, sizeof sOctal, "\\%03o", c);
      sOut += sOctal;
    } else {
      sOut += ch;
    }
  }
  return sOut;
}

tstring DecodeHistoryLine(const tstring &sLine) {
  tstring sOut;
  const size_t n = sLine.size();
  for (size_t i = 0; i < n;) {
    // A backslash as the last byte is kept as it is.
    if (sLine[i] != '\\' || i + 1 >= n) {
      sOut += sLine[i++];
      continue;
    }
    const char c1 = sLine[i + 1];
    if (i + 3 < n && IsOctal(c1) && IsOctal(sLine[i + 2]) && IsOctal(sLine[i + 3])) {
      // For example, "\101" gives 1*64 + 0*8 + 1 = 65, the letter A.
      sOut += static_cast<char>(((c1 - '0') << 6) | ((sLine[i + 2] - '0') << 3) |
                                (sLine[i + 3] - '0'));
      i += 4;
    } else if (c1 == '\\') {
      sOut += '\\';
      i += 2;
    } else if (c1 == '^' && i + 2 < n) {
      const char c = sLine[i + 2];
      // "\^?" gives DEL; any other character keeps its low five bits, so "\^I" gives 0x49 & 0x1f =
      // 9, a tab.
      sOut += c == '?' ? '\x7f' : static_cast<char>(c & 0x1f);
      i += 3;
    } else if (c1 == 'M' && i + 3 < n && (sLine[i + 2] == '-' || sLine[i + 2] == '^')) {
      const char c = sLine[i + 3];
      // The meta form sets the top bit: "\M-a" gives 0x61 | 0x80 = 0xE1.
      const char base = sLine[i + 2] == '-' ? c : (c == '?' ? '\x7f' : static_cast<char>(c & 0x1f));
      sOut += static_cast<char>(static_cast<unsigned char>(base) | 0x80);
      i += 4;
    } else {
      sOut += sLine[i++];
    }
  }
  return sOut;
}

std::vector<tstring> LoadHistoryFile(const tstring &sPath, size_t nMax) {
  std::vector<tstring> vsLines;
  if (!ReadLines(sPath, vsLines)) return {};
  std::vector<tstring> vsEntries = Entries(vsLines);
  // The lines are cut to the newest nMax before decoding, so only the kept lines are decoded.
  if (vsEntries.size() > nMax)
    vsEntries.erase(vsEntries.begin(), vsEntries.end() - static_cast<std::ptrdiff_t>(nMax));
  for (tstring &s : vsEntries) s = DecodeHistoryLine(s);
  return vsEntries;
}

bool AppendHistoryFile(const tstring &sPath, const tstring &sEntry, size_t nMax) {
  FILE *fp = fopen(sPath.c_str(), "ab");
  if (fp == nullptr) return false;
  // The end is sought before ftell so that the position shows whether the file is new and needs
  // the header first.
  bool bOk = fseek(fp, 0, SEEK_END) == 0;
  if (bOk && ftell(fp) == 0) bOk = WriteAll(fp, tstring(kCookie) + "\n");
  bOk = bOk && WriteAll(fp, EncodeHistoryLine(sEntry) + "\n");
  // fclose runs even after a failed write, and its result counts because buffered bytes are
  // written there.
  bOk = (fclose(fp) == 0) && bOk;
  if (!bOk) return false;

  std::vector<tstring> vsLines;
  // The count comes from the file as it is now, so every line in it counts toward nMax.
  if (!ReadLines(sPath, vsLines)) return false;
  std::vector<tstring> vsEntries = Entries(vsLines);
  if (vsEntries.size() <= nMax) return true;
  const tstring sNew = sPath + ".new";
  fp = fopen(sNew.c_str(), "wb");
  if (fp == nullptr) return false;
  bOk = WriteAll(fp, tstring(kCookie) + "\n");
  // Kept lines are written as read, still encoded; with nMax 1000 and 1001 entries the loop starts
  // at index 1, dropping the oldest.
  for (size_t i = vsEntries.size() - nMax; bOk && i < vsEntries.size(); ++i)
    bOk = WriteAll(fp, vsEntries[i] + "\n");
  bOk = (fclose(fp) == 0) && bOk;
  // Windows renames only onto a free name: the old file goes first there.
  if (bOk && rename(sNew.c_str(), sPath.c_str()) != 0)
    bOk = remove(sPath.c_str()) == 0 && rename(sNew.c_str(), sPath.c_str()) == 0;
  // On any failure the partial ".new" file is removed.
  if (!bOk) remove(sNew.c_str());
  return bOk;
}
