/*
 * Lists a corpus folder and reads its files as documents. ListCorpus resolves the folder to its
 * real path, skips names beginning with '.', keeps regular files, follows a symbolic link only
 * when it resolves inside that folder, and sorts the names. ReadDocument reads one listed name
 * under the listing's sRoot, converts it with ToUtf8, and splits the first line off as the title.
 * ReadDocument therefore needs a listing filled by ListCorpus.
 */
#include "CorpusReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TextEncoding.h"

namespace search_server {

namespace {

// Reads a whole regular file. False with the reason in sWhy.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &sWhy) {
  // O_NONBLOCK: should the file have been swapped for a FIFO since it was
  // listed, opening it does not hang the load.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    sWhy = std::string("open: ") + strerror(errno);
    return false;
  }
  struct stat st;
  // fstat checks the opened descriptor itself, so a file that is not regular is refused before any
  // read.
  bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!bOk) sWhy = "not a regular file";
  text.clear();
  char buf[65536];
  while (bOk) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) {
      text.append(buf, static_cast<size_t>(r));
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      sWhy = std::string("read: ") + strerror(errno);
      bOk = false;
    }
  }
  close(fd);
  return bOk;
}

std::string RealPath(const std::string &path) {
  char *p = realpath(path.c_str(), nullptr);
  if (p == nullptr) return std::string();
  std::string s(p);
  free(p);
  return s;
}

// The first line is the title (without a byte order mark or a carriage
// return), the rest the body.
Document SplitDocument(std::string text) {
  // Removes a UTF-8 byte order mark only at the very start; compare is defined for texts shorter
  // than 3 bytes.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  Document doc;
  const size_t eol = text.find('\n');
  // With no newline the whole text is the title and the body stays empty.
  doc.sTitle = text.substr(0, eol);
  if (eol != std::string::npos) doc.sBody = text.substr(eol + 1);
  // A CRLF ending leaves a '\r' on the title, which is dropped here.
  if (!doc.sTitle.empty() && doc.sTitle.back() == '\r') doc.sTitle.pop_back();
  return doc;
}

}  // namespace

bool ListCorpus(const std::string &sFolder, CorpusListing &listing,
                std::vector<std::string> &skipped, std::string &sError) {
  listing = CorpusListing();
  const std::string sRoot = RealPath(sFolder);
  std::vector<std::string> &names = listing.names;
  // A folder that realpath cannot resolve gets the same error as one that opendir cannot open.
  DIR *dir = sRoot.empty() ? nullptr : opendir(sRoot.c_str());
  if (dir == nullptr) {
    sError = "cannot open corpus folder " + sFolder;
    return false;
  }
  while (dirent *e = readdir(dir)) {
    // Also skips "." and "..".
    if (e->d_name[0] == '.') continue;
    const std::string name = e->d_name;
    const std::string path = sRoot + "/" + name;
    struct stat st;
    // An entry that vanished since readdir is skipped without a note.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      const std::string target = RealPath(path);
      // Comparing with sRoot + "/" keeps a sibling such as "/data/corpus2" from passing for
      // "/data/corpus". A link that cannot be resolved gives an empty target and is reported the
      // same way.
      if (target.compare(0, sRoot.size() + 1, sRoot + "/") != 0) {
        skipped.push_back(name + ": the link leads outside the corpus folder");
        continue;
      }
      // The link's target decides whether the entry is a regular file.
      if (stat(target.c_str(), &st) != 0) continue;
    }
    if (S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  // Sorting fixes the order of the documents, whatever order readdir returns.
  std::sort(names.begin(), names.end());
  listing.sRoot = sRoot;
  return true;
}

bool ReadDocument(const CorpusListing &listing, const std::string &sName, Document &doc,
                  std::string &sWhy) {
  std::string text;
  if (!ReadWholeFile(listing.sRoot + "/" + sName, text, sWhy)) return false;
  // The text is converted before splitting, so the title is cut from UTF-8 text.
  doc = SplitDocument(ToUtf8(text));
  return true;
}

}  // namespace search_server
