#include "audio/wm/TWMIn.h"

#include <algorithm>
#include <mutex>

#include "audio/tags/TagText.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

TWMIn::TWMIn(TComponent* owner) : TAuTaggedFileIn(owner) {}

TWMIn::~TWMIn() { CloseFile(); }

void TWMIn::OpenFile() {
  std::lock_guard lock(FileLock);
  if (OpenCount != 0) return;
  if (FileName().empty()) throw EAuException("File name is not assigned");
  FFailureReason.clear();
  // A file the decoder cannot read reports no format, not the format of the file before it.
  Channels = BitsPerSample = SampleRate = 0;
  TotalSamples = TotalBytes = 0;
  DurationCs = 0;
  FPlayTimeCs = 0;
  FCodecName.clear();
  FCodedBits = 0;
  Stream = std::make_unique<TAuFileStream>(FileName(), OpenMode);
  sync_reader_open(Reader, Stream.get(), FHighPrecision, ChannelRequest(FOutputChannels));
  HeaderValid = Reader.has_audio;
  if (!Reader.reader) {
    Stream.reset();
    FFailureReason = Reader.failure;
    return;
  }
  if (Reader.is_protected) {
    sync_reader_close(Reader);
    Stream.reset();
    HeaderValid = false;
    FFailureReason = "the content is protected (encrypted); it cannot be decoded";
    throw EAuException("File is protected");
  }
  FPlayTimeCs = std::max<std::int64_t>(sync_reader_duration_cs(Reader), 0);
  DurationCs = std::uint32_t(std::min<std::int64_t>(FPlayTimeCs, 0xFFFFFFFF));
  std::uint16_t channels = 0, bits = 0;
  std::uint32_t rate = 0;
  sync_reader_format(Reader, channels, bits, rate);
  Channels = channels;
  BitsPerSample = bits;
  SampleRate = std::int32_t(rate);
  TotalSamples = PlayTimeFrames();
  TotalBytes = TotalSamples * Channels * (BitsPerSample / 8);
  CopyTags();
  FCodecName = Reader.codec_name;
  FCodedBits = Reader.coded_bits;
  ++OpenCount;
}

std::int64_t TWMIn::PlayTimeFrames() const {
  constexpr long double kLimit = 17592186044416.0L;   // 2^44
  // In this order, in extended precision, truncated: 53 hundredths at 44100 Hz give 23372.
  const long double samples = static_cast<long double>(FPlayTimeCs) / 100.0L * static_cast<long double>(SampleRate);
  return static_cast<std::int64_t>(std::min(samples, kLimit));
}

void TWMIn::CopyTags() {
  TId3v2Tags& tags = Id3v2Tags();
  tags.SetArtist(sync_reader_author(Reader));
  tags.SetTitle(sync_reader_title(Reader));
  tags.SetAlbum(sync_reader_album(Reader));
  tags.SetGenre(sync_reader_genre(Reader));
  tags.SetTrack(WideToLatin1(sync_reader_track(Reader)));
  tags.SetYear(WideToLatin1(sync_reader_year(Reader)));
  tags.SetComment(sync_reader_copyright(Reader));
}

void TWMIn::CloseFile() {
  std::lock_guard lock(FileLock);
  if (OpenCount <= 0) return;
  sync_reader_close(Reader);
  OpenCount = 0;
  Stream.reset();
}

// The announced length is the decoder's estimate: only a range end asked for bounds the read.
void TWMIn::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  std::int64_t wanted = bytes;
  const std::int64_t total = TotalBytes;
  if (TotalBytesEndsData() && total > 0 && total - BytesDelivered < wanted)
    wanted = std::max<std::int64_t>(0, total - BytesDelivered);
  std::uint32_t count = std::uint32_t(wanted);
  sync_reader_read(Reader, data, count);
  bytes = std::int32_t(count);
}

bool TWMIn::TotalBytesEndsData() const { return EndSample() != -1; }

// A sample number is a frame of the delivered format, which the decoder seeks to as it is:
// going through hundredths of a second would land up to 5 ms off, and a file without a play
// time could not seek at all.
bool TWMIn::SeekInternal(std::int64_t& sample) {
  if (!Busy || SampleRate <= 0 || sample < 0) return false;
  return sync_reader_seek_frames(Reader, sample);
}

void TWMIn::Reopen() {
  std::lock_guard lock(FileLock);
  if (OpenCount <= 0) return;
  CloseFile();
  OpenFile();
}

void TWMIn::SetHighPrecision(bool value) {
  if (Busy || FOutputChannels != TChannelsNumber::cnMonoOrStereo) return;
  FHighPrecision = value;
  Reopen();
}

void TWMIn::SetOutputChannels(TChannelsNumber value) {
  if (Busy) return;
  if (value != TChannelsNumber::cnMonoOrStereo) FHighPrecision = true;
  FOutputChannels = value;
  Reopen();
}

}  // namespace marvok
