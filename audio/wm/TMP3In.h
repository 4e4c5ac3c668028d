#pragma once
#include "audio/wm/TWMIn.h"

namespace marvok {

// The input for MP3 files: TWMIn with the reported data lengthened by a third of a second.
class TMP3In : public TWMIn {
public:
  explicit TMP3In(TComponent* owner = nullptr) : TWMIn(owner) {}
  ~TMP3In() override { CloseFile(); }
  void OpenFile() override;
};

}  // namespace marvok
