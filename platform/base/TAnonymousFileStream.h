#pragma once
#include "platform/base/AuFileStream.h"

namespace marvok {

// A read-write stream over a file without a name in the temporary folder ($TMPDIR, else
// /tmp): large scratch data stay out of memory, and closing the stream (or the process ending
// in any way) releases the space. Raises EAuException with the system's text when no such
// file can be made.
class TAnonymousFileStream : public THandleStream {
public:
  TAnonymousFileStream();
  ~TAnonymousFileStream() override;
  TAnonymousFileStream(const TAnonymousFileStream&) = delete;
  TAnonymousFileStream& operator=(const TAnonymousFileStream&) = delete;
};

}  // namespace marvok
