#pragma once

namespace marvok {

// Lets the Qt event loop, and QCoreApplication::processEvents(), run the calls that other
// threads queue with RunOnUiThread. Call on the UI thread once the QCoreApplication exists;
// it makes the calling thread the UI thread. PumpUiCalls keeps working beside it.
void InstallQtUiCalls();
// Undoes InstallQtUiCalls (before the QCoreApplication goes).
void RemoveQtUiCalls();

}  // namespace marvok
