// How long the window's interface thread stops answering: a 1 ms heartbeat timer runs on it
// while "Info Arquivo" reads a long MPEG Layer III file inside a WAV file and while a large
// WAV file is converted (copied into "Audio Original" and "temp", then the passes) or fails
// at the tool, and while an MP3 file is converted with a slow normalising tool. The counter
// stall_ms is the longest gap between two beats. Needs ffmpeg (the inputs are made
// once in a folder under /tmp) and the program's normalize beside this benchmark.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "app/TFileListBox.h"
#include "app/TMainFormMarvok.h"
#include "platform/base/MediaModule.h"
#include "platform/base/UiCalls.h"
#include "platform/qt/QtUiCalls.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path Inputs = "/tmp/marvok-bench-window";

// The longest gap between the beats of a 1 ms timer on this thread while it lives.
class THeartbeat {
public:
  THeartbeat() {
    FTimer.setInterval(1);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      FLongest = std::max(FLongest, now - FLast);
      FLast = now;
    });
    FLast = Clock::now();
    FTimer.start();
  }
  // Up to now: a thread held to the end gives no beat after the stall.
  double LongestMs() const {
    return std::chrono::duration<double, std::milli>(std::max(FLongest, Clock::now() - FLast)).count();
  }

private:
  QTimer FTimer;
  Clock::time_point FLast;
  Clock::duration FLongest{};
};

bool Make(const fs::path& file, const std::vector<std::string>& ffmpegArguments) {
  if (fs::exists(file))
    return true;
  fs::create_directories(Inputs);
  std::string command = "ffmpeg -v error -y";
  for (const std::string& argument : ffmpegArguments)
    command += " '" + argument + "'";
  return std::system((command + " '" + file.string() + "'").c_str()) == 0;
}

// A program folder of its own for the window, with the tool beside it.
struct TProgram {
  TProgram() {
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(bin / "normalize", Folder / "normalize");
    marvok::SetApplicationExeName((Folder / "marvok").string());
  }
  ~TProgram() {
    marvok::SetApplicationExeName("");
    std::error_code ignored;
    fs::current_path(Inputs, ignored);   // the window moved it into the folder
    fs::remove_all(Folder, ignored);
  }
  const fs::path Folder = Inputs / "program";
};

template <class TForm>
void Quiet(TForm& form) {
  form.ShowMessage = [](const QString&) {};
  form.ShowException = [](const QString&) {};
  // The information box where the window has one of its own; the message box before.
  if constexpr (requires { form.ShowInformation; })
    form.ShowInformation = [](const QString&) {};
  if constexpr (requires { form.ShowFailure; })
    form.ShowFailure = [](const QString&) {};
}

// "Info Arquivo" on 60 minutes of MP3 data inside a WAV file.
void BM_InformationOfLongMp3InWave(benchmark::State& state) {
  const fs::path input = Inputs / "sixty-minutes-mp3.wav";
  if (!Make(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3600", "-c:a", "libmp3lame", "-b:a", "128k",
                    "-f", "wav"})) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  TProgram program;
  fs::copy_file(input, program.Folder / input.filename());
  marvok::TMainFormMarvok form;
  Quiet(form);
  form.btAtualizaClick();
  form.FileListBox->SetItemIndex(0);
  double stall = 0;
  for (auto _ : state) {
    THeartbeat beat;
    form.SpeedButton1Click();
    stall = std::max(stall, beat.LongestMs());
  }
  state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_InformationOfLongMp3InWave)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole conversion of a 600 MB WAV file from the dialog, copies included.
void BM_ConversionOfLargeWave(benchmark::State& state) {
  const fs::path input = Inputs / "large.wav";
  // 16-bit stereo at 44100 Hz: 600 MB are 3400 seconds.
  if (!Make(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3400", "-ac", "2", "-c:a", "pcm_s16le"})) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double stall = 0;
  for (auto _ : state) {
    TProgram program;
    marvok::TMainFormMarvok form;
    Quiet(form);
    form.tWaitFile->setInterval(50);
    form.OpenDialog2->Executor = [&](marvok::TOpenDialog& dialog) {
      dialog.FileName = QString::fromStdString(input.string());
      return true;
    };
    THeartbeat beat;
    form.btSelecionaClick();
    stall = std::max(stall, beat.LongestMs());
  }
  state.counters["stall_ms"] = stall;
  state.counters["input_MB"] = double(fs::file_size(input)) / 1e6;
}
BENCHMARK(BM_ConversionOfLargeWave)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same file with a normalising tool that fails: the first pass's 300 MB file is removed.
void BM_FailedConversionOfLargeWave(benchmark::State& state) {
  const fs::path input = Inputs / "large.wav";
  if (!Make(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3400", "-ac", "2", "-c:a", "pcm_s16le"})) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double stall = 0;
  for (auto _ : state) {
    TProgram program;
    std::ofstream(program.Folder / "normalize", std::ios::trunc) << "#!/bin/sh\nexit 3\n";
    marvok::TMainFormMarvok form;
    Quiet(form);
    form.tWaitFile->setInterval(50);
    form.OpenDialog2->Executor = [&](marvok::TOpenDialog& dialog) {
      dialog.FileName = QString::fromStdString(input.string());
      return true;
    };
    THeartbeat beat;
    form.btSelecionaClick();
    stall = std::max(stall, beat.LongestMs());
  }
  state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_FailedConversionOfLargeWave)->Unit(benchmark::kMillisecond)->Iterations(1);

// One MP3 file from the dialog, with a normalising tool that takes two seconds: the tool's
// captured run through the shell.
void BM_Mp3ConversionWithSlowTool(benchmark::State& state) {
  const fs::path input = Inputs / "thirty-seconds.mp3";
  if (!Make(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:a", "libmp3lame", "-b:a", "128k"})) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  double stall = 0;
  for (auto _ : state) {
    TProgram program;
    fs::rename(program.Folder / "normalize", program.Folder / "normalize-real");
    std::ofstream(program.Folder / "normalize") << "#!/bin/sh\nsleep 2\nexec \"$(dirname \"$0\")/normalize-real\" \"$@\"\n";
    fs::permissions(program.Folder / "normalize", fs::perms::owner_all);
    marvok::TMainFormMarvok form;
    Quiet(form);
    form.tWaitFile->setInterval(50);
    form.OpenDialog2->Executor = [&](marvok::TOpenDialog& dialog) {
      dialog.FileName = QString::fromStdString(input.string());
      return true;
    };
    THeartbeat beat;
    form.btSelecionaClick();
    stall = std::max(stall, beat.LongestMs());
    if (!fs::exists(program.Folder / "thirty-seconds.wav"))
      state.SkipWithError("the conversion left no result");
  }
  state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_Mp3ConversionWithSlowTool)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  marvok::SetUiThread();
  marvok::InstallQtUiCalls();
  marvok::LoadMediaModule();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  marvok::RemoveQtUiCalls();
  marvok::UnloadMediaModule();
  return 0;
}
