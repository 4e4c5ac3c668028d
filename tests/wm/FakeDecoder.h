#pragma once
// An in-test media decoder: a scripted decoder whose streams, tags and decoded blocks the test
// sets, which chooses its format by the module's own rules (ChooseFormat), and which records
// what the bridge asked of it.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/wm/libwma1.h"
#include "ground/Stream.h"
#include "platform/media/FormatChoice.h"
#include "tests/wm/MemoryStream.h"

namespace marvok::testing {

using namespace marvok::media;

struct FakeScript {
  int OpenFailures = 0;             // Open fails this many times first
  std::string OpenReadFailure;      // what such an open says of the source
  std::vector<TStreamOffer> Streams;
  bool Protected = false;
  std::int64_t PlayTime100ns = -1;
  std::string CodecName;
  int CodedBits = 0;
  std::map<TTagKey, std::u16string> Tags;
  std::deque<std::vector<std::uint8_t>> Blocks;
  std::deque<std::vector<std::uint8_t>> BlocksAfterSeek;
  std::string FailureAtEnd;   // once Blocks are gone: empty, the end; else a failure with this text
  // Each Read reads this many bytes of the source first, and fails with the source's text
  // when that read raises, as the module does.
  std::int64_t SourceBytesPerRead = 0;
};

// One stream of sound offering `formats`, its current format the first.
inline TStreamOffer SoundStream(std::vector<TPcmFormat> formats, TPcmFormat current = {}) {
  TStreamOffer s;
  s.Audio = true;
  s.Current = current.Channels ? current : (formats.empty() ? TPcmFormat{} : formats.front());
  s.Formats = std::move(formats);
  return s;
}

class FakeDecoder final : public IMediaDecoder {
public:
  explicit FakeDecoder(FakeScript script) : Script(std::move(script)) {}

  TOpenedMedia Open(TStream& source, const TFormatRequest& request) override {
    Source = &source;
    Requests.push_back(request);
    OpenPositions.push_back(source.Position());
    TOpenedMedia opened;
    if (Script.OpenFailures > 0) {
      --Script.OpenFailures;
      opened.ReadFailure = Script.OpenReadFailure;
      return opened;
    }
    opened.Opened = true;
    const TFormatChoice choice = ChooseFormat(Script.Streams, request.Channels);
    opened.HasAudio = choice.HasAudio;
    opened.Output = choice.Output;
    opened.Format = choice.Format;
    opened.Protected = choice.HasAudio && Script.Protected;
    opened.PlayTime100ns = choice.HasAudio ? Script.PlayTime100ns : -1;
    if (choice.HasAudio) {
      opened.CodecName = Script.CodecName;
      opened.CodedBits = Script.CodedBits;
    }
    return opened;
  }
  TDecodedBlock Read() override {
    ++Reads;
    TDecodedBlock block;
    if (Script.SourceBytesPerRead > 0) {
      std::vector<std::uint8_t> bytes(std::size_t(Script.SourceBytesPerRead));
      try {
        Source->Read(bytes.data(), Script.SourceBytesPerRead);
      } catch (const std::exception& e) {
        block.Status = TReadStatus::Failed;
        block.Failure = e.what();
        return block;
      }
    }
    if (Script.Blocks.empty()) {
      if (!Script.FailureAtEnd.empty()) {
        block.Status = TReadStatus::Failed;
        block.Failure = Script.FailureAtEnd;
      }
      return block;
    }
    Held = std::move(Script.Blocks.front());
    Script.Blocks.pop_front();
    block.Status = TReadStatus::Data;
    block.Data = Held.data();
    block.Bytes = std::uint32_t(Held.size());
    return block;
  }
  bool Seek(std::int64_t frame) override {
    Seeks.push_back(frame);
    Script.Blocks = Script.BlocksAfterSeek;
    return true;
  }
  std::u16string Tag(TTagKey key) const override {
    auto it = Script.Tags.find(key);
    return it == Script.Tags.end() ? std::u16string() : it->second;
  }
  void Close() override { ++Closes; }

  FakeScript Script;
  TStream* Source = nullptr;
  std::vector<TFormatRequest> Requests;
  std::vector<std::int64_t> OpenPositions;
  std::vector<std::int64_t> Seeks;
  std::vector<std::uint8_t> Held;
  int Reads = 0;
  int Closes = 0;
};

// Puts a factory that makes a FakeDecoder from `Script` at every call, with the real module
// out of reach; puts the module's back at the end. The decoders stay readable after the bridge
// has let them go: each one's record is kept in `Made`.
class FakeRuntime {
public:
  FakeRuntime() {
    Current = this;
    SetMediaDecoderFactory(&Create);
  }
  ~FakeRuntime() {
    SetMediaDecoderFactory(nullptr);
    Current = nullptr;
  }
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // What the last decoder made was asked, while it or its record lives.
  const FakeDecoder& Last() const { return *Made.back(); }

  FakeScript Script;
  bool Fails = false;   // the factory makes no decoder
  std::vector<std::shared_ptr<FakeDecoder>> Made;

private:
  // The bridge owns the decoder it gets; this shell forwards to a shared one the test can
  // still look at once the bridge has destroyed the shell.
  class Shell final : public IMediaDecoder {
  public:
    explicit Shell(std::shared_ptr<FakeDecoder> d) : D(std::move(d)) {}
    TOpenedMedia Open(TStream& s, const TFormatRequest& r) override { return D->Open(s, r); }
    TDecodedBlock Read() override { return D->Read(); }
    bool Seek(std::int64_t frame) override { return D->Seek(frame); }
    std::u16string Tag(TTagKey key) const override { return D->Tag(key); }
    void Close() override { D->Close(); }
    std::shared_ptr<FakeDecoder> D;
  };
  static std::unique_ptr<IMediaDecoder> Create() {
    if (Current->Fails) return nullptr;
    Current->Made.push_back(std::make_shared<FakeDecoder>(Current->Script));
    return std::make_unique<Shell>(Current->Made.back());
  }
  static inline FakeRuntime* Current = nullptr;
};

}  // namespace marvok::testing
