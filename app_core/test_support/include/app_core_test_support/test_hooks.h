// What tests (and only tests) may do to the app framework's process-wide
// state between cases. Defined in the framework's own sources, which alone
// reach that state; declared here, outside the public headers, so that no
// product code can call them.
// Thread: the GUI thread.
#pragma once

namespace orvex::test {

// Opens the tap throttle at once (the next tap is taken).
void openTapThrottle();

// Forgets the opened preference store: the next use opens it anew (in the
// configuration folder the environment names then).
void forgetPreferenceStore();

// Blocks until the keep-awake requests made so far have been answered.
void waitForKeepAwakeRequests();

}  // namespace orvex::test
