#pragma once
#include <sys/stat.h>

namespace marvok {

// A file that takes another's place (by a rename) keeps what the user set on the old one.

// Gives the open file `handle` the mode of `like`, and its owner and group where this
// process may set them: only root gives a file away, and a member of a group may give it
// that group; what may not be set stays as it is. A set-user-ID or set-group-ID bit whose
// owner or group did not carry over is dropped, as cp -p does. Raises EAuException with the
// system's text when the mode cannot be set.
void TakeLikeness(int handle, const struct stat& like);

}  // namespace marvok
