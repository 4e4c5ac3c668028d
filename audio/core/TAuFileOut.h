#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "audio/core/TAuStreamedOutput.h"

namespace marvok {

enum class TFileOutputMode { foRewrite, foAppend };

// A streamed output whose stream is a file: it names the file and how an existing one is
// treated, and opens it for every format alike.
class TAuFileOut : public TAuStreamedOutput {
public:
  explicit TAuFileOut(TComponent* owner = nullptr) : TAuStreamedOutput(owner) {}

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  TFileOutputMode FileMode() const { return FFileMode; }
  // The setter of FileMode. The base stores foRewrite whatever it is given: a format appends
  // only if it replaces this (the WAV output does).
  virtual void SetFileMode(TFileOutputMode) { FFileMode = TFileOutputMode::foRewrite; }
  std::uint16_t ShareMode() const { return FShareMode; }
  void SetShareMode(std::uint16_t value) { FShareMode = value; }
  // A file the caller has open (and keeps open until the run ends) to write instead of
  // opening FileName, which then only names it: a file we created is written through the
  // handle that created it. The run writes from its start (foRewrite cuts what is there).
  // -1, the default, opens FileName.
  int FileHandle() const { return FFileHandle; }
  void SetFileHandle(int value) { FFileHandle = value; }

protected:
  // FileHandle's file (from its start; a pipe or an appending handle where it stands), or
  // else FileName: created
  // (replacing) for foRewrite or a missing file, opened to read and write for foAppend.
  std::unique_ptr<TStream> OpenOutStream() override;

  std::string FFileName;
  int FFileHandle = -1;
  TFileOutputMode FFileMode = TFileOutputMode::foRewrite;
  std::uint16_t FShareMode = 0;
};

}  // namespace marvok
