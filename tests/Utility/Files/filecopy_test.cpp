// File copying: the range copy, the appending copy with its growth check and
// limit, the named-file copy and its log lines; refused arguments, streams
// that fail, and copies that share streams under the caller's mutex.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Files/FileCopy.h"
#include "log_files.h"
#include "test_paths.h"
#include "test_platform.h"

namespace {

using orvik_test::LogWatch;
using orvik_test::ReadBinaryFile;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedWorkDir;
using orvik_test::WriteBinaryFile;

// n bytes that differ from their neighbours: 0, 1, ..., 250, 0, 1, ...
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// An open stream that closes itself.
class Stream {
 public:
  Stream(const std::string &path, const char *mode) : fp_(fopen(path.c_str(), mode)) {
    EXPECT_NE(nullptr, fp_) << path;
  }
  ~Stream() { Close(); }
  void Close() {
    if (fp_ != nullptr) fclose(fp_);
    fp_ = nullptr;
  }
  FILE *get() const { return fp_; }

 private:
  FILE *fp_;
};

// A stream over a pipe whose read end is closed at once: writes to it fail
// (EPIPE; SIGPIPE is ignored for the test).
class BrokenPipeStream {
 public:
  BrokenPipeStream() {
    orvik_test::IgnoreBrokenPipes();
    int fds[2];
    EXPECT_TRUE(orvik_test::MakePipe(fds));
    close(fds[0]);
    fp_ = fdopen(fds[1], "wb");
    setvbuf(fp_, nullptr, _IONBF, 0);
  }
  ~BrokenPipeStream() { fclose(fp_); }
  FILE *get() const { return fp_; }

 private:
  FILE *fp_ = nullptr;
};

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  std::string File(const std::string &name) { return dir_.File(name); }
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

// ---------------------------------------------------------------------------
// Range copy

TEST_F(FileCopyTest, RangeCopyWritesAtTheDestinationsPosition) {
  const std::string src = Pattern(100);
  WriteBinaryFile(File("src"), src);
  const struct {
    size_t nStart, nEnd, nBufSize;
    long nCopied;
  } cases[] = {{10, 20, 64, 10}, {0, 10, 4, 10}, {95, 200, 8, 5},  {0, 100, 1, 100},
               {30, 30, 8, 0},   {100, 110, 8, 0}, {500, 600, 8, 0}, {99, 100, 1000, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.nStart) + ".." + std::to_string(c.nEnd) + " by " +
                 std::to_string(c.nBufSize));
    WriteBinaryFile(File("dst"), "HEAD");
    Stream in(File("src"), "rb");
    Stream out(File("dst"), "r+b");
    fseek(out.get(), 2, SEEK_SET);  // overwrite from offset 2 on
    std::vector<unsigned char> buf(c.nBufSize);
    EXPECT_EQ(c.nCopied, FileCopy(in.get(), out.get(), c.nStart, c.nEnd, buf.data(), c.nBufSize,
                                  nullptr));
    out.Close();
    std::string expected = "HE" + src.substr(std::min<size_t>(c.nStart, 100), c.nCopied);
    if (expected.size() < 4) expected += std::string("AD").substr(expected.size() - 2);
    EXPECT_EQ(expected, ReadBinaryFile(File("dst")));
  }
}

TEST_F(FileCopyTest, RangeCopyReadsNoByteBeyondTheRange) {
  WriteBinaryFile(File("src"), "0123456789abcdef");
  Stream src(File("src"), "rb");
  // Unbuffered source: each fread is one read of at most the block size, so
  // blocks of 4, 4 and 2 leave it right after the range.
  setvbuf(src.get(), nullptr, _IONBF, 0);
  Stream out(File("dst"), "wb");
  unsigned char buf[4];
  EXPECT_EQ(10, FileCopy(src.get(), out.get(), 0, 10, buf, sizeof buf, nullptr));
  EXPECT_EQ(10, ftell(src.get()));
  out.Close();
  EXPECT_EQ("0123456789", ReadBinaryFile(File("dst")));
}

