#pragma once
#include <string>

#include <QString>

namespace marvok {

// The system's text with the common reasons said in Portuguese first: "permissão negada
// (Permission denied)". A text with none of them is returned as it is.
QString PortugueseReason(const std::string& systemText);

// The reason for an errno value, the same way.
QString PortugueseReason(int error);

}  // namespace marvok
