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

// Shifts only A to Z, so the bytes of accented or multibyte characters pass unchanged and the
// locale plays no part.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return text;
}

// The files a run made, handed to the host for removal at its end (the result once put in
// place is forgotten). Only files this run made are ever named here, so nothing that
// existed before is removed.
class TMadeFiles {
public:
  explicit TMadeFiles(TStandardHost& host) : FHost(host) {}
  TMadeFiles(const TMadeFiles&) = delete;
  TMadeFiles& operator=(const TMadeFiles&) = delete;
  ~TMadeFiles() {
    if (FPaths.empty())
      return;
    try {
      FHost.Remove(FPaths);
    } catch (...) {
      // A removal that failed leaves a work file, which the next run removes.
    }
  }
  void Add(const fs::path& path) { FPaths.push_back(path); }
  void Forget(const fs::path& path) { std::erase(FPaths, path); }

private:
  TStandardHost& FHost;
  std::vector<fs::path> FPaths;
};

// Lets go of the files the chains last named, however the steps end: the window keeps its
// components for the next conversion, which must not write through a handle of this one.
class TReleaseFiles {
public:
  explicit TReleaseFiles(TStandardChains& chains) : FChains(chains) {}
  ~TReleaseFiles() {
    FChains.WaveIn.SetFileName("");
    FChains.Mp3Out.SetFileHandle(-1);
    FChains.WaveOut.SetFileHandle(-1);
  }
  TReleaseFiles(const TReleaseFiles&) = delete;
  TReleaseFiles& operator=(const TReleaseFiles&) = delete;

private:
  TStandardChains& FChains;
};

// A path that opens the very file open as `handle`, whatever happens to its name.
std::string PathOf(const TFileHandle& handle) { return "/proc/self/fd/" + std::to_string(handle.Get()); }

TStandardOutcome Failed(TStandardFailure failure, const fs::path& file, std::string detail = {}) {
  TStandardOutcome outcome;
  outcome.Failure = failure;
  outcome.File = file;
  outcome.Detail = std::move(detail);
  return outcome;
}

// A run's failure is the input's when its chain raised (a read error, a format refused);
// otherwise writing failed, and the file written is the one to name.
TStandardOutcome RunFailed(TStandardFailure failure, TWaveOut& out, const fs::path& input, const fs::path& written,
                           std::string detail) {
  const bool reading = out.Input() && out.Input()->ReadFailed;
  TStandardOutcome outcome = Failed(failure, reading ? input : written, std::move(detail));
  outcome.Writing = !reading;
  return outcome;
}

// Expects a tool result that did not succeed. The exit status is passed on only when the tool
// started and did not crash, since otherwise there is none to report.
TStandardOutcome ToolFailure(const TToolResult& tool, const fs::path& file) {
  if (!tool.Started)
    return Failed(TStandardFailure::NormalizeNotStarted, file, tool.ErrorText);
  if (tool.Crashed)
    return Failed(TStandardFailure::NormalizeCrashed, file);
  TStandardOutcome outcome = Failed(TStandardFailure::NormalizeFailed, file);
  outcome.ExitCode = tool.ExitCode;
  return outcome;
}

// The first pass's file in `folder`: the given name, which must be free, or a fresh one.
TWorkFile FirstPassFile(const TStandardFiles& files, const fs::path& folder, TMadeFiles& made,
                        TStandardOutcome& failure) {
  if (files.FirstPassName.empty()) {
    std::string error;
    TWorkFile work = MakeWorkFile(folder, ".wav", error);
    if (!work)
      failure = Failed(TStandardFailure::Workspace, folder, error);
    else
      made.Add(work.Path);
    return work;
  }
  int error = 0;
  TWorkFile work = CreateWorkFile(folder / files.FirstPassName, error);
  if (error == EEXIST)
    failure = Failed(TStandardFailure::ScratchExists, work.Path);
  else if (!work)
    failure = Failed(TStandardFailure::Workspace, folder, std::system_category().message(error));
  else
    made.Add(work.Path);
  return work;
}

// The first pass's file as the open input tells it, header included; 0 where it does not
// say. A WAV input becomes 16-bit mono at 44100 Hz; a compressed one comes as the decoder
// gives it, from a length that may be an estimate, hence the sixteenth more.
std::int64_t FirstPassBytes(TAuFileIn& source, TInputKind kind) {
  constexpr std::int64_t header = 4096;   // any header the writer makes, and then some
  const std::int64_t bytes = source.TotalBytes;
  if (bytes <= 0)
    return 0;
  if (kind == TInputKind::Compressed)
    return bytes + bytes / 16 + header;
  const std::int64_t frameBytes = std::int64_t(source.GetChannels()) * (source.GetBitsPerSample() / 8);
  const std::int64_t rate = source.GetSampleRate();
  if (frameBytes <= 0 || rate <= 0)
    return 0;
  return (bytes / frameBytes * 44100 / rate + 1) * 2 + header;
}

}  // namespace

