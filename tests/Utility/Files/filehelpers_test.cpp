// Small file helpers: text writers, saved string records (and records a
// stream cannot hold), documents by identifier, the English-text test and
// the line count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/FileHelpers.h"
#include "gb_text.h"
#include "log_files.h"
#include "test_paths.h"
#include "test_platform.h"

namespace {

using orvik_test::Hex;
using orvik_test::LogWatch;
using orvik_test::ReadBinaryFile;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedWorkDir;
using orvik_test::WriteBinaryFile;

// Each case gets its own working folder, and the log path is set to that same folder so LogWatch
// can read the .err and .log lines the helpers write; dir_ is declared before logPath_, so it is
// built first and its path exists when logPath_ is initialized.
class FileHelpersTest : public ::testing::Test {
 protected:
  // A case whose folder could not be entered stops here, before any relative or File() path is
  // used.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  // Builds a path inside this case's folder.
  std::string File(const std::string &name) { return dir_.File(name); }
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

// A temporary stream holding bytes, positioned at its start.
FILE *StreamOf(const std::string &bytes) {
  FILE *fp = tmpfile();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_NE(nullptr, fp);
  fwrite(bytes.data(), 1, bytes.size(), fp);
  // Writing leaves the position at the end, so rewind lets the first read start at byte 0.
  rewind(fp);
  return fp;
}

// Builds a saved-string record by hand: a 4-byte count with its least significant byte first, then
// the text; the count need not match the text, so malformed records can be made.
std::string Record(uint32_t n, const std::string &text) {
  std::string s(4, '\0');
  // Byte i is n shifted right by 8*i; for n = 300 (0x12C) the bytes are 2C 01 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (8 * i));
  return s + text;
}

// ---------------------------------------------------------------------------
// Text writers

TEST_F(FileHelpersTest, AddFileAppendsAndWriteFileReplaces) {
  EXPECT_TRUE(gfn_bAddFile(File("a").c_str(), "abc"));
  // The second call appends to the file the first call created, giving "abcabc".
  EXPECT_TRUE(gfn_bAddFile(File("a").c_str(), "abc"));
  EXPECT_EQ("abcabc", ReadBinaryFile(File("a")));
  // The file is filled with a longer text first, so the replace must shorten the file and not just
  // overwrite its start.
  WriteBinaryFile(File("w"), "a much longer text");
  EXPECT_TRUE(gfn_bWriteFile(File("w").c_str(), "abc"));
  EXPECT_EQ("abc", ReadBinaryFile(File("w")));
  // Both write the bytes unchanged: line ends and all.
  EXPECT_TRUE(gfn_bWriteFile(File("lines").c_str(), "one\ntwo\r\n"));
  // The 0x1A byte and the byte after it are kept as well.
  EXPECT_TRUE(gfn_bAddFile(File("lines").c_str(), "three\n\x1a."));
  EXPECT_EQ("one\ntwo\r\nthree\n\x1a.", ReadBinaryFile(File("lines")));
  // Both write up to the first NUL.
  EXPECT_TRUE(gfn_bWriteFile(File("w").c_str(), std::string("ab\0cd", 5)));
  EXPECT_EQ("ab", ReadBinaryFile(File("w")));
  EXPECT_TRUE(gfn_bAddFile(File("w").c_str(), std::string("x\0y", 3)));
  EXPECT_EQ("abx", ReadBinaryFile(File("w")));
  // An empty text still empties an existing file.
  EXPECT_TRUE(gfn_bWriteFile(File("w").c_str(), ""));
  EXPECT_EQ("", ReadBinaryFile(File("w")));
}

TEST_F(FileHelpersTest, WritersReportFilesTheyCannotWrite) {
  WriteBinaryFile(File("plain"), "keep");
  using Writer = bool (*)(const char *, const tstring &);
  // The same failure cases are run against both writers through a function pointer of their shared
  // signature.
  for (Writer writer : {Writer{gfn_bAddFile}, Writer{gfn_bWriteFile}}) {
    // The cases are an empty name, a null name, a missing parent folder, a parent that is a
    // regular file, and a folder.
    EXPECT_FALSE(writer("", "abc"));
    EXPECT_FALSE(writer(nullptr, "abc"));
    EXPECT_FALSE(writer(File("nofolder/x").c_str(), "abc"));
    EXPECT_FALSE(writer(File("plain/x").c_str(), "abc"));
    EXPECT_FALSE(writer(dir_.path().c_str(), "abc"));  // a folder
    // A device that takes no bytes: the write fails although the open worked.
    if (access("/dev/full", W_OK) == 0) {
      EXPECT_FALSE(writer("/dev/full", "abc"));
    }
  }
  // None of the failed calls changed the existing file.
  EXPECT_EQ("keep", ReadBinaryFile(File("plain")));
}

TEST_F(FileHelpersTest, WritersAndAReadOnlyFile) {
  if (!orvik_test::PermissionChecksCanRun())
    GTEST_SKIP() << "permission bits do not stop this process (Windows)";
  WriteBinaryFile(File("ro"), "keep");
  // 0444 makes the file read-only for everyone.
  ASSERT_EQ(0, chmod(File("ro").c_str(), 0444));
  // Each named check returns true when the write was refused.
  orvik_test::RunPermissionChecks(
      dir_.path(), {{"appending fails", [&] { return !gfn_bAddFile(File("ro").c_str(), "abc"); }},
                    {"writing fails", [&] { return !gfn_bWriteFile(File("ro").c_str(), "abc"); }}});
  // Both refused writes left the content as it was.
  EXPECT_EQ("keep", ReadBinaryFile(File("ro")));
}

// ---------------------------------------------------------------------------
// Saved string records

TEST(StringRecord, SaveWritesCountAndBytes) {
  // The count is 4 bytes, least significant byte first: 300 is 0x12C, which gives "2C 01 00 00",
  // and "a\0b" is saved whole with a count of 3.
  const struct {
    std::string sText, sHex;
  } cases[] = {
      {"hello", "05 00 00 00 68 65 6C 6C 6F"},
      {"", "00 00 00 00"},
      {std::string("a\0b", 3), "03 00 00 00 61 00 62"},
      {std::string(300, 'x'), "2C 01 00 00 " + Hex(std::string(300, 'x'))},
  };
  for (const auto &c : cases) {
    FILE *fp = tmpfile();
    ASSERT_NE(nullptr, fp);
    tstring s = c.sText;
    tstring_save(s, fp);
    // After the save, the position equals the number of bytes written.
    const long n = ftell(fp);
    rewind(fp);
    std::string bytes(static_cast<size_t>(n), '\0');
    ASSERT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), fp));
    fclose(fp);
    EXPECT_EQ(c.sHex, Hex(bytes));
  }
}

