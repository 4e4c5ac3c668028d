/*
 * Puts Portuguese reasons in front of system error texts, keeping the original text in brackets.
 * Matching goes by content: each table row's errno value is turned into the system's own message,
 * which is then looked for inside the given string, so a reason still matches with other words
 * around it. The errno overload first makes that message and then takes the same path. The two
 * warning functions only fill numbers into fixed phrases.
 */
#include "app/FailureTexts.h"

#include <cerrno>
#include <system_error>

namespace marvok {
namespace {

struct TReason {
  int Error;
  const char* Portuguese;
};

// Every reason the window's file, folder and process work can meet: opening, creating,
// copying, renaming and removing files, making folders, starting the tool.
constexpr TReason Reasons[] = {
    {EACCES, "permissão negada"},
    {EPERM, "operação não permitida"},
    {ENOSPC, "não há espaço livre no disco"},
    {EDQUOT, "cota de disco excedida"},
    {ENOENT, "arquivo ou pasta não encontrado"},
    {EROFS, "o sistema de arquivos é somente leitura"},
    {ENOTDIR, "parte do caminho não é uma pasta"},
    {EISDIR, "é uma pasta"},
    {EEXIST, "o arquivo já existe"},
    {ENOTEMPTY, "a pasta não está vazia"},
    {EIO, "erro de entrada e saída no disco"},
    {EFBIG, "o arquivo é grande demais"},
    {ENAMETOOLONG, "nome de arquivo longo demais"},
    {ELOOP, "links simbólicos demais no caminho"},
    {EXDEV, "os arquivos estão em discos diferentes"},
    {EBUSY, "o dispositivo ou recurso está ocupado"},
    {ETXTBSY, "o arquivo está em uso"},
    {EMFILE, "arquivos abertos demais"},
    {ENFILE, "arquivos abertos demais no sistema"},
    {ENOMEM, "memória insuficiente"},
    {EINVAL, "argumento inválido"},
    {EINTR, "a operação foi interrompida"},
    {EAGAIN, "recurso temporariamente indisponível"},
    {ENXIO, "o dispositivo não existe"},
    {ENODEV, "o dispositivo não existe"},
    {ESTALE, "o arquivo não está mais disponível (pasta de rede)"},
    {ETIMEDOUT, "o tempo de espera se esgotou"},
    {EOVERFLOW, "o valor é grande demais para o tipo de dado"},
    {ENOEXEC, "o arquivo não é um programa executável"},
    {E2BIG, "lista de argumentos longa demais"},
    {EMLINK, "links demais"},
    {ESPIPE, "o arquivo não permite posicionamento"},
    {EBADF, "descritor de arquivo inválido"},
    {EOPNOTSUPP, "operação não suportada"},
    {ECANCELED, "a operação foi cancelada"},
};

// Reasons our own file layer gives in words of its own.
constexpr struct {
  // Looked for as an exact, case-sensitive part of the given text, so it must follow the wording
  // that the file layer uses.
  const char* System;
  const char* Portuguese;
} OwnReasons[] = {
    {"not a regular file", "não é um arquivo comum"},
};

// The table search and the errno overload both get their wording here, so the two sides agree
// character for character.
std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

QString PortugueseReason(const std::string& systemText) {
  // The longest system text that occurs wins, so that "No such device or address" is never
  // taken for "No such device".
  const TReason* best = nullptr;
  // Starting at 0 with a strict comparison means an empty message can't match, and of two rows
  // with equally long texts the earlier one stays.
  std::size_t bestLength = 0;
  for (const TReason& reason : Reasons) {
    const std::string text = SystemText(reason.Error);
    if (text.size() > bestLength && systemText.find(text) != std::string::npos) {
      best = &reason;
      bestLength = text.size();
    }
  }
  if (!best) {
    // Reached only when no errno text occurs, so a system reason wins over these. Here the first
    // match is taken, whatever its length.
    for (const auto& own : OwnReasons)
      if (systemText.find(own.System) != std::string::npos)
        return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(own.Portuguese), QString::fromStdString(systemText));
    return QString::fromStdString(systemText);
  }
  // Both values go into one arg call, which fills the places in a single pass. With chained calls,
  // a "%1" inside the first value could be taken for a place to fill.
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(best->Portuguese), QString::fromStdString(systemText));
}

QString PortugueseReason(int error) { return PortugueseReason(SystemText(error)); }

// Compares numbers, not texts, so unlike PortugueseReason it can't be satisfied by a message that
// merely contains a listed one.
bool HasPortugueseText(int error) {
  for (const TReason& reason : Reasons)
    if (reason.Error == error)
      return true;
  return false;
}

// Chained arg calls fill the lowest-numbered place first, so the order matters: 100 and 250 give
// "100 de 250 bytes".
QString ShorterThanHeaderWarning(std::int64_t heldBytes, std::int64_t claimedBytes) {
  return QStringLiteral("o arquivo é mais curto do que o cabeçalho diz (%1 de %2 bytes de dados estão lá)")
      .arg(heldBytes)
      .arg(claimedBytes);
}

QString EndedShortWarning(std::int64_t framesRead, std::int64_t framesAnnounced) {
  return QStringLiteral("o arquivo terminou durante a leitura, após %1 de %2 quadros (o resultado tem o que havia)")
      .arg(framesRead)
      .arg(framesAnnounced);
}

}  // namespace marvok