TEST_F(FileCopyTest, RangeCopyRefusesBadArguments) {
  WriteBinaryFile(File("src"), Pattern(100));
  WriteBinaryFile(File("dst"), "keep");
  Stream in(File("src"), "rb");
  Stream out(File("dst"), "ab");
  unsigned char buf[8];
  EXPECT_EQ(-1, FileCopy(in.get(), out.get(), 20, 10, buf, sizeof buf, nullptr));  // end < start
  EXPECT_EQ(-1, FileCopy(in.get(), out.get(), 0, 10, buf, 0, nullptr));            // block 0
  EXPECT_EQ(-1, FileCopy(in.get(), out.get(), 0, 10, nullptr, 8, nullptr));
  EXPECT_EQ(-1, FileCopy(nullptr, out.get(), 0, 10, buf, sizeof buf, nullptr));
  EXPECT_EQ(-1, FileCopy(in.get(), nullptr, 0, 10, buf, sizeof buf, nullptr));
  // A source that cannot be positioned (a pipe) is refused.
  int fds[2];
  ASSERT_TRUE(orvik_test::MakePipe(fds));
  ASSERT_EQ(3, write(fds[1], "abc", 3));
  close(fds[1]);
  FILE *pipeIn = fdopen(fds[0], "rb");
  EXPECT_EQ(-1, FileCopy(pipeIn, out.get(), 0, 3, buf, sizeof buf, nullptr));
  fclose(pipeIn);
  out.Close();
  EXPECT_EQ("keep", ReadBinaryFile(File("dst")));
}

TEST_F(FileCopyTest, CopyLoopsEndWhenAStreamFails) {
  WriteBinaryFile(File("src"), Pattern(1000));
  // Reading a stream opened for writing only fails without reaching its end.
  Stream writeOnly(File("src"), "ab");
  WriteBinaryFile(File("dst"), "");
  Stream out(File("dst"), "ab");
  unsigned char buf[16];
  EXPECT_EQ(0, FileCopy(writeOnly.get(), out.get(), 0, 1000, buf, sizeof buf, nullptr));
  EXPECT_EQ(-2, FileCopy(writeOnly.get(), out.get(), 16, nullptr, 0));

  // Writing fails: only bytes written count, and the copies stop.
  Stream in(File("src"), "rb");
  BrokenPipeStream broken;
  EXPECT_EQ(0, FileCopy(in.get(), broken.get(), 0, 1000, buf, sizeof buf, nullptr));
  EXPECT_EQ(-2, FileCopy(in.get(), broken.get(), 16, nullptr, 0));
}

// ---------------------------------------------------------------------------
// Appending copy

TEST_F(FileCopyTest, AppendingCopyGivesTheNewSizeOrMinusTwo) {
  const std::string src = Pattern(1000);
  WriteBinaryFile(File("src"), src);
  const std::string head = std::string(50, 'H');
  const struct {
    size_t nMemUsed, nLimit;
    long nResult;
    size_t nAppended;
  } cases[] = {{256, 0, 1050, 1000},    {256, 300, 350, 300}, {1, 0, 1050, 1000},
               {5000, 0, 1050, 1000},   {256, 256, 306, 256}, {256, 1000, 1050, 1000},
               {256, 2000, -2, 1000},   {7, 13, 63, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.nMemUsed) + " limit " + std::to_string(c.nLimit));
    WriteBinaryFile(File("dst"), head);
    Stream in(File("src"), "rb");
    fseek(in.get(), 700, SEEK_SET);  // ignored: the copy starts at the first byte
    Stream out(File("dst"), "r+b");  // positioned at 0: the copy appends anyway
    EXPECT_EQ(c.nResult, FileCopy(in.get(), out.get(), c.nMemUsed, nullptr, c.nLimit));
    out.Close();
    EXPECT_EQ(head + src.substr(0, c.nAppended), ReadBinaryFile(File("dst")));
  }
}

// Keeps files this process writes below nBytes while it lives, so that a
// copy that never stops ends at a failed write instead of filling the disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(size_t nBytes) {
#ifndef _WIN32
    signal(SIGXFSZ, SIG_IGN);  // a write past the cap fails with EFBIG instead
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit cap = saved_;
    cap.rlim_cur = static_cast<rlim_t>(nBytes);
    setrlimit(RLIMIT_FSIZE, &cap);
#else
    (void)nBytes;
#endif
  }
  ~FileSizeCap() {
#ifndef _WIN32
    setrlimit(RLIMIT_FSIZE, &saved_);
#endif
  }

 private:
#ifndef _WIN32
  struct rlimit saved_;
#endif
};

