// File and time utilities against the system's own tools:
// - gfn_vScanFiles over a generated tree of 100,000 files (files per
//   second), beside `find` on the same tree (`find -L`, which also follows
//   links and so reads every entry's status as the scan does, and plain
//   `find`, which need not);
// - FileCopy (named-file form) of a 256 MiB file (bytes per second) beside
//   `cp` of the same file;
// - str2time and time2str (calls per second).
// The tree and the file are made once per run under a temporary folder
// (ORVIK_BENCH_DIR, or the system's) and removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/FileCopy.h"
#include "Files/Paths.h"
#include "Time/DateTime.h"
#include "seeded_rng.h"

namespace {

// The tree is 100 folders of 10 subfolders of 100 files each (100 × 10 × 100), every file empty
// and named with a .txt extension, so each scan and find must report exactly that many.
constexpr int kFolders = 100, kSubFolders = 10, kFilesPerFolder = 100;  // 100,000 files
// 256 << 20 is 268,435,456 bytes; MakeBigFile fills it in 1 MiB blocks, 256 writes.
constexpr size_t kCopyBytes = size_t{256} << 20;

// One temporary folder for the run, removed at exit.
class Workspace {
 public:
  // Built on first use and destroyed at normal exit, which is when its destructor removes the
  // folder.
  static Workspace &Get() {
    static Workspace w;
    return w;
  }
  // Built on first request and remembered by its path; the benchmarks ask for it before their
  // timed loop, so the building is never timed.
  const std::string &Tree() {
    if (tree_.empty()) MakeTree();
    return tree_;
  }
  const std::string &BigFile() {
    if (big_.empty()) MakeBigFile();
    return big_;
  }
  // Only joins the name under the root; nothing is created.
  std::string File(const std::string &name) const { return root_ + "/" + name; }
  ~Workspace() {
    // The error_code form keeps a failed removal from throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  Workspace() {
    const char *base = getenv("ORVIK_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/orvik_files_bench.XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      perror("mkdtemp");
      // The benchmarks cannot run without a folder.
      exit(1);
    }
    root_ = buf.data();
  }

  void MakeTree() {
    const std::string tree = root_ + "/tree";
    mkdir(tree.c_str(), 0755);
    for (int a = 0; a < kFolders; ++a) {
      const std::string da = tree + "/d" + std::to_string(a);
      mkdir(da.c_str(), 0755);
      for (int b = 0; b < kSubFolders; ++b) {
        const std::string db = da + "/s" + std::to_string(b);
        mkdir(db.c_str(), 0755);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          FILE *fp = fopen((db + "/f" + std::to_string(f) + ".txt").c_str(), "wb");
          // A file that cannot be made is passed over; the scan and find benchmarks then stop with
          // "wrong file count".
          if (fp != nullptr) fclose(fp);
        }
      }
    }
    // Set only after every file is made, so the tree counts as built only once it is complete.
    tree_ = tree;
  }

  void MakeBigFile() {
    const std::string path = root_ + "/big.bin";
    FILE *fp = fopen(path.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    // A fixed seed gives the same bytes on every run.
    orvik_test::SeededRng rng(12345);
    // kCopyBytes is a whole number of 1 MiB blocks, so the loop ends on exactly 256 MiB.
    for (size_t done = 0; done < kCopyBytes; done += block.size()) {
      for (unsigned char &c : block) c = static_cast<unsigned char>(rng.Next());
      fwrite(block.data(), 1, block.size(), fp);
    }
    fclose(fp);
    big_ = path;
  }

  std::string root_, tree_, big_;
};

// Lines of a command's output.
size_t CountOutputLines(const std::string &command) {
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  size_t n = 0;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) n += std::count(buf, buf + got, '\n');
  pclose(p);
  return n;
}

// 64-bit so that its products with the iteration count cannot overflow.
constexpr int64_t kTreeFiles = int64_t{kFolders} * kSubFolders * kFilesPerFolder;

void BM_ScanFiles(benchmark::State &state) {
  const std::string &tree = Workspace::Get().Tree();
  for (auto _ : state) {
    std::vector<tstring> files;
    // Reserving up front keeps the vector's growth out of the timing.
    files.reserve(kTreeFiles);
    gfn_vScanFiles(tree.c_str(), files, ".txt");
    if (static_cast<int64_t>(files.size()) != kTreeFiles) state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kTreeFiles);
}

void FindTree(benchmark::State &state, const char *options) {
  const std::string &tree = Workspace::Get().Tree();
  // The path is single-quoted for the shell that popen runs.
  const std::string command = std::string("find ") + options + " '" + tree + "' -type f -name '*.txt'";
  for (auto _ : state) {
    if (static_cast<int64_t>(CountOutputLines(command)) != kTreeFiles)
      state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kTreeFiles);
}
void BM_FindFollowingLinks(benchmark::State &state) { FindTree(state, "-L"); }
void BM_Find(benchmark::State &state) { FindTree(state, ""); }

void BM_FileCopy(benchmark::State &state) {
  Workspace &w = Workspace::Get();
  const std::string &src = w.BigFile();
  const std::string dst = w.File("copy.bin");
  for (auto _ : state) {
    // state.range(0) is the block size: 65,536 or 1,048,576 bytes, from the two registrations.
    if (!FileCopy(src.c_str(), dst.c_str(), static_cast<size_t>(state.range(0))))
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCopyBytes));
}

void BM_Cp(benchmark::State &state) {
  Workspace &w = Workspace::Get();
  const std::string command = "cp '" + w.BigFile() + "' '" + w.File("cp.bin") + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCopyBytes));
}

void BM_str2time(benchmark::State &state) {
  // In POSIX TZ form, CST-8 is eight hours ahead of UTC; tzset makes the library's local-time
  // calls use it.
  setenv("TZ", "CST-8", 1);
  tzset();
  const char *texts[] = {"2024-01-31 08:05:09", "2024/1/31", "1999-12-31_23:59:59.5",
                         "2024-02-30 24:00"};
  size_t i = 0;
  // i++ & 3 cycles through the four texts in turn.
  for (auto _ : state) benchmark::DoNotOptimize(str2time(texts[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}

void BM_time2str(benchmark::State &state) {
  setenv("TZ", "CST-8", 1);
  tzset();
  char s[TIME2STR_SIZE];
  time_t t = 1706659509;
  for (auto _ : state) {
    benchmark::DoNotOptimize(time2str(t, s));
    // Stepping an hour and seven seconds makes each call format a different time.
    t += 3607;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ScanFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindFollowingLinks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileCopy)->ArgName("block")->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_str2time);
BENCHMARK(BM_time2str);

BENCHMARK_MAIN();
