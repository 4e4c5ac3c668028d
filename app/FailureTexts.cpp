#include "app/FailureTexts.h"

#include <cerrno>
#include <system_error>

namespace marvok {
namespace {

struct TReason {
  int Error;
  const char* Portuguese;
};

// The reasons an operator meets with files: no rights, a full disk, a file gone, a
// read-only disk, and a path through something that is not a folder.
constexpr TReason Reasons[] = {
    {EACCES, "permissão negada"},
    {EPERM, "operação não permitida"},
    {ENOSPC, "não há espaço livre no disco"},
    {ENOENT, "arquivo ou pasta não encontrado"},
    {EROFS, "o sistema de arquivos é somente leitura"},
    {ENOTDIR, "parte do caminho não é uma pasta"},
    {EISDIR, "é uma pasta"},
    {EDQUOT, "cota de disco excedida"},
};

std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

QString PortugueseReason(const std::string& systemText) {
  for (const TReason& reason : Reasons)
    if (systemText.find(SystemText(reason.Error)) != std::string::npos)
      return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(reason.Portuguese), QString::fromStdString(systemText));
  return QString::fromStdString(systemText);
}

QString PortugueseReason(int error) { return PortugueseReason(SystemText(error)); }

}  // namespace marvok
