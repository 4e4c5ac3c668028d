/*
 * Copies what the WAV reader finds in a header into a plain struct, and names the data kinds for
 * messages.
 */
#include "tools/normalize/WavLayout.h"

#include "audio/wave/TWaveIn.h"

namespace marvok {

TWavLayout ProbeWavLayout(const std::string& fileName) {
  TWaveIn wave;
  wave.SetFileName(fileName);
  TWavLayout layout;
  // An unusable header does not raise here; callers must test Valid before relying on the other
  // figures.
  layout.Valid = wave.Valid();
  layout.WavType = wave.WavType();
  layout.Channels = wave.GetChannels();
  layout.BitsPerSample = wave.GetBitsPerSample();
  layout.SampleRate = wave.GetSampleRate();
  layout.DataOffset = wave.DataOffset();
  layout.DataSize = wave.DataSize();
  wave.CloseFile();
  return layout;
}

std::string WavKindName(TWavType type) {
  switch (type) {
    case TWavType::wtPCM: return "PCM";
    case TWavType::wtExtPCM: return "extensible PCM";
    case TWavType::wtIEEEFloat: return "IEEE float";
    case TWavType::wtExtIEEEFloat: return "extensible IEEE float";
    case TWavType::wtDVIADPCM: return "IMA ADPCM";
    case TWavType::wtMSADPCM: return "Microsoft ADPCM";
    case TWavType::wtACM: return "MPEG Layer III";
    // Without a default label, compiler warnings can point out a kind added later.
    case TWavType::wtUnsupported: break;
  }
  return "unknown";
}

}  // namespace marvok