// The source and the destination are one file: what it held at the start is
// appended once, and the check counts those bytes as the source's size.
TEST_F(FileCopyTest, AppendingCopyOfAFileOntoItselfCopiesWhatItHeld) {
  const std::string src = Pattern(10000);
  const struct {
    size_t nMemUsed, nLimit;
    long nResult;
    size_t nAppended;
  } cases[] = {{64, 0, 20000, 10000},  {1, 0, 20000, 10000},    {1 << 16, 0, 20000, 10000},
               {64, 300, 10300, 300},  {64, 20000, -2, 10000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.nMemUsed) + " limit " + std::to_string(c.nLimit));
    WriteBinaryFile(File("self"), src);
    {
      FileSizeCap cap(1 << 20);
      Stream in(File("self"), "rb");
      Stream out(File("self"), "ab");
      EXPECT_EQ(c.nResult, FileCopy(in.get(), out.get(), c.nMemUsed, nullptr, c.nLimit));
    }
    const std::string after = ReadBinaryFile(File("self"));
    EXPECT_EQ(src.size() + c.nAppended, after.size());
    EXPECT_TRUE(after == src + src.substr(0, c.nAppended));
  }
  // An empty file stays empty.
  WriteBinaryFile(File("none"), "");
  Stream in(File("none"), "rb");
  Stream out(File("none"), "ab");
  EXPECT_EQ(0, FileCopy(in.get(), out.get(), 64, nullptr, 0));
}

TEST_F(FileCopyTest, AppendingCopyReadsBlocksUpToTheLimit) {
  WriteBinaryFile(File("src"), Pattern(1000));
  Stream in(File("src"), "rb");
  setvbuf(in.get(), nullptr, _IONBF, 0);
  WriteBinaryFile(File("dst"), "");
  Stream out(File("dst"), "ab");
  // Reads of 256 and 44: the source is left right after the 300th byte.
  EXPECT_EQ(300, FileCopy(in.get(), out.get(), 256, nullptr, 300));
  EXPECT_EQ(300, ftell(in.get()));
}

TEST_F(FileCopyTest, AppendingCopyRefusesBadArguments) {
  WriteBinaryFile(File("src"), "abc");
  WriteBinaryFile(File("dst"), "keep");
  Stream in(File("src"), "rb");
  Stream out(File("dst"), "ab");
  EXPECT_EQ(-1, FileCopy(in.get(), out.get(), 0, nullptr, 0));
  EXPECT_EQ(-1, FileCopy(in.get(), out.get(), static_cast<size_t>(-1), nullptr, 0));
  EXPECT_EQ(-1, FileCopy(nullptr, out.get(), 16, nullptr, 0));
  EXPECT_EQ(-1, FileCopy(in.get(), nullptr, 16, nullptr, 0));
  out.Close();
  EXPECT_EQ("keep", ReadBinaryFile(File("dst")));
}

TEST_F(FileCopyTest, CopiesUnderOneMutexDoNotInterleave) {
  // Each thread appends its own source to one shared destination stream and
  // range-copies into a second one; under the shared mutex every appending
  // copy passes its check and every block lands whole.
  const int kThreads = 4, kRounds = 25;
  std::vector<std::string> sources;
  for (int t = 0; t < kThreads; ++t) {
    sources.push_back(std::string(3000 + 17 * t, static_cast<char>('a' + t)));
    WriteBinaryFile(File("src" + std::to_string(t)), sources.back());
  }
  WriteBinaryFile(File("append"), "");
  WriteBinaryFile(File("range"), "");
  Stream append(File("append"), "ab");
  Stream range(File("range"), "ab");
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Stream in(File("src" + std::to_string(t)), "rb");
      unsigned char buf[100];
      for (int r = 0; r < kRounds; ++r) {
        if (FileCopy(in.get(), append.get(), 100, &mutex, 0) < 0) ++failures[t];
        if (FileCopy(in.get(), range.get(), 0, sources[t].size(), buf, sizeof buf, &mutex) !=
            static_cast<long>(sources[t].size()))
          ++failures[t];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  append.Close();
  range.Close();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << t;
  // Both files are runs of whole sources, kRounds of each.
  for (const char *name : {"append", "range"}) {
    const std::string all = ReadBinaryFile(File(name));
    std::vector<int> seen(kThreads, 0);
    size_t at = 0;
    while (at < all.size()) {
      const int t = all[at] - 'a';
      ASSERT_TRUE(t >= 0 && t < kThreads) << name << " at " << at;
      ASSERT_EQ(sources[t], all.substr(at, sources[t].size())) << name << " at " << at;
      at += sources[t].size();
      ++seen[t];
    }
    EXPECT_EQ(std::vector<int>(kThreads, kRounds), seen) << name;
  }
}

// ---------------------------------------------------------------------------
// Named-file copy

TEST_F(FileCopyTest, NamedCopyReplacesTheDestination) {
  const std::string src = Pattern(70000);
  WriteBinaryFile(File("src"), src);
  WriteBinaryFile(File("dst"), std::string(100000, 'L'));  // longer: emptied first
  for (size_t nMemUsed : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
    EXPECT_TRUE(FileCopy(File("src").c_str(), File("dst").c_str(), nMemUsed)) << nMemUsed;
    EXPECT_EQ(src, ReadBinaryFile(File("dst")));
  }
  WriteBinaryFile(File("empty"), "");
  EXPECT_TRUE(FileCopy(File("empty").c_str(), File("dst").c_str(), 16));
  EXPECT_EQ("", ReadBinaryFile(File("dst")));
}

TEST_F(FileCopyTest, NamedCopyLogsFilesThatCannotBeOpened) {
  WriteBinaryFile(File("src"), "abc");
  const struct {
    std::string sSrc, sDst;
    std::vector<std::string> vLogged;
  } cases[] = {
      {File("missing"), File("dst1"), {"Error read file", File("missing")}},
      {File("src/x"), File("dst2"), {"Error read file", File("src/x")}},
      {File("src"), File("nofolder/dst"), {"Error write file", File("nofolder/dst")}},
      {File("src"), File("src/dst"), {"Error write file", File("src/dst")}},
  };
  for (const auto &c : cases) {
    LogWatch errs(dir_.path(), ".err");
    EXPECT_FALSE(FileCopy(c.sSrc.c_str(), c.sDst.c_str(), 16)) << c.sSrc << " " << c.sDst;
    EXPECT_EQ(c.vLogged, errs.NewMessages());
    EXPECT_EQ(-1, access(c.sDst.c_str(), F_OK)) << c.sDst << " was created";
  }
  EXPECT_EQ("abc", ReadBinaryFile(File("src")));
}

TEST_F(FileCopyTest, NamedCopyRefusalsAndFailedWrites) {
  WriteBinaryFile(File("src"), "abc");
  LogWatch errs(dir_.path(), ".err");
  EXPECT_FALSE(FileCopy(File("src").c_str(), File("dst").c_str(), 0));
  EXPECT_FALSE(FileCopy(nullptr, File("dst").c_str(), 16));
  EXPECT_FALSE(FileCopy(File("src").c_str(), nullptr, 16));
  EXPECT_EQ(-1, access(File("dst").c_str(), F_OK));
  EXPECT_TRUE(errs.NewMessages().empty());
  // A destination that takes no bytes (a full disk) fails the copy.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(FileCopy(File("src").c_str(), "/dev/full", 16));
  }
}

