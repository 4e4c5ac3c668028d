// The read cycle of inputs and converters, and the two pull routines.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/core/PullProcs.h"
#include "tests/core/CoreFakes.h"

namespace marvok {
namespace {

using testing::TScriptConverter;
using testing::TScriptInput;

// Whether another thread can take the input's lock now (a lock left held would block it).
bool LockIsFree(TAuInput& input) {
  // The try runs on a second thread because the calling one might itself be the holder, and a
  // recursive lock would let its holder in again. A lock that was taken is given back before the
  // answer returns.
  return std::async(std::launch::async, [&] {
           if (!input.InputLock.try_lock()) return false;
           input.InputLock.unlock();
           return true;
         }).get();
}

// Begins a read cycle that raises `what`; returns the text the caller saw.
template <class Raise>
std::string BeginFailure(Raise raise) {
  // Only EAuException is caught below. Another type leaving BeginRead would escape and fail the
  // test, which is how the conversion of a runtime_error is proved.
  class TFailing : public TScriptInput {
  public:
    explicit TFailing(Raise r) : FRaise(r) {}
    void BeginReadInternal() override { FRaise(); }
    Raise FRaise;
  } input(raise);
  try {
    input.BeginRead();
  } catch (const EAuException& e) {
    EXPECT_TRUE(input.EndOfData);
    EXPECT_TRUE(LockIsFree(input));
    return e.what();
  }
  ADD_FAILURE() << "BeginRead did not raise";
  return {};
}

TEST(ReadCycle, FailedBeginRaisesTheFirstMessageAsEAuExceptionAndLeavesEndOfData) {
  EXPECT_EQ(BeginFailure([] { throw std::runtime_error("Cannot open file: No such file"); }),
            "Cannot open file: No such file");
  EXPECT_EQ(BeginFailure([] { throw EAuException("Wrong wave format"); }), "Wrong wave format");
}

TEST(ReadCycle, EndReadPassesItsExceptionUnchangedAndReleasesTheLock) {
  class TBadEnd : public TScriptInput {
    void EndReadInternal() override { throw std::logic_error("close failed"); }
  } input;
  input.BeginRead();
  // Unlike BeginRead, which turns a runtime_error into EAuException, EndRead hands on the original
  // type. The lock must still be given up, or another thread using the input would wait for good.
  EXPECT_THROW(input.EndRead(), std::logic_error);
  EXPECT_TRUE(LockIsFree(input));
}

TEST(ReadCycle, BeginReadClearsEndOfDataOfTheLastCycle) {
  TScriptInput source;
  source.Chunks = {10};
  TScriptConverter conv;
  conv.SetInput(&source);
  // A block of 0 bytes is the answer that ends the data, so this cycle sets EndOfData at its first
  // read.
  conv.Chunks = {0};
  conv.BeginRead();
  std::uint8_t* data;
  std::int32_t bytes = 100;
  conv.ReadData(data, bytes);
  EXPECT_TRUE(conv.EndOfData);
  conv.EndRead();
  conv.Chunks = {5};
  conv.BeginRead();
  EXPECT_FALSE(conv.EndOfData);
  bytes = 100;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 5);
  conv.EndRead();
  EXPECT_EQ(source.Begins, 2);
  EXPECT_EQ(source.Ends, 2);
}

TEST(Converter, OvershootIsCutAndEndsTheCycleWithoutAskingAgain) {
  TScriptInput source;
  // Exact makes the total a hard limit: 60 + 50 = 110, so the second block is cut by 10 to 40. The
  // third read is answered with 0 without an internal read, which leaves InternalReads at 2 and
  // the block of 30 unused.
  source.Exact = true;
  TScriptConverter conv;
  conv.SetInput(&source);
  conv.Total = 100;
  conv.Chunks = {60, 50, 30};   // the second block passes the total by 10
  conv.BeginRead();
  std::uint8_t* data;
  std::int32_t bytes = 1000;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 60);
  EXPECT_FALSE(conv.EndOfData);
  bytes = 1000;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 40);
  EXPECT_TRUE(conv.EndOfData);
  EXPECT_EQ(conv.BytesDelivered, 110);   // keeps the overshoot
  bytes = 1000;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(conv.InternalReads, 2);
  conv.EndRead();
}

// Over an input whose length is an estimate the converter's total is one too: what the input
// still gives past it is delivered, and the data end when the input's do.
TEST(Converter, AnEstimatedTotalNeverCutsTheData) {
  TScriptInput source;
  TScriptConverter conv;
  conv.SetInput(&source);
  conv.Total = 100;
  conv.Chunks = {60, 50, 30};
  conv.BeginRead();
  std::vector<std::int32_t> got;
  for (;;) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 1000;
    conv.ReadData(data, bytes);
    if (bytes == 0) break;
    got.push_back(bytes);
  }
  EXPECT_EQ(got, (std::vector<std::int32_t>{60, 50, 30}));
  EXPECT_TRUE(conv.EndOfData);
  EXPECT_EQ(conv.BytesDelivered, 140);
  conv.EndRead();
}

