// The window under real use: two windows on one folder, the operator's own files, closing
// during a conversion, the texts an operator reads, the file dialog, a read-only program
// folder. Children of this program stand for other processes.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include "app/FailureTexts.h"
#include "app/QtTranslations.h"
#include "app/TFileListBox.h"
#include "audio/wave/TWaveOut.h"
#include "platform/base/MediaModule.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/WavBuilder.h"
#include "workflow/StandardConversion.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

const QString Finished = "Processos de conversão finalizados.";
// The step text that marks the end of the first pass and the start of the second; tests use it to
// act or measure at that moment.
const QString SecondPassStep = "Convertendo aguarde wav para mono...";
// Serves as both user id and group id of children that must not have root's rights.
constexpr int Nobody = 65534;

void WriteTone(const fs::path& path, double hz, double seconds, std::uint16_t channels = 1,
               std::uint32_t rate = 44100) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < std::size_t(rate * seconds); ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(std::int16_t(std::lround(9000 * std::sin(2 * M_PI * hz * double(i) / rate))));
  WavBuilder().FmtPcm(channels, rate, 16).Data(Pcm16(samples)).WriteTo(path);
}

// The tone of a standard result: its zero crossings per second over two.
double ToneOf(const fs::path& path) {
  // Anything but 8-bit mono at 44100 Hz gives 0, so a result in the wrong format fails the
  // caller's tone check without a separate test.
  const std::optional<PcmWav> wav = ReadPcmWav(path);
  if (!wav || wav->Channels != 1 || wav->BitsPerSample != 8 || wav->SampleRate != 44100)
    return 0;
  // A sine crosses zero twice per cycle and one second is 44100 bytes: 882 crossings in 44100
  // bytes give 441 Hz. Silence added to a file lowers the figure, as it lengthens the time without
  // adding crossings.
  return ZeroCrossings(wav->Data) / 2.0 / (double(wav->Data.size()) / 44100);
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Picks one kind of report out of a child's output, which also holds the test framework's own
// lines. The prefix is cut off and the rest kept as it is, so "LOG:Aviso:" leaves the blank that
// follows the colon.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line.substr(prefix.size()));
  return found;
}

// ---------------------------------------------------------------------------------------
// The child: one window in a process of its own. The parent names the program's folder
// and the file to choose; the child reports what the window showed, one line each.

TEST(ChildWindow, DISABLED_ConvertsTheChosenFile) {
  const char* program = std::getenv("MARVOK_CHILD_PROGRAM");
  const char* chosen = std::getenv("MARVOK_CHILD_CHOOSE");
  // Both variables must be set, but the file may be empty: that asks for the start-up report
  // alone.
  ASSERT_TRUE(program && chosen);
  // Has to come before the window is made, because the window takes its folder from this name.
  SetApplicationExeName(program);
  // The media module beside the program, as the program loads it: the test program's own
  // folder may be closed to the user the child runs as.
  SetMediaModulePath((fs::path(program).parent_path() / "marvok_media.so").string());
  LoadMediaModule();
  {
    FormDriver form;
    form->tWaitFile->setInterval(50);
    // The condition never holds, so this pumps events for the full 20 ms.
    WaitFor([] { return false; }, std::chrono::milliseconds(20));   // start-up messages
    std::cout << "FOLDER:" << form->lbPastaTrabalho->text().toStdString() << "\n";
    std::cout << "WORKDIR:" << WorkDir << "\n";
    if (!form->StartupProblem().isEmpty())
      std::cout << "PROBLEM:" << form->StartupProblem().toStdString() << "\n";
    if (*chosen) {
      form.Choose(fs::path(chosen));
      form->btSelecionaClick();
    }
    // The report is printed after the click has returned, so it describes a finished or refused
    // conversion and not one under way.
    for (const QString& text : form.Messages)
      std::cout << "MESSAGE:" << text.toStdString() << "\n";
    for (const QString& text : form.Steps)
      std::cout << "STEP:" << text.toStdString() << "\n";
    for (const QString& line : form->Memo1->toPlainText().split(QLatin1Char('\n')))
      std::cout << "LOG:" << line.toStdString() << "\n";
  }
  SetApplicationExeName("");
}

// ---------------------------------------------------------------------------------------
// Two windows, two processes, one working folder

