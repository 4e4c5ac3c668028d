/*
 * Drives the IStream adapter over an in-memory source and checks the codes, counts and positions
 * it hands back. Each test builds its own source and stream, so position and failure text start
 * fresh. Steps within a test depend on their order, since a read or seek goes on from where the
 * last one left the source. Some results are read from the source itself to show what the adapter
 * passed on.
 */
#include <gtest/gtest.h>

#include "audio/wm/TAudioStream.h"
#include "tests/wm/FakeRuntime.h"

using namespace marvok;
using namespace marvok::testing;

TEST(TAudioStream, ReadAndWriteResults) {
  MemoryStream source({1, 2, 3, 4, 5});
  TComPtr<TAudioStream> stream = MakeCounted<TAudioStream>(&source);
  std::uint8_t buffer[8] = {};
  std::uint32_t read = 99;
  EXPECT_EQ(stream->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(stream->Read(buffer, 8, nullptr), S_OK);   // 2 bytes, no out-parameter
  // The five bytes are used up by 3 + 2. A short read still counts as success; only a read that
  // gets nothing reports the end, with a count of 0.
  EXPECT_EQ(stream->Read(buffer, 8, &read), STG_E_FAILED);
  EXPECT_EQ(read, 0u);
  std::uint32_t written = 0;
  EXPECT_EQ(stream->Write(buffer, 2, &written), S_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(stream->Write(buffer, 0, &written), STG_E_FAILED);
}

// The end of the source and a failed read give different answers; the failure's text is kept
// (the first one) for the bridge to raise.
TEST(TAudioStream, AFailedReadIsAFaultNotTheEnd) {
  MemoryStream source({1, 2, 3, 4, 5, 6, 7, 8});
  // The first read takes offsets 0 to 3; the second would cover 4 to 7 and so meets offset 6.
  source.FailAt = 6;
  TComPtr<TAudioStream> stream = MakeCounted<TAudioStream>(&source);
  std::uint8_t buffer[8] = {};
  std::uint32_t read = 99;
  EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(stream->ReadFailure(), "");
  EXPECT_EQ(stream->Read(buffer, 4, &read), STG_E_READFAULT);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream->ReadFailure(), "Input/output error");
  source.FailAt = -1;
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  // The failed read left the position at 4, so the other four bytes are still delivered.
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(stream->Read(buffer, 8, &read), STG_E_FAILED);   // the end
  EXPECT_EQ(stream->ReadFailure(), "Input/output error");
}

TEST(TAudioStream, SeekUsesEachOriginAndTheWhole64BitMove) {
  MemoryStream source;
  source.VirtualSize = 5'000'000'000;
  TComPtr<TAudioStream> stream = MakeCounted<TAudioStream>(&source);
  std::uint64_t position = 0;
  EXPECT_EQ(stream->Seek(40, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position, 40u);
  EXPECT_EQ(stream->Seek(-10, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 30u);
  EXPECT_EQ(stream->Seek(-4, STREAM_SEEK_END, nullptr), S_OK);
  // The end is counted from the 100 stored bytes, not from VirtualSize: 100 - 4 = 96.
  EXPECT_EQ(source.Pos, 96);
  EXPECT_EQ(stream->Seek(3'000'000'000, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position, 3'000'000'000u);   // not wrapped to a negative 32-bit offset
  EXPECT_EQ(stream->SetSize(12), S_OK);  // moves, changes no size
  EXPECT_EQ(source.Pos, 12);
  EXPECT_EQ(source.Bytes.size(), 100u);
  // One source seek per call, SetSize included; index 2 is the move from the end.
  ASSERT_EQ(source.Seeks.size(), 5u);
  EXPECT_EQ(source.Seeks[2], (std::pair<std::int64_t, TSeekOrigin>{-4, TSeekOrigin::soEnd}));
}

TEST(TAudioStream, StatCloneAndUnsupportedMethods) {
  MemoryStream source;
  source.VirtualSize = 5'000'000'000;
  TComPtr<TAudioStream> stream = MakeCounted<TAudioStream>(&source);
  STATSTG stat{};
  stat.grfLocksSupported = 7;
  stat.type = 2;
  EXPECT_EQ(stream->Stat(&stat, 0), S_OK);
  EXPECT_EQ(stat.cbSize, 5'000'000'000u);
  EXPECT_EQ(stat.grfLocksSupported, 0u);
  EXPECT_EQ(stat.type, 2u);   // other fields as they were
  // A non-null start value shows that Clone itself clears the pointer when it refuses.
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), STG_E_FAILED);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(stream->CopyTo(nullptr, 1, nullptr, nullptr), STG_E_FAILED);
  EXPECT_EQ(stream->Commit(0), STG_E_FAILED);
  EXPECT_EQ(stream->Revert(), STG_E_FAILED);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), STG_E_FAILED);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), STG_E_FAILED);
  void* object = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_IStream, &object), S_OK);
  EXPECT_EQ(object, static_cast<IStream*>(stream.Get()));
  // A successful QueryInterface hands out a counted reference, which has to be given back here.
  static_cast<IStream*>(object)->Release();
  EXPECT_EQ(stream->QueryInterface(IID_IWMHeaderInfo, &object), E_NOINTERFACE);
}
