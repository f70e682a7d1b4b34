/*
 * Gives tests their data folders, whole-file reads and writes that report through gtest, and the
 * reference case names from the manifest. It also provides temporary and working folders that undo
 * themselves, and permission checks. The checks run in this process, or, as root on POSIX, in a
 * child dropped to user 65534. RunPermissionChecks first calls PermissionsAreEnforced, which makes
 * its own TempDir, so each call writes and removes a scratch folder.
 */
#include "test_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_platform.h"

namespace orvik_test {

std::string VectorsDir() { return ORVIK_VECTORS_DIR; }
std::string SourceDir() { return ORVIK_SOURCE_DIR; }
std::string BinaryDir() { return ORVIK_BINARY_DIR; }

std::string ReadBinaryFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: the read still runs and returns what it got, empty when the file
  // did not open.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadFileIfAny(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBinaryFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  std::ifstream in(VectorsDir() + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The name is everything before the first tab, or the whole line when it has none: find gives
    // npos and substr takes the rest.
    names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

bool PermissionsAreEnforced() {
  TempDir dir;
  const std::string path = dir.File("locked");
  WriteBinaryFile(path, "x");
  // Mode 0 clears every bit; if the file still opens, this process overrides permissions. A
  // failing chmod counts as not enforced.
  if (chmod(path.c_str(), 0) != 0) return false;
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return true;
  fclose(fp);
  return false;
}

bool PermissionChecksCanRun() {
  return PermissionsAreEnforced() || CanRunAsUnprivilegedUser();
}

void RunPermissionChecks(const std::string &folder, const std::vector<PermissionCheck> &checks) {
  if (PermissionsAreEnforced()) {
    for (const PermissionCheck &check : checks)
      if (!check.holds()) ADD_FAILURE() << "expected: " << check.sWhat;
    return;
  }
  ASSERT_TRUE(CanRunAsUnprivilegedUser()) << "permission bits cannot be made to hold here";
  // Results 1 to checks.size() name a check and checks.size()+1 the unreachable folder; all must
  // stay below kCannotDropPrivileges so no code means two things. Example: with 3 checks, 4 means
  // the folder and 255 stays free.
  ASSERT_LT(checks.size() + 1, static_cast<size_t>(kCannotDropPrivileges));
  const int kFolderUnreachable = static_cast<int>(checks.size()) + 1;
  // Opened to everyone so user 65534 can enter and use it; the child checks that first.
  ASSERT_EQ(0, chmod(folder.c_str(), 0777)) << folder;
  // The child's result: 0 when all checks hold, else the number of the first
  // that does not, counting from 1.
  const int nResult = RunAsUnprivilegedUser([&]() {
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) return kFolderUnreachable;
    for (size_t i = 0; i < checks.size(); ++i)
      if (!checks[i].holds()) return static_cast<int>(i) + 1;
    return 0;
  });
  // Codes 0 to 255 arrive here, or -1 when no child ran or it was killed; -1 falls to the last
  // branch.
  if (nResult == 0) return;
  if (nResult > 0 && nResult <= static_cast<int>(checks.size()))
    ADD_FAILURE() << "expected, as user 65534: " << checks[nResult - 1].sWhat;
  else if (nResult == kFolderUnreachable)
    ADD_FAILURE() << "user 65534 cannot reach " << folder;
  else if (nResult == kCannotDropPrivileges)
    ADD_FAILURE() << "the child could not become user 65534";
  else
    ADD_FAILURE() << "the child running as user 65534 did not exit normally (" << nResult << ")";
}

// The XXXXXX becomes the unique part; an empty path_ marks failure, and path() passes that on.
TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "orvik_test_XXXXXX").string();
  path_ = MakeTempDir(pattern);
  if (path_.empty()) ADD_FAILURE() << "cannot make a folder like " << pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedWorkDir::ScopedWorkDir() {
  if (dir_.path().empty()) return;  // TempDir reported the failure
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    ADD_FAILURE() << "getcwd failed";
    return;
  }
  saved_ = cwd;
  if (chdir(dir_.path().c_str()) != 0) {
    ADD_FAILURE() << "cannot change to " << dir_.path();
    return;
  }
  // Set only after chdir succeeds, so the destructor changes back only when it actually left.
  entered_ = true;
}

// This body runs before member dir_ is destroyed, so the process leaves the folder before TempDir
// removes it.
ScopedWorkDir::~ScopedWorkDir() {
  if (!entered_) return;
  EXPECT_EQ(0, chdir(saved_.c_str())) << "cannot change back to " << saved_;
}

}  // namespace orvik_test
