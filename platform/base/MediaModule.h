#pragma once
#include <string>

namespace marvok {

// The media decoder module (marvok_media.so beside the executable): loaded once, on first need,
// so that programs that never decode a compressed sound never load it. Every function is safe
// from any thread.
bool LoadMediaModule();   // true when the module is loaded (now or before)
void UnloadMediaModule();  // only once nothing of the module is in use
bool MediaModuleLoaded();
// An entry point of the loaded module by name; null when the module is not loaded or lacks it.
void* MediaModuleSymbol(const char* name);
// Why the last load failed: the module is missing, or present and the loader refused it (its
// reason, as dlerror gives it). Empty while the module is loaded.
std::string MediaModuleLoadError();
// Where the module is looked for: by default marvok_media.so in the folder of the running
// executable. Tests point it elsewhere.
std::string MediaModulePath();
void SetMediaModulePath(const std::string& path);

}  // namespace marvok
