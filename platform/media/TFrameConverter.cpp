/*
 * Converts decoded audio frames to interleaved PCM at the wanted rate, channel count and sample
 * width. Convert sets up the resampler through Prepare, fills a scratch buffer and returns the
 * number of frames made; AppendTo then copies a range of them out. The next Convert or Flush may
 * overwrite the scratch buffer, so the copy comes first. Flush ends a run by fetching what the
 * resampler still holds.
 */
#include "platform/media/TFrameConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace marvok::media {

namespace {

AVSampleFormat OutputSampleFormat(std::uint16_t bits) {
  switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    default: return AV_SAMPLE_FMT_S32;   // 24 bits are packed from 32
  }
}

// The source layout is kept only when it has the wanted channel count and a known order; a stereo
// source for one output channel gets the default mono layout.
void LayoutFor(AVChannelLayout& layout, const AVChannelLayout& source, int channels) {
  if (source.nb_channels == channels && source.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&layout, &source);
  else
    av_channel_layout_default(&layout, channels);
}

}  // namespace

TFrameConverter::~TFrameConverter() { swr_free(&FSwr); }

void TFrameConverter::Reset() {
  swr_free(&FSwr);
  FInFormat = -1;
}

// Reuses the resampler while rate, sample format, channel count and mask stay the same; a layout
// not in native order counts as mask 0.
bool TFrameConverter::Prepare(const AVFrame* f) {
  const std::uint64_t mask = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
  if (FSwr && FInRate == f->sample_rate && FInFormat == f->format && FInChannels == f->ch_layout.nb_channels &&
      FInMask == mask)
    return true;
  swr_free(&FSwr);
  AVChannelLayout out{}, in{};
  LayoutFor(out, f->ch_layout, FFormat.Channels);
  LayoutFor(in, f->ch_layout, f->ch_layout.nb_channels);
  const int made = swr_alloc_set_opts2(&FSwr, &out, OutputSampleFormat(FFormat.BitsPerSample), int(FFormat.SampleRate),
                                       &in, AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&out);
  av_channel_layout_uninit(&in);
  // Freeing on failure leaves FSwr null, so the next frame tries the setup again.
  if (made < 0 || swr_init(FSwr) < 0) {
    swr_free(&FSwr);
    return false;
  }
  FInRate = f->sample_rate;
  FInFormat = f->format;
  FInChannels = f->ch_layout.nb_channels;
  FInMask = mask;
  return true;
}

std::int64_t TFrameConverter::Convert(const AVFrame* f) {
  if (!Prepare(f)) return 0;
  // An upper bound that includes samples held from earlier frames; swr_convert returns the true
  // count.
  const int capacity = swr_get_out_samples(FSwr, f->nb_samples);
  if (capacity <= 0) return 0;
  const int sampleBytes = av_get_bytes_per_sample(OutputSampleFormat(FFormat.BitsPerSample));
  FScratch.resize(std::size_t(capacity) * FFormat.Channels * sampleBytes);
  std::uint8_t* out = FScratch.data();
  const int frames = swr_convert(FSwr, &out, capacity, const_cast<const std::uint8_t**>(f->extended_data),
                                 f->nb_samples);
  return frames > 0 ? frames : 0;
}

std::int64_t TFrameConverter::Flush() {
  const int capacity = FSwr ? swr_get_out_samples(FSwr, 0) : 0;
  int frames = 0;
  if (capacity > 0) {
    const int sampleBytes = av_get_bytes_per_sample(OutputSampleFormat(FFormat.BitsPerSample));
    FScratch.resize(std::size_t(capacity) * FFormat.Channels * sampleBytes);
    std::uint8_t* out = FScratch.data();
    // Null input makes the resampler give out the samples it holds.
    frames = swr_convert(FSwr, &out, capacity, nullptr, 0);
  }
  Reset();
  return frames > 0 ? frames : 0;
}

void TFrameConverter::AppendTo(std::vector<std::uint8_t>& data, std::int64_t first, std::int64_t last) const {
  if (last <= first) return;
  // For 24-bit stereo a scratch frame takes 8 bytes: first 2 and last 5 select bytes 16 to 40, and
  // 18 bytes are appended.
  const std::size_t slot = FFormat.BitsPerSample == 24 ? 4 : FFormat.BitsPerSample / 8;
  const std::size_t inFrame = std::size_t(FFormat.Channels) * slot;
  const std::uint8_t* begin = FScratch.data() + std::size_t(first) * inFrame;
  const std::uint8_t* end = FScratch.data() + std::size_t(last) * inFrame;
  if (FFormat.BitsPerSample != 24) {
    data.insert(data.end(), begin, end);
    return;
  }
  const std::size_t at = data.size();
  data.resize(at + std::size_t(end - begin) / 4 * 3);
  std::uint8_t* put = data.data() + at;
  // On a little-endian machine 0x12345678 lies as 78 56 34 12 and is appended as 56 34 12.
  for (const std::uint8_t* s = begin; s < end; s += 4, put += 3) {   // the top three bytes of each sample
    put[0] = s[1];
    put[1] = s[2];
    put[2] = s[3];
  }
}

}  // namespace marvok::media
