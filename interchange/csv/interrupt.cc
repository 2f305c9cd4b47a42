// The interrupt flag of kv_dts.
#include "interrupt.h"

#include <signal.h>

#include "kvcsv/dts.h"

namespace kvcsv {

namespace {

volatile sig_atomic_t caught_signal = 0;

void Catch(int number) { caught_signal = number; }

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = Catch;
  sigemptyset(&action.sa_mask);
  // Calls in progress go on (the remote-call layer retries an interrupted wait); a second
  // signal finds the default action back and ends the process.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return caught_signal; }

int CheckInterrupt() {
  const int number = caught_signal;
  if (number == 0) return DTS_SUCCESS;
  return DTSFormatMessage(InterruptedStatus(number), "Interrupted by %s.", number == SIGINT ? "SIGINT" : "SIGTERM");
}

}  // namespace kvcsv
