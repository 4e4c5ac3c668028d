// The conversion workflow end to end, in a temporary copy of the program folder with the
// real normalising tool.
#include <cmath>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/TFileListBox.h"
#include "audio/wave/TWaveOut.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

// At 44100 Hz one period is exactly 100 samples, and half a second holds 220.5 periods, so about
// 441 changes of sign, the number ExpectStandardFile looks for.
constexpr double Tone = 441.0;
constexpr double Seconds = 0.5;

// The tests compare these texts with form.Steps letter for letter and in order. RunDone stands
// twice in a full run, once after each pass.
const QString WavStart = "Copiando e normalizando arquivo wav aguarde...";
const QString Mp3Start = "Convertendo arquivos mp3 para wav aguarde...";
const QString RunDone = "Arquivo convertido com sucesso!Aguarde...";
const QString SecondPass = "Convertendo aguarde wav para mono...";
const QString Finished = "Processos de conversão finalizados.";

// A tone well below full scale (left 0.3, right 0.15), so only a working normalisation
// brings the result to full scale.
void WriteTone(const fs::path& path, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // The tone lasts half a second at any rate: 11025 frames at 22050 Hz, 24000 at 48000 Hz.
  const std::size_t frames = std::size_t(rate * Seconds);
  std::vector<std::int32_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    // The sine depends on the frame alone, so the channels are in phase and add up in a mono mix
    // instead of cancelling.
    const double wave = std::sin(2 * M_PI * Tone * double(i) / rate);
    // Samples are interleaved frame by frame. At 16 bits the first channel peaks near 9830 and
    // every further one, surround channels included, near 4915.
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(std::int32_t(std::lround(wave * (c == 0 ? 0.3 : 0.15) * double(1 << (bits - 1)))));
  }
  Bytes data;
  // Any width but 24 is stored as 16-bit samples, so callers pass 16 or 24. The narrowing loses
  // nothing, because a 16-bit peak stays near 9830.
  if (bits == 24) {
    data = Pcm24(samples);
  } else {
    std::vector<std::int16_t> narrow(samples.begin(), samples.end());
    data = Pcm16(narrow);
  }
  WavBuilder().FmtPcm(channels, rate, bits).Data(data).WriteTo(path);
}

// The standard form, normalised, still the tone.
void ExpectStandardFile(const fs::path& path) {
  // A failed ASSERT returns from this function and not from the calling test, which goes on with
  // its own checks.
  const std::optional<PcmWav> wav = ReadPcmWav(path);
  ASSERT_TRUE(wav.has_value()) << path << " is not a PCM WAV file";
  EXPECT_EQ(wav->FormatTag, 1);
  EXPECT_EQ(wav->Channels, 1);
  EXPECT_EQ(wav->SampleRate, 44100u);
  EXPECT_EQ(wav->BitsPerSample, 8);
  // One byte is one frame in 8-bit mono, so half a second is 22050 bytes. The tolerance of 1 %
  // allows about 220 bytes either way.
  EXPECT_NEAR(double(wav->Data.size()), 44100 * Seconds, 44100 * Seconds * 0.01);
  int peak = 0;
  int crossings = 0;
  int previous = 0;
  for (std::uint8_t sample : wav->Data) {
    // 8-bit PCM is unsigned with silence at 128, so the centred range is -128 to 127.
    const int centred = int(sample) - 128;
    peak = std::max(peak, std::abs(centred));
    // Samples exactly at the centre are skipped and the last sign is kept: 5, 0, -3 counts as one
    // crossing and 5, 0, 4 as none.
    if (centred != 0) {
      crossings += previous != 0 && (centred > 0) != (previous > 0);
      previous = centred;
    }
  }
  // The positive side ends at 127, so 126 leaves one step for rounding. Unnormalised, the left
  // channel would reach only about 38.
  EXPECT_GE(peak, 126) << "the peak is not at full scale";
  // The expected count is 441, give or take 13. A wrong playing speed or a wrong channel count
  // would move it far outside.
  EXPECT_NEAR(crossings, 2 * Tone * Seconds, 2 * Tone * Seconds * 0.03) << "the tone did not survive";
}

