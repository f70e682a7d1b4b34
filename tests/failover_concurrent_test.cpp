// Failover under load: 8 threads share one server list while one replica is
// killed and another stopped (SIGSTOP) halfway through, beside a port with
// nothing behind it and a server that accepts and never answers. And the
// process's back-off record used by many threads at once.
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostList.h"
#include "OrvikAgentAPI.h"
#include "ServerHealth.h"
#include "process_util.h"
#include "scripted_server.h"
#include "silent_listeners.h"
#include "test_paths.h"
#include "time_slack.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;
using orvik_test::ServerProcess;
using orvik_test::TempDir;

// The sample corpus and one document of its own, whose name tells which
// replica answered a search for "replicamarker".
void MakeReplicaCorpus(const TempDir &dir, const std::string &name) {
  for (const auto &f : std::filesystem::directory_iterator(orvik_test::SourceDir() + "/samples/corpus"))
    std::filesystem::copy_file(f.path(), dir.path() + "/" + f.path().filename().string());
  orvik_test::WriteBinaryFile(dir.File(name + ".txt"), name + "\nreplicamarker of " + name + "\n");
}

struct CallRecord {
  bool command = false;
  std::string text;
  int code = 1;
  std::string replica;  // which replica answered a search
  std::string error;
  Clock::time_point start, end;
};

TEST(FailoverConcurrent, SearchesSurviveAKilledAndAStoppedReplica) {
  CServerHealth::Instance().Forget();
  const char *names[] = {"replica-stopped", "replica-killed", "replica-healthy"};
  TempDir corpora[3];
  ServerProcess replicas[3];
  for (int i = 0; i < 3; ++i) {
    MakeReplicaCorpus(corpora[i], names[i]);
    // The one to be killed listens on ::1, the others on 127.0.0.1.
    const std::vector<std::string> args =
        i == 1 ? std::vector<std::string>{"--host", "::1"} : std::vector<std::string>{};
    ASSERT_TRUE(replicas[i].Start(corpora[i].path(), args));
  }
  ServerProcess &stopped = replicas[0], &killed = replicas[1];
  const int dead = orvik_test::RefusingPort();
  ScriptedServer silent(ScriptedReply::NeverAnswer());
  // After each entry that can fail once the request is out (the stopped, the
  // killed, the silent one), the next entry not yet known to fail is the
  // healthy replica: a search that fails once is answered by its one resend.
  const std::string list = "127.0.0.1:" + std::to_string(stopped.port()) + ",[::1]:" +
                           std::to_string(killed.port()) + ",127.0.0.1:" + std::to_string(dead) +
                           ",127.0.0.1:" + std::to_string(silent.port()) + ",127.0.0.1:" +
                           std::to_string(replicas[2].port());
  const int kCalls = 1000, kThreads = 8, kDeadlineMs = 4000;

  std::vector<CallRecord> records(kCalls);
  std::atomic<int> next{0}, done{0};
  std::mutex mutex;
  Clock::time_point halfway{};
  bool signalled = false;
  auto worker = [&] {
    for (int i; (i = next.fetch_add(1)) < kCalls;) {
      CallRecord &r = records[static_cast<size_t>(i)];
      r.command = i % 20 == 19;
      r.text = r.command ? "[CMD] VER " + std::to_string(i) : "replicamarker";
      char *reply = nullptr;
      size_t len = 0;
      r.start = Clock::now();
      r.code = orvik_query(list.c_str(), 9, r.text.c_str(), 0, 30, kDeadlineMs, &reply, &len);
      r.end = Clock::now();
      if (reply != nullptr) {
        const std::string text(reply, len);
        for (const char *name : names)
          if (text.find(std::string("<id>") + name + ".txt</id>") != std::string::npos) r.replica = name;
      } else {
        r.error = orvik_last_error();
      }
      orvik_free(reply);
      if (done.fetch_add(1) + 1 == kCalls / 2) {
        std::lock_guard<std::mutex> lock(mutex);
        halfway = Clock::now();
        killed.Signal(SIGKILL);
        stopped.Signal(SIGSTOP);
        signalled = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
  for (std::thread &t : threads) t.join();
  stopped.Signal(SIGCONT);
  ASSERT_TRUE(signalled);

  std::map<std::string, int> before, after;
  int searches = 0;
  const std::vector<orvik_test::RecordedRequest> heard = silent.Requests();
  for (const CallRecord &r : records) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.end - r.start).count();
    EXPECT_LE(ms, kDeadlineMs + orvik_test::SlackMs(50)) << r.text << " overran its deadline";
    int heardBySilent = 0;
    for (const auto &h : heard) heardBySilent += h.Text() == r.text;
    if (r.command) {
      EXPECT_LE(heardBySilent, 1) << r.text;
      // Sent to the silent server, a command may not be answered by another.
      if (heardBySilent == 1) {
        EXPECT_EQ(ORVIK_E_TIMEOUT, r.code) << r.text;
      }
      continue;
    }
    ++searches;
    ASSERT_EQ(ORVIK_OK, r.code) << r.error;
    ASSERT_NE("", r.replica);
    if (r.end < halfway) ++before[r.replica];
    // (Signals take effect a little after they are sent.)
    if (r.start > halfway + std::chrono::milliseconds(200)) ++after[r.replica];
  }
  EXPECT_EQ(950, searches);
  EXPECT_GE(heard.size(), 1u) << "the silent server was never tried";
  // Before: each replica about a third. After: the healthy one, except for
  // the stopped replica's probes (it accepts while stopped, so its probes
  // fail after the request is out and are answered by the healthy one).
  int total = 0;
  for (const auto &b : before) total += b.second;
  ASSERT_GT(total, 300) << "too few searches were over before the signals";
  for (const char *name : names) {
    EXPECT_NEAR(total / 3.0, before[name], total / 3.0 * 0.15) << name << " of " << total;
  }
  EXPECT_EQ(0, after["replica-killed"]);
  EXPECT_EQ(0, after["replica-stopped"]);
  EXPECT_GT(after["replica-healthy"], 200);
  CServerHealth::Instance().Forget();
}

TEST(FailoverConcurrent, ThreadsShareOneBackOffRecord) {
  CServerHealth health;
  std::vector<HostEntry> entries(4);
  for (int i = 0; i < 4; ++i) {
    entries[static_cast<size_t>(i)].sHost = "h" + std::to_string(i);
    entries[static_cast<size_t>(i)].nPort = 1;
  }
  std::atomic<int> firsts[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int call = 0; call < 2000; ++call) {
        const std::vector<size_t> order = health.Plan("list", entries);
        ++firsts[order[0]];
        if (call % 50 == 0) health.Failed(entries[static_cast<size_t>(t % 4)].Name());
        if (call % 70 == 0) health.Succeeded(entries[static_cast<size_t>(t % 4)].Name());
      }
    });
  for (std::thread &t : threads) t.join();
  int total = 0;
  for (auto &n : firsts) total += n.load();
  EXPECT_EQ(16000, total);
  health.Forget();
  for (const HostEntry &e : entries) EXPECT_FALSE(health.IsBackedOff(e.Name()));
}

}  // namespace
