// The GB2312 code-table generators.
#include "Chinese/CodeTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gb_text.h"
#include "test_paths.h"

using orvik_test::Hex;
using orvik_test::ReadBinaryFile;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

namespace {

bool RunCC(const std::string &path) { return CC_Generate(path.c_str()); }

// Adapts GB2312_Generate to the same signature as RunCC, so both generators can be driven through
// one table.
bool RunGB2312(const std::string &path) {
  std::string name = path;  // the call takes a writable name
  return GB2312_Generate(&name[0]);
}

// One generator under test: a label for traces, an adapter that runs it on a path, the lead byte
// of its first row, and how many lines it must write.
struct Generator {
  const char *name;
  bool (*run)(const std::string &);
  // Lines run through all 94 trail bytes (A1..FE) of one lead byte before the next lead, so line k
  // has lead firstLead + k / 94.
  int firstLead;
  // 7426 is 79 rows of 94 (leads B0..FE, 254 - 176 + 1 = 79); 8836 is 94 rows of 94 (leads
  // A1..FE).
  size_t lines;
};

// Every test below loops over both entries, so each check holds for both generators.
const Generator kGenerators[] = {
    {"CC_Generate", RunCC, 0xB0, 7426},
    {"GB2312_Generate", RunGB2312, 0xA1, 8836},
};

// True when anything exists at the path, file or folder.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(CodeTableGenerate, EveryCodeOfTheRangeInOrderOneLineEach) {
  for (const Generator &g : kGenerators) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    const std::string path = dir.File("table.txt");
    ASSERT_TRUE(g.run(path));
    const std::string text = ReadBinaryFile(path);
    // Each line is 11 bytes: two code bytes, a comma, three decimal digits, a comma, three digits
    // and a newline. Every byte from A1 up is 161 or more, so it always takes three digits.
    ASSERT_EQ(g.lines * 11, text.size());
    for (size_t k = 0; k < g.lines; ++k) {
      // For example, k = 95 gives lead firstLead + 1 and trail 0xA1 + 1 = 0xA2.
      const int lead = g.firstLead + static_cast<int>(k / 94);
      const int trail = 0xA1 + static_cast<int>(k % 94);
      const std::string line = text.substr(k * 11, 11);
      std::string want;
      want += static_cast<char>(lead);
      want += static_cast<char>(trail);
      want += "," + std::to_string(lead) + "," + std::to_string(trail) + "\n";
      // Hex shows the raw bytes, since the two code bytes are not readable text.
      ASSERT_EQ(want, line) << "line " << k << ": " << Hex(line);
    }
  }
}

TEST(CodeTableGenerate, FirstAndLastLinesAndUnassignedCodes) {
  struct Case {
    const Generator *g;
    std::string first;
  } cases[] = {
      {&kGenerators[0], "\xB0\xA1,176,161\n"},
      {&kGenerators[1], "\xA1\xA1,161,161\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.g->name);
    TempDir dir;
    const std::string path = dir.File("t.txt");
    ASSERT_TRUE(c.g->run(path));
    const std::string text = ReadBinaryFile(path);
    // At least two lines, so the first and last 11-byte slices are different lines.
    ASSERT_GE(text.size(), 22u);
    EXPECT_EQ(c.first, text.substr(0, 11)) << Hex(text.substr(0, 11));
    // Both tables end at the same code, FE FE.
    EXPECT_EQ("\xFE\xFE,254,254\n", text.substr(text.size() - 11)) << Hex(text.substr(text.size() - 11));
    // D7 FA: no character is assigned there, the line is written anyway.
    EXPECT_NE(std::string::npos, text.find("\xD7\xFA,215,250\n"));
  }
}

TEST(CodeTableGenerate, TruncatesAnExistingFile) {
  for (const Generator &g : kGenerators) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    const std::string path = dir.File("old.txt");
    // 200000 bytes is more than either table's size (at most 8836 * 11 = 97196), so unremoved old
    // content would show as a longer file or a leftover 'x'.
    WriteBinaryFile(path, std::string(200000, 'x'));
    ASSERT_TRUE(g.run(path));
    const std::string text = ReadBinaryFile(path);
    EXPECT_EQ(g.lines * 11, text.size());
    EXPECT_EQ(std::string::npos, text.find('x'));
  }
}

TEST(CodeTableGenerate, UnopenableFileGivesFalseAndCreatesNothing) {
  for (const Generator &g : kGenerators) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    const std::string missing = dir.File("no_such_dir");
    // The parent folder does not exist, so the open fails; the next check shows the generator does
    // not make that folder.
    EXPECT_FALSE(g.run(missing + "/table.txt"));
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(g.run(dir.path()));  // a directory cannot be opened for writing
  }
  // A null path is answered with false.
  EXPECT_FALSE(CC_Generate(nullptr));
  EXPECT_FALSE(GB2312_Generate(nullptr));
}

TEST(CodeTableGenerate, FailedWritesAreReported) {
  // /dev/full accepts the open and fails every write with "no space".
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not writable here";
  for (const Generator &g : kGenerators) {
    SCOPED_TRACE(g.name);
    // The open succeeds here, so false can come only from a failed write being noticed.
    EXPECT_FALSE(g.run("/dev/full"));
  }
}

}  // namespace