// One successful conversion: the file to generate and the interval to wait with. The result must
// carry the same file name.
struct Conversion {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores. The file names below could not serve for that.
  const char* label;
  const char* name;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  int waitMs;   // tWaitFile's interval; the stored 2500 in one case, short elsewhere
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in its reports
// instead of the raw bytes of the struct.
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

class WavWorkflowTest : public testing::TestWithParam<Conversion> {};

// Runs one WAV file through both passes, then checks the result, the two untouched copies, the
// reported steps and the state the form is left in.
TEST_P(WavWorkflowTest, LeavesTheStandardFileAndTheCopies) {
  const Conversion c = GetParam();
  TempDir elsewhere;
  const fs::path chosen = elsewhere.File(c.name);
  WriteTone(chosen, c.channels, c.rate, c.bits);
  // Declared before the form and therefore destroyed after it, so the folder exists for the form's
  // whole life.
  ProgramFolder program;
  FormDriver form;
  // Checks the interval the form comes with before the next line replaces it; afterwards a changed
  // default would go unnoticed.
  ASSERT_EQ(form->tWaitFile->interval(), 2500);
  form->tWaitFile->setInterval(c.waitMs);
  form.Choose(chosen);

  // The checks follow without any waiting, so this call must not return before both passes and the
  // waits between them are over.
  form->btSelecionaClick();

  ExpectStandardFile(program.File(c.name));
  // Both copies hold the file as it was chosen, before any normalising. Only the file in the
  // program folder itself is converted.
  EXPECT_EQ(ReadBytes(program.File("Audio Original") / c.name), ReadBytes(chosen));
  EXPECT_EQ(ReadBytes(program.File("temp") / c.name), ReadBytes(chosen));
  EXPECT_FALSE(fs::exists(program.File("temp.wav")));
  EXPECT_EQ(form.Steps, (std::vector<QString>{WavStart, RunDone, SecondPass, RunDone, Finished}));
  EXPECT_EQ(form.HighestProgress, 100);
  EXPECT_TRUE(form->btSeleciona->isEnabled());
  // Exactly one entry: 0 would mean the list was not refreshed, 2 that the file was added twice.
  EXPECT_EQ(form->FileListBox->findItems(QString::fromStdString(c.name), Qt::MatchExactly).size(), 1);
  EXPECT_TRUE(form.Messages.empty());
  EXPECT_TRUE(form.Exceptions.empty());
}

// The cases vary what the conversion must change (rate, width, channel count) and what a name can
// upset: an extension in capitals, characters a shell would expand, and a leading dash that a tool
// could read as an option.
INSTANTIATE_TEST_SUITE_P(
    Files, WavWorkflowTest,
    testing::Values(Conversion{"Stereo16At48k", "Song.wav", 2, 48000, 16, 2500},
                    Conversion{"Stereo24", "deep.wav", 2, 44100, 24, 50},
                    Conversion{"Surround51", "surround.wav", 6, 48000, 16, 50},
                    Conversion{"UppercaseName", "LOUD.WAV", 1, 22050, 16, 50},
                    Conversion{"ShellCharacters", "a b $HOME;`id` 'q\" & é (1).wav", 1, 44100, 16, 50},
                    Conversion{"LeadingDash", "-n intro.wav", 1, 44100, 16, 50}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.label); });

