#pragma once
#include "audio/wm/TWMIn.h"

namespace marvok {

// The input for MP3 files, and in practice for every compressed kind the media module decodes
// (FLAC, Ogg, AAC, ...): the window's MP3 chain takes them all. It reads like TWMIn: the data end where the decoder's do, so no
// margin is added to the announced length (once a guard against cutting the end short).
class TMP3In : public TWMIn {
public:
  explicit TMP3In(TComponent* owner = nullptr) : TWMIn(owner) {}
  ~TMP3In() override { CloseFile(); }
};

}  // namespace marvok
