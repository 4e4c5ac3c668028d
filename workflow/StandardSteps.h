#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/formats/InputFiles.h"
#include "platform/base/ToolResult.h"

namespace marvok {

class TAudioConverter;
class TAuFileIn;
class TAuInput;
class TAuOutput;
class TFastResampler;
class TSoxrResampler;
class TMP3In;
class TWaveIn;
class TWaveOut;

// The standard form's steps: a first pass (MP3 decoded as it comes, or WAV made 16-bit mono
// at 44100 Hz), the level normalised by the outside tool, a second pass to 8-bit mono at
// 44100 Hz, and the result put in place in one rename. The window and the headless
// conversion both run these steps; each front end runs the outputs and the tool its own way.

// Whether a file is named as the window's dialog offers (".mp3" or ".wav", letter case
// ignored). Only a filter of names: which chain reads a file is its content's choice
// (ChooseFirstPassInput).
bool NamedMp3OrWav(const std::filesystem::path& file);

// The result's name for a chosen file: a ".wav" file's own name, any other's with the
// extension ".wav".
std::string StandardResultName(const std::filesystem::path& chosen);

enum class TStandardFailure {
  None,
  Stopped,           // the front end asked to stop
  InvalidMp3,        // a compressed file the MP3 input (any compressed kind) cannot read
  InvalidWav,        // a WAV file the WAV input refuses; also a file that cannot be opened
  Unrecognised,      // neither input knows the file
  TooManyChannels,   // more than eight channels: beyond what the converter mixes to mono
  FirstPassRun,      // the first pass's run failed (Detail: the pipeline's text)
  NormalizeNotStarted,
  NormalizeCrashed,
  NormalizeFailed,   // ExitCode holds its status
  Unreadable,        // the normalised file cannot be read
  SecondPassRun,     // Detail: the pipeline's text
  Replace,           // the result could not take the output's place (Detail: the system's text)
  Workspace,         // an intermediate file could not be made (Detail: the system's text)
  ScratchExists,     // the reserved intermediate name is taken by a file this run did not make
};

struct TStandardOutcome {
  TStandardFailure Failure = TStandardFailure::None;
  std::string Detail;           // the pipeline's or the system's text
  int Channels = 0;             // TooManyChannels
  int ExitCode = 0;             // NormalizeFailed
  std::filesystem::path File;   // the file the failure concerns
  bool Writing = false;         // a run failed writing File (not reading the input)
  bool Ok() const { return Failure == TStandardFailure::None; }
};

// The failure in one English line, for the command line ("cannot ...: reason").
std::string StandardFailureText(const TStandardOutcome& outcome);

// The files of one conversion.
struct TStandardFiles {
  std::filesystem::path Input;     // read by the first pass only
  std::filesystem::path Output;    // replaced by the result in one step at the end
  std::filesystem::path WorkDir;   // the first pass's file and the tool's working directory (see WorkFolder)
  // The first pass's file in WorkDir. Empty: a fresh name of its own. A name given must not
  // exist yet (the run never overwrites or deletes what it did not make).
  std::string FirstPassName;
  // The chosen chain's input already reads Input, opened by the choice (ChooseFirstPassInput):
  // the first pass reads through that open instead of opening the file again.
  bool InputChosen = false;
};

// The components the steps drive. The window passes its own; the headless conversion makes
// a set of its own. The steps set every property they depend on before each run.
struct TStandardChains {
  TMP3In& Mp3In;
  TWaveOut& Mp3Out;
  TWaveIn& WaveIn;
  TFastResampler& Resampler;
  TAudioConverter& Converter;
  TWaveOut& WaveOut;
  // The high-quality resampler: when given, the WAV passes resample through it instead of
  // Resampler.
  TSoxrResampler* HighQuality = nullptr;
};

// What a front end supplies: how to run an output and the tool, and what it shows between.
class TStandardHost {
public:
  enum class TStep { FirstPassRun, Normalize, SecondPass, SecondPassRun, Replace };
  virtual ~TStandardHost() = default;
  // Told before each step (the window shows its texts and keeps its fixed waits here).
  virtual void Before(TStep, TInputKind) {}
  // Runs `output` and returns once its file is complete, or the run failed or was stopped.
  // A failed run leaves its text in ThreadErrorText.
  virtual void RunOutput(TWaveOut& output) = 0;
  // Normalises `fileName` (a name in `workDir`) in place with "-m 100%".
  virtual TToolResult Normalize(const std::filesystem::path& workDir, const std::string& fileName,
                                TInputKind kind) = 0;
  virtual bool Stopping() const = 0;
  // What the reading of a chosen WAV file found worth a word; the steps go on, and the result
  // holds the sound that is there. `input` holds the figures (WaveInfo.h says them in English).
  enum class TWarning {
    ShorterThanHeader,   // the file holds less than its header claims (cut before it was read)
    EndedShort,          // its data ended early while the first pass read them
  };
  virtual void Warn(TWarning, TWaveIn& /*input*/) {}
  // Removes the files this run made, once it has ended: the intermediates, and after a failure
  // or a stop the unfinished result. Only files the run made are named. A large file's
  // removal takes tens of milliseconds, so a window does it off its interface thread.
  virtual void Remove(const std::vector<std::filesystem::path>& made);
  // Opens `input` (its file name set) and says whether it is valid. Opening may read a whole
  // file (MPEG data inside a WAV file are decoded then): a window does it off its interface thread.
  virtual bool Open(TAuFileIn& input);
  // The folder for the first pass's file and the tool's run, once the input is open and the
  // file's size is known as far as the input tells it (`bytes`; 0: unknown): files.WorkDir,
  // unless the front end has a cheaper place for a file of that size.
  virtual std::filesystem::path WorkFolder(const TStandardFiles& files, std::int64_t bytes);
};

// Chooses the chain for `input` by its content, once (ChooseInput over the two inputs, with
// the first pass's settings made first), and leaves the chosen input open on it. Raises
// EInputRefused when neither input reads it; RefusedOutcome says so in the steps' terms.
TInputKind ChooseFirstPassInput(TStandardChains& chains, const std::string& input);
TStandardOutcome RefusedOutcome(const EInputRefused& refusal, const std::filesystem::path& input);

// Runs the steps for `kind` (the MP3 chain for compressed input, else the WAV chain). On any
// failure or stop, the intermediate files this run made are removed and the output is left
// as it was.
TStandardOutcome RunStandardSteps(TStandardChains& chains, TStandardHost& host,
                                  const TStandardFiles& files, TInputKind kind);

// The first pass's settings, and the second pass's (also the first WAV pass's, with 16 bits):
// the chain after its input, which reads the file the steps named before (SetMp3Input,
// SetWaveInput, or the choice).
void SetMp3Pass(TStandardChains& chains, const std::string& output);
void SetWavPass(TStandardChains& chains, const std::string& output, int bitsPerSample);
// The inputs' settings for the passes, and the file each reads.
void SetMp3Input(TMP3In& in, const std::string& input);
void SetWaveInput(TWaveIn& in, const std::string& input);

// The converter mixes up to eight channels into one and leaves more as they are, so a wider
// file could never reach the mono standard form.
bool MixesToMono(TAuInput& input);

}  // namespace marvok