TEST(StringRecord, RecordsReadBackInSequenceAmongOtherData) {
  FILE *fp = tmpfile();
  ASSERT_NE(nullptr, fp);
  // An empty record and a 100000-byte record sit among the short ones.
  const std::vector<tstring> texts = {"hello", "", std::string(100000, 'q'), "last"};
  for (tstring t : texts) {
    tstring_save(t, fp);
    // The '#' after each record shows that a load stops exactly at the end of its record.
    fputc('#', fp);  // other data between records
  }
  rewind(fp);
  for (const tstring &t : texts) {
    // The string starts as "old", so a load that left it untouched would fail the check.
    tstring s = "old";
    tstring_load(s, fp);
    EXPECT_EQ(t, s);
    EXPECT_EQ('#', fgetc(fp));
  }
  tstring s = "old";
  // At the end of the stream the load clears the string instead of keeping "old".
  tstring_load(s, fp);  // at the end: nothing to read
  EXPECT_EQ("", s);
  fclose(fp);
}

TEST(StringRecord, LoadedTextEndsAtItsFirstNulButTheStreamMovesPastIt) {
  // The count 5 covers "ab\0cd"; the "Z" after it shows where the load left the stream.
  FILE *fp = StreamOf(Record(5, std::string("ab\0cd", 5)) + "Z");
  tstring s;
  tstring_load(s, fp);
  EXPECT_EQ("ab", s);
  EXPECT_EQ('Z', fgetc(fp));
  fclose(fp);
}

