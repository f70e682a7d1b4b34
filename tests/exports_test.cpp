// What the shipped shared library exports: the public calls and the manager
// pointer, nothing internal, and a SONAME.
#include <dlfcn.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gb_text.h"
#include "test_paths.h"

namespace {

std::string LibraryPath() { return orvik_test::BinaryDir() + "/libOrvikAgentAPI.so"; }

// Output of a shell command.
std::string CommandOutput(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every undefined reference at load, so a library with an unresolved symbol
    // fails here rather than at its first call. RTLD_LOCAL keeps its symbols out of the global
    // scope, so lookups go through this handle only.
    handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle_) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, so the handle may still be null.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void *handle_ = nullptr;
};

TEST_F(Exports, PublicNamesAreExported) {
  for (const char *name : {"orvik_query_client", "orvik_query_client_ex", "orvik_query_client_exit",
                           "Query2Buf", "g_pBufManager", "orvik_query", "orvik_query_opts",
                           "orvik_query_cancellable", "orvik_free", "orvik_strerror",
                           "orvik_last_error", "orvik_set_log_dir"}) {
    // Each name is streamed into the failure message, so a failure shows which symbol is missing.
    EXPECT_NE(nullptr, dlsym(handle_, name)) << name;
  }
}

TEST_F(Exports, ExportedCallsWorkThroughTheLibrary) {
  using Query2BufFn = char *(*)(int, int, const char *, int *, char *);
  using ExitFn = bool (*)();
  auto query2buf = reinterpret_cast<Query2BufFn>(dlsym(handle_, "Query2Buf"));
  auto exit_fn = reinterpret_cast<ExitFn>(dlsym(handle_, "orvik_query_client_exit"));
  ASSERT_NE(nullptr, query2buf);
  ASSERT_NE(nullptr, exit_fn);
  // Only 15 of the 103 bytes are written. The arguments 0 and 30 appear as two four-byte
  // big-endian fields (00 00 00 00, 00 00 00 1E). Next comes the length 3 of "abc" (00 00 00 03),
  // then its three bytes.
  char buf[103];
  int size = 0;
  // The call returns the caller's buffer, not a new allocation.
  EXPECT_EQ(buf, query2buf(0, 30, "abc", &size, buf));
  EXPECT_EQ(15, size);
  EXPECT_EQ("00 00 00 00 00 00 00 1E 00 00 00 03 61 62 63", orvik_test::Hex(std::string(buf, 15)));
  // g_pBufManager is a data symbol, so dlsym yields the address of the pointer variable.
  // Dereferencing it reads the pointer, which is null because nothing has created a manager.
  void **manager = static_cast<void **>(dlsym(handle_, "g_pBufManager"));
  ASSERT_NE(nullptr, manager);
  EXPECT_EQ(nullptr, *manager);
  EXPECT_FALSE(exit_fn());
}

TEST_F(Exports, InternalNamesAreHidden) {
  // C names, and the mangled forms of the C++ helpers.
  for (const char *name : {"qlz_compress", "qlz_decompress", "qlz_decompress_safe", "WriteBuf",
                           "_Z8WriteBufPPcRiS1_ib", "GetLastErrorMsg", "_Z15GetLastErrorMsgv",
                           "SendCycle", "_Z9SendCycleiPKcii", "RecvCycle", "_Z9RecvCycleiPcii",
                           "quicklz_compress", "_Z16quicklz_compressPKcRm", "quicklz_decompress_ex",
                           "_Z21quicklz_decompress_exPKcRi", "g_sLastErrorMessage"}) {
    // dlsym needs the exact symbol, so each C++ helper is listed under its mangled form as well as
    // its plain name.
    EXPECT_EQ(nullptr, dlsym(handle_, name)) << name;
  }
  // Whatever their exact signatures: no defined dynamic symbol of these.
  std::string table = CommandOutput("nm -DC --defined-only '" + LibraryPath() + "' 2>&1");
  // If nm is missing or fails, the table holds only an error message, and every "not found" check
  // below would pass without proving anything. Requiring a known public name first shows that the
  // table is real.
  ASSERT_NE(std::string::npos, table.find("orvik_query_client")) << table;
  // Each prefix starts with a space so it matches at the start of a demangled name. Most end with
  // "(" so that every overload matches, whatever its parameters.
  for (const char *prefix : {" WriteBuf(", " GetLastErrorMsg(", " qlz_", " quicklz_", " SendCycle(",
                             " RecvCycle(", " AcquireBufManager(", " DecodeReply",
                             " RunQuery(", " DescribeFailure(", " SendCycleUntil("}) {
    EXPECT_EQ(std::string::npos, table.find(prefix)) << prefix << " is exported";
  }
}

TEST(ExportsFile, ManagerMembersAreExportedWithThePointer) {
  // The manager's members are inline in its header; the library exports its
  // own copy of each, so a caller's calls and the library's agree.
  std::string table = CommandOutput("nm -DC --defined-only '" + LibraryPath() + "' 2>&1");
  for (const char *member : {"CBufferManager::AddBuffer(", "CBufferManager::ReleaseBuf(",
                             "CBufferManager::GetBufferCount(", "CBufferManager::GetBuffer("}) {
    // The whole table is printed on failure, so the exported names can be compared with the member
    // that was not found.
    EXPECT_NE(std::string::npos, table.find(member)) << member << " is not exported\n" << table;
  }
}