TEST(TwoWindows, TheSecondIsRefusedWhileTheFirstConvertsAndBothResultsAreRight) {
  TempDir elsewhere;
  // Six seconds of stereo keep the first window busy long enough for a child to be started in the
  // middle of its pass.
  WriteTone(elsewhere.File("a.wav"), 500, 6, 2, 48000);
  WriteTone(elsewhere.File("b.wav"), 1000, 0.5);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"MARVOK_CHILD_PROGRAM", program.File("marvok").string()},
      {"MARVOK_CHILD_CHOOSE", elsewhere.File("b.wav").string()}};
  std::string during;
  int status = -1;
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int) {
    // The text doubles as the flag that lets this run once: the child's output is never empty when
    // it has run, as the test framework prints into it. The call blocks inside the first window's
    // progress handler, so that window's conversion cannot have ended while the second process
    // tries its own.
    if (during.empty() && form->WaveOut1 && form->WaveOut1->Busy())
      status = RunChildTest("ChildWindow.DISABLED_ConvertsTheChosenFile", env, during);
  });
  form.Choose(elsewhere.File("a.wav"));

  form->btSelecionaClick();

  // The status still holds -1 if no progress signal came while the output was busy, so this also
  // proves that the child ran.
  ASSERT_EQ(status, 0) << during;
  const std::vector<std::string> messages = Lines(during, "MESSAGE:");
  ASSERT_EQ(messages.size(), 1u) << during;
  EXPECT_NE(messages[0].find("Outra janela do Marvok está convertendo"), std::string::npos) << messages[0];
  EXPECT_TRUE(Lines(during, "STEP:").empty()) << "the refused window started a step";
  EXPECT_FALSE(fs::exists(program.File("b.wav")));
  // The refusal comes before the copy of the chosen file is made, not just before the result.
  EXPECT_FALSE(fs::exists(program.File("Audio Original") / "b.wav")) << "the refused window changed a file";
  EXPECT_EQ(form.Steps.back(), Finished);
  EXPECT_NEAR(ToneOf(program.File("a.wav")), 500, 10);

  // Once the first is done, the second converts.
  std::string after;
  // The same child with the same variables now succeeds, so the refusal above came from the
  // running conversion and from nothing in the setup.
  ASSERT_EQ(RunChildTest("ChildWindow.DISABLED_ConvertsTheChosenFile", env, after), 0);
  ASSERT_FALSE(Lines(after, "STEP:").empty()) << after;
  EXPECT_EQ(Lines(after, "STEP:").back(), Finished.toStdString());
  EXPECT_NEAR(ToneOf(program.File("b.wav")), 1000, 10);
  EXPECT_NEAR(ToneOf(program.File("a.wav")), 500, 10);
}

// ---------------------------------------------------------------------------------------
// The operator's own files

struct OwnFileCase {
  const char* label;
  ProgramFolder::Tool tool;
  std::uint32_t rate;   // above the resampler's limit, the first pass fails as it begins
};

// Makes the test framework print the case by its label in messages instead of as raw bytes.
void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << c.label; }

class OwnFileFailure : public testing::TestWithParam<OwnFileCase> {};

// The chosen file already lies in the working folder and its result would bear the same name, so
// source and target are one path. A run that fails at whichever step must leave that file byte for
// byte as it was, without a second entry in the list.
TEST_P(OwnFileFailure, LeavesAFileChosenFromTheWorkingFolderAsItWas) {
  const OwnFileCase c = GetParam();
  ProgramFolder program(c.tool);
  WriteTone(program.File("own.wav"), 441, 0.3, 1, c.rate);
  const std::vector<std::uint8_t> before = ReadBytes(program.File("own.wav"));
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(program.File("own.wav"));

  form->btSelecionaClick();

  EXPECT_NE(form.Steps.back(), Finished);
  EXPECT_EQ(ReadBytes(program.File("own.wav")), before);
  EXPECT_EQ(form->FileListBox->findItems("own.wav", Qt::MatchExactly).size(), 1);
  // The record of origins is not expected, unlike after a successful run: a failed conversion
  // makes no result to record.
  std::set<std::string> expected{"own.wav", "normalize", "Audio Original", "temp", ".marvok.lock"};
  if (c.tool == ProgramFolder::Tool::Missing)
    expected.erase("normalize");
  EXPECT_EQ(Names(program.Path()), expected) << "a file of the run was left";
}

// The first two cases fail at the tool, the third in the first pass, where the rate of 1000000 is
// refused. The labels become part of the test names and may therefore hold no blanks.
INSTANTIATE_TEST_SUITE_P(Cases, OwnFileFailure,
                         testing::Values(OwnFileCase{"ToolFails", ProgramFolder::Tool::Failing, 44100},
                                         OwnFileCase{"NoTool", ProgramFolder::Tool::Missing, 44100},
                                         OwnFileCase{"FirstPassFails", ProgramFolder::Tool::Real, 1000000}),
                         [](const testing::TestParamInfo<OwnFileCase>& info) { return std::string(info.param.label); });

TEST(OwnFiles, TheListIsRefreshedAfterAFailedConversionToo) {
  ProgramFolder program(ProgramFolder::Tool::Failing);
  TempDir elsewhere;
  WriteTone(elsewhere.File("x.wav"), 441, 0.2);
  FormDriver form;
  form->tWaitFile->setInterval(50);
  // Written after the window was built, so the list can show it only if the failed run below
  // refreshes it.
  WriteTone(program.File("came later.wav"), 441, 0.1);   // written by someone else meanwhile
  form.Choose(elsewhere.File("x.wav"));
  form->btSelecionaClick();
  EXPECT_EQ(form->FileListBox->findItems("came later.wav", Qt::MatchExactly).size(), 1);
}

// ---------------------------------------------------------------------------------------
// A working folder others can write (a group folder without the sticky bit)