// A copy onto the source itself, by its name, another name or a link, is
// refused before the destination is opened (which would empty it).
TEST_F(FileCopyTest, NamedCopyOntoTheSourceItselfIsRefused) {
  const std::string src = Pattern(1000);
  WriteBinaryFile(File("self"), src);
  ASSERT_TRUE(orvik_test::MakeFolder(File("sub")));
  std::vector<std::string> others = {File("self"), File("sub/../self")};
  if (orvik_test::kCanMakeSymlinks) {
    ASSERT_TRUE(orvik_test::MakeSymlink(File("self"), File("link")));
    others.push_back(File("link"));
  }
  for (const std::string &dst : others) {
    for (const std::string &from : {File("self"), dst}) {
      LogWatch errs(dir_.path(), ".err");
      EXPECT_FALSE(FileCopy(from.c_str(), dst.c_str(), 64)) << from << " onto " << dst;
      EXPECT_EQ(std::vector<std::string>{"Error copy file onto itself: " + dst}, errs.NewMessages());
      EXPECT_TRUE(src == ReadBinaryFile(File("self"))) << from << " onto " << dst;
    }
  }
  // A link to another file is a different file.
  if (orvik_test::kCanMakeSymlinks) {
    WriteBinaryFile(File("other"), "old");
    ASSERT_TRUE(orvik_test::MakeSymlink(File("other"), File("to-other")));
    EXPECT_TRUE(FileCopy(File("self").c_str(), File("to-other").c_str(), 64));
    EXPECT_TRUE(src == ReadBinaryFile(File("other")));
  }
}

TEST_F(FileCopyTest, NamedCopyFromAnUnreadableFile) {
  if (!orvik_test::PermissionChecksCanRun())
    GTEST_SKIP() << "permission bits do not stop this process (Windows)";
  WriteBinaryFile(File("locked"), "abc");
  ASSERT_EQ(0, chmod(File("locked").c_str(), 0));
  LogWatch errs(dir_.path(), ".err");
  orvik_test::RunPermissionChecks(
      dir_.path(),
      {{"the copy fails", [&] { return !FileCopy(File("locked").c_str(), File("dst").c_str(), 16); }},
       {"the error log names the file",
        [&] {
          return errs.NewMessages() == std::vector<std::string>{"Error read file", File("locked")};
        }},
       {"no destination is made", [&] { return access(File("dst").c_str(), F_OK) == -1; }}});
}

}  // namespace
