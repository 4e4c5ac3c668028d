/*
 * Keeps one process-wide handle to a shared library and looks up entry points in it. All functions
 * share a single state and take its lock, so loading, unloading and lookups never overlap.
 * LoadMediaModule must succeed before MediaModuleSymbol can find anything, and a changed path
 * takes effect only at the next load.
 */
#include "platform/base/MediaModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace marvok {
namespace {

struct TModuleState {
  std::mutex Lock;
  std::string PathOverride;
  std::string LoadError;
  void* Handle = nullptr;
  std::string LoadedPath;
};

// Built on first use, which C++ makes thread-safe, so callers do not depend on the order of static
// initialisation.
TModuleState& State() {
  static TModuleState state;
  return state;
}

// For /opt/app/bin/tool this gives /opt/app/bin/marvok_media.so. If the link cannot be read, the
// bare name remains, which LoadMediaModule looks up in the current directory.
std::string DefaultModulePath() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("marvok_media.so") : (exe.parent_path() / "marvok_media.so").string();
}

// The caller must already hold Lock, which is not recursive. An empty override selects the default
// path.
std::string PathLocked(const TModuleState& s) { return s.PathOverride.empty() ? DefaultModulePath() : s.PathOverride; }

}  // namespace

std::string MediaModulePath() {
  std::lock_guard guard(State().Lock);
  return PathLocked(State());
}

void SetMediaModulePath(const std::string& path) {
  std::lock_guard guard(State().Lock);
  State().PathOverride = path;
}

bool LoadMediaModule() {
  TModuleState& s = State();
  std::lock_guard guard(s.Lock);
  const std::string path = PathLocked(s);
  if (s.Handle && s.LoadedPath == path) return true;
  // A path with a slash is taken as it is by dlopen, never searched for. A module loaded from
  // another path before stays loaded while anything of it may be in use.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // The old handle is given up only after the new module has opened, so a failed switch leaves
    // the old one in place.
    if (s.Handle) dlclose(s.Handle);
    s.Handle = handle;
    s.LoadedPath = path;
    s.LoadError.clear();
    return true;
  }
  // dlerror clears its message when read, so it is called once and the result kept.
  const char* reason = dlerror();
  std::error_code error;
  s.LoadError = std::filesystem::exists(path, error)
                    ? "the media decoder module (" + path + ") cannot be loaded: " + (reason ? reason : "unknown error")
                    : "the media decoder module (" + path + ") is missing";
  return false;
}

void UnloadMediaModule() {
  TModuleState& s = State();
  std::lock_guard guard(s.Lock);
  if (s.Handle) dlclose(s.Handle);
  // A null handle makes the next LoadMediaModule open the file again, even for the same path.
  s.Handle = nullptr;
}

bool MediaModuleLoaded() {
  std::lock_guard guard(State().Lock);
  return State().Handle != nullptr;
}

// The returned address is valid only while the module stays loaded; the lock covers the lookup,
// not its later use.
void* MediaModuleSymbol(const char* name) {
  std::lock_guard guard(State().Lock);
  return State().Handle ? dlsym(State().Handle, name) : nullptr;
}

std::string MediaModuleLoadError() {
  std::lock_guard guard(State().Lock);
  return State().Handle ? std::string() : State().LoadError;
}

}  // namespace marvok
