#pragma once
// Process-wide signal set-up for the two hosts.

namespace velmora::platform {

// A write to a connection whose peer has gone then fails with an error the
// caller handles, instead of ending the whole process.
void ignoreBrokenPipe();

// Keeps the stop signals (terminate, interrupt) from interrupting any thread,
// so that only waitForStopSignal sees them. Call before starting threads:
// threads inherit the setting from the one that starts them.
void blockStopSignals();

// Waits until a stop signal arrives; blockStopSignals must have run first.
// Returns the signal's number.
int waitForStopSignal();

}  // namespace velmora::platform