// Another user gives the name of the copy in "temp" to a link to a private file of ours, as
// soon as the copy has that name: the first pass still reads the copy made, and nothing of
// the private file reaches the result.
TEST(SharedFolder, TheCopyInTempSwappedForALinkIsNotWhatTheFirstPassReads) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("song.wav"), 441, 1);
  const fs::path secret = elsewhere.File("secret.wav");
  // Differs from the song in tone and length, so a mix-up would show twice: 0.25 s would give
  // about 11025 bytes at 44100 Hz instead of 44100.
  WriteTone(secret, 2000, 0.25, 2, 22050);
  ::chmod(secret.c_str(), 0600);
  const std::vector<std::uint8_t> secretBytes = ReadBytes(secret);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(elsewhere.File("song.wav"));
  const fs::path copy = program.File("temp") / "song.wav";
  bool swapped = false;
  // Polled through the window's own event handling, which runs between the copy and the read.
  std::function<void()> watch = [&] {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(copy, error))) {
      QTimer::singleShot(0, watch);
      return;
    }
    // A link cannot be created under a name in use, so it is made beside the copy and renamed over
    // it; the name never goes missing in between.
    fs::create_symlink(secret, copy.string() + ".swap");
    fs::rename(copy.string() + ".swap", copy);
    swapped = true;
  };
  // The polling starts with the step that announces the copy, so the swap falls into the short
  // time between the copying and the first pass.
  QObject::connect(&form.Form(), &TMainFormMarvok::LogChanged, [&](const QString& text) {
    if (text == "Copiando e normalizando arquivo wav aguarde...")
      QTimer::singleShot(0, watch);
  });
  form->btSelecionaClick();

  ASSERT_TRUE(swapped);
  EXPECT_EQ(form.Steps.back(), Finished);
  EXPECT_NEAR(ToneOf(program.File("song.wav")), 441, 5);
  const std::optional<PcmWav> result = ReadPcmWav(program.File("song.wav"));
  ASSERT_TRUE(result.has_value());
  // One second of 8-bit mono is 44100 bytes, with one percent allowed for the resampler's edges.
  EXPECT_NEAR(double(result->Data.size()), 44100, 441);
  EXPECT_EQ(ReadBytes(secret), secretBytes);
  struct stat status {};
  ASSERT_EQ(::stat(secret.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions, which must not have been widened
  // by a change made through the link.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_symlink(copy)) << "the other user's link is theirs to remove";
}

// ---------------------------------------------------------------------------------------
// Closing the window during a conversion

// Closes the shown window once `when` holds during a conversion, and runs the program's loop.
struct CloseRun {
  // Set when close() has been asked for; the operator's answer may still keep the window open.
  bool Closed = false;
  bool Hung = false;
  int ProgressAtClose = -1;
};

// The click is queued and the loop started afterwards, so the conversion runs inside the program's
// real event loop and the end of the program can be seen. Accepting the close ends the loop
// through the window itself; declining leaves the window visible and the loop is left by hand.
// Closed stays false if the condition never held during the conversion.
CloseRun CloseDuring(FormDriver& form, const fs::path& chosen, const std::function<bool()>& when) {
  CloseRun run;
  form.Choose(chosen);
  form->show();
  // Polled from the workflow's own waits, which process timers.
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!run.Closed && form->Converting() && when()) {
      // Set before close(), because the question and the stopping may process events and bring the
      // timer back in here.
      run.Closed = true;
      run.ProgressAtClose = form->ProgressBar1->value();
      form->close();
    }
  });
  poll.start();
  // Checks the condition at each step text as well, in the same call, since a step may be over
  // before a 1 ms timer fires. With poll as the context object the connection ends when poll goes
  // out of scope.
  QObject::connect(&form.Form(), &TMainFormMarvok::LogChanged, &poll, [&] { emit poll.timeout({}); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    run.Hung = true;
    QCoreApplication::quit();
  });
  // Twenty seconds for the whole run, after which the loop is ended by force and the run is marked
  // as hung.
  watchdog.start(20000);
  // Runs once the loop below has started; quitting or exiting before exec() would have no effect
  // on it.
  QTimer::singleShot(0, [&] {
    form->btSelecionaClick();
    if (form->isVisible())
      QCoreApplication::exit(0);   // declined: the loop would wait for the operator (quit closes windows)
  });
  QCoreApplication::exec();
  watchdog.stop();
  return run;
}

class StopOnClose : public testing::TestWithParam<bool> {};   // during the first pass, the second

TEST_P(StopOnClose, YesStopsAtOnceRemovesWhatTheRunMadeAndEndsTheProgram) {
  const bool secondPass = GetParam();
  TempDir elsewhere;
  // Thirty seconds of stereo, so that a pass which ran on to its end after the yes would be
  // noticed.
  WriteTone(elsewhere.File("song.wav"), 441, 30, 2, 48000);
  ProgramFolder program;
  auto form = std::make_unique<FormDriver>();
  (*form)->tWaitFile->setInterval(50);
  form->Answer = true;
  // During the first pass's run; as the second pass begins (its run may take a few ms only).
  const CloseRun run = CloseDuring(*form, elsewhere.File("song.wav"), [&] {
    // The driver connected to LogChanged in its constructor, before CloseDuring did, and slots run
    // in the order of connection. Steps therefore already ends with the new text when this is
    // evaluated for it.
    return secondPass ? !form->Steps.empty() && form->Steps.back() == SecondPassStep
                      : (*form)->WaveOut1 && (*form)->WaveOut1->Busy();
  });

  ASSERT_TRUE(run.Closed);
  EXPECT_FALSE(run.Hung) << "the program did not end";
  ASSERT_EQ(form->Questions.size(), 1u);
  EXPECT_EQ(form->Questions[0], "Uma conversão está em andamento. Deseja interrompê-la e fechar o programa?");
  EXPECT_FALSE((*form)->isVisible());
  EXPECT_EQ(form->Steps.back(), "Conversão interrompida.");
  // Stopped at once: the run that was going never reached its end.
  EXPECT_EQ(std::count(form->Steps.begin(), form->Steps.end(), QString("Arquivo convertido com sucesso!Aguarde...")),
            secondPass ? 1 : 0);
  // Checked for the first pass only, since in the other case the bar had reached 100 before the
  // stop.
  if (!secondPass) {
    EXPECT_LT((*form)->ProgressBar1->value(), 100);
  }
  EXPECT_FALSE(fs::exists(program.File("song.wav")));
  // Neither a result nor a record of origins exists; the folders, the lock file and the tool are
  // not the run's to remove.
  EXPECT_EQ(Names(program.Path()),
            (std::set<std::string>{"normalize", "Audio Original", "temp", ".marvok.lock"}));
  EXPECT_TRUE(form->Messages.empty());
  form.reset();
}