// Each case leaves the string empty and consumes what the stream held: a count larger than the
// bytes present, very large counts, and a count cut short to three or one byte.
TEST(StringRecord, LoadRefusesRecordsTheStreamCannotHold) {
  const struct {
    const char *sWhat;
    std::string sBytes;
  } cases[] = {
      {"count past the end", Record(10, "abc")},
      {"count of 4 GiB - 1", Record(0xFFFFFFFFu, "abc")},
      {"count of 2 GiB", Record(0x80000000u, std::string(70000, 'x'))},
      {"three count bytes", std::string("\x05\x00\x00", 3)},
      {"one count byte", std::string("\x05", 1)},
  };
  for (const auto &c : cases) {
    FILE *fp = StreamOf(c.sBytes);
    tstring s = "old";
    tstring_load(s, fp);
    EXPECT_EQ("", s) << c.sWhat;
    EXPECT_EQ(EOF, fgetc(fp)) << c.sWhat;  // everything it held was consumed
    fclose(fp);
  }
  tstring s = "old";
  // A null stream also clears the string.
  tstring_load(s, nullptr);
  EXPECT_EQ("", s);
}

TEST(StringRecord, LoadFromAPipeReadsWhatArrives) {
  // A stream whose size nobody knows: the record is read as it arrives.
  int fds[2];
  ASSERT_TRUE(orvik_test::MakePipe(fds));
  // The second record declares 1000 bytes but only 5 follow, so it cannot be completed.
  const std::string bytes = Record(5, "hello") + Record(1000, "short");
  // The 18 bytes are few enough that the write completes before anything is read.
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[1], bytes.data(), bytes.size()));
  // Closing the write end lets the reader see end of input after the bytes.
  close(fds[1]);
  FILE *fp = fdopen(fds[0], "rb");
  tstring s;
  tstring_load(s, fp);
  EXPECT_EQ("hello", s);
  tstring_load(s, fp);
  EXPECT_EQ("", s);
  fclose(fp);
}

// ---------------------------------------------------------------------------
// Documents by identifier

TEST_F(FileHelpersTest, DocumentPathsFollowTheIdentifier) {
  const struct {
    const char *sId, *sRel;
  } cases[] = {{"1", "1"},         {"12", "12"},         {"123", "123"},
               {"1234", "123/4"},  {"123456", "123/456"}, {"1234567", "123/456/7"},
               {"abcdefghij", "abc/def/ghi/j"}};
  for (const auto &c : cases) {
    const std::string rel = c.sRel;
    // Runs on every case, so the folder already exists after the first one.
    orvik_test::MakeFolder(File("docs"));
    // Makes each folder prefix in turn: for "123/456/7" that is docs/123, then docs/123/456.
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      orvik_test::MakeFolder(File("docs/" + rel.substr(0, at)));
    WriteBinaryFile(File("docs/" + rel + ".txt"), std::string("text of ") + c.sId);
    tstring content = "old";
    const char *p = GetFileContentById(c.sId, File("docs").c_str(), content);
    ASSERT_NE(nullptr, p) << c.sId;
    // The returned pointer is the buffer of content itself.
    EXPECT_EQ(content.c_str(), p);
    EXPECT_EQ(std::string("text of ") + c.sId, content);
  }
}

