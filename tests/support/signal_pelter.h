// Interrupts one thread with a signal every few milliseconds, as a program
// with a busy timer or profiler does to the library's calls.
#ifndef ORVIK_TEST_SIGNAL_PELTER_H
#define ORVIK_TEST_SIGNAL_PELTER_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace orvik_test {

// While the object lives, the thread that created it receives SIGUSR1 every
// nIntervalMs milliseconds. The handler does nothing but count; with
// bRestart it is installed with SA_RESTART (the system then restarts some
// interrupted calls itself), without it every blocking call is cut short
// with EINTR. The destructor stops the signals and puts back the previous
// handler.
class SignalPelter {
 public:
  SignalPelter(bool bRestart, int nIntervalMs);
  ~SignalPelter();
  SignalPelter(const SignalPelter &) = delete;
  SignalPelter &operator=(const SignalPelter &) = delete;

  // Signals handled so far (by any pelter).
  static int Delivered();

 private:
  struct sigaction saved_;
  pthread_t target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_SIGNAL_PELTER_H
