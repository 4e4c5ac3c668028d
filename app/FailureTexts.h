#pragma once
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

}  // namespace marvok
