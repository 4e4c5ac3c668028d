/*
 * Copies what TWaveIn finds in the header into a plain TWavLayout, which outlives the reader.
 */
#include "tools/normalize/WavLayout.h"

#include "audio/wave/TWaveIn.h"

namespace marvok {

TWavLayout ProbeWavLayout(const std::string& fileName) {
  TWaveIn wave;
  wave.SetFileName(fileName);
  TWavLayout layout;
  // An invalid file raises nothing here; callers test Valid before relying on the rest.
  layout.Valid = wave.Valid();
  layout.WavType = wave.WavType();
  layout.BigEndian = wave.BigEndian();
  layout.Channels = wave.GetChannels();
  layout.BitsPerSample = wave.GetBitsPerSample();
  layout.SampleRate = wave.GetSampleRate();
  layout.DataOffset = wave.DataOffset();
  layout.DataSize = wave.DataSize();
  wave.CloseFile();
  return layout;
}

}  // namespace marvok