// The MP3 branch from a file made on the spot. The second name adds spaces, a dollar sign and an
// extension in capitals.
TEST(Mp3Workflow, DecodesNormalisesAndLeavesTheStandardFile) {
  TempDir elsewhere;
  // Mono: this branch normalises before it mixes the channels, so only equal channels are
  // sure to reach full scale.
  WriteTone(elsewhere.File("tone.wav"), 1, 44100, 16);
  for (const char* name : {"Song.mp3", "SONG 2 $x.MP3"}) {
    SCOPED_TRACE(name);
    const fs::path chosen = elsewhere.File(name);
    ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", elsewhere.File("tone.wav").string(), chosen.string()}), 0)
        << "lame is needed to make the MP3 file";
    // Each turn gets a new folder and form, so the steps and the log of the first file cannot
    // satisfy the checks of the second.
    ProgramFolder program;
    FormDriver form;
    form->tWaitFile->setInterval(50);
    form.Choose(chosen);

    form->btSelecionaClick();

    // The result takes a lower-case extension whatever the source had: "SONG 2 $x.MP3" becomes
    // "SONG 2 $x.wav".
    const std::string result = fs::path(name).replace_extension(".wav").string();
    const std::optional<PcmWav> wav = ReadPcmWav(program.File(result));
    ASSERT_TRUE(wav.has_value());
    // The format and the peak are checked here, but not the length, because MP3 coding pads the
    // sound with extra samples.
    EXPECT_EQ(wav->Channels, 1);
    EXPECT_EQ(wav->SampleRate, 44100u);
    EXPECT_EQ(wav->BitsPerSample, 8);
    int peak = 0;
    for (std::uint8_t sample : wav->Data)
      peak = std::max(peak, std::abs(int(sample) - 128));
    EXPECT_GE(peak, 126);
    EXPECT_EQ(ReadBytes(program.File("Audio Original") / name), ReadBytes(chosen));
    EXPECT_FALSE(fs::exists(program.File("temp.wav")));
    // Apart from the first text the steps equal those of a WAV file, second pass included.
    EXPECT_EQ(form.Steps, (std::vector<QString>{Mp3Start, RunDone, SecondPass, RunDone, Finished}));
    const QString log = form->Memo1->toPlainText();
    EXPECT_TRUE(log.contains("Commencing processing...\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Processing completed successfully.\n")) << log.toStdString();
    EXPECT_TRUE(form->btSeleciona->isEnabled());
  }
}

// A WAV file whose data are MPEG Layer III, as ffmpeg writes one: the WAV branch converts it
// like any WAV file, and the result holds as many frames as ffmpeg's decode of it.
TEST(Mp3InWaveWorkflow, TheWavBranchConvertsIt) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("tone.wav"), 1, 44100, 16);
  const fs::path chosen = elsewhere.File("Gravacao.wav");
  // Puts MPEG Layer III data into a WAV container, so the extension and the header say WAV while
  // the samples still need decoding.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", elsewhere.File("tone.wav").string(), "-c:a", "libmp3lame",
                        "-b:a", "128k", "-f", "wav", chosen.string()}), 0);
  std::string decoded;
  // Decodes the same file to raw 16-bit samples on standard output, which RunProgram collects in
  // `decoded` as the reference length.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", chosen.string(), "-f", "s16le", "-"}, &decoded), 0);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(chosen);

  form->btSelecionaClick();

  const std::optional<PcmWav> wav = ReadPcmWav(program.File("Gravacao.wav"));
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->Channels, 1);
  EXPECT_EQ(wav->SampleRate, 44100u);
  EXPECT_EQ(wav->BitsPerSample, 8);
  // The reference has two bytes per mono frame and the result one. Both run at 44100 Hz, so the
  // frame counts must agree exactly, with no tolerance.
  EXPECT_EQ(wav->Data.size(), decoded.size() / 2);
  int peak = 0;
  for (std::uint8_t sample : wav->Data) peak = std::max(peak, std::abs(int(sample) - 128));
  EXPECT_GE(peak, 126);
  EXPECT_EQ(ReadBytes(program.File("Audio Original") / "Gravacao.wav"), ReadBytes(chosen));
  EXPECT_EQ(form.Steps, (std::vector<QString>{WavStart, RunDone, SecondPass, RunDone, Finished}));
  EXPECT_TRUE(form.Messages.empty());
  EXPECT_TRUE(form.Exceptions.empty());
}

// One conversion that must fail: the file to make, the tool the program folder gets and the text
// the run must end with.
struct Failure {
  const char* label;
  const char* name;
  ProgramFolder::Tool tool;
  // When false, the chosen file holds twelve bytes of plain text under its sound file name.
  bool validSound;
  QString lastStep;
  std::uint16_t channels = 1;   // more than two: a WAV file, also under an .mp3 name
};

// Prints the label, since several cases share the name song.wav or song.mp3.
void PrintTo(const Failure& f, std::ostream* out) { *out << f.label; }

class FailingWorkflowTest : public testing::TestWithParam<Failure> {};

