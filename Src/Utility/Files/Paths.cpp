// Paths and directories.
#include "Paths.h"

#include <cstdio>
#include <cstring>

#include "../UtilityPlatform.h"

namespace {

using orvik_platform::DirReader;
using orvik_platform::FileStatus;

// Offset of the last "/" or "\\" in s, or npos.
size_t LastSeparator(const std::string &s) { return s.find_last_of("/\\"); }

// Null becomes the empty string, so the callers below treat a null path as "" without a check of
// their own.
std::string Text(const char *s) { return s == nullptr ? std::string() : std::string(s); }

// Copies s with its NUL into the caller's buffer; returns the buffer.
char *CopyOut(const std::string &s, char *sOut) {
  // Copying size() + 1 bytes carries the terminating NUL along too.
  memcpy(sOut, s.c_str(), s.size() + 1);
  return sOut;
}

bool IsDotOrDotDot(const std::string &sName) { return sName == "." || sName == ".."; }

bool EndsWith(const std::string &s, const std::string &sTail) {
  // An empty sTail matches every string, so an empty filter keeps every file.
  return s.size() >= sTail.size() && s.compare(s.size() - sTail.size(), sTail.size(), sTail) == 0;
}

// One depth-first scan. vActive holds the identities of the folders being
// scanned (this one's ancestors and itself), so that a link back into one of
// them is not followed.
class FolderScan {
 public:
  FolderScan(std::vector<tstring> &vsFileName, const std::string &sFilter)
      : m_vsFileName(vsFileName), m_sFilter(sFilter) {}

  // A folder already on the active stack returns true without being listed, which ends link loops.
  // A folder whose identity cannot be read is still scanned but never recorded. Only the top-level
  // call's result is used.
  bool Scan(const std::string &sFolder) {
    FileStatus id;
    const bool bKnown = orvik_platform::FolderId(sFolder.c_str(), &id);
    if (bKnown && IsActive(id)) return true;  // a loop: already being scanned
    DirReader dir;
    if (!dir.Open(sFolder.c_str())) return false;
    // The identity is pushed after Open succeeds and popped after the listing, so m_vActive holds
    // just the chain from the top folder down. A folder reached again through a different branch
    // is scanned again.
    if (bKnown) m_vActive.push_back(id);
    const std::string sPrefix = sFolder + "/";
    std::string sName;
    while (dir.Next(&sName)) {
      if (IsDotOrDotDot(sName)) continue;
      const std::string sFull = sPrefix + sName;
      // KindOf follows links, so a link to a folder recurses; kUnreadable entries match neither
      // branch.
      const DirReader::EntryKind kind = dir.KindOf(sName, sFull);
      if (kind == DirReader::kFolder) {
        Scan(sFull);  // a subfolder that cannot be opened is skipped
      } else if (kind == DirReader::kFile && EndsWith(sFull, m_sFilter)) {
        m_vsFileName.push_back(sFull);
      }
    }
    if (bKnown) m_vActive.pop_back();
    return true;
  }

 private:
  bool IsActive(const FileStatus &id) const {
    for (const FileStatus &a : m_vActive)
      if (a.nVolume == id.nVolume && a.nFileId == id.nFileId) return true;
    return false;
  }

  std::vector<tstring> &m_vsFileName;
  const std::string m_sFilter;
  std::vector<FileStatus> m_vActive;
};

}  // namespace

std::string getFilePath(const char *sFilename) {
  const std::string s = Text(sFilename);
  const size_t at = LastSeparator(s);
  // at + 1 keeps the separator: "x/y/z.c" gives "x/y/".
  return at == std::string::npos ? std::string() : s.substr(0, at + 1);
}

char *GetFilename(const char *sFilename, char *sFile) {
  std::string s = Text(sFilename);
  const size_t at = LastSeparator(s);
  if (at != std::string::npos) s.erase(0, at + 1);
  // The first dot ends the name, so "a.tar.gz" gives "a".
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.erase(dot);
  return CopyOut(s, sFile);
}

void GetPathFile(const char *sFullname, tstring &sPath, tstring &sFilename, tstring &sExtName) {
  std::string s = Text(sFullname);
  sPath.clear();
  sFilename.clear();
  sExtName.clear();
  const size_t sep = LastSeparator(s);
  const size_t dot = s.rfind('.');
  // Only a dot after the last separator counts: "x/.rc" has sep 1 and dot 2, giving sPath "x",
  // sFilename "" and sExtName "rc".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    sExtName = s.substr(dot + 1);
    s.erase(dot);
  }
  if (sep != std::string::npos) {
    sFilename = s.substr(sep + 1);
    sPath = s.substr(0, sep);
  } else {
    sFilename = s;
    sPath = ".";
  }
}

char *GetRelevatePath(const char *sFilename, char *sPath, char *sFile) {
  const std::string s = Text(sFilename);
  const size_t at = LastSeparator(s);
  if (at != std::string::npos) {
    // The separator is rewritten as "/": a\b gives sPath "a/" and sFile "b".
    CopyOut(s.substr(0, at) + "/", sPath);
    return CopyOut(s.substr(at + 1), sFile);
  }
  // The working directory goes straight into the caller's buffer, bounded by
  // RELEVATE_PATH_CWD_MAX.
  orvik_platform::WorkingDir(sPath, RELEVATE_PATH_CWD_MAX);
  return CopyOut(s, sFile);
}

char *GetAbsolutePath(const char *sPath, const char *sFile, char *sFilename) {
  return CopyOut(Text(sPath) + "/" + Text(sFile), sFilename);
}

void GetFullFileName(char *sFullname, const char *sPath, const char *sFilename) {
  // Unlike GetAbsolutePath, an empty sPath adds no separator: "" and "x" give "x".
  if (sPath != nullptr && sPath[0] != '\0')
    CopyOut(Text(sPath) + "/" + Text(sFilename), sFullname);
  else
    CopyOut(Text(sFilename), sFullname);
}

bool gfn_vScanFiles(const char *sFolderName, std::vector<tstring> &vsFileName,
                    const char *sFilter) {
  if (sFolderName == nullptr) return false;
  try {
    FolderScan scan(vsFileName, Text(sFilter));
    return scan.Scan(sFolderName);
  } catch (...) {  // out of memory: what was appended stays
    return false;
  }
}

bool gfn_bCleanDirectory(const char *lpszDir) {
  if (lpszDir == nullptr || lpszDir[0] == '\0') return false;
  FileStatus st;
  // The status read lets a missing path fail before any listing; Open then refuses paths that are
  // not folders.
  if (!orvik_platform::StatPath(lpszDir, &st)) return false;
  try {
    DirReader dir;
    if (!dir.Open(lpszDir)) return false;
    std::string sPrefix = lpszDir;
    // A trailing backslash is kept, and "/" is added after it.
    if (sPrefix.back() != '/') sPrefix += '/';
    std::string sName;
    while (dir.Next(&sName)) {
      if (IsDotOrDotDot(sName)) continue;
      const std::string sFull = sPrefix + sName;
      if (dir.KindOf(sName, sFull) != DirReader::kFile) continue;
      dir.Remove(sName, sFull);  // relative to the open folder: no limit on the full path
    }
    return true;
  } catch (...) {
    return false;
  }
}

int64_t get_file_size(const char *filename) {
  FileStatus st;
  // -1 keeps a failed read apart from an empty file, whose size is 0.
  if (filename == nullptr || !orvik_platform::StatPath(filename, &st)) return -1;
  return st.nSize;
}
