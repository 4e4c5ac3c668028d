/*
 * Loads the media decoder module once, publishes its entry points through atomic globals, and
 * withdraws them on unload. Loading and unloading take one lock. WMRuntimeLoaded is set last on
 * load and cleared first on unload, so a thread that sees it turn true finds the pointers already
 * filled in. The module path and the error text come straight from the module loader, which also
 * keeps the real handle.
 */
#include "audio/wm/wmfintf.h"

#include <mutex>

#include "platform/base/MediaModule.h"

namespace marvok {

std::atomic<bool> WMRuntimeLoaded{false};
std::atomic<void*> WMRuntimeHandle{nullptr};
std::atomic<media::TWMCreateSyncReader> WMCreateSyncReader{nullptr};
std::atomic<void*> WMCreateWriter{nullptr};
std::atomic<void*> WMCreateWriterFileSink{nullptr};
std::atomic<void*> WMCreateProfileManager{nullptr};
std::atomic<void*> WMCreateReader{nullptr};
std::atomic<void*> WMCreateWriterNetworkSink{nullptr};

namespace {

std::mutex& LoaderLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string WMRuntimeModulePath() { return MediaModulePath(); }

void SetWMRuntimeModulePath(const std::string& path) { SetMediaModulePath(path); }

void LoadWMRuntime() {
  if (WMRuntimeLoaded) return;
  std::lock_guard guard(LoaderLock());
  // Tested again under the lock, since another thread may have finished loading while this one
  // waited. A failed load leaves the flag false, so a later call tries again.
  if (WMRuntimeLoaded || !LoadMediaModule()) return;
  WMRuntimeHandle = reinterpret_cast<void*>(&MediaModuleSymbol);   // a token: the module's handle stays in the loader
  WMCreateSyncReader = reinterpret_cast<media::TWMCreateSyncReader>(MediaModuleSymbol("WMCreateSyncReader"));
  WMCreateWriter = MediaModuleSymbol("WMCreateWriter");
  WMCreateWriterFileSink = MediaModuleSymbol("WMCreateWriterFileSink");
  WMCreateProfileManager = MediaModuleSymbol("WMCreateProfileManager");
  WMCreateReader = MediaModuleSymbol("WMCreateReader");
  WMCreateWriterNetworkSink = MediaModuleSymbol("WMCreateWriterNetworkSink");
  WMRuntimeLoaded = true;
}

std::string WMRuntimeLoadError() { return WMRuntimeLoaded ? std::string() : MediaModuleLoadError(); }

void UnloadWMRuntime() {
  std::lock_guard guard(LoaderLock());
  if (!WMRuntimeLoaded) return;
  WMRuntimeLoaded = false;
  WMCreateSyncReader = nullptr;
  WMCreateWriter = WMCreateWriterFileSink = WMCreateProfileManager = nullptr;
  WMCreateReader = WMCreateWriterNetworkSink = nullptr;
  WMRuntimeHandle = nullptr;
  UnloadMediaModule();
}

}  // namespace marvok
