/*
 * Keeps the record as a JSON object, result name to chosen path, and rereads it from disk on each
 * call, so no copy in memory can go stale.
 */
#include "app/TResultOrigins.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace marvok {
namespace {
namespace fs = std::filesystem;

// A missing, unreadable or malformed record reads as an empty object, which makes the origin of
// each result unknown.
QJsonObject Read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

TResultOrigins::TResultOrigins(const std::string& workDir)
    : FPath(QString::fromStdString((fs::path(workDir) / FileName).string())) {}

QString TResultOrigins::Origin(const QString& resultName) const { return Read(FPath).value(resultName).toString(); }

QString TResultOrigins::Remember(const QString& resultName, const QString& chosen) {
  QJsonObject origins = Read(FPath);
  origins.insert(resultName, chosen);
  // The new text replaces the record only at commit, so a failed write leaves the previous one
  // intact.
  QSaveFile file(FPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(origins).toJson()) < 0 || !file.commit())
    return file.errorString();
  return {};
}

bool TResultOrigins::ReplacesAnother(const std::string& result, const std::string& chosen) const {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link at the result's path counts as
  // existing.
  if (!fs::exists(fs::symlink_status(result, error)))
    return false;
  if (fs::equivalent(result, chosen, error))
    return false;   // the chosen file is the result: converting it in place was asked for
  const QString absolute = QFileInfo(QString::fromStdString(chosen)).absoluteFilePath();
  // An unknown origin is empty, differs from the absolute path and so gives true.
  return Origin(QString::fromStdString(fs::path(result).filename().string())) != absolute;
}

}  // namespace marvok
