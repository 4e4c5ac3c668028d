#pragma once
#include <string>

#include <QString>

namespace marvok {

// Which chosen file each result in a working folder was made from, so that a result made
// from another file is never replaced without asking (x.mp3 and x.wav both give x.wav).
// Kept in a small JSON file in the working folder, written whole in one step.
class TResultOrigins {
public:
  explicit TResultOrigins(const std::string& workDir);

  // The chosen file's full path that `resultName` was last made from; empty when unknown.
  QString Origin(const QString& resultName) const;
  // Returns the system's text when the record cannot be written, empty on success.
  QString Remember(const QString& resultName, const QString& chosen);

  // Whether making `result` from `chosen` replaces a file that was not made from it: the
  // result exists, is not the chosen file itself, and is not known to come from it.
  bool ReplacesAnother(const std::string& result, const std::string& chosen) const;

  static constexpr const char* FileName = ".marvok-origins.json";

private:
  QString FPath;
};

}  // namespace marvok