// Case 7 has only an .html file, 8 has an empty .txt and a filled .html, 9 has both files empty,
// and 5 has neither.
TEST_F(FileHelpersTest, DocumentFallsBackToHtmlAndLogsWhenBothFail) {
  ASSERT_TRUE(orvik_test::MakeFolder(File("docs")));
  WriteBinaryFile(File("docs/7.html"), "<p>html</p>");
  WriteBinaryFile(File("docs/8.txt"), "");  // an empty .txt counts as missing
  WriteBinaryFile(File("docs/8.html"), "eight");
  WriteBinaryFile(File("docs/9.txt"), "");
  WriteBinaryFile(File("docs/9.html"), "");
  const struct {
    const char *sId;
    const char *sContent;  // null: not found
  } cases[] = {{"7", "<p>html</p>"}, {"8", "eight"}, {"9", nullptr}, {"5", nullptr}};
  for (const auto &c : cases) {
    // A new LogWatch per case, so NewMessages holds only that case's lines.
    LogWatch errs(dir_.path(), ".err");
    tstring content = "old";
    const char *p = GetFileContentById(c.sId, File("docs").c_str(), content);
    if (c.sContent != nullptr) {
      EXPECT_STREQ(c.sContent, p) << c.sId;
      EXPECT_TRUE(errs.NewMessages().empty());
    } else {
      EXPECT_EQ(nullptr, p) << c.sId;
      EXPECT_EQ("", content);
      // A failure logs two lines: the message and the .html path that was tried last.
      EXPECT_EQ((std::vector<std::string>{"Read file by ID fail!",
                                          File("docs") + "/" + c.sId + ".html"}),
                errs.NewMessages());
    }
  }
}

TEST_F(FileHelpersTest, DocumentRefusalsAndLongPaths) {
  LogWatch errs(dir_.path(), ".err");
  LogWatch logs(dir_.path(), ".log");
  tstring content = "old";
  // An empty identifier, a null identifier and a null folder are all refused, and the content is
  // cleared.
  EXPECT_EQ(nullptr, GetFileContentById("", File("docs").c_str(), content));
  EXPECT_EQ("", content);
  EXPECT_EQ(nullptr, GetFileContentById(nullptr, File("docs").c_str(), content));
  EXPECT_EQ(nullptr, GetFileContentById("12", nullptr, content));
  EXPECT_TRUE(errs.NewMessages().empty());
  EXPECT_TRUE(logs.NewMessages().empty());  // no file was tried

  // A folder and identifier longer than 2048 bytes together: the name is
  // formed whole and simply not found.
  const std::string longId(3000, '1');
  EXPECT_EQ(nullptr, GetFileContentById(longId.c_str(), File("docs").c_str(), content));
  const std::vector<std::string> logged = errs.NewMessages();
  ASSERT_EQ(2u, logged.size());
  EXPECT_EQ("Read file by ID fail!", logged[0]);
  // The logged path contains the whole 3000-character identifier.
  EXPECT_GT(logged[1].size(), 3000u);
}

// Identifiers whose path would lead out of the base folder are refused,
// although a file waits there; harmless dots are not.
TEST_F(FileHelpersTest, DocumentIdentifiersMustStayBelowTheBase) {
  ASSERT_TRUE(orvik_test::MakeFolder(File("base")));
  ASSERT_TRUE(orvik_test::MakeFolder(File("base/docs")));
  WriteBinaryFile(File("x.txt"), "outside");
  WriteBinaryFile(File("base/x.txt"), "outside too");
  const std::string base = File("base/docs");
  // These are parent references written with '/' and '\', absolute paths, and drive-letter forms.
  for (const char *sId : {"../../x", "..\\..\\x", "../x", "abc/../x", "/etc/passwd", "\\x", "C:x", "c:\\x"}) {
    LogWatch errs(dir_.path(), ".err");
    LogWatch logs(dir_.path(), ".log");
    tstring content = "old";
    EXPECT_EQ(nullptr, GetFileContentById(sId, base.c_str(), content)) << sId;
    EXPECT_EQ("", content) << sId;
    EXPECT_EQ(std::vector<std::string>{"Read file by ID refused: the identifier leads out of the base folder"},
              errs.NewMessages())
        << sId;
    // As with the refusals above, an empty .log means no file was opened.
    EXPECT_TRUE(logs.NewMessages().empty()) << sId << ": a file was tried";
  }
  // Dots that name no parent folder: "a..", "..b" and "..." are plain names.
  WriteBinaryFile(File("base/docs/a...txt"), "dots");
  // "..bc" splits into "..b" and "c", so it reads the file c.txt inside the folder "..b".
  ASSERT_TRUE(orvik_test::MakeFolder(File("base/docs/..b")));
  WriteBinaryFile(File("base/docs/..b/c.txt"), "dots in a folder");
  const struct {
    const char *sId, *sWant;
  } fine[] = {{"a..", "dots"}, {"..bc", "dots in a folder"}};
  for (const auto &c : fine) {
    tstring content;
    EXPECT_STREQ(c.sWant, GetFileContentById(c.sId, base.c_str(), content)) << c.sId;
  }
}