INSTANTIATE_TEST_SUITE_P(Passes, StopOnClose, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Gives the two runs readable names in place of 0 and 1.
                           return std::string(info.param ? "SecondPass" : "FirstPass");
                         });

// A WAV file's tool is started directly; an MP3 file's runs through the shell, captured.
TEST(CloseDuringConversion, YesWhileTheToolRunsEndsTheToolToo) {
  for (const char* name : {"song.wav", "song.mp3"}) {
    SCOPED_TRACE(name);
    TempDir elsewhere;
    WriteTone(elsewhere.File("tone.wav"), 441, 0.5);
    const fs::path chosen = elsewhere.File(name);
    if (chosen.extension() == ".mp3")
      ASSERT_EQ(RunProgram({"lame", "--quiet", elsewhere.File("tone.wav").string(), chosen.string()}), 0);
    else
      fs::rename(elsewhere.File("tone.wav"), chosen);
    // The folder starts without a tool because the test writes its own under that name.
    ProgramFolder program(ProgramFolder::Tool::Missing);
    const fs::path started = elsewhere.File("tool started");
    // The process id is written first and the marker touched second, so once the marker exists the
    // id is complete. exec replaces the shell by sleep under the same id, which makes that id the
    // one of the process that has to end. Sixty seconds outlast the watchdog's twenty, so a
    // program that waits for its tool counts as hung.
    WriteScript(program.File("normalize"), "#!/bin/sh\necho $$ > '" + started.string() + ".pid'\ntouch '" +
                                               started.string() + "'\nexec sleep 60\n");
    auto form = std::make_unique<FormDriver>();
    (*form)->tWaitFile->setInterval(50);
    form->Answer = true;
    const CloseRun run = CloseDuring(*form, chosen, [&] { return fs::exists(started); });

    ASSERT_TRUE(run.Closed);
    EXPECT_FALSE(run.Hung) << "the program waited for the tool";
    EXPECT_EQ(form->Steps.back(), "Conversão interrompida.");
    EXPECT_EQ(Names(program.Path()), (std::set<std::string>{"normalize", "Audio Original", "temp", ".marvok.lock"}));
    const std::vector<std::uint8_t> pid = ReadBytes(started.string() + ".pid");
    // echo ends the id with a newline, which is left out of the path.
    const std::string tool = "/proc/" + std::string(pid.begin(), pid.end() - 1);
    // The entry in /proc stays until the ended process has been collected, hence a wait instead of
    // a single look.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(tool); }, std::chrono::seconds(10))) << "the tool still runs";
    form.reset();
  }
}

// The condition given below is true from the start, so the close comes at the first poll or step
// text of the conversion. After the no, the click runs on to the normal end and the window stays
// usable.
TEST(CloseDuringConversion, NoKeepsTheWindowAndTheConversionGoing) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("song.wav"), 441, 8, 2, 48000);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Answer = false;
  const CloseRun run = CloseDuring(form, elsewhere.File("song.wav"), [] { return true; });

  ASSERT_TRUE(run.Closed);
  // The declined close is followed by a whole conversion, which has to fit into the watchdog's
  // time.
  EXPECT_FALSE(run.Hung);
  EXPECT_EQ(form.Questions.size(), 1u);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form.Steps.back(), Finished);
  EXPECT_NEAR(ToneOf(program.File("song.wav")), 441, 5);
  // Idle again: closing asks nothing.
  form->close();
  EXPECT_EQ(form.Questions.size(), 1u);
  EXPECT_FALSE(form->isVisible());
}

// ---------------------------------------------------------------------------------------
// Texts read whole

TEST(FailureTexts, AreShownWholeWithTheFileAndTheReasonInPortuguese) {
  TempDir elsewhere;
  // Nine channels are one more than the message names as the limit, so this is the smallest file
  // that is refused for it.
  WriteTone(elsewhere.File("surround.wav"), 441, 0.1, 9);
  ProgramFolder program;
  FormDriver form;
  form->tWaitFile->setInterval(50);
  form.Choose(elsewhere.File("surround.wav"));
  form->btSelecionaClick();
  // Never created here; to the window it looks the same as a file deleted after it was chosen.
  form.Choose(elsewhere.File("gone.wav"));   // chosen, then removed before the copy
  form->btSelecionaClick();

  ASSERT_EQ(form.Messages.size(), 2u);
  // A box holds the headline, a blank line, the file and, where the system gave one, the reason.
  // The step line below it takes the headline alone.
  EXPECT_EQ(form.Messages[0], "Falha: o arquivo tem 9 canais; só arquivos de até 8 canais são convertidos.\n\n"
                              "Arquivo: " + QString::fromStdString(elsewhere.File("surround.wav").string()));
  EXPECT_EQ(form.Messages[1], "Falha ao copiar o arquivo para \"Audio Original\".\n\n"
                              "Arquivo: " + QString::fromStdString(elsewhere.File("gone.wav").string()) +
                              "\nMotivo: arquivo ou pasta não encontrado (No such file or directory)");
  EXPECT_EQ(form.Steps.back(), "Falha ao copiar o arquivo para \"Audio Original\".");
  // The tool tip repeats the label's text in full, for when the label is too narrow for it.
  EXPECT_EQ(form->lbLog->toolTip(), form.Steps.back());
}