TEST(Converter, ReachingTheTotalExactlyAsksOnceMoreAndEndsOnTheEmptyAnswer) {
  TScriptInput source;
  TScriptConverter conv;
  conv.SetInput(&source);
  conv.Total = 100;
  conv.Chunks = {100, 0};
  conv.BeginRead();
  std::uint8_t* data;
  std::int32_t bytes = 1000;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 100);
  // 100 of 100 bytes are out, yet the end is not declared until a second internal read comes back
  // empty. A caller must therefore go by the byte count or EndOfData, not by the total.
  EXPECT_FALSE(conv.EndOfData);
  bytes = 1000;
  conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(conv.EndOfData);
  EXPECT_EQ(conv.InternalReads, 2);
  conv.EndRead();
}

TEST(Converter, WithoutInputBeginFailsAndQueriesAnswerZero) {
  TScriptConverter conv;
  try {
    conv.BeginRead();
    FAIL() << "BeginRead did not raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Input is not assigned");
  }
  EXPECT_TRUE(conv.EndOfData);
  EXPECT_EQ(conv.GetBitsPerSample(), 0);
  EXPECT_EQ(conv.GetChannels(), 0);
  EXPECT_EQ(conv.GetSampleRate(), 0);
}

TEST(Converter, FormatQueriesComeFromTheInputWithBit7OfTheWidthCleared) {
  class TOddWidth : public TScriptInput {
    // 152 in all; clearing bit 7 (128) leaves 24.
    int GetBitsPerSample() override { return 0x80 | 24; }
  } source;
  TScriptConverter conv;
  conv.SetInput(&source);
  EXPECT_EQ(conv.GetBitsPerSample(), 24);
  EXPECT_EQ(conv.GetChannels(), 2);
  EXPECT_EQ(conv.GetSampleRate(), 44100);
}

TEST(Converter, TakingItselfAsInputKeepsTheOldInput) {
  TScriptInput source;
  TScriptConverter conv;
  conv.SetInput(&source);
  // Refused without an exception; a converter reading from itself would recurse without end.
  conv.SetInput(&conv);
  EXPECT_EQ(conv.Input(), &source);
}

TEST(Converter, ChangingInputWhileBusyMovesTheReadCycle) {
  TScriptInput first, second;
  TScriptConverter conv;
  conv.SetInput(&first);
  conv.BeginRead();
  // SetInput ends the old input's cycle and begins the new one's, so begins and ends stay paired
  // on both inputs.
  conv.SetInput(&second);
  EXPECT_EQ(first.Ends, 1);
  EXPECT_EQ(second.Begins, 1);
  conv.SetInput(nullptr);   // ends the cycle of the old input, begins nothing
  EXPECT_EQ(second.Ends, 1);
  EXPECT_EQ(conv.Input(), nullptr);
}

TEST(Converter, RemovedInputIsDroppedEvenWhenEndingItsCycleFails) {
  class TBadEnd : public TScriptInput {
  public:
    using TScriptInput::TScriptInput;
    void EndReadInternal() override { throw EAuException("close failed"); }
  };
  TComponent owner;
  auto* source = owner.Create<TBadEnd>();
  auto* conv = owner.Create<TScriptConverter>();
  conv->SetInput(source);
  conv->BeginRead();
  // Freeing the source makes the converter let go of it, which ends the open cycle and meets the
  // exception. The pointer must be cleared all the same, or the converter would keep the address
  // of a freed object.
  EXPECT_NO_THROW(owner.Free(source));
  EXPECT_EQ(conv->Input(), nullptr);
}

// FillFromInput: the table of its cases.
TEST(PullProcs, FillFromInput) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> chunks;
    std::int32_t wanted;
    std::int32_t total;
    bool end;
    std::vector<std::int32_t> requests;
  };
  // Each request asks for what is still missing: after 400 of 1000 the next is 600, and after 600
  // it is 400, less than the second block holds. The end flag is set when the input runs dry, and
  // also when nothing is wanted, without asking the input.
  const Case cases[] = {
      {"nothing wanted", {600}, 0, 0, true, {}},
      {"input ends short", {400}, 1000, 400, true, {1000, 600}},
      {"two blocks fill it", {600, 600}, 1000, 1000, false, {1000, 400}},
      {"empty input", {}, 1000, 0, true, {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptInput input;
    input.Chunks = c.chunks;
    input.BeginRead();
    std::vector<std::uint8_t> buffer(1000, 0xEE);
    // Starts as the opposite of the expected value, so a call that never sets it fails.
    bool end = !c.end;
    EXPECT_EQ(FillFromInput(input, buffer.data(), c.wanted, end), c.total);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(input.Requests, c.requests);
    for (std::int32_t i = 0; i < c.total; ++i) ASSERT_EQ(buffer[std::size_t(i)], i % 251) << i;
    // The filler 0xEE past the total shows that nothing was written beyond it.
    for (std::size_t i = std::size_t(c.total); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    input.EndRead();
  }
}

TEST(PullProcs, ReadFromInputCopiesOneDelivery) {
  TScriptInput input;
  input.Chunks = {3, 5};
  input.BeginRead();
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(ReadFromInput(input, buffer, 8), 3);
  // Takes 2 of the block of 5; the other 3 come with the next call, although 8 are asked for.
  EXPECT_EQ(ReadFromInput(input, buffer + 3, 2), 2);   // never more than asked
  EXPECT_EQ(ReadFromInput(input, buffer + 5, 8), 3);
  EXPECT_EQ(ReadFromInput(input, buffer, 8), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], i);
  input.EndRead();
}

}  // namespace
}  // namespace marvok
