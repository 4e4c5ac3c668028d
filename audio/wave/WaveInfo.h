#pragma once
#include <string>
#include <string_view>

namespace marvok {

class TAuInput;
class TWaveIn;

// The file information the window and the command line show, five lines:
// "Arquivo", "Canais", "Amostragem", "Bits" and "Formato", each ended by `lineEnd` but the last.
std::string FileInformationText(std::string_view fileName, int channels, int sampleRate,
                                int bitsPerSample, std::string_view formatName,
                                std::string_view lineEnd = "\n");
// What an open WAV input's data are called in them: the type's name, and "(big-endian)"
// after it for a RIFX file.
std::string WavFormatText(TWaveIn& in);
// The same for an open WAV input.
std::string FileInformationText(std::string_view fileName, TWaveIn& in, std::string_view lineEnd = "\n");

// The warnings a WAV input's length earns, in one English phrase each; empty when there is
// nothing to say. A file that holds less sound than its header claims (cut before it is read):
std::string ShorterThanHeaderText(TWaveIn& in);
// An input whose data ended before its announced length while it was read (cut by another
// program meanwhile), after its read cycle: "ended after N of M frames".
std::string EndedShortText(const TAuInput& in);

}  // namespace marvok
