// Paths and directories: taking names apart and joining them, scanning a
// tree (filters, listing order, symbolic links and their loops, long paths,
// unreadable folders), emptying a folder, file sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Paths.h"
#include "gb_text.h"
#include "test_paths.h"
#include "test_platform.h"

namespace {

using orvik_test::ExactText;
using orvik_test::ScopedWorkDir;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

// Reasons handed to GTEST_SKIP when orvik_test::kCanMakeSymlinks or orvik_test::kLongPathsWork is
// false, so skipped tests say why they did not run.
constexpr const char *kNoSymlinks = "symbolic links cannot be made here (Windows: a privilege)";
constexpr const char *kNoLongPaths = "paths past 260 bytes cannot be made here (Windows)";

// Returns the current working directory read into an 8192-byte buffer. If getcwd fails, for
// example because the path does not fit, it returns an empty string. GetRelevatePath's folder
// output is compared against this.
std::string WorkingDir() {
  std::vector<char> buf(8192);
  return getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

// Takes the vector by value, so the caller's copy keeps its order. Scans are compared after
// sorting because the order in which a folder yields its entries is not fixed.
std::vector<tstring> Sorted(std::vector<tstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A chain of folders of 100-byte names under base, at least nBytes long in
// all; returns the innermost folder.
std::string DeepFolder(const std::string &base, size_t nBytes) {
  // Each step adds 101 bytes: a '/' and 100 copies of the next letter, so each level has a
  // different name. Example: a 20-byte base with nBytes 1400 stops after 14 levels at 1434 bytes,
  // because 13 levels reach only 1333.
  std::string path = base;
  for (char c = 'a'; path.size() < nBytes; ++c) {
    path += "/" + std::string(100, c);
    // The length reached so far is streamed so that a failed mkdir shows how deep the chain got.
    EXPECT_TRUE(orvik_test::MakeFolder(path)) << path.size();
  }
  return path;
}

// ---------------------------------------------------------------------------
// Taking names apart

TEST(PathSplit, GetFilePathKeepsTheClosingSeparator) {
  // Each case pairs an input with the folder part getFilePath must return.
  const struct {
    const char *sIn, *sPath;
  } cases[] = {{"/data/a.txt", "/data/"}, {"C:\\x\\y.txt", "C:\\x\\"}, {"/a", "/"},
               {"a.txt", ""},           {"", ""},                    {"/data\\x/y", "/data\\x/"},
               {"d/", "d/"}};
  // The folder part runs up to and including the last '/' or '\\'. For "/data\\x/y" the last
  // separator is the '/' before y, so "/data\\x/" comes back with the backslash inside it kept.
  // With no separator, as in "a.txt", the result is empty.
  for (const auto &c : cases) EXPECT_EQ(c.sPath, getFilePath(c.sIn)) << c.sIn;
  EXPECT_EQ("", getFilePath(nullptr));
}

// GetFilename cuts at the first dot of the last component, so "a.b.txt" gives "a" and ".profile"
// gives "". A dot in a folder name, as in "dir.d/x", does not count.
TEST(PathSplit, GetFilenameDropsFolderAndEveryExtension) {
  const struct {
    const char *sIn, *sFile;
  } cases[] = {{"/data/a.b.txt", "a"}, {"C:\\x\\y.txt", "y"}, {"a.txt", "a"},
               {"/data/.profile", ""}, {"/data/README", "README"}, {"dir.d/x", "x"},
               {"", ""},               {"/data/", ""}};
  for (const auto &c : cases) {
    // The name never needs more room than the input plus its terminator, so the buffer gets
    // exactly that size. GetFilename must also return the same pointer it was given.
    ExactText out = ExactText::Filled(strlen(c.sIn) + 1);  // the stated room, exactly
    EXPECT_EQ(out.c(), GetFilename(c.sIn, out.c()));
    EXPECT_STREQ(c.sFile, out.c()) << c.sIn;
  }
}

// Unlike GetFilename, the name ends at the last dot: "a.b.txt" splits into "a.b" and "txt". The
// folder drops its closing separator and becomes "." when there is none. In "x." the dot leaves an
// empty extension.
TEST(PathSplit, GetPathFileGivesFolderNameAndExtension) {
  const struct {
    const char *sIn, *sPath, *sName, *sExt;
  } cases[] = {{"/data/a.b.txt", "/data", "a.b", "txt"},
               {"note.txt", ".", "note", "txt"},
               {"/data/README", "/data", "README", ""},
               {"/data/x\\y.txt", "/data/x", "y", "txt"},
               {"/data.d/README", "/data.d", "README", ""},  // a dot in a folder is no extension
               {"C:\\a.b\\c.d", "C:\\a.b", "c", "d"},
               {"/data/.profile", "/data", "", "profile"},
               {"x.", ".", "x", ""},
               {"", ".", "", ""}};
  for (const auto &c : cases) {
    // The outputs start as "old", so cases that expect "" prove that every output is overwritten.
    tstring sPath = "old", sName = "old", sExt = "old";
    GetPathFile(c.sIn, sPath, sName, sExt);
    EXPECT_EQ(c.sPath, sPath) << c.sIn;
    EXPECT_EQ(c.sName, sName) << c.sIn;
    EXPECT_EQ(c.sExt, sExt) << c.sIn;
  }
}

// With a separator, the folder part is written with a closing '/' even when the input used '\\'.
// For example, "C:\\x\\y.txt" gives "C:\\x/". The return value is the file buffer.
TEST(PathSplit, GetRelevatePathSplitsOrUsesTheWorkingDirectory) {
  const struct {
    const char *sIn, *sPath, *sFile;
  } cases[] = {{"/data\\a.txt", "/data/", "a.txt"}, {"/data/a.txt", "/data/", "a.txt"},
               {"C:\\x\\y.txt", "C:\\x/", "y.txt"}, {"/a", "/", "a"},
               {"dir/", "dir/", ""}};
  for (const auto &c : cases) {
    ExactText sPath = ExactText::Filled(strlen(c.sIn) + 1);
    ExactText sFile = ExactText::Filled(strlen(c.sIn) + 1);
    EXPECT_EQ(sFile.c(), GetRelevatePath(c.sIn, sPath.c(), sFile.c()));
    EXPECT_STREQ(c.sPath, sPath.c()) << c.sIn;
    EXPECT_STREQ(c.sFile, sFile.c()) << c.sIn;
  }

  // Without a separator, the folder comes from the working directory. It is therefore checked
  // inside a known work folder, and it must lack a closing '/'.
  ScopedWorkDir work;
  ASSERT_TRUE(work.entered());
  // RELEVATE_PATH_CWD_MAX is the room GetRelevatePath is given for the working directory.
  char sPath[RELEVATE_PATH_CWD_MAX];
  char sFile[16];
  EXPECT_STREQ("a.txt", GetRelevatePath("a.txt", sPath, sFile));
  EXPECT_EQ(WorkingDir(), sPath);
  EXPECT_NE('/', sPath[strlen(sPath) - 1]);
}

TEST(PathSplit, GetRelevatePathRefusesAWorkingDirectoryTooLongForItsRoom) {
  ScopedWorkDir work;
  ASSERT_TRUE(work.entered());
  if (!orvik_test::kLongPathsWork) GTEST_SKIP() << kNoLongPaths;
  // The working directory is made at least 10 bytes longer than the room. The folder output must
  // then stay empty, while the file name is still copied.
  const std::string deep = DeepFolder(work.path(), RELEVATE_PATH_CWD_MAX + 10);
  ASSERT_EQ(0, chdir(deep.c_str()));
  ExactText sPath = ExactText::Filled(RELEVATE_PATH_CWD_MAX);
  char sFile[16];
  GetRelevatePath("a.txt", sPath.c(), sFile);
  EXPECT_STREQ("", sPath.c());  // refused, nothing written past the room
  EXPECT_STREQ("a.txt", sFile);
}

// GetAbsolutePath always puts one '/' between the parts and never checks for an existing
// separator. So "/data/" gives a double slash and an empty folder gives "/a.txt".
TEST(PathJoin, AbsolutePathAlwaysInsertsOneSlash) {
  const struct {
    const char *sPath, *sFile, *sOut;
  } cases[] = {{"/data", "a.txt", "/data/a.txt"},
               {"", "a.txt", "/a.txt"},
               {"/data/", "a.txt", "/data//a.txt"},
               {"C:\\x", "y", "C:\\x/y"}};
  for (const auto &c : cases) {
    // Exact room for the result: for example, "/data" (5) + "a.txt" (5) + 2 = 12 bytes, which
    // holds 11 characters and the terminator.
    ExactText out = ExactText::Filled(strlen(c.sPath) + strlen(c.sFile) + 2);
    EXPECT_EQ(out.c(), GetAbsolutePath(c.sPath, c.sFile, out.c()));
    EXPECT_STREQ(c.sOut, out.c());
  }
}

// The output comes first in the arguments. The '/' is added only for a non-null, non-empty folder;
// otherwise the file name alone is copied. The 'x' fill exposes a missing terminator.
TEST(PathJoin, FullFileNameJoinsOnlyWithAFolder) {
  const struct {
    const char *sPath, *sFile, *sOut;
  } cases[] = {{"/data", "a.txt", "/data/a.txt"}, {"", "a.txt", "a.txt"},
               {nullptr, "a.txt", "a.txt"},     {"d/", "a", "d//a"}};
  for (const auto &c : cases) {
    char out[32];
    memset(out, 'x', sizeof out);
    GetFullFileName(out, c.sPath, c.sFile);
    EXPECT_STREQ(c.sOut, out);
  }
}

// ---------------------------------------------------------------------------
// Scanning a tree

class ScanFiles : public ::testing::Test {
 protected:
  // Writes the bytes under the fixture's temporary folder and returns the file's full path for
  // comparing with scan results.
  std::string Make(const std::string &rel, const std::string &bytes = "x") {
    WriteBinaryFile(dir_.File(rel), bytes);
    return dir_.File(rel);
  }
  void Folder(const std::string &rel) { ASSERT_TRUE(orvik_test::MakeFolder(dir_.File(rel))); }
  // The target is passed as given, so a relative target like ".." is resolved from the link's own
  // folder.
  void Link(const std::string &target, const std::string &rel) {
    ASSERT_TRUE(orvik_test::MakeSymlink(target, dir_.File(rel))) << rel;
  }
  // Scans the fixture folder unless another folder is given, expects success, and returns the
  // collected paths.
  std::vector<tstring> Scan(const char *sFilter, const std::string &folder = "") {
    std::vector<tstring> v;
    EXPECT_TRUE(gfn_vScanFiles((folder.empty() ? dir_.path() : folder).c_str(), v, sFilter));
    return v;
  }
  TempDir dir_;
};

// A file is listed when its full path ends with the filter, compared case by case: ".txt" misses
// "u.TXT", "txt" also catches "atxt", and "sub/c.txt" matches across a separator. An empty filter
// lists every file.
TEST_F(ScanFiles, FilterMatchesTheEndOfTheFullPathExactly) {
  Make("a.txt");
  Make("b.log");
  Make("u.TXT");
  Make("atxt");
  Make(".hidden.txt");
  Folder("sub");
  Make("sub/c.txt");
  Folder("dir.txt");  // a folder is never listed, whatever its name
  const std::string d = dir_.path();
  const struct {
    const char *sFilter;
    std::vector<tstring> vExpected;
  } cases[] = {
      {".txt", {d + "/.hidden.txt", d + "/a.txt", d + "/sub/c.txt"}},
      {"txt", {d + "/.hidden.txt", d + "/a.txt", d + "/atxt", d + "/sub/c.txt"}},
      {"", {d + "/.hidden.txt", d + "/a.txt", d + "/atxt", d + "/b.log", d + "/sub/c.txt",
            d + "/u.TXT"}},
      {"sub/c.txt", {d + "/sub/c.txt"}},
      {".doc", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(c.vExpected, Sorted(Scan(c.sFilter))) << c.sFilter;
  // A null filter behaves like the empty one.
  EXPECT_EQ(Sorted(Scan("")), Sorted(Scan(nullptr)));
}

// Two folders of three files plus one top file make 7 paths. After the preset "kept" the list
// holds 8, with "kept" still first.
TEST_F(ScanFiles, DepthFirstAndAppending) {
  for (const char *sub : {"p", "q"}) {
    Folder(sub);
    for (const char *f : {"1", "2", "3"}) Make(std::string(sub) + "/" + f);
  }
  Make("top");
  std::vector<tstring> v = {"kept"};
  ASSERT_TRUE(gfn_vScanFiles(dir_.path().c_str(), v, ""));
  ASSERT_EQ(8u, v.size());
  EXPECT_EQ("kept", v[0]);
  // The entries of each subfolder are listed together, where it is met.
  for (const char *sub : {"/p/", "/q/"}) {
    std::vector<size_t> at;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].find(sub) != std::string::npos) at.push_back(i);
    ASSERT_EQ(3u, at.size());
    // Depth-first order: the three entries of a subfolder sit at consecutive positions, so the
    // first and last are two apart.
    EXPECT_EQ(at[0] + 2, at[2]) << sub;
  }
  // A second call appends the same paths again, in the same order.
  const std::vector<tstring> first(v.begin() + 1, v.end());
  ASSERT_TRUE(gfn_vScanFiles(dir_.path().c_str(), v, ""));
  // The list is not cleared between calls: 8 + 7 = 15, and the appended tail repeats the first
  // scan's order.
  ASSERT_EQ(15u, v.size());
  EXPECT_EQ(first, std::vector<tstring>(v.begin() + 8, v.end()));
}

TEST_F(ScanFiles, FolderNameIsUsedAsGiven) {
  Make("a.txt");
  // The folder string is joined to entry names with a '/' and no trimming, so a closing slash
  // yields "//a.txt".
  EXPECT_EQ(std::vector<tstring>{dir_.path() + "//a.txt"}, Scan("", dir_.path() + "/"));
}

// A missing folder, a plain file, a path under a file and the empty string each return false and
// leave the preset list unchanged. A null folder also returns false.
TEST_F(ScanFiles, FoldersThatCannotBeOpenedGiveFalseAndLeaveTheList) {
  Make("plain");
  for (const std::string &folder : {dir_.File("missing"), dir_.File("plain"),
                                    dir_.File("plain/below"), std::string()}) {
    std::vector<tstring> v = {"kept"};
    EXPECT_FALSE(gfn_vScanFiles(folder.c_str(), v, "")) << folder;
    EXPECT_EQ(std::vector<tstring>{"kept"}, v);
  }
  std::vector<tstring> v;
  EXPECT_FALSE(gfn_vScanFiles(nullptr, v, ""));
}

// Links leading into a folder still being scanned ("sub/up" and "self") are not entered. A link to
// a sibling folder is entered, so x.txt appears under two paths. A file link is listed by its own
// name, and a dangling link is dropped.
TEST_F(ScanFiles, FollowsLinksButNotBackIntoAFolderBeingScanned) {
  if (!orvik_test::kCanMakeSymlinks) GTEST_SKIP() << kNoSymlinks;
  Make("a.txt");
  Folder("sub");
  Make("sub/c.txt");
  Folder("other");
  Make("other/x.txt");
  Link("..", "sub/up");                // back to the top: a loop
  Link(dir_.path(), "self");           // the top itself, by absolute path
  Link("../other", "sub/to_other");    // a sibling folder: followed
  Link("a.txt", "link.txt");           // a link to a file: listed under its own name
  Link("nowhere", "dangling.txt");     // skipped: its status cannot be read
  const std::string d = dir_.path();
  const std::vector<tstring> expected = {d + "/a.txt", d + "/link.txt", d + "/other/x.txt",
                                         d + "/sub/c.txt", d + "/sub/to_other/x.txt"};
  EXPECT_EQ(expected, Sorted(Scan(".txt")));
}

// Scanning a enters b through a/to_b, but b/to_a leads back into a, which is still being scanned,
// so it stops there. The same happens when b is scanned, which gives exactly four paths.
TEST_F(ScanFiles, LinksBetweenTwoFoldersEnd) {
  if (!orvik_test::kCanMakeSymlinks) GTEST_SKIP() << kNoSymlinks;
  Folder("a");
  Folder("b");
  Make("a/1.txt");
  Make("b/2.txt");
  Link("../b", "a/to_b");
  Link("../a", "b/to_a");
  const std::string d = dir_.path();
  // Each folder is entered once more through the other's link, and no further.
  const std::vector<tstring> expected = {d + "/a/1.txt", d + "/a/to_b/2.txt", d + "/b/2.txt",
                                         d + "/b/to_a/1.txt"};
  EXPECT_EQ(expected, Sorted(Scan(".txt")));
}

TEST_F(ScanFiles, PathsAndFiltersLongerThanAnyFixedBuffer) {
  if (!orvik_test::kLongPathsWork) GTEST_SKIP() << kNoLongPaths;
  // The file path passes 2048 bytes and the filter is 1100 bytes; both must work in full.
  const std::string deep = DeepFolder(dir_.path(), 2600);
  const std::string file = deep + "/" + std::string(150, 'z') + ".txt";
  WriteBinaryFile(file, "x");
  Make("short.txt");
  ASSERT_GT(file.size(), 2048u);
  EXPECT_EQ((std::vector<tstring>{file, dir_.File("short.txt")}), Sorted(Scan(".txt")));
  // A filter of 1100 bytes: the tail of the long path.
  const std::string filter = file.substr(file.size() - 1100);
  EXPECT_EQ(std::vector<tstring>{file}, Scan(filter.c_str()));
}

// Mode 0 makes "locked" impossible to open. Mode 0444 lets "listonly" be listed, but without
// search permission the status of its entries cannot be read, so they are skipped.
TEST_F(ScanFiles, UnreadableFolders) {
  if (!orvik_test::PermissionChecksCanRun())
    GTEST_SKIP() << "permission bits do not stop this process (Windows)";
  Make("a.txt");
  Folder("locked");
  Make("locked/hidden.txt");
  // Listable but not searchable: names can be read, their status cannot.
  Folder("listonly");
  Make("listonly/b.txt");
  ASSERT_EQ(0, chmod(dir_.File("locked").c_str(), 0));
  ASSERT_EQ(0, chmod(dir_.File("listonly").c_str(), 0444));
  // A subfolder that cannot be read is skipped, and so are entries whose
  // status cannot be read; the scan goes on.
  const std::string locked = dir_.File("locked"), listOnly = dir_.File("listonly");
  std::vector<tstring> found, top, listed;
  orvik_test::RunPermissionChecks(
      dir_.path(),
      {{"the scan succeeds", [&] { return gfn_vScanFiles(dir_.path().c_str(), found, ".txt"); }},
       {"the scan finds only a.txt",
        [&] { return found == std::vector<tstring>{dir_.File("a.txt")}; }},
       {"scanning the locked folder fails",
        [&] { return !gfn_vScanFiles(locked.c_str(), top, "") && top.empty(); }},
       {"scanning the list-only folder succeeds with nothing",
        [&] { return gfn_vScanFiles(listOnly.c_str(), listed, "") && listed.empty(); }},
       {"cleaning the locked folder fails", [&] { return !gfn_bCleanDirectory(locked.c_str()); }},
       // Opened, but nothing it could examine is removed.
       {"cleaning the list-only folder succeeds",
        [&] { return gfn_bCleanDirectory(listOnly.c_str()); }}});
  // Permissions are restored so the files' sizes can be read below. These checks show that neither
  // clean removed anything.
  chmod(locked.c_str(), 0755);
  chmod(listOnly.c_str(), 0755);
  EXPECT_EQ(1, get_file_size(dir_.File("listonly/b.txt").c_str()));
  EXPECT_EQ(1, get_file_size(dir_.File("locked/hidden.txt").c_str()));
}

// ---------------------------------------------------------------------------
// Emptying a folder, sizes

TEST_F(ScanFiles, CleanDirectoryRemovesOnlyPlainFilesAndLinksToThem) {
  // Cleaning removes plain files and links to plain files, but not the target itself. Subfolders
  // with their contents, links to folders and dangling links stay.
  if (!orvik_test::kCanMakeSymlinks) GTEST_SKIP() << kNoSymlinks;
  TempDir outside;
  WriteBinaryFile(outside.File("target"), "t");
  Folder("box");
  Make("box/one");
  Make("box/two");
  Folder("box/sub");
  Make("box/sub/kept");
  Link(outside.File("target"), "box/file_link");
  Link(outside.path(), "box/folder_link");
  Link("nowhere", "box/dangling");
  ASSERT_TRUE(gfn_bCleanDirectory(dir_.File("box").c_str()));

  std::vector<std::string> left;
  for (const char *name : {"one", "two", "sub", "sub/kept", "file_link", "folder_link", "dangling"}) {
    if (orvik_test::EntryExists(dir_.File(std::string("box/") + name))) left.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"sub", "sub/kept", "folder_link", "dangling"}), left);
  EXPECT_EQ(1, get_file_size(outside.File("target").c_str()));  // the link's target stays
}

TEST_F(ScanFiles, CleanDirectoryNamesWithASlashAndLongPaths) {
  if (!orvik_test::kLongPathsWork) GTEST_SKIP() << kNoLongPaths;
  // The folder is also given with a closing '/', which must be accepted.
  const std::string deep = DeepFolder(dir_.path(), 1400);  // past a 1275-byte buffer
  WriteBinaryFile(deep + "/f", "x");
  ASSERT_TRUE(gfn_bCleanDirectory((deep + "/").c_str()));
  // get_file_size returns -1 for a path that does not exist, so this shows f was removed.
  EXPECT_EQ(-1, get_file_size((deep + "/f").c_str()));
}

// A folder whose own path is within the system's limit, holding a file
// whose full path is not: the file is removed all the same.
TEST_F(ScanFiles, CleanDirectoryRemovesFilesWhoseFullPathIsTooLong) {
  if (!orvik_test::kLongPathsWork) GTEST_SKIP() << kNoLongPaths;
  // The folder path stays under 4096 bytes, but the folder plus a 250-byte name passes it. The
  // files are therefore created relative to the folder after a chdir.
  const std::string deep = DeepFolder(dir_.path(), 3900);
  const std::string name(250, 'n');
  ASSERT_GT(deep.size() + 1 + name.size(), 4096u);
  char saved[4096];
  // The starting directory is saved so it can be restored at the end.
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(deep.c_str()));
  WriteBinaryFile(name, "x");  // made relative to the folder
  WriteBinaryFile("short", "y");
  ASSERT_TRUE(orvik_test::EntryExists(name));
  EXPECT_TRUE(gfn_bCleanDirectory(deep.c_str()));
  EXPECT_FALSE(orvik_test::EntryExists(name));
  EXPECT_FALSE(orvik_test::EntryExists("short"));
  ASSERT_EQ(0, chdir(saved));
}

