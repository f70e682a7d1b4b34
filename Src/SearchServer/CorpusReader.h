// Reading the corpus folder: which files are documents, and each document's
// title and body as UTF-8.
//
// Documents: every regular file of the folder whose name does not begin with
// a dot. A symbolic link is followed only when it leads to a regular file
// inside the folder. Each file is decoded by IsGb2312Text (TextEncoding.h);
// its first line is the title (a UTF-8 byte order mark and a carriage return
// at the line's end left out), the rest the body.
//
// Thread-safe: no shared state.
#ifndef ORVIK_SEARCHSERVER_CORPUSREADER_H
#define ORVIK_SEARCHSERVER_CORPUSREADER_H

#include <string>
#include <vector>

namespace search_server {

struct CorpusListing {
  std::string sRoot;               // the folder's real path
  std::vector<std::string> names;  // its documents' file names, sorted
};

struct Document {
  std::string sTitle, sBody;  // UTF-8
};

// Lists the documents of sFolder into listing. Links that do not lead to a
// regular file inside the folder are left out with a line each in skipped.
// False with sError when the folder cannot be opened.
bool ListCorpus(const std::string &sFolder, CorpusListing &listing,
                std::vector<std::string> &skipped, std::string &sError);

// Reads and decodes the document sName of the listing. False with the reason
// in sWhy ("open: ...", "not a regular file", "read: ...") when it cannot be
// read; a file swapped for a FIFO since the listing does not block.
bool ReadDocument(const CorpusListing &listing, const std::string &sName, Document &doc,
                  std::string &sWhy);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_CORPUSREADER_H