TEST(ExportsFile, StringRoutinesAreExported) {
  std::string table = CommandOutput("nm -DC --defined-only '" + LibraryPath() + "' 2>&1");
  for (const char *name :
       {"CStrToken::CStrToken(", "CStrToken::GetToken(", "GetStrVector(", "StrToken(", "StrLine(", "gfn_bSplit(",
        "gfn_bSplitOR(", "trim(", "gfn_bTrimWord(", "gfn_bGetWordPos(", "StrNormalize(", "WordStandard(",
        "deleteChar(", "replaceChar(", "gfn_vReplaceSubstr(", "toLower(char*", "toLower(std::",
        "GetUpperLetter(", "GetLowerLetter(", "strupr(", "strlwr(", "itoa(", "strrev(", "ComputeSim(",
        "MaxPrefix(", "BinaryPrefixSearch(", "MaxMatching(", "BinarySearch(char const*", "BinarySearch(int,",
        "BinarySearch(double,", "IsExists(", "UrlHash(", "ELFhash(", "_hf(", "Strhash(", "HfIp(", "Vesphash(",
        "int_compress(", "int_uncompress(", "LocateIndex(", "IsBalancedValue(", "MergeSelect(", "Intersection(",
        "Not("}) {
    // The added leading space stops a name from matching inside a longer one. For example, "
    // StrToken(" does not match "CStrToken::CStrToken(".
    EXPECT_NE(std::string::npos, table.find(std::string(" ") + name)) << name << " is not exported";
  }
}

TEST(ExportsFile, FileAndTimeUtilitiesAreExported) {
  std::string table = CommandOutput("nm -DC --defined-only '" + LibraryPath() + "' 2>&1");
  // Entries without "(" match any symbol whose name starts with that text. Overloads are told
  // apart by their leading parameter types.
  for (const char *name :
       {" getFilePath", " GetFilename(", " GetPathFile(", " GetRelevatePath(", " GetAbsolutePath(",
        " GetFullFileName(", " gfn_vScanFiles(", " gfn_bCleanDirectory(", " get_file_size(",
        " FileCopy(char const*", " FileCopy(_IO_FILE*, _IO_FILE*, unsigned long, pthread_mutex_t*",
        " FileCopy(_IO_FILE*, _IO_FILE*, unsigned long, unsigned long, unsigned char*",
        " gfn_bAddFile(", " gfn_bWriteFile(", " tstring_save(", " tstring_load(",
        " GetFileContentById(", " IsEnglishTextFile(", " GetFileLinesCount(", " str2time(",
        " time2str(", " formatDateTime", " getDateTime", " getCurDateString", " getCurDate()",
        " GetToday()", " str2filter_data(", " filter_data2str(", " filter_data_cmp(double*",
        " filter_data_cmp(char const*", " IsExists("}) {
    EXPECT_NE(std::string::npos, table.find(name)) << name << " is not exported";
  }
  // The operating-system seam stays inside the library.
  EXPECT_EQ(std::string::npos, table.find("orvik_platform::"));
}

TEST(ExportsFile, NoConsoleCodeInTheLibrary) {
  // Without -D, nm reads the full symbol table, local symbols included, so console code would be
  // found even if it were not exported.
  std::string table = CommandOutput("nm -C '" + LibraryPath() + "' 2>&1");
  // This guards against an empty or stripped table, which would let every absence check pass.
  ASSERT_NE(std::string::npos, table.find("orvik_query_client")) << table;
  for (const char *name : {"SearchAgentMain", "BuildRequest", "IsCommandWord", "BuildCommandText",
                           "RunInteractive", "LoadAgentSettings", "SendAndPrint"}) {
    EXPECT_EQ(std::string::npos, table.find(name)) << name << " is in the library";
  }
}

TEST(ExportsFile, ConsoleLoadsTheSharedLibrary) {
  const std::string agent = orvik_test::BinaryDir() + "/search_agent";
  std::string needed = CommandOutput("readelf -d '" + agent + "' 2>&1");
  // readelf -d lists the NEEDED entries. Naming the versioned soname shows that the console was
  // linked against this library rather than built with its code.
  EXPECT_NE(std::string::npos, needed.find("Shared library: [libOrvikAgentAPI.so.1]")) << needed;
  // The console's own logging and file reading are its own: none of them
  // is offered to the library through the console's dynamic symbol table.
  std::string table = CommandOutput("nm -DC --defined-only '" + agent + "' 2>&1");
  for (const char *name : {"WriteLog(", "WriteError(", "ReadFile(", "GetXMLItemValue("}) {
    EXPECT_EQ(std::string::npos, table.find(name)) << name << " is exported by search_agent";
  }
}

TEST(ExportsFile, LibraryHasSoname) {
  std::string dynamic = CommandOutput("readelf -d '" + LibraryPath() + "' 2>&1");
  // The SONAME tag must be present, and it must carry the versioned name that the console's NEEDED
  // entry refers to.
  EXPECT_NE(std::string::npos, dynamic.find("(SONAME)")) << dynamic;
  EXPECT_NE(std::string::npos, dynamic.find("Library soname: [libOrvikAgentAPI.so.1]")) << dynamic;
}

}  // namespace