// Every failure must end in its own message, leave neither a result nor temp.wav, keep the copy of
// the original and free the button for another try.
TEST_P(FailingWorkflowTest, SaysWhatFailedAndLeavesNoResult) {
  const Failure f = GetParam();
  TempDir elsewhere;
  const fs::path chosen = elsewhere.File(f.name);
  const bool mp3 = fs::path(f.name).extension() == ".mp3";
  // The channel count is asked before the extension, so surround.mp3 is written as a nine-channel
  // WAV file and lame is not run for it.
  if (!f.validSound) {
    WriteBytes(chosen, {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  } else if (f.channels > 2) {
    WriteTone(chosen, f.channels, 48000, 16);
  } else if (mp3) {
    WriteTone(elsewhere.File("tone.wav"), 1, 44100, 16);
    ASSERT_EQ(RunProgram({"lame", "--quiet", elsewhere.File("tone.wav").string(), chosen.string()}), 0);
  } else {
    WriteTone(chosen, 1, 44100, 16);
  }
  ProgramFolder program(f.tool);
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(chosen);

  form->btSelecionaClick();

  // front() and back() on an empty vector are undefined, so the test stops here if no step was
  // reported.
  ASSERT_FALSE(form.Steps.empty());
  // The branch follows the content: the WAV file under an .mp3 name goes the WAV way; a file
  // no reader knows, the way its name gives.
  EXPECT_EQ(form.Steps.front(), mp3 && f.channels <= 2 ? Mp3Start : WavStart);
  EXPECT_EQ(form.Steps.back(), f.lastStep);
  EXPECT_EQ(std::count(form.Steps.begin(), form.Steps.end(), Finished), 0);
  const std::string result = fs::path(f.name).replace_extension(".wav").string();
  // The copy in the program folder must be gone too, or an unconverted file would pass for a
  // finished one.
  EXPECT_FALSE(fs::exists(program.File(result))) << "a result was left";
  EXPECT_FALSE(fs::exists(program.File("temp.wav")));
  EXPECT_TRUE(fs::exists(program.File("Audio Original") / f.name));
  EXPECT_TRUE(form->btSeleciona->isEnabled());
  EXPECT_TRUE(form.Exceptions.empty());
}

// Corrupt file, missing tool and failing tool each occur once per branch. The tool's messages are
// the same in both; the message for a corrupt file names the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingWorkflowTest,
    testing::Values(
        Failure{"CorruptWav", "bad.wav", ProgramFolder::Tool::Real, false,
                "Falha: arquivo WAV inválido ou não suportado."},
        Failure{"MissingTool", "song.wav", ProgramFolder::Tool::Missing, true,
                "Falha: não foi possível executar o normalize."},
        Failure{"FailingTool", "song.wav", ProgramFolder::Tool::Failing, true,
                "Falha: o normalize terminou com erro (código 3)."},
        Failure{"CorruptMp3", "bad.mp3", ProgramFolder::Tool::Real, false,
                "Falha: arquivo MP3 inválido ou não suportado."},
        Failure{"Mp3MissingTool", "song.mp3", ProgramFolder::Tool::Missing, true,
                "Falha: não foi possível executar o normalize."},
        Failure{"Mp3FailingTool", "song.mp3", ProgramFolder::Tool::Failing, true,
                "Falha: o normalize terminou com erro (código 3)."},
        // The standard form is mono, and at most eight channels are mixed down.
        Failure{"NineChannelWav", "surround.wav", ProgramFolder::Tool::Real, true,
                "Falha: o arquivo tem 9 canais; só arquivos de até 8 canais são convertidos.", 9},
        Failure{"NineChannelMp3", "surround.mp3", ProgramFolder::Tool::Real, true,
                "Falha: o arquivo tem 9 canais; só arquivos de até 8 canais são convertidos.", 9}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.label); });

// Three refused choices on one form, with the final checks covering all of them together.
TEST(WorkflowChoice, CancelOrAnotherKindOfFileDoesNothing) {
  TempDir elsewhere;
  WriteBytes(elsewhere.File("notes.txt"), {'x'});
  ProgramFolder program;
  FormDriver form;

  // No path stands for a cancelled choice, which must pass in silence. The messages are checked at
  // once, before the next two choices add theirs.
  form.Choose(std::nullopt);
  form->btSelecionaClick();
  EXPECT_TRUE(form.Messages.empty());

  form.Choose(elsewhere.File("notes.txt"));
  form->btSelecionaClick();
  // The second pass writes temp.wav: a file of that name would be read and written at once.
  WriteTone(elsewhere.File("temp.wav"), 1, 44100, 16);
  form.Choose(elsewhere.File("temp.wav"));
  form->btSelecionaClick();
  // Comparing the whole list also proves that each refused file gives one message and no more.
  EXPECT_EQ(form.Messages,
            (std::vector<QString>{"O arquivo escolhido não é um arquivo MP3 nem WAV.",
                                  "O nome temp.wav é reservado; renomeie o arquivo e tente de novo."}));

  EXPECT_TRUE(form.Steps.empty());
  // is_empty throws for a path that does not exist, so this also requires the folder to be there.
  EXPECT_TRUE(fs::is_empty(program.File("Audio Original")));
  EXPECT_FALSE(fs::exists(program.File("temp.wav")));
  // No output exists until a conversion has started; refused choices must not create one.
  EXPECT_EQ(form->CurrentOutput(), nullptr);
  EXPECT_TRUE(form->btSeleciona->isEnabled());
}

