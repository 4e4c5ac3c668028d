#pragma once
#include <atomic>
#include <string>

#include "platform/media/MediaDecoder.h"

namespace marvok {

// The runtime loader: the media decoder module (marvok_media.so, beside the executable) is
// loaded once and its entry points looked up by name. Only WMCreateSyncReader is ever
// called; the module exports nothing else, so the other five stay empty.
extern std::atomic<bool> WMRuntimeLoaded;
extern std::atomic<void*> WMRuntimeHandle;
extern std::atomic<media::TWMCreateSyncReader> WMCreateSyncReader;
extern std::atomic<void*> WMCreateWriter;
extern std::atomic<void*> WMCreateWriterFileSink;
extern std::atomic<void*> WMCreateProfileManager;
extern std::atomic<void*> WMCreateReader;
extern std::atomic<void*> WMCreateWriterNetworkSink;

// Loads the module unless it is loaded; when it is missing nothing is loaded, and compressed
// files are then simply not valid. Safe to call from any thread, any number of times.
void LoadWMRuntime();
// Why the last LoadWMRuntime loaded nothing: the module is missing, or present and the loader
// refused it (its reason, as dlerror gives it). Empty once the module is loaded.
std::string WMRuntimeLoadError();
// Unloads the module; only once no reader is left.
void UnloadWMRuntime();

// Where LoadWMRuntime looks: by default marvok_media.so in the folder of the running
// executable. Tests point it elsewhere.
std::string WMRuntimeModulePath();
void SetWMRuntimeModulePath(const std::string& path);

}  // namespace marvok