TEST(FailureTexts, CommonSystemReasonsInPortugueseWithTheSystemsText) {
  const struct {
    int error;
    const char* text;
  } cases[] = {{EACCES, "permissão negada (Permission denied)"},
               {ENOSPC, "não há espaço livre no disco (No space left on device)"},
               {ENOENT, "arquivo ou pasta não encontrado (No such file or directory)"},
               {EROFS, "o sistema de arquivos é somente leitura (Read-only file system)"}};
  for (const auto& c : cases)
    EXPECT_EQ(PortugueseReason(c.error), QString::fromUtf8(c.text));
  // Inside a pipeline's text, whose own words stay after the translation.
  EXPECT_EQ(PortugueseReason(std::string("Cannot create /x/y.wav: Permission denied")),
            "permissão negada (Cannot create /x/y.wav: Permission denied)");
  // A text without a known system reason comes back unchanged, with no translation and no
  // brackets.
  EXPECT_EQ(PortugueseReason(std::string("Component is Busy")), "Component is Busy");
}

// ---------------------------------------------------------------------------------------
// A chosen WAV file that holds less than it says: converted, and said in the log

// The lines of the log that start with "Aviso:".
std::vector<QString> WarningLines(FormDriver& form) {
  std::vector<QString> found;
  for (const QString& line : form->Memo1->toPlainText().split(QLatin1Char('\n')))
    if (line.startsWith("Aviso:"))
      found.push_back(line);
  return found;
}

TEST(Warnings, AWavShorterThanItsHeaderIsConvertedAndSaidAloneOrInAQueue) {
  TempDir elsewhere;
  // One second of 16-bit mono is 44100 times 2, which gives the 88200 data bytes that the header
  // goes on claiming after the cut.
  WriteTone(elsewhere.File("whole.wav"), 441, 1);
  std::vector<std::uint8_t> cut = ReadBytes(elsewhere.File("whole.wav"));
  cut.resize(cut.size() - 2032);   // the header still claims 88200 data bytes
  WriteBytes(elsewhere.File("cut.wav"), cut);
  const QString said = "o arquivo é mais curto do que o cabeçalho diz (86168 de 88200 bytes de dados estão lá).";
  const QString alone = QString::fromStdString(elsewhere.File("cut.wav").string());
  // The same file alone and in a queue: the warning has the same words both ways and opens no box
  // of its own to wait for.
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "in a queue" : "alone");
    ProgramFolder program;
    FormDriver form;
    form->tWaitFile->setInterval(50);
    if (queued) {
      form.ChooseSeveral({elsewhere.File("cut.wav"), elsewhere.File("whole.wav")});
      form->btSelecionaClick();
      ASSERT_TRUE(form.WaitForQueue());
    } else {
      form.Choose(elsewhere.File("cut.wav"));
      form->btSelecionaClick();
      EXPECT_EQ(form.Steps.back(), Finished);
    }
    // Exactly one line, so in the queue the whole file next to the cut one must bring no warning.
    EXPECT_EQ(WarningLines(form), std::vector<QString>{"Aviso: " + alone + ": " + said});
    const std::optional<PcmWav> result = ReadPcmWav(program.File("cut.wav"));
    ASSERT_TRUE(result.has_value());
    // Two source bytes make one result byte: 86168 / 2 = 43084, with no silence added for the
    // missing part.
    EXPECT_EQ(result->Data.size(), 86168u / 2);   // 8-bit mono at the same rate: what is there
    if (queued) {
      // After the file's own line.
      const QString log = form->Memo1->toPlainText();
      // In a queue the warning follows the numbered line of its file, so the reader can tell which
      // file it belongs to.
      EXPECT_LT(log.indexOf("1 de 2: " + alone), log.indexOf("Aviso:"));
      EXPECT_TRUE(fs::exists(program.File("whole.wav")));
    }
  }
}

// Another program cuts the copy while the first pass reads it (the read ends early): in a
// child with a read() that ends there.
TEST(Warnings, AWavThatEndsWhileItIsReadIsSaidInTheLog) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("big.wav"), 441, 20);
  ProgramFolder program;
  const fs::path module = MARVOK_FAILING_READ;
  const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
  std::string output;
  // The child's reads of the copy in "temp" end after 44 header bytes and 250000 frames of 2
  // bytes, at offset 500044. The file itself stays whole, so the header is right and the shortage
  // appears only during the pass. An existing library path is kept behind the module's folder.
  const int status = RunChildTest(
      "ChildWindow.DISABLED_ConvertsTheChosenFile",
      {{"MARVOK_CHILD_PROGRAM", program.File("marvok").string()},
       {"MARVOK_CHILD_CHOOSE", elsewhere.File("big.wav").string()},
       // By name through the library path, which may hold spaces (LD_PRELOAD splits at them).
       {"LD_LIBRARY_PATH", module.parent_path().string() + (libraryPath ? std::string(":") + libraryPath : "")},
       {"LD_PRELOAD", module.filename().string()},
       {"MARVOK_FAIL_READ_PATH", "/temp/big.wav"},
       {"MARVOK_FAIL_READ_AFTER", std::to_string(44 + 2 * 250000)},
       {"MARVOK_FAIL_READ_EOF", "1"}},
      output);
  ASSERT_EQ(status, 0) << output;
  ASSERT_FALSE(Lines(output, "STEP:").empty()) << output;
  EXPECT_EQ(Lines(output, "STEP:").back(), Finished.toStdString());
  // Twenty seconds at 44100 Hz are the 882000 frames named as the total.
  EXPECT_EQ(Lines(output, "LOG:Aviso:"),
            std::vector<std::string>{" " + elsewhere.File("big.wav").string() +
                                     ": o arquivo terminou durante a leitura, após 250000 de 882000 quadros (o "
                                     "resultado tem o que havia)."});
  const std::optional<PcmWav> result = ReadPcmWav(program.File("big.wav"));
  ASSERT_TRUE(result.has_value());
  // One 8-bit byte for each frame that was read before the end.
  EXPECT_EQ(result->Data.size(), 250000u);
}

