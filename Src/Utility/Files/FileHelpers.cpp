// Small file helpers.
#include "FileHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "../Chinese/CharClass.h"
#include "Log.h"
#include "ReadFile.h"

namespace {

// Writes sText up to its first NUL to lpszFilename opened in sMode.
bool WriteText(const char *lpszFilename, const tstring &sText, const char *sMode) {
  if (lpszFilename == nullptr || lpszFilename[0] == '\0') return false;
  FILE *fp = fopen(lpszFilename, sMode);
  if (fp == nullptr) return false;
  const char *s = sText.c_str();
  const size_t n = strlen(s);
  const bool bWritten = fwrite(s, 1, n, fp) == n;
  const bool bClosed = fclose(fp) == 0;
  return bWritten && bClosed;
}

// sPath + "/" + the identifier cut into folder levels of three bytes.
// REQUIRES: sId is not empty.
std::string DocumentPath(const char *sPath, const std::string &sId) {
  const size_t nLevels = (sId.size() - 1) / 3;
  std::string s = sPath;
  for (size_t i = 0; i < nLevels; ++i) s += "/" + sId.substr(3 * i, 3);
  s += "/" + sId.substr(3 * nLevels);
  return s;
}

// Whether the document path of sId (as DocumentPath builds it below the
// base) could name a file outside the base folder: it starts at a root or a
// drive, or one of its folder levels or its base name is "..".
bool LeavesBaseFolder(const std::string &sId) {
  const bool bDrive = sId.size() >= 2 && sId[1] == ':' &&
                     ((sId[0] >= 'A' && sId[0] <= 'Z') || (sId[0] >= 'a' && sId[0] <= 'z'));
  if (sId[0] == '/' || sId[0] == '\\' || bDrive) return true;
  const std::string sRelative = DocumentPath("", sId);
  size_t start = 0;
  for (;;) {
    const size_t end = sRelative.find_first_of("/\\", start);
    if (sRelative.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// First read of a record's text; later reads double what arrived so far.
const size_t kFirstLoadStep = 64 * 1024;

}  // namespace

bool gfn_bAddFile(const char *lpszFilename, const tstring &sFileText) {
  // Binary, like gfn_bWriteFile: a Windows text stream would turn each line
  // feed into CR LF.
  return WriteText(lpszFilename, sFileText, "a+b");
}

bool gfn_bWriteFile(const char *lpszFilename, const tstring &sFileText) {
  return WriteText(lpszFilename, sFileText, "wb");
}

void tstring_save(tstring &str, FILE *fp) {
  if (fp == nullptr || str.size() > UINT32_MAX) return;
  const uint32_t n = static_cast<uint32_t>(str.size());
  const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 24)};
  fwrite(count, 1, sizeof count, fp);
  fwrite(str.data(), 1, str.size(), fp);
}

void tstring_load(tstring &str, FILE *fp) {
  str.clear();
  if (fp == nullptr) return;
  unsigned char count[4];
  if (fread(count, 1, sizeof count, fp) != sizeof count) return;
  const size_t n = static_cast<size_t>(count[0]) | static_cast<size_t>(count[1]) << 8 |
                   static_cast<size_t>(count[2]) << 16 | static_cast<size_t>(count[3]) << 24;
  try {
    std::string sBytes;
    size_t nGot = 0;
    while (nGot < n) {
      const size_t nStep = std::min(n - nGot, std::max(kFirstLoadStep, nGot));
      sBytes.resize(nGot + nStep);
      const size_t nRead = fread(&sBytes[nGot], 1, nStep, fp);
      nGot += nRead;
      if (nRead < nStep) return;  // the stream ended or failed first
    }
    str.assign(sBytes.c_str());  // the text ends at its first NUL
  } catch (...) {
    str.clear();
  }
}

const char *GetFileContentById(const char *sId, const char *sPath, tstring &sContent) {
  sContent.clear();
  if (sId == nullptr || sId[0] == '\0' || sPath == nullptr) return nullptr;
  if (LeavesBaseFolder(sId)) {
    WriteError("Read file by ID refused: the identifier leads out of the base folder");
    return nullptr;
  }
  const std::string sBase = DocumentPath(sPath, sId);
  if (ReadFile((sBase + ".txt").c_str(), sContent, 0, 0, true) != 0) return sContent.c_str();
  const std::string sHtml = sBase + ".html";
  if (ReadFile(sHtml.c_str(), sContent, 0, 0, true) != 0) return sContent.c_str();
  WriteError("Read file by ID fail!");
  WriteError(sHtml);
  return nullptr;
}

bool IsEnglishTextFile(const char *sFilename) {
  char *pText = nullptr;
  const size_t n = ReadFile(sFilename, &pText, 0, 0, true);
  const bool bEnglish = n != 0 && IsEnglishText(pText);
  delete[] pText;
  return bEnglish;
}

size_t GetFileLinesCount(FILE *fp) {
  if (fp == nullptr) return 0;
  fseek(fp, 0, SEEK_SET);
  char sLine[1000];
  size_t nLines = 0;
  while (fgets(sLine, sizeof sLine, fp) != nullptr) ++nLines;  // null: end or error
  fseek(fp, 0, SEEK_SET);
  return nLines;
}
