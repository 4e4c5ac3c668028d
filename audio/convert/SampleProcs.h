#pragma once
#include <cstdint>
#include <span>

// Sample arithmetic shared by the readers and converters: integer PCM <-> 32-bit float (full
// scale +-1.0), channel-count changes on float buffers, the resampler's multiply-accumulate and
// filter design, and format-identifier comparison. No procedure keeps state or allocates
// (except the filter design, which runs once per read cycle). Counts of zero or less do nothing.
//
// PCM byte buffers are little-endian and need no alignment: 8-bit unsigned (silence 128),
// 16-bit, 24-bit packed in 3 bytes, and 32-bit signed.
namespace marvok {

// Integer PCM to float; `count` is the number of samples (elements).
void Pcm8ToFloat(const std::uint8_t* source, float* destination, std::int32_t count);
void Pcm16ToFloat(const std::uint8_t* source, float* destination, std::int32_t count);
void Pcm24ToFloat(const std::uint8_t* source, float* destination, std::int32_t count);
void Pcm32ToFloat(const std::uint8_t* source, float* destination, std::int32_t count);

// Float to integer PCM; `count` is the number of samples. The 16-, 24- and 32-bit forms first
// clamp `source` in place: every element with magnitude >= 1.0, infinite or NaN becomes +1.0
// (when >= 1.0) or -1.0. 16 and 32 bits round to nearest (ties to even), 8 and 24 bits round down.
void FloatToPcm8(const float* source, std::uint8_t* destination, std::int32_t count);
void FloatToPcm16(float* source, std::uint8_t* destination, std::int32_t count);
void FloatToPcm24(float* source, std::uint8_t* destination, std::int32_t count);
void FloatToPcm32(float* source, std::uint8_t* destination, std::int32_t count);

// The conversions above chosen by bytes per sample (1, 2, 3 or 4; other values do nothing).
void PcmToFloat(std::int32_t bytesPerSample, const std::uint8_t* source, float* destination,
                std::int32_t count);
void FloatToPcm(std::int32_t bytesPerSample, float* source, std::uint8_t* destination,
                std::int32_t count);

// IEEE-float WAV samples (little-endian) to 32-bit PCM in the same buffer; `bytes` is the
// buffer's byte count (bytes / 4 resp. bytes / 8 elements). Clips at exactly +-1.0 (NaN gives
// the negative limit) and rounds down. The 64-bit form packs its results into the first half.
void Float32ToPcm32InPlace(std::uint8_t* buffer, std::int32_t bytes);
void Float64ToPcm32InPlace(std::uint8_t* buffer, std::int32_t bytes);

// In place: buffer[i] = (buffer[2i] + buffer[2i+1]) / 2 for i < frames.
void StereoToMono(float* buffer, std::int32_t frames);
// In place, from the end: every sample becomes a left/right pair; buffer holds 2 * samples.
void MonoToStereo(float* buffer, std::int32_t samples);

// In place: each frame of `inChannels` floats becomes a frame of `outChannels` (at most
// inChannels and at most 8), output o = the sum over c of
// matrix[o * inChannels + c] * input c, accumulated in channel order.
void MixChannels(float* buffer, std::int32_t frames, std::int32_t inChannels, const float* matrix,
                 std::int32_t outChannels);

// accumulator += sum of samples[i] * coefficients[i], i = 0..count-1 in order, with the running
// sum kept in extended precision and rounded to float once at the end.
void DotAccumulate(const float* samples, const float* coefficients, float& accumulator,
                   std::int32_t count);

// A 16-byte format identifier as laid out on disk: 32-bit, two 16-bit fields, eight bytes.
struct TGuid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
};
TGuid GuidFromBytes(const std::uint8_t* bytes);   // reads the little-endian on-disk layout
bool GuidsEqual(const TGuid& a, const TGuid& b);

// One second-order section (pair index 1..poles/2) of a Chebyshev type I low-pass filter;
// cutoff is a fraction of the sampling rate (0 < cutoff < 0.5), ripple in percent.
struct TChebyshevSection {
  float A0 = 0, A1 = 0, A2 = 0, B1 = 0, B2 = 0;
};
TChebyshevSection ChebyshevPolePair(std::int32_t pair, std::int32_t poles, float cutoff,
                                    float ripple);

// Cascades poles/2 sections (poles even, 2..20) into one recursive filter of unit DC gain:
// y[n] = sum a[k] x[n-k] (k = 0..poles) + sum b[k] y[n-1-k] (k = 0..poles-1).
// `a` must hold poles + 1 values and `b` poles values.
void DesignChebyshevFilter(std::int32_t poles, float cutoff, float ripple, std::span<float> a,
                           std::span<float> b);

}  // namespace marvok
