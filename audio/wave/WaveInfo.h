#pragma once
#include <string>
#include <string_view>

namespace marvok {

class TWaveIn;

// The file information the window and the command line show, five lines:
// "Arquivo", "Canais", "Amostragem", "Bits" and "Formato", each ended by `lineEnd` but the last.
std::string FileInformationText(std::string_view fileName, int channels, int sampleRate,
                                int bitsPerSample, std::string_view formatName,
                                std::string_view lineEnd = "\n");
// The same for an open WAV input.
std::string FileInformationText(std::string_view fileName, TWaveIn& in, std::string_view lineEnd = "\n");

}  // namespace marvok