bool NamedMp3OrWav(const fs::path& file) {
  const std::string extension = LowerAscii(file.extension().string());
  return extension == ".mp3" || extension == ".wav";
}

std::string StandardResultName(const fs::path& chosen) {
  fs::path name = chosen.filename();
  if (LowerAscii(name.extension().string()) != ".wav")   // a WAV file keeps its name, capitals and all
    name.replace_extension(".wav");
  return name.string();
}

bool TStandardHost::Open(TAuFileIn& input) { return input.Valid(); }

fs::path TStandardHost::WorkFolder(const TStandardFiles& files, std::int64_t) { return files.WorkDir; }

void TStandardHost::Remove(const std::vector<fs::path>& made) {
  std::error_code ignored;
  for (const fs::path& path : made)
    fs::remove(path, ignored);
}

bool MixesToMono(TAuInput& input) { return input.GetChannels() <= MaxMixedChannels; }

void SetMp3Pass(TStandardChains& chains, const std::string& output) {
  TWaveOut& out = chains.Mp3Out;
  out.SetInput(&chains.Mp3In);
  out.SetShareMode(0);
  out.SetWavType(TWavType::wtPCM);
  out.SetBlockSize(512);
  out.CreateNonMsHeaders = true;   // the decoder's format as it comes
  out.SetFileMode(TFileOutputMode::foRewrite);
  out.SetFileName(output);
}

