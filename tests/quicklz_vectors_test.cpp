// The codec against the blocks the QuickLZ kit made (tests/vectors/quicklz):
// byte-identical compression and exact decompression, for every case.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gb_text.h"
#include "qlz_blocks.h"
#include "quicklz.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadBinaryFile;
using orvik_test::VectorNames;
using orvik_test::VectorsDir;

// One row of MANIFEST.tsv. `flags` is the block's first byte, read from hex. `header_len` is the
// expected header length, 3 or 9. `compressed` is true only when the kind column reads exactly
// "compressed".
struct ManifestRow {
  std::string name;
  size_t input_size = 0;
  size_t compressed_size = 0;
  unsigned flags = 0;
  size_t header_len = 0;
  bool compressed = false;
};

// Rows are keyed by name, so a name listed twice keeps its last row. If the manifest cannot be
// opened, every read fails and the map comes back empty.
std::map<std::string, ManifestRow> ReadManifestRows() {
  std::map<std::string, ManifestRow> rows;
  std::ifstream in(VectorsDir() + "/MANIFEST.tsv");
  std::string line;
  // Discards the first line, the column headings, before the data rows.
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    ManifestRow row;
    std::string flags, kind;
    // Fields are split with >>, so any whitespace separates them and a name cannot contain spaces.
    fields >> row.name >> row.input_size >> row.compressed_size >> flags >>
        row.header_len >> kind;
    // Base 16, so a flags column of "45" becomes 0x45.
    row.flags = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
    row.compressed = kind == "compressed";
    rows[row.name] = row;
  }
  return rows;
}

// The manifest rows in VectorNames() order; fails the test when a name has
// no row or the list is empty.
std::vector<ManifestRow> ReadManifest() {
  std::map<std::string, ManifestRow> rows = ReadManifestRows();
  std::vector<ManifestRow> ordered;
  for (const std::string &name : VectorNames()) {
    auto it = rows.find(name);
    // EXPECT rather than ASSERT: a name with no row is reported, and the remaining names are still
    // checked.
    EXPECT_NE(it, rows.end()) << name;
    if (it != rows.end()) ordered.push_back(it->second);
  }
  EXPECT_FALSE(ordered.empty());
  return ordered;
}

TEST(QuickLzVectors, ManifestListsEveryCase) {
  std::vector<std::string> names = VectorNames();
  // A floor on the case count catches a vectors directory that has lost most of its files.
  EXPECT_GE(names.size(), 55u);
  for (const ManifestRow &row : ReadManifest()) {
    std::string in = ReadBinaryFile(VectorsDir() + "/" + row.name + ".in");
    std::string qlz = ReadBinaryFile(VectorsDir() + "/" + row.name + ".qlz");
    EXPECT_EQ(in.size(), row.input_size) << row.name;
    EXPECT_EQ(qlz.size(), row.compressed_size) << row.name;
  }
}

// Compression reproduces the kit's block byte for byte (header, stored or
// compressed choice, padding, every token).
TEST(QuickLzVectors, CompressGivesTheKitsBytes) {
  for (const ManifestRow &row : ReadManifest()) {
    SCOPED_TRACE(row.name);
    std::string in = ReadBinaryFile(VectorsDir() + "/" + row.name + ".in");
    std::string kit = ReadBinaryFile(VectorsDir() + "/" + row.name + ".qlz");
    std::string ours = orvik_test::CompressToBlock(in);
    // Sizes are asserted first, so the hex comparison below only runs on blocks of equal length.
    ASSERT_EQ(ours.size(), kit.size());
    // Compared as hex strings, so a failure prints the differing bytes in readable form.
    EXPECT_EQ(orvik_test::Hex(ours), orvik_test::Hex(kit));
    EXPECT_EQ(static_cast<unsigned char>(ours[0]), row.flags);
  }
}

