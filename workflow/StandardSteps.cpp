#include "workflow/StandardSteps.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/convert/TSoxrResampler.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wm/TMP3In.h"
#include "workflow/WorkFiles.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return text;
}

// The files a run made, removed when it does not reach its end. Only files this run made
// are ever named here, so nothing that existed before is removed.
class TMadeFiles {
public:
  TMadeFiles() = default;
  TMadeFiles(const TMadeFiles&) = delete;
  TMadeFiles& operator=(const TMadeFiles&) = delete;
  ~TMadeFiles() {
    std::error_code ignored;
    for (const fs::path& path : FPaths)
      fs::remove(path, ignored);
  }
  void Add(const fs::path& path) { FPaths.push_back(path); }
  void Forget(const fs::path& path) { std::erase(FPaths, path); }

private:
  std::vector<fs::path> FPaths;
};

// Lets go of the file WaveIn last named, however the steps end.
class TReleaseInput {
public:
  explicit TReleaseInput(TWaveIn& in) : FIn(in) {}
  ~TReleaseInput() { FIn.SetFileName(""); }
  TReleaseInput(const TReleaseInput&) = delete;
  TReleaseInput& operator=(const TReleaseInput&) = delete;

private:
  TWaveIn& FIn;
};

TStandardOutcome Failed(TStandardFailure failure, const fs::path& file, std::string detail = {}) {
  TStandardOutcome outcome;
  outcome.Failure = failure;
  outcome.File = file;
  outcome.Detail = std::move(detail);
  return outcome;
}

TStandardOutcome ToolFailure(const TToolResult& tool, const fs::path& file) {
  if (!tool.Started)
    return Failed(TStandardFailure::NormalizeNotStarted, file, tool.ErrorText);
  if (tool.Crashed)
    return Failed(TStandardFailure::NormalizeCrashed, file);
  TStandardOutcome outcome = Failed(TStandardFailure::NormalizeFailed, file);
  outcome.ExitCode = tool.ExitCode;
  return outcome;
}

// The first pass's file: the given name, which must be free, or a fresh one.
fs::path FirstPassFile(const TStandardFiles& files, TMadeFiles& made, TStandardOutcome& failure) {
  if (files.FirstPassName.empty()) {
    std::string error;
    const fs::path path = MakeWorkFile(files.WorkDir, ".wav", error);
    if (path.empty())
      failure = Failed(TStandardFailure::Workspace, files.WorkDir, error);
    else
      made.Add(path);
    return path;
  }
  const fs::path path = files.WorkDir / files.FirstPassName;
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::not_found) {
    failure = Failed(TStandardFailure::ScratchExists, path);
    return {};
  }
  made.Add(path);
  return path;
}

}  // namespace

TSoundKind SoundKindOf(const fs::path& file) {
  const std::string extension = LowerAscii(file.extension().string());
  if (extension == ".mp3")
    return TSoundKind::Mp3;
  if (extension == ".wav")
    return TSoundKind::Wav;
  return TSoundKind::Other;
}

std::string StandardResultName(const fs::path& chosen) {
  fs::path name = chosen.filename();
  if (SoundKindOf(name) != TSoundKind::Wav)   // a WAV file keeps its name, capitals and all
    name.replace_extension(".wav");
  return name.string();
}

bool MixesToMono(TAuInput& input) { return input.GetChannels() <= MaxMixedChannels; }

void SetMp3Pass(TStandardChains& chains, const std::string& input, const std::string& output) {
  TMP3In& in = chains.Mp3In;
  in.SetLoop(false);
  in.SetEndSample(-1);
  in.SetHighPrecision(false);
  in.SetOutputChannels(TChannelsNumber::cnMonoOrStereo);
  in.SetFileName(input);
  TWaveOut& out = chains.Mp3Out;
  out.SetInput(&in);
  out.SetShareMode(0);
  out.SetWavType(TWavType::wtPCM);
  out.SetBlockSize(512);
  out.CreateNonMsHeaders = true;   // the decoder's format as it comes
  out.SetFileMode(TFileOutputMode::foRewrite);
  out.SetFileName(output);
}

void SetWavPass(TStandardChains& chains, const std::string& input, const std::string& output,
                int bitsPerSample) {
  chains.WaveIn.SetLoop(false);
  chains.WaveIn.SetEndSample(-1);
  chains.WaveIn.SetFileName(input);
  TAuConverter* resampler = &chains.Resampler;
  if (chains.HighQuality) {
    chains.HighQuality->SetInput(&chains.WaveIn);
    chains.HighQuality->SetOutSampleRate(44100);
    resampler = chains.HighQuality;
  } else {
    chains.Resampler.SetInput(&chains.WaveIn);
    chains.Resampler.SetOutSampleRate(44100);
  }
  chains.Converter.SetInput(resampler);
  chains.Converter.SetMode(msmMonoToBoth);
  chains.Converter.SetOutBitsPerSample(bitsPerSample);
  chains.Converter.SetOutChannels(1);
  TWaveOut& out = chains.WaveOut;
  out.SetInput(&chains.Converter);
  out.SetShareMode(0);
  out.SetWavType(TWavType::wtPCM);
  out.SetBlockSize(512);
  out.CreateNonMsHeaders = false;
  out.SetFileMode(TFileOutputMode::foRewrite);
  out.SetFileName(output);
}

