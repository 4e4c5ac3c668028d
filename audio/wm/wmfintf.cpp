#include "audio/wm/wmfintf.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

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

std::string& ModulePathOverride() {
  static std::string path;
  return path;
}

std::string DefaultModulePath() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("marvok_media.so") : (exe.parent_path() / "marvok_media.so").string();
}

}  // namespace

std::string WMRuntimeModulePath() {
  std::lock_guard guard(LoaderLock());
  return ModulePathOverride().empty() ? DefaultModulePath() : ModulePathOverride();
}

void SetWMRuntimeModulePath(const std::string& path) {
  std::lock_guard guard(LoaderLock());
  ModulePathOverride() = path;
}

void LoadWMRuntime() {
  if (WMRuntimeLoaded) return;
  const std::string path = WMRuntimeModulePath();
  std::lock_guard guard(LoaderLock());
  if (WMRuntimeLoaded) return;
  // An absolute or relative path with a slash: dlopen takes it as it is, no search.
  void* handle = dlopen(path.find('/') == std::string::npos ? ("./" + path).c_str() : path.c_str(),
                        RTLD_NOW | RTLD_LOCAL);
  if (!handle) return;
  WMRuntimeHandle = handle;
  WMCreateSyncReader = reinterpret_cast<media::TWMCreateSyncReader>(dlsym(handle, "WMCreateSyncReader"));
  WMCreateWriter = dlsym(handle, "WMCreateWriter");
  WMCreateWriterFileSink = dlsym(handle, "WMCreateWriterFileSink");
  WMCreateProfileManager = dlsym(handle, "WMCreateProfileManager");
  WMCreateReader = dlsym(handle, "WMCreateReader");
  WMCreateWriterNetworkSink = dlsym(handle, "WMCreateWriterNetworkSink");
  WMRuntimeLoaded = true;
}

void UnloadWMRuntime() {
  std::lock_guard guard(LoaderLock());
  if (!WMRuntimeLoaded) return;
  WMRuntimeLoaded = false;
  WMCreateSyncReader = nullptr;
  WMCreateWriter = WMCreateWriterFileSink = WMCreateProfileManager = nullptr;
  WMCreateReader = WMCreateWriterNetworkSink = nullptr;
  dlclose(WMRuntimeHandle.exchange(nullptr));
}

}  // namespace marvok