// ---------------------------------------------------------------------------
// English text, line counts

TEST_F(FileHelpersTest, EnglishTextFile) {
  // Expected results: plain English text passes; GB-encoded Chinese, an empty file, a missing
  // file, a path below a file and a folder all fail.
  WriteBinaryFile(File("en"), "The quick brown fox jumps over the lazy dog.");
  WriteBinaryFile(File("zh"), orvik_test::GB("北京市海淀区中关村大街"));
  WriteBinaryFile(File("empty"), "");
  const struct {
    std::string sPath;
    bool bEnglish;
  } cases[] = {{File("en"), true},       {File("zh"), false},     {File("empty"), false},
               {File("missing"), false}, {File("en/x"), false},   {dir_.path(), false}};
  for (const auto &c : cases) EXPECT_EQ(c.bEnglish, IsEnglishTextFile(c.sPath.c_str())) << c.sPath;
  // A null path is refused too.
  EXPECT_FALSE(IsEnglishTextFile(nullptr));
}

// Each read takes at most 999 bytes: 999 x's plus a line feed is 1000 bytes, so two reads, counted
// as 2; 998 plus a line feed fits one read; 1499 plus a line feed takes two reads.
TEST(LineCount, CountsReadsOfUpTo999BytesAndRewinds) {
  const struct {
    const char *sWhat;
    std::string sBytes;
    size_t nLines;
  } cases[] = {
      {"empty", "", 0},
      {"two lines", "a\nb\n", 2},
      {"no final line feed", "a\nb", 2},
      {"1500-byte line", std::string(1499, 'x') + "\n", 2},
      {"998 bytes and line feed", std::string(998, 'x') + "\n", 1},
      {"999 bytes and line feed", std::string(999, 'x') + "\n", 2},
      {"empty lines", "\n\n\n", 3},
  };
  for (const auto &c : cases) {
    FILE *fp = StreamOf(c.sBytes);
    fseek(fp, 0, SEEK_END);  // counting starts at the start wherever the stream is
    EXPECT_EQ(c.nLines, GetFileLinesCount(fp)) << c.sWhat;
    // After counting, the stream is back at its start.
    EXPECT_EQ(0, ftell(fp)) << c.sWhat;
    fclose(fp);
  }
  EXPECT_EQ(0u, GetFileLinesCount(nullptr));
}

TEST(LineCount, EndsOnAReadError) {
  // A stream open for writing only: every read fails without reaching an end.
  FILE *fp = tmpfile();
  ASSERT_NE(nullptr, fp);
  // The descriptor is duplicated, so each FILE owns and closes its own.
  FILE *writeOnly = fdopen(dup(fileno(fp)), "wb");
  ASSERT_NE(nullptr, writeOnly);
  // Every read fails, so the count ends at 0 instead of looping.
  EXPECT_EQ(0u, GetFileLinesCount(writeOnly));
  fclose(writeOnly);
  fclose(fp);
}

}  // namespace
