/*
 * Builds the display texts for an audio input: the labelled information lines, where the overload
 * for an open WAV input gathers its values and hands them to the plain one, and two length
 * warnings that come back empty when there is nothing to report.
 */
#include "audio/wave/WaveInfo.h"

#include "audio/wave/TWaveIn.h"

namespace marvok {

std::string FileInformationText(std::string_view fileName, int channels, int sampleRate,
                                int bitsPerSample, std::string_view formatName,
                                std::string_view lineEnd) {
  std::string text;
  // The line end is a parameter because the last line passes an empty one.
  const auto line = [&](std::string_view label, const std::string& value, std::string_view end) {
    text.append(label).append(value).append(end);
  };
  line("Arquivo: \t", std::string(fileName), lineEnd);
  line("Canais: \t\t", std::to_string(channels) + " ch", lineEnd);
  line("Amostragem: \t", std::to_string(sampleRate) + " hz", lineEnd);
  line("Bits: \t\t", std::to_string(bitsPerSample) + " bits", lineEnd);
  line("Formato: \t", std::string(formatName), "");
  return text;
}

std::string WavFormatText(TWaveIn& in) {
  // The view becomes a string first, as string_view has no operator+ to take the suffix.
  return std::string(WavTypeName(in.WavType())) + (in.BigEndian() ? " (big-endian)" : "");
}

std::string FileInformationText(std::string_view fileName, TWaveIn& in, std::string_view lineEnd) {
  return FileInformationText(fileName, in.GetChannels(), in.GetSampleRate(), in.GetBitsPerSample(),
                             WavFormatText(in), lineEnd);
}

std::string ShorterThanHeaderText(TWaveIn& in) {
  if (!in.ShorterThanItsHeader()) return {};
  return "the file is shorter than its header says: " + std::to_string(in.DataSize()) + " of " +
         std::to_string(in.ClaimedDataSize()) + " data bytes are there";
}

std::string EndedShortText(const TAuInput& in) {
  // The FrameBytes test also keeps the divisions below from dividing by zero.
  if (!in.EndedShort || in.FrameBytes == 0) return {};
  // Whole division drops a partial frame: with 4-byte frames, 4002 of 8000 bytes give "ended after
  // 1000 of 2000 frames".
  return "ended after " + std::to_string(in.BytesDelivered / in.FrameBytes) + " of " +
         std::to_string(in.TotalBytes / in.FrameBytes) + " frames";
}

}  // namespace marvok
