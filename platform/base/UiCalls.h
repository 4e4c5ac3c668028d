#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace marvok {

// The queue of calls owned by the user-interface thread.
//
// The UI thread is the thread that called SetUiThread() (programs call it first thing in
// main); until then it is the thread that started the program. RunOnUiThread from another
// thread queues the call and blocks until the UI thread has run it; from the UI thread
// itself it runs the call at once. An exception thrown by the call is rethrown in the
// calling thread.
void SetUiThread();
bool IsUiThread();
void RunOnUiThread(std::function<void()> call);

// On the UI thread: runs every call queued so far, one at a time (a call may pump again
// from inside). Returns how many ran; 0 on any other thread.
int PumpUiCalls();

// On the UI thread: runs the first queued call, if any. Returns whether one ran. Toolkit
// adapters run one call per event of their own loop with it.
bool RunOneUiCall();

// How many calls wait in the queue now (any thread).
int PendingUiCalls();

// The plain blocking pump for programs without a toolkit: waits until a call is queued or
// the limit passes, then runs what is queued. Returns how many ran.
int WaitAndPumpUiCalls(std::chrono::milliseconds limit);

// A toolkit adapter registers a notifier, called on the queuing thread each time a call is
// queued, so that its own event loop runs the call (see platform/qt/QtUiCalls.h). It runs
// under the queue's lock: it may only post to the toolkit, never touch the queue. An empty
// notifier removes it.
void SetUiCallNotifier(std::function<void()> notifier);

// The application's standard error display for an exception that ends a handler on the UI
// thread. By default it writes the message to stderr; a window may install a message box.
void ShowUiError(const std::string& message);
void SetUiErrorDisplay(std::function<void(const std::string&)> display);

}  // namespace marvok
