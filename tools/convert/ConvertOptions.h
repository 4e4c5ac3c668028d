#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvok::convert {

enum class TCommand { Help, Info, Convert };
enum class TOutputFormat { Pcm, ImaAdpcm };

struct TConvertOptions {
  TCommand Command = TCommand::Help;
  std::vector<std::string> Files;     // info: the files; convert: INPUT and OUTPUT
  bool Append = false;
  bool PlainHeader = false;
  std::optional<std::int32_t> Rate;   // unset: the input's own rate
  std::int32_t Bits = 0;              // 0: the input's width
  std::int32_t Channels = 0;          // 0: the input's channels
  TOutputFormat Format = TOutputFormat::Pcm;
  std::optional<std::uint16_t> BlockSize;
};

// The ranges the command line accepts.
inline constexpr std::int32_t MinRate = 5;
inline constexpr std::int32_t MaxRate = 768000;
// Blocks must hold more than their header; larger ones than this decode to more than the
// WAV reader's 16384-byte buffer, so Marvok could not read the file back.
inline constexpr std::int32_t MinBlockSize = 8;
inline constexpr std::int32_t MaxBlockSize = 4096;

// A usage error: the message to print before the usage text; the program exits with 2.
struct TUsageError {
  std::string Message;
};

// Parses argv[1..]; throws TUsageError for anything it cannot accept.
TConvertOptions ParseCommandLine(const std::vector<std::string>& args);

extern const char* const UsageText;
extern const char* const HelpText;

}  // namespace marvok::convert
