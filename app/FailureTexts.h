#pragma once
#include <cstdint>
#include <string>

#include <QString>

namespace marvok {

// The system's text with its reason said in Portuguese first: "permissão negada
// (Permission denied)". A text with none of the known reasons is returned as it is.
QString PortugueseReason(const std::string& systemText);

// The reason for an errno value, the same way.
QString PortugueseReason(int error);

// Whether the table holds a Portuguese text for `error`.
bool HasPortugueseText(int error);

// What the reading of a chosen WAV file found worth a word, one phrase each: a file that
// holds less than its header claims, and one whose data ended early while it was read.
QString ShorterThanHeaderWarning(std::int64_t heldBytes, std::int64_t claimedBytes);
QString EndedShortWarning(std::int64_t framesRead, std::int64_t framesAnnounced);

}  // namespace marvok