// ---------------------------------------------------------------------------------------
// The file dialog

class InstalledTranslator {
public:
  // FTranslator is declared before FLoaded and so exists when the loading fills it. An order the
  // other way round would use it before its construction.
  explicit InstalledTranslator(const QLocale& locale) : FLoaded(LoadQtTranslations(FTranslator, locale)) {
    QCoreApplication::installTranslator(&FTranslator);
  }
  // Taken out of the application again, so the next locale in a loop starts without these texts.
  ~InstalledTranslator() { QCoreApplication::removeTranslator(&FTranslator); }
  bool Loaded() const { return FLoaded; }

private:
  QTranslator FTranslator;
  bool FLoaded;
};

QString AcceptText(QFileDialog& box) {
  auto* buttons = box.findChild<QDialogButtonBox*>();
  // Empty when the box has no Qt button row or no Open button, so a comparison fails instead of
  // reading through a null pointer.
  return buttons && buttons->button(QDialogButtonBox::Open) ? buttons->button(QDialogButtonBox::Open)->text()
                                                             : QString();
}

TEST(FileDialog, SpeaksPortugueseUnderBrazilianPortugueseAndWhereTheLocaleHasNoTexts) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  FormDriver form;
  // English has a file of Qt's, which leaves the texts English.
  for (const char* locale : {"pt_BR", "xx_YY", "en_US", "C"}) {
    SCOPED_TRACE(locale);
    // Installed before the box is made, so that the box finds its texts in it.
    InstalledTranslator translator{QLocale(locale)};
    ASSERT_TRUE(translator.Loaded()) << "no qtbase_pt_BR.qm under " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    const std::unique_ptr<QFileDialog> box = form->OpenDialog2->CreateBox();
    // A dialog of the desktop has no Qt child widgets to look into, so Qt's own is asked for.
    box->setOption(QFileDialog::DontUseNativeDialog);
    // The ampersand marks the keyboard shortcut and its place is of no interest here.
    EXPECT_EQ(AcceptText(*box).remove('&'), "Abrir");
    auto* buttons = box->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancelar");
  }
}

TEST(FileDialog, OffersBothKindsFirstAndMatchesWithoutRegardToCase) {
  TempDir folder;
  // Mixed, upper and lower case endings, and one kind that has to stay hidden.
  for (const char* name : {"A.Mp3", "b.WAV", "c.wav", "d.txt"})
    WriteBytes(folder.File(name), {'x'});
  ProgramFolder program(ProgramFolder::Tool::Missing);
  FormDriver form;
  form->OpenDialog2->InitialDir = QString::fromStdString(folder.Path().string());
  const std::unique_ptr<QFileDialog> box = form->OpenDialog2->CreateBox();
  EXPECT_EQ(box->nameFilters(), (QStringList{"Arquivos de som (*.mp3 *.wav)", "mp3 (*.mp3)", "wav (*.wav)"}));
  box->show();
  auto* model = box->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  const QModelIndex root = model->index(QString::fromStdString(folder.Path().string()));
  std::set<std::string> shown;
  // The model reads the folder in the background, so the rows come in over several rounds of
  // events. The set is rebuilt each time. Waiting for three or more, not exactly three, lets a
  // wrongly shown fourth name reach the comparison.
  WaitFor(
      [&] {
        shown.clear();
        for (int row = 0; row < model->rowCount(root); ++row)
          shown.insert(model->index(row, 0, root).data().toString().toStdString());
        return shown.size() >= 3;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(shown, (std::set<std::string>{"A.Mp3", "b.WAV", "c.wav"}));
}

TEST(FileDialog, OpensInTheFolderLastUsedElseInTheHomeFolder) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  // Held by pointer so that the folder can be deleted in the middle of the test.
  auto elsewhere = std::make_unique<TempDir>();
  WriteBytes(elsewhere->File("notes.txt"), {'x'});
  // The remembered folder outlives a window, so one left by an earlier test has to be cleared
  // first.
  RememberFolder(QString());
  {
    FormDriver form;
    form.Choose(elsewhere->File("notes.txt"));
    form->btSelecionaClick();   // refused as a kind of file, but its folder is remembered
    form->btSelecionaClick();
    ASSERT_EQ(form.DialogFolders.size(), 2u);
    // The dialog's start folder was recorded before the choice was made, so the first entry shows
    // the default and the second the effect of the first choice.
    EXPECT_EQ(form.DialogFolders[0], QDir::homePath());   // never the program's folder
    EXPECT_EQ(form.DialogFolders[1], QString::fromStdString(elsewhere->Path().string()));
  }
  {
    FormDriver form;   // a window of a later run
    // The operator cancels, yet the driver still records where the dialog opened.
    form.Choose(std::nullopt);
    form->btSelecionaClick();
    ASSERT_EQ(form.DialogFolders.size(), 1u);
    EXPECT_EQ(form.DialogFolders[0], QString::fromStdString(elsewhere->Path().string()));
    elsewhere.reset();   // the remembered folder is gone
    form->btSelecionaClick();
    // A remembered folder that no longer exists is passed over in favour of the home folder.
    EXPECT_EQ(form.DialogFolders.back(), QDir::homePath());
  }
}

// ---------------------------------------------------------------------------------------
// Progress and failures at the end of each pass

TEST(Progress, ReachesOneHundredAtTheEndOfEachPass) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("tone.wav"), 441, 3);
  for (const char* name : {"song.mp3", "song.wav"}) {
    SCOPED_TRACE(name);
    const fs::path chosen = elsewhere.File(name);
    if (chosen.extension() == ".mp3")
      ASSERT_EQ(RunProgram({"lame", "--quiet", elsewhere.File("tone.wav").string(), chosen.string()}), 0);
    else
      fs::copy_file(elsewhere.File("tone.wav"), chosen);
    ProgramFolder program;
    FormDriver form;
    form->tWaitFile->setInterval(50);
    std::vector<std::pair<QString, int>> shown;
    // Pairs each step text with the bar's value at that moment, which a look at the end could not
    // give for the first pass.
    QObject::connect(&form.Form(), &TMainFormMarvok::LogChanged,
                     [&](const QString& text) { shown.emplace_back(text, form->ProgressBar1->value()); });
    form.Choose(chosen);
    form->btSelecionaClick();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::make_pair(Finished, 100));
    // The text that opens the second pass comes while the bar still shows where the first one
    // ended.
    const auto second = std::find_if(shown.begin(), shown.end(), [](const auto& s) { return s.first == SecondPassStep; });
    ASSERT_NE(second, shown.end());
    EXPECT_EQ(second->second, 100) << "the first pass ended below 100";
  }
}