// An empty name, a missing folder and a plain file are each refused, and the plain file survives.
TEST_F(ScanFiles, CleanDirectoryRefusals) {
  Make("plain");
  for (const char *name : {"", "missing", "plain"}) {
    const std::string path = *name ? dir_.File(name) : std::string();
    EXPECT_FALSE(gfn_bCleanDirectory(path.c_str())) << name;
  }
  EXPECT_FALSE(gfn_bCleanDirectory(nullptr));
  EXPECT_EQ(1, get_file_size(dir_.File("plain").c_str()));
}

TEST_F(ScanFiles, FileSizes) {
  Make("empty", "");
  Make("ten", "0123456789");
  Folder("sub");
  struct Case {
    std::string sPath;
    int64_t nSize;
  };
  // Sizes are int64_t, and -1 marks a path that cannot be examined, including a path that passes
  // through a file.
  std::vector<Case> cases = {{dir_.File("empty"), 0},
                             {dir_.File("ten"), 10},
                             {dir_.File("missing"), -1},
                             {dir_.File("ten/x"), -1}};
  if (orvik_test::kCanMakeSymlinks) {  // a link gives its target's size
    Link("ten", "link");
    cases.push_back({dir_.File("link"), 10});
  }
  for (const auto &c : cases) EXPECT_EQ(c.nSize, get_file_size(c.sPath.c_str())) << c.sPath;
  // A null path also gives -1.
  EXPECT_EQ(-1, get_file_size(nullptr));
}

}  // namespace