// Converts `chosen` in a fresh program folder; `during` runs at every progress event.
std::vector<std::uint8_t> ConvertedBytes(const fs::path& chosen,
                                         const std::function<void(FormDriver&)>& during) {
  ProgramFolder program;
  // A second file for the list, different from the one being converted, so that information about
  // it can be asked for during the run.
  WriteTone(program.File("other.wav"), 1, 22050, 16);
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.SelectInList("other.wav");
  // Connected before the click so that the first pass is covered as well. The captured references
  // stay valid because the click returns before this function does.
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int) { during(form); });
  form.Choose(chosen);
  form->btSelecionaClick();
  EXPECT_EQ(form.Steps.back(), Finished);
  // Looks for the result under the chosen name, so `chosen` must be a .wav file. The bytes are
  // read before the folder is removed.
  return ReadBytes(program.File(chosen.filename()));
}

// Converts one file twice, the second time asking for information about another file at each
// progress event of a running pass, and compares the results byte by byte.
TEST(WorkflowChoice, InformationDuringAConversionLeavesItAlone) {
  TempDir elsewhere;
  // Long enough that progress events arrive while a pass still reads.
  std::vector<std::int16_t> samples(48000 * 20 * 2);
  // i / 2 is the frame number, so both channels carry the same sample.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::int16_t(std::lround(8000 * std::sin(2 * M_PI * Tone * double(i / 2) / 48000)));
  WavBuilder().FmtPcm(2, 48000, 16).Data(Pcm16(samples)).WriteTo(elsewhere.File("long.wav"));

  const std::vector<std::uint8_t> undisturbed = ConvertedBytes(elsewhere.File("long.wav"), [](FormDriver&) {});
  int whileBusy = 0;
  int shown = 0;
  const std::vector<std::uint8_t> withInformation =
      ConvertedBytes(elsewhere.File("long.wav"), [&](FormDriver& form) {
        // Progress may also change while no output exists or none is running, so the pointer is
        // tested first and Busy() next.
        if (form->WaveOut1 && form->WaveOut1->Busy()) {
          ++whileBusy;
          form->SpeedButton1Click();
          shown += !form.Messages.empty() && form.Messages.back().contains("other.wav");
        }
      });

  // Without a single event during a pass, the comparison below would hold as 0 == 0 and prove
  // nothing.
  ASSERT_GT(whileBusy, 0) << "no information was asked for while a pass ran";
  EXPECT_EQ(shown, whileBusy);
  // Two missing results would also compare equal.
  ASSERT_FALSE(undisturbed.empty());
  EXPECT_TRUE(withInformation == undisturbed) << "the information changed the conversion's result";
}

// After a conversion the form still holds its output. FormDestroy must release that output while
// the input component still exists.
TEST(WorkflowChoice, ClosingAfterAConversionReleasesTheOutputFirst) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("a.wav"), 1, 44100, 16);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(elsewhere.File("a.wav"));
  form->btSelecionaClick();
  ASSERT_NE(form->CurrentOutput(), nullptr);

  form->FormDestroy();
  EXPECT_EQ(form->CurrentOutput(), nullptr);
  // The component must be gone from the form and the member cleared; a pointer left behind would
  // dangle.
  EXPECT_EQ(form->FindComponent("WaveOut1"), nullptr);
  EXPECT_EQ(form->WaveOut1, nullptr);
  EXPECT_NE(form->FindComponent("WaveIn1"), nullptr);
}

}  // namespace
}  // namespace marvok::test