// The rate makes the first pass fail as it begins. The wait keeps its full 2500 ms, so a failure
// reported after it would set the flag first and be noticed.
TEST(Progress, AFirstPassThatFailsAtOnceIsToldBeforeTheFixedWait) {
  TempDir elsewhere;
  WavBuilder().FmtPcm(1, 1000000, 16).Data(Bytes(4000, 0)).WriteTo(elsewhere.File("fast.wav"));
  ProgramFolder program;
  FormDriver form;
  ASSERT_EQ(form->tWaitFile->interval(), 2500);
  bool waited = false;
  QObject::connect(form->tWaitFile, &QTimer::timeout, [&] { waited = true; });
  // Starts as true, so the test also fails when no failure text appears at all.
  bool waitedBeforeTheFailure = true;
  QObject::connect(&form.Form(), &TMainFormMarvok::LogChanged, [&](const QString& text) {
    if (text.startsWith("Falha"))
      waitedBeforeTheFailure = waited;
  });
  form.Choose(elsewhere.File("fast.wav"));
  form->btSelecionaClick();
  ASSERT_TRUE(form.Steps.back().startsWith("Falha na conversão")) << form.Steps.back().toStdString();
  EXPECT_FALSE(waitedBeforeTheFailure);
}

// ---------------------------------------------------------------------------------------
// One implementation of the steps: the window and the headless conversion agree

TEST(SharedSteps, TheWindowAndTheHeadlessConversionGiveTheSameBytes) {
  // A stereo WAV file at another rate and an MP3 file, so both ways through the steps are
  // compared.
  TempDir elsewhere;
  WriteTone(elsewhere.File("st.wav"), 441, 1, 2, 48000);
  WriteTone(elsewhere.File("mono.wav"), 300, 1);
  ASSERT_EQ(RunProgram({"lame", "--quiet", elsewhere.File("mono.wav").string(), elsewhere.File("m.mp3").string()}), 0);
  for (const char* name : {"st.wav", "m.mp3"}) {
    SCOPED_TRACE(name);
    ProgramFolder program;
    FormDriver form;
    form->tWaitFile->setInterval(50);
    form.Choose(elsewhere.File(name));
    form->btSelecionaClick();
    ASSERT_EQ(form.Steps.back(), Finished);
    TStandardJob job;
    job.Input = elsewhere.File(name);
    // Written beside the sources, where the plain result name st.wav would be the input itself;
    // the prefix keeps them apart.
    job.Output = elsewhere.File(std::string("headless-") + StandardResultName(name));
    job.NormalizeProgram = fs::path(MARVOK_BIN_DIR) / "normalize";
    ASSERT_TRUE(RunStandardConversion(job).Ok);
    const std::vector<std::uint8_t> window = ReadBytes(program.File(StandardResultName(name)));
    // Guards the comparison below against two missing files, which would both read as empty.
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(window == ReadBytes(job.Output));
  }
}

// ---------------------------------------------------------------------------------------
// A program folder that cannot be written: the per-user working folder