TStandardOutcome RunStandardSteps(TStandardChains& chains, TStandardHost& host,
                                  const TStandardFiles& files, TSoundKind kind) {
  using TStep = TStandardHost::TStep;
  const TStandardOutcome stopped = Failed(TStandardFailure::Stopped, files.Input);
  TMadeFiles made;
  TReleaseInput release(chains.WaveIn);
  TStandardOutcome failure;
  const fs::path first = FirstPassFile(files, made, failure);
  if (first.empty())
    return failure;

  // The first pass: the chosen file into a PCM file of its own, never the output itself.
  TAuFileIn& source = kind == TSoundKind::Mp3 ? static_cast<TAuFileIn&>(chains.Mp3In) : chains.WaveIn;
  TWaveOut& firstOut = kind == TSoundKind::Mp3 ? chains.Mp3Out : chains.WaveOut;
  if (kind == TSoundKind::Mp3)
    SetMp3Pass(chains, files.Input.string(), first.string());
  else
    SetWavPass(chains, files.Input.string(), first.string(), 16);
  if (!source.Valid()) {
    TStandardOutcome outcome =
        Failed(kind == TSoundKind::Mp3 ? TStandardFailure::InvalidMp3 : TStandardFailure::InvalidWav, files.Input);
    // The reader's own reason where it has one: a decoder module that is missing, protected content.
    outcome.Detail = kind == TSoundKind::Mp3 ? chains.Mp3In.FailureReason() : chains.WaveIn.FailureReason();
    return outcome;
  }
  if (!MixesToMono(source)) {
    TStandardOutcome outcome = Failed(TStandardFailure::TooManyChannels, files.Input);
    outcome.Channels = source.GetChannels();
    return outcome;
  }
  host.Before(TStep::FirstPassRun, kind);
  if (host.Stopping())
    return stopped;
  host.RunOutput(firstOut);
  if (kind == TSoundKind::Mp3)
    chains.Mp3In.SetFileName("");   // lets go of the chosen file
  if (host.Stopping())
    return stopped;
  if (const std::string error = firstOut.ThreadErrorText(); !error.empty())
    return Failed(TStandardFailure::FirstPassRun, files.Input, error);

  host.Before(TStep::Normalize, kind);
  const TToolResult tool = host.Normalize(files.WorkDir, first.filename().string(), kind);
  if (host.Stopping())
    return stopped;
  if (!tool.Succeeded())
    return ToolFailure(tool, files.Input);

  // The second pass: the normalised file into 8-bit mono beside the output.
  host.Before(TStep::SecondPass, kind);
  if (host.Stopping())
    return stopped;
  chains.WaveIn.SetFileName(first.string());
  if (!chains.WaveIn.Valid())
    return Failed(TStandardFailure::Unreadable, files.Input);
  std::string error;
  const fs::path second = MakeWorkFile(files.Output.parent_path().empty() ? "." : files.Output.parent_path(),
                                        ".part", error);
  if (second.empty())
    return Failed(TStandardFailure::Workspace, files.Output.parent_path(), error);
  made.Add(second);
  SetWavPass(chains, first.string(), second.string(), 8);
  host.Before(TStep::SecondPassRun, kind);
  if (host.Stopping())
    return stopped;
  host.RunOutput(chains.WaveOut);
  chains.WaveIn.SetFileName("");
  if (host.Stopping())
    return stopped;
  if (const std::string text = chains.WaveOut.ThreadErrorText(); !text.empty())
    return Failed(TStandardFailure::SecondPassRun, files.Input, text);

  host.Before(TStep::Replace, kind);
  if (host.Stopping())
    return stopped;
  // One rename: the output is replaced in a single step, never missing or half written.
  std::error_code renamed;
  fs::rename(second, files.Output, renamed);
  if (renamed)
    return Failed(TStandardFailure::Replace, files.Output, renamed.message());
  made.Forget(second);
  return {};
}

std::string StandardFailureText(const TStandardOutcome& o) {
  switch (o.Failure) {
    case TStandardFailure::None:
      return {};
    case TStandardFailure::Stopped:
      return "stopped before the end; nothing was left";
    case TStandardFailure::InvalidMp3:
      return "not an MP3 file the media decoder reads" + (o.Detail.empty() ? "" : ": " + o.Detail);
    case TStandardFailure::InvalidWav:
      return "not a WAV file the reader takes" + (o.Detail.empty() ? "" : ": " + o.Detail);
    case TStandardFailure::TooManyChannels:
      return "has " + std::to_string(o.Channels) + " channels; files of at most " + std::to_string(MaxMixedChannels) +
             " channels are converted";
    case TStandardFailure::FirstPassRun:
      return "the first pass failed: " + o.Detail;
    case TStandardFailure::NormalizeNotStarted:
      return "cannot run normalize: " + o.Detail;
    case TStandardFailure::NormalizeCrashed:
      return "normalize was ended by a signal";
    case TStandardFailure::NormalizeFailed:
      return "normalize failed with exit status " + std::to_string(o.ExitCode);
    case TStandardFailure::Unreadable:
      return "the normalised file cannot be read";
    case TStandardFailure::SecondPassRun:
      return "the second pass failed: " + o.Detail;
    case TStandardFailure::Replace:
      return "cannot put the result in place: " + o.Detail;
    case TStandardFailure::Workspace:
      return "cannot make a file in " + o.File.string() + ": " + o.Detail;
    case TStandardFailure::ScratchExists:
      return o.File.string() + " exists and was not made by this conversion; remove or rename it";
  }
  return "failed";
}

}  // namespace marvok
