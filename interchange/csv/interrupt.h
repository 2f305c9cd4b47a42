// Ctrl-C and SIGTERM of kv_dts: caught once, so that a job stops where it can keep its
// counts (at a line of an import, a row of an export, a descriptor of a link) and says how
// far it got; a second signal ends the process at once.
//
// Threading: the flag is a signal-safe word; the library entries never catch signals, so
// for them a job is never interrupted.
#ifndef KVCSV_INTERRUPT_H
#define KVCSV_INTERRUPT_H

namespace kvcsv {

// From now on, SIGINT and SIGTERM each set the flag once and put back the default action.
void CatchInterrupts();

// The signal caught, 0 when none.
int InterruptSignal();

// The status of a job stopped by signal `number`: 128 + its number, as a shell shows a program
// ended by it. Never one of the DTS codes.
constexpr int InterruptedStatus(int number) { return 128 + number; }

// When a signal was caught: formats "Interrupted by SIGINT." (or SIGTERM) into the result
// buffer and returns its status; else 0.
int CheckInterrupt();

}  // namespace kvcsv

#endif  // KVCSV_INTERRUPT_H