// A copy of the programs in a folder the child cannot write: as root, the child runs as
// nobody, since root writes whatever the permission bits say.
class ReadOnlyProgram : public testing::Test {
protected:
  void SetUp() override {
    // Lets the other user pass through the temporary folder to the files below it.
    fs::permissions(FBase.Path(), fs::perms(0755));
    fs::create_directories(Program());
    for (const char* file : {"marvok", "normalize", "marvok_media.so"})
      fs::copy_file(fs::path(MARVOK_BIN_DIR) / file, Program() / file);
    // Comes after the copying, since a folder without write permission takes no new files from an
    // ordinary user.
    fs::permissions(Program(), fs::perms(0555));
    fs::create_directories(FBase.File("in"));
    WriteTone(FBase.File("in/song.wav"), 441, 0.5, 2, 48000);
    for (const char* folder : {"data", "home"}) {
      fs::create_directories(FBase.File(folder));
      // As root, the two folders are handed to the user the child runs as. Otherwise the child
      // runs as the same user, who owns them already.
      if (geteuid() == 0) {
        ASSERT_EQ(chown(FBase.File(folder).c_str(), Nobody, Nobody), 0);
      }
    }
  }
  // Gives the write permission back, without which an ordinary user could not delete the files
  // inside when FBase goes.
  void TearDown() override { fs::permissions(Program(), fs::perms(0755)); }
  fs::path Program() const { return FBase.File("program"); }

  // HOME points into the test's folder in every run, so the real home folder is never touched. An
  // empty dataHome sets the variable to an empty text instead of removing it, and an empty chosen
  // asks for the start-up report alone.
  std::string RunChild(const std::string& dataHome, const std::string& chosen) {
    std::string output;
    EXPECT_EQ(RunChildTest("ChildWindow.DISABLED_ConvertsTheChosenFile",
                           {{"MARVOK_CHILD_PROGRAM", (Program() / "marvok").string()},
                            {"MARVOK_CHILD_CHOOSE", chosen},
                            {"XDG_DATA_HOME", dataHome},
                            {"HOME", FBase.File("home").string()}},
                           output, Nobody),
              0)
        << output;
    return output;
  }

  TempDir FBase;
};

TEST_F(ReadOnlyProgram, TheWindowWorksInThePerUserFolderAndSaysWhichItIs) {
  const fs::path work = FBase.File("data/marvok");
  const std::string output = RunChild(FBase.File("data").string(), FBase.File("in/song.wav").string());

  EXPECT_EQ(Lines(output, "FOLDER:"), std::vector<std::string>{"Pasta de trabalho: " + work.string() + "/"});
  EXPECT_TRUE(Lines(output, "PROBLEM:").empty()) << output;
  ASSERT_FALSE(Lines(output, "STEP:").empty()) << output;
  EXPECT_EQ(Lines(output, "STEP:").back(), Finished.toStdString()) << output;
  EXPECT_NEAR(ToneOf(work / "song.wav"), 441, 5);
  EXPECT_TRUE(fs::exists(work / "Audio Original" / "song.wav"));
  EXPECT_TRUE(fs::exists(work / "temp" / "song.wav"));
  // The program's folder holds exactly the three copied files, so neither the lock nor a temporary
  // file was put there.
  EXPECT_EQ(Names(Program()), (std::set<std::string>{"marvok", "normalize", "marvok_media.so"}));

  // An MP3 file: the tool's command line names the program folder's normalize.
  WriteTone(FBase.File("in/mono.wav"), 300, 0.5);
  ASSERT_EQ(RunProgram({"lame", "--quiet", FBase.File("in/mono.wav").string(), FBase.File("in/tune.mp3").string()}), 0);
  const std::string mp3 = RunChild(FBase.File("data").string(), FBase.File("in/tune.mp3").string());
  ASSERT_FALSE(Lines(mp3, "STEP:").empty()) << mp3;
  EXPECT_EQ(Lines(mp3, "STEP:").back(), Finished.toStdString()) << mp3;
  const std::optional<PcmWav> tune = ReadPcmWav(work / "tune.wav");
  ASSERT_TRUE(tune.has_value());
  // Counts whole cycles, 300 Hz for 0.5 s being 150, where ToneOf would divide by a length that
  // includes the added silence.
  EXPECT_NEAR(ZeroCrossings(tune->Data) / 2.0, 300 * 0.5, 5);   // the tone's cycles; the decoder adds silence
  EXPECT_EQ(Names(Program()), (std::set<std::string>{"marvok", "normalize", "marvok_media.so"}));
}

TEST_F(ReadOnlyProgram, WithoutXdgDataHomeTheFolderIsUnderHome) {
  const std::string output = RunChild("", "");
  // The window shortens nothing here: the path is the full one under the child's HOME, with a
  // slash at its end.
  EXPECT_EQ(Lines(output, "WORKDIR:"),
            std::vector<std::string>{FBase.File("home/.local/share/marvok").string() + "/"});
  // Made at start-up already, as this child converts nothing.
  EXPECT_TRUE(fs::is_directory(FBase.File("home/.local/share/marvok/Audio Original")));
}

TEST_F(ReadOnlyProgram, AFolderThatCannotBeMadeIsToldAtStartUpWithItsPathAndReason) {
  // A regular file in the middle of the path makes creating the folder fail for any user, root
  // included, so the outcome does not depend on permissions.
  WriteBytes(FBase.File("data/plain file"), {'x'});
  const std::string output = RunChild(FBase.File("data/plain file/sub").string(), "");
  const std::vector<std::string> problems = Lines(output, "PROBLEM:");
  ASSERT_EQ(problems.size(), 1u) << output;
  EXPECT_EQ(problems[0], "Não foi possível criar a pasta de trabalho \"" + FBase.File("data/plain file/sub/marvok").string() +
                             "/\": parte do caminho não é uma pasta (Not a directory).");
  // The one message shown is the start-up problem itself, word for word, and no second box follows
  // it.
  EXPECT_EQ(Lines(output, "MESSAGE:"), problems) << "not shown at start-up";
}

}  // namespace
}  // namespace marvok::test
