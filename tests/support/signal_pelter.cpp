/*
 * Installs a counting SIGUSR1 handler, then starts a thread that signals the constructing thread
 * after each interval; the destructor stops and joins that thread before it restores the saved
 * handler.
 */
#include "signal_pelter.h"

#include <string.h>

#include <chrono>

namespace orvik_test {

namespace {

std::atomic<int> g_nDelivered{0};

void CountSignal(int) { g_nDelivered.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

SignalPelter::SignalPelter(bool bRestart, int nIntervalMs) : target_(pthread_self()) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = CountSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = bRestart ? SA_RESTART : 0;
  // The handler is installed before the thread starts, so no SIGUSR1 meets the default action,
  // which ends the process.
  sigaction(SIGUSR1, &sa, &saved_);
  thread_ = std::thread([this, nIntervalMs] {
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(nIntervalMs));
      pthread_kill(target_, SIGUSR1);
    }
  });
}

SignalPelter::~SignalPelter() {
  stop_ = true;
  thread_.join();
  sigaction(SIGUSR1, &saved_, nullptr);
}

int SignalPelter::Delivered() { return g_nDelivered.load(); }

}  // namespace orvik_test
