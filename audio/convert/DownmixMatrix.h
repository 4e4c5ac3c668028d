#pragma once
#include <cstdint>
#include <vector>

// Speaker positions (the bits of a WAV channel mask) and the matrix that mixes a file of up to
// eight channels down to mono or stereo.
namespace marvok {

// The widest input the mixes serve (the resampler before them serves as many).
inline constexpr std::int32_t MaxMixedChannels = 8;

// WAV channel-mask bits; channel k of a file sits at the k-th lowest bit set.
enum : std::uint32_t {
  SpeakerFrontLeft = 0x1,
  SpeakerFrontRight = 0x2,
  SpeakerFrontCenter = 0x4,
  SpeakerLowFrequency = 0x8,
  SpeakerBackLeft = 0x10,
  SpeakerBackRight = 0x20,
  SpeakerFrontLeftOfCenter = 0x40,
  SpeakerFrontRightOfCenter = 0x80,
  SpeakerBackCenter = 0x100,
  SpeakerSideLeft = 0x200,
  SpeakerSideRight = 0x400,
};

// The speaker positions of `channels` channels: `mask` when it names exactly that many, else
// the usual layout for the count, the one ffmpeg guesses for a WAV file without a mask:
//   1 FC; 2 FL FR; 3 FL FR LFE; 4 FL FR FC BC; 5 FL FR FC BL BR; 6 FL FR FC LFE BL BR;
//   7 FL FR FC LFE BC SL SR; 8 FL FR FC LFE BL BR SL SR.
// 0 for a count beyond these without a usable mask.
std::uint32_t SpeakerLayout(std::uint32_t mask, std::int32_t channels);

// The coefficients that mix the channels of `layout` (channels in mask order) into
// `outChannels` (1: mono, 2: left and right), row-major: output o is the sum over c of
// matrix[o * channels + c] times channel c. Before they are scaled, the rows hold
//   to stereo (left; right mirrored): FL 1, FLC 1, FC 0.7071, BL 0.7071, SL 0.7071, BC 0.5;
//   to mono: FC 1, FL FR 0.7071, FLC FRC 0.7071, BL BR SL SR 0.5, BC 0.5;
// the centre and the surrounds at -3 dB, as ffmpeg mixes by default. The low-frequency
// channel and the top positions are left out. Then every coefficient is divided by the largest
// row sum, when that is above 1, so that a full-scale signal on all channels at once stays in
// range. 5.1 to mono thus takes FL FR 0.2071, FC 0.2929, the surrounds 0.1464 each; 5.1 to
// stereo takes FL 0.4142, FC 0.2929, the surround of its side 0.2929.
std::vector<float> DownmixMatrix(std::uint32_t layout, std::int32_t channels, std::int32_t outChannels);

}  // namespace marvok
