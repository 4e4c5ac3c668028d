#pragma once
#include <chrono>
#include <functional>

namespace marvok {

// The queue of calls owned by the user-interface thread.
//
// The UI thread is the thread that called SetUiThread() (programs call it first thing in
// main). RunOnUiThread from another thread queues the call and blocks until the UI thread
// has run it; from the UI thread itself it runs the call at once. An exception thrown by
// the call is rethrown in the calling thread.
void SetUiThread();
bool IsUiThread();
void RunOnUiThread(std::function<void()> call);

// On the UI thread: runs every call queued so far. Returns how many ran.
int PumpUiCalls();

// The plain blocking pump for programs without a toolkit: waits until a call is queued or
// the limit passes, then runs what is queued. Returns how many ran.
int WaitAndPumpUiCalls(std::chrono::milliseconds limit);

// A toolkit adapter registers a notifier, called on the queuing thread each time a call is
// queued, so that its own event loop runs PumpUiCalls (see platform/qt/QtUiCalls.h).
void SetUiCallNotifier(std::function<void()> notifier);

}  // namespace marvok