void SetWavPass(TStandardChains& chains, const std::string& output, int bitsPerSample) {
  TRateConverter* resampler = chains.HighQuality ? static_cast<TRateConverter*>(chains.HighQuality) : &chains.Resampler;
  resampler->SetInput(&chains.WaveIn);
  resampler->SetOutSampleRate(44100);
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

void SetMp3Input(TMP3In& in, const std::string& input) {
  in.SetFileName("");   // a setting below reopens a file that is open
  in.SetLoop(false);
  in.SetEndSample(-1);
  in.SetHighPrecision(false);
  in.SetOutputChannels(TChannelsNumber::cnMonoOrStereo);
  in.SetFileName(input);
}

void SetWaveInput(TWaveIn& in, const std::string& input) {
  in.SetLoop(false);
  in.SetEndSample(-1);
  in.SetFileName(input);
}

TInputKind ChooseFirstPassInput(TStandardChains& chains, const std::string& input) {
  SetMp3Input(chains.Mp3In, "");
  SetWaveInput(chains.WaveIn, "");
  return ChooseInput(chains.WaveIn, chains.Mp3In, input);
}

TStandardOutcome RefusedOutcome(const EInputRefused& refusal, const fs::path& input) {
  switch (refusal.Refusal()) {
    case TInputRefusal::Compressed:
      return Failed(TStandardFailure::InvalidMp3, input, refusal.ReaderReason());
    case TInputRefusal::NotSound:
      return Failed(TStandardFailure::Unrecognised, input, refusal.ReaderReason());
    case TInputRefusal::NotRegular:
    case TInputRefusal::Unreadable:
    case TInputRefusal::Wave:
      break;
  }
  return Failed(TStandardFailure::InvalidWav, input, refusal.ReaderReason());
}

TStandardOutcome RunStandardSteps(TStandardChains& chains, TStandardHost& host,
                                  const TStandardFiles& files, TInputKind kind) {
  using TStep = TStandardHost::TStep;
  const TStandardOutcome stopped = Failed(TStandardFailure::Stopped, files.Input);
  TMadeFiles made(host);
  TReleaseFiles release(chains);

  // The first pass: the chosen file into a PCM file of its own, never the output itself.
  const bool compressed = kind == TInputKind::Compressed;
  TAuFileIn& source = compressed ? static_cast<TAuFileIn&>(chains.Mp3In) : chains.WaveIn;
  TWaveOut& firstOut = compressed ? chains.Mp3Out : chains.WaveOut;
  if (!files.InputChosen && compressed)
    SetMp3Input(chains.Mp3In, files.Input.string());
  else if (!files.InputChosen)
    SetWaveInput(chains.WaveIn, files.Input.string());
  if (compressed)
    SetMp3Pass(chains, "");
  else
    SetWavPass(chains, "", 16);
  if (!host.Open(source)) {
    TStandardOutcome outcome = Failed(compressed ? TStandardFailure::InvalidMp3 : TStandardFailure::InvalidWav, files.Input);
    // The reader's own reason where it has one: a decoder module that is missing, protected content.
    outcome.Detail = compressed ? chains.Mp3In.FailureReason() : chains.WaveIn.FailureReason();
    return outcome;
  }
  if (!MixesToMono(source)) {
    TStandardOutcome outcome = Failed(TStandardFailure::TooManyChannels, files.Input);
    outcome.Channels = source.GetChannels();
    return outcome;
  }
  // Made once the input's size is known, so that the host can put it where it costs least.
  const fs::path workDir = host.WorkFolder(files, FirstPassBytes(source, kind));
  TStandardOutcome failure;
  TWorkFile first = FirstPassFile(files, workDir, made, failure);
  if (!first)
    return failure;
  firstOut.SetFileName(first.Path.string());
  firstOut.SetFileHandle(first.Handle.Get());
  if (!compressed && chains.WaveIn.ShorterThanItsHeader())
    host.Warn(TStandardHost::TWarning::ShorterThanHeader, chains.WaveIn);
  host.Before(TStep::FirstPassRun, kind);
  if (host.Stopping())
    return stopped;
  host.RunOutput(firstOut);
  // Only the chosen file's length is a promise to the user; the second pass reads our own.
  if (!compressed && firstOut.ThreadErrorText().empty() && chains.WaveIn.EndedShort)
    host.Warn(TStandardHost::TWarning::EndedShort, chains.WaveIn);
  firstOut.SetFileHandle(-1);
  first.Handle.Close();   // the tool replaces the file by its name
  if (compressed)
    chains.Mp3In.SetFileName("");   // lets go of the chosen file
  if (host.Stopping())
    return stopped;
  if (const std::string error = firstOut.ThreadErrorText(); !error.empty())
    return RunFailed(TStandardFailure::FirstPassRun, firstOut, files.Input, first.Path, error);

  host.Before(TStep::Normalize, kind);
  const TToolResult tool = host.Normalize(workDir, first.Path.filename().string(), kind);
  if (host.Stopping())
    return stopped;
  if (!tool.Succeeded())
    return ToolFailure(tool, files.Input);

  // The second pass: the normalised file into 8-bit mono beside the output.
  host.Before(TStep::SecondPass, kind);
  if (host.Stopping())
    return stopped;
  // Read through a handle on the file the tool left, so that nothing put in its place later is read.
  std::string error;
  const TFileHandle normalised = OpenOwnWorkFile(first.Path, first.Owner, error);
  if (!normalised)
    return Failed(TStandardFailure::Unreadable, files.Input, error);
  SetWaveInput(chains.WaveIn, PathOf(normalised));
  if (!host.Open(chains.WaveIn))
    return Failed(TStandardFailure::Unreadable, files.Input);
  const fs::path outFolder = files.Output.parent_path().empty() ? "." : files.Output.parent_path();
  const TWorkFile second = MakeWorkFile(outFolder, ".part", error);
  if (!second)
    return Failed(TStandardFailure::Workspace, files.Output.parent_path(), error);
  made.Add(second.Path);
  // The result keeps what the user set on the file it replaces.
  if (const std::string text = TakeLikenessOf(files.Output, second); !text.empty())
    return Failed(TStandardFailure::Replace, files.Output, text);
  SetWavPass(chains, second.Path.string(), 8);
  chains.WaveOut.SetFileHandle(second.Handle.Get());
  host.Before(TStep::SecondPassRun, kind);
  if (host.Stopping())
    return stopped;
  host.RunOutput(chains.WaveOut);
  chains.WaveOut.SetFileHandle(-1);
  chains.WaveIn.SetFileName("");
  if (host.Stopping())
    return stopped;
  if (const std::string text = chains.WaveOut.ThreadErrorText(); !text.empty())
    return RunFailed(TStandardFailure::SecondPassRun, chains.WaveOut, files.Input, files.Output, text);

  host.Before(TStep::Replace, kind);
  if (host.Stopping())
    return stopped;
  // One rename: the output is replaced in a single step, never missing or half written.
  if (const std::string text = PutInPlace(second, files.Output); !text.empty())
    return Failed(TStandardFailure::Replace, files.Output, text);
  made.Forget(second.Path);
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
    case TStandardFailure::Unrecognised:
      return "not a WAV file, nor a sound file the media decoder reads";
    case TStandardFailure::TooManyChannels:
      return "has " + std::to_string(o.Channels) + " channels; files of at most " + std::to_string(MaxMixedChannels) +
             " channels are converted";
    case TStandardFailure::FirstPassRun:
      return "the first pass failed" + (o.Writing ? " writing " + o.File.string() : "") + ": " + o.Detail;
    case TStandardFailure::NormalizeNotStarted:
      return "cannot run normalize: " + o.Detail;
    case TStandardFailure::NormalizeCrashed:
      return "normalize was ended by a signal";
    case TStandardFailure::NormalizeFailed:
      return "normalize failed with exit status " + std::to_string(o.ExitCode);
    case TStandardFailure::Unreadable:
      return "the normalised file cannot be read" + (o.Detail.empty() ? "" : ": " + o.Detail);
    case TStandardFailure::SecondPassRun:
      return "the second pass failed" + (o.Writing ? " writing " + o.File.string() : "") + ": " + o.Detail;
    case TStandardFailure::Replace:
      return "cannot put the result in place as " + o.File.string() + ": " + o.Detail;
    case TStandardFailure::Workspace:
      return "cannot make a file in " + o.File.string() + ": " + o.Detail;
    case TStandardFailure::ScratchExists:
      return o.File.string() + " exists and was not made by this conversion; remove or rename it";
  }
  return "failed";
}

}  // namespace marvok