// Every kit block decodes back to its input with both decoders, and the
// header readers report the manifest's sizes.
TEST(QuickLzVectors, KitBlocksDecompressToTheirInput) {
  for (const ManifestRow &row : ReadManifest()) {
    SCOPED_TRACE(row.name);
    std::string in = ReadBinaryFile(VectorsDir() + "/" + row.name + ".in");
    std::string kit = ReadBinaryFile(VectorsDir() + "/" + row.name + ".qlz");
    // The two size readers trust the header. qlz_header_checked also gets the buffer length and
    // returns 1 when it accepts the block.
    EXPECT_EQ(qlz_size_compressed(kit.data()), kit.size());
    EXPECT_EQ(qlz_size_decompressed(kit.data()), in.size());
    size_t total = 0, n = 0;
    ASSERT_EQ(qlz_header_checked(kit.data(), kit.size(), &total, &n), 1);
    EXPECT_EQ(total, kit.size());
    EXPECT_EQ(n, in.size());
    // Bit 0 of the first byte marks a compressed block. Bit 1 selects the 9-byte header over the
    // 3-byte one: 0x45 is compressed with 3 bytes, 0x47 is compressed with 9.
    EXPECT_EQ((kit[0] & 1) != 0, row.compressed);
    EXPECT_EQ((kit[0] & 2) ? 9u : 3u, row.header_len);

    std::string safe(in.size(), '\0');
    ASSERT_EQ(qlz_decompress_safe(kit.data(), kit.size(), &safe[0], safe.size()),
              in.size());
    EXPECT_TRUE(safe == in);

    std::string plain(in.size(), '\0');
    // Kept on the heap; the state is 36872 bytes, as checked at the end of this file.
    qlz_state_decompress *state = new qlz_state_decompress();
    ASSERT_EQ(qlz_decompress(kit.data(), &plain[0], state), in.size());
    delete state;
    EXPECT_TRUE(plain == in);
  }
}

// Worked examples from the format notes, spelled out so a failure shows
// which rule broke.
TEST(QuickLzVectors, WorkedExamples) {
  // Both blocks decode by hand. "45 0C 01" announces a 12-byte block holding 1 byte; then come the
  // control word 0x80000000, 'A' and four zero bytes, so 3+4+1+4 = 12. "45 11 18" announces 17
  // bytes holding 24; then come the control word 0x80000010, four 'a', a 2-byte token and four
  // 'a', so 3+4+4+2+4 = 17.
  struct Case {
    const char *what;
    std::string input;
    std::string block_hex;
  } cases[] = {
      {"one byte, padded body", "A", "45 0C 01 00 00 00 80 41 00 00 00 00"},
      {"run case and 16-byte match", std::string(24, 'a'),
       "45 11 18 10 00 00 80 61 61 61 61 7E 77 61 61 61 61"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(orvik_test::Hex(orvik_test::CompressToBlock(c.input)), c.block_hex);
  }
}

TEST(QuickLzVectors, RefusesEmptyInput) {
  // Zero-filled, so the loop below can tell whether anything was written.
  char out[QLZ_WORST_CASE_OVERHEAD] = {};
  qlz_state_compress *state = new qlz_state_compress();
  EXPECT_EQ(qlz_compress("x", out, 0, state), 0u);
  delete state;
  for (char c : out) ASSERT_EQ(c, 0) << "nothing is written";
}

TEST(QuickLzSettings, ReportsTheSettingsInForce) {
  struct {
    int setting;
    int value;
  } cases[] = {{0, 1}, {1, 36872}, {2, 36872}, {3, 0}, {6, 1}, {7, 1},
               {8, 5}, {9, 1},     {4, -1},    {5, -1}, {10, -1}, {-1, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(qlz_get_setting(c.setting), c.value) << "setting " << c.setting;
  EXPECT_EQ(sizeof(qlz_state_compress), 36872u);
  EXPECT_EQ(sizeof(qlz_state_decompress), 36872u);
}

}  // namespace
