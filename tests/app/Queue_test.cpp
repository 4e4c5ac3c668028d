// Several files at once: dropped (files and folders), chosen together, named on the command
// line; converted one after another as the command line's standard conversion does, with a
// stop, the replace question and a way to the results.
#include <cmath>
#include <set>

#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/TFileListBox.h"
#include "app/TResultOrigins.h"
#include "audio/wave/TWaveOut.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;
using TAnswer = TMainFormMarvok::TReplaceAnswer;

// Writes the same 16-bit sine into every channel. The frame count is rate times seconds cut to a
// whole number, so 22050 Hz for 0.4 s gives 8820 frames.
void WriteTone(const fs::path& path, double hz, double seconds, std::uint16_t channels = 1, std::uint32_t rate = 44100) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < std::size_t(rate * seconds); ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(std::int16_t(std::lround(9000 * std::sin(2 * M_PI * hz * double(i) / rate))));
  WavBuilder().FmtPcm(channels, rate, 16).Data(Pcm16(samples)).WriteTo(path);
}

void WriteMp3(const fs::path& path, double hz, double seconds) {
  // The intermediate file lies beside the target, C.mp3 going through C.source.wav, and is removed
  // below so that a folder dropped later holds just the MP3 file.
  const fs::path wav = fs::path(path).replace_extension(".source.wav");
  WriteTone(wav, hz, seconds);
  ASSERT_EQ(RunProgram({"lame", "--quiet", wav.string(), path.string()}), 0) << "lame makes the MP3 file";
  fs::remove(wav);
}

// Lists one level, hidden files and subfolders included. The set makes comparisons independent of
// the order in which the directory is read.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// What `marvok-convert standard` makes of `input`, in a folder of its own.
std::vector<std::uint8_t> StandardBytes(const fs::path& input) {
  // A fresh folder per call keeps the results of song.wav and song.mp3, which share a name, from
  // meeting each other.
  TempDir out;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(RunProgram({(fs::path(MARVOK_BIN_DIR) / "marvok-convert").string(), "standard", "-q", "-o",
                        out.Path().string(), input.string()}),
            0);
  return ReadBytes(out.File(StandardResultName(input)));
}

// Sends the drag and the drop synchronously, as a file manager would cause them. The mime data
// lives on this stack, so the window has to take the paths out while it handles the drop; the
// conversion itself comes later, from the event loop.
void Drop(TMainFormMarvok& form, const std::vector<fs::path>& paths) {
  QList<QUrl> urls;
  for (const fs::path& path : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  ASSERT_TRUE(enter.isAccepted()) << "the window refused the drag";
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  ASSERT_TRUE(drop.isAccepted());
}

std::vector<QString> LogLines(TMainFormMarvok& form) {
  std::vector<QString> lines;
  for (const QString& line : form.Memo1->toPlainText().split('\n', Qt::SkipEmptyParts))
    lines.push_back(line);
  return lines;
}

TEST(Queue, DroppedFilesAndAFolderAreEachConvertedInOrderAsStandardDoes) {
  // The names fix the expected order. "z first.wav" sorts last but was dropped first, so drop
  // order wins; inside the folder b.wav precedes C.mp3, which a plain byte comparison would turn
  // round; the subfolder's file comes last. notes.txt, found while walking the folder, is passed
  // over without a line, so the total is 4.
  TempDir elsewhere;
  WriteTone(elsewhere.File("z first.wav"), 300, 0.6, 2, 48000);
  fs::create_directories(elsewhere.File("pasta/sub"));
  WriteTone(elsewhere.File("pasta/b.wav"), 500, 0.4, 1, 22050);
  WriteMp3(elsewhere.File("pasta/C.mp3"), 700, 0.5);
  WriteTone(elsewhere.File("pasta/sub/d.wav"), 900, 0.3);
  WriteBytes(elsewhere.File("pasta/notes.txt"), {'x'});
  ProgramFolder program;
  FormDriver form;
  // The wait keeps its normal length here, so that a queue which used it would be caught by the
  // flag below.
  ASSERT_EQ(form->tWaitFile->interval(), 2500);
  bool waited = false;
  QObject::connect(form->tWaitFile, &QTimer::timeout, [&] { waited = true; });
  std::vector<QString> counters;
  // Samples the counter label at each step text and drops repeats, so several steps within one
  // file leave a single entry.
  QObject::connect(&form.Form(), &TMainFormMarvok::LogChanged, [&](const QString&) {
    if (counters.empty() || counters.back() != form->lbFila->text())
      counters.push_back(form->lbFila->text());
  });

  Drop(form.Form(), {elsewhere.File("z first.wav"), elsewhere.File("pasta")});
  ASSERT_TRUE(form.WaitForQueue());

  const std::vector<fs::path> order{elsewhere.File("z first.wav"), elsewhere.File("pasta/b.wav"),
                                    elsewhere.File("pasta/C.mp3"), elsewhere.File("pasta/sub/d.wav")};
  std::vector<QString> expected{"Fila de conversão:"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const fs::path result = program.File(StandardResultName(order[i]));
    const std::vector<std::uint8_t> window = ReadBytes(result);
    // ReadBytes gives an empty vector for a file that is not there, and two empty vectors would
    // compare equal below.
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(window == StandardBytes(order[i])) << "not the bytes of marvok-convert standard";
    EXPECT_EQ(ReadBytes(program.File("Audio Original") / order[i].filename()), ReadBytes(order[i]));
    // The two paths go in with one arg call, which replaces both markers at once; a percent sign
    // in the first path is therefore not taken for a marker.
    expected.push_back(QString("%1 de 4: %2 → %3")
                           .arg(i + 1)
                           .arg(QString::fromStdString(order[i].string()), QString::fromStdString(result.string())));
  }
  expected.push_back("Fila concluída: 4 convertidos.");
  EXPECT_EQ(LogLines(form.Form()), expected);
  EXPECT_EQ(form.Steps.back(), "Fila concluída: 4 convertidos.");
  EXPECT_EQ(counters, (std::vector<QString>{"1 de 4", "2 de 4", "3 de 4", "4 de 4"}));
  EXPECT_FALSE(waited) << "a fixed wait ran between or inside the files";
  EXPECT_TRUE(form.Messages.empty());
  EXPECT_TRUE(form->btSeleciona->isEnabled());
  EXPECT_FALSE(form->btParar->isEnabled());
  // Nothing of the runs is left beside the results; the list shows them.
  EXPECT_EQ(Names(program.Path()), (std::set<std::string>{"z first.wav", "b.wav", "C.wav", "d.wav", "normalize",
                                                          "Audio Original", "temp", ".marvok.lock",
                                                          TResultOrigins::FileName}));
  // Of the nine names in the folder the list shows just the four WAV results.
  EXPECT_EQ(form->FileListBox->count(), 4);

  // The button opens the working folder.
  form->btAbrirPasta->click();
  // The click reaches the driver's OpenFolder callback, so no file manager is started by the test.
  EXPECT_EQ(form.OpenedFolders, std::vector<QString>{QString::fromStdString(WorkDir)});
}

TEST(Queue, FilesChosenTogetherAndFailuresGetALineEachAndTheSummaryCountsThem) {
  // One file for each outcome: unreadable content, a foreign kind, a file that does not exist, and
  // a good one. The good file comes last, so its result proves that the three failures before it
  // did not end the queue. A text file chosen directly gets a failure line, unlike one found
  // inside a dropped folder.
  TempDir elsewhere;
  WriteTone(elsewhere.File("good.wav"), 440, 0.3);
  WriteBytes(elsewhere.File("bad.wav"), {'n', 'o', 't', ' ', 'w', 'a', 'v'});
  WriteBytes(elsewhere.File("notes.txt"), {'x'});
  ProgramFolder program;
  FormDriver form;
  form.ChooseSeveral({elsewhere.File("bad.wav"), elsewhere.File("notes.txt"), elsewhere.File("gone.wav"),
                      elsewhere.File("good.wav")});
  form->btSelecionaClick();
  ASSERT_TRUE(form.WaitForQueue());

  const std::vector<QString> lines = LogLines(form.Form());
  // The heading, one line for each of the four files, and the summary. The count is fatal because
  // the checks below index into the vector.
  ASSERT_EQ(lines.size(), 6u) << form->Memo1->toPlainText().toStdString();
  const QString dir = QString::fromStdString(elsewhere.Path().string());
  EXPECT_EQ(lines[1], "1 de 4: " + dir + "/bad.wav: Falha: arquivo WAV inválido ou não suportado.");
  EXPECT_EQ(lines[2], "2 de 4: " + dir + "/notes.txt: não é um arquivo MP3 nem WAV.");
  EXPECT_EQ(lines[3], "3 de 4: " + dir + "/gone.wav: Falha: o arquivo não pôde ser lido. "
                      "Motivo: arquivo ou pasta não encontrado (No such file or directory)");
  EXPECT_EQ(lines[4], "4 de 4: " + dir + "/good.wav → " + QString::fromStdString(program.File("good.wav").string()));
  EXPECT_EQ(lines[5], "Fila concluída: 1 convertido, 3 com falha.");
  EXPECT_TRUE(form.Messages.empty()) << "a box stopped the queue";
}

TEST(Queue, AStoppedQueueLeavesTheFinishedResultsAndNothingElse) {
  TempDir elsewhere;
  // Twenty seconds of stereo make each first pass long enough for the stop to land in the middle
  // of it.
  for (const char* name : {"one.wav", "two.wav", "three.wav"})
    WriteTone(elsewhere.File(name), 441, 20, 2, 48000);
  ProgramFolder program;
  FormDriver form;
  bool pressed = false;
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
    // Presses stop once, in the middle of the second file's first pass: the counter names file
    // two, the bar has moved and the output is busy. WaveOut1 is tested before use because it may
    // be null at other moments. The flag is set before the click, since the click can change the
    // bar and enter this handler again.
    if (!pressed && form->lbFila->text() == "2 de 3" && value > 0 && form->WaveOut1 && form->WaveOut1->Busy()) {
      pressed = true;
      form->btParar->click();
    }
  });
  Drop(form.Form(), {elsewhere.File("one.wav"), elsewhere.File("two.wav"), elsewhere.File("three.wav")});
  ASSERT_TRUE(form.WaitForQueue());

  // Without this check a queue that ran through unstopped would be reported only by the confusing
  // differences below.
  ASSERT_TRUE(pressed);
  EXPECT_EQ(ReadBytes(program.File("one.wav")), StandardBytes(elsewhere.File("one.wav")));
  EXPECT_EQ(Names(program.Path()), (std::set<std::string>{"one.wav", "normalize", "Audio Original", "temp",
                                                          ".marvok.lock", TResultOrigins::FileName}));
  EXPECT_EQ(Names(program.File("Audio Original")), std::set<std::string>{"one.wav"});
  // Both copies of the interrupted file are gone, from "Audio Original" and from "temp", while
  // those of the finished file stay.
  EXPECT_EQ(Names(program.File("temp")), std::set<std::string>{"one.wav"});
  const std::vector<QString> lines = LogLines(form.Form());
  // Keeps the index size() - 2 below from wrapping round on a short log.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "2 de 3: " + QString::fromStdString(elsewhere.File("two.wav").string()) +
                                         ": interrompido; nada foi gravado.");
  // The third file never started and gets no line of its own; it is counted with the interrupted
  // second one, which makes 2.
  EXPECT_EQ(lines.back(), "Fila interrompida: 1 convertido, 2 não convertidos.");
  EXPECT_TRUE(form->btSeleciona->isEnabled());
  EXPECT_FALSE(form->btParar->isEnabled());
}

// x.mp3 and x.wav both give x.wav: a result made from another file is replaced only on a yes.
TEST(Queue, AResultMadeFromAnotherFileIsReplacedOnlyWhenTheOperatorSaysSo) {
  TempDir elsewhere;
  WriteTone(elsewhere.File("song.wav"), 300, 0.4);
  WriteMp3(elsewhere.File("song.mp3"), 900, 0.4);
  ProgramFolder program;
  FormDriver form;
  // A file converted alone does go through the wait timer, unlike a queue, so it is shortened
  // here.
  form->tWaitFile->setInterval(50);
  form.Choose(elsewhere.File("song.wav"));
  form->btSelecionaClick();
  // The click returns when the single conversion is over, so the result can be read straight away.
  const std::vector<std::uint8_t> fromWav = ReadBytes(program.File("song.wav"));
  ASSERT_FALSE(fromWav.empty());

  // The same file again: its own result, replaced without a question.
  form->btSelecionaClick();
  EXPECT_TRUE(form.ReplaceQuestions.empty());

  // No: nothing changes, not even the copy of the chosen file.
  form.ReplaceAnswer = TAnswer::No;
  form.Choose(elsewhere.File("song.mp3"));
  form->btSelecionaClick();
  // ReplaceQuestions is not cleared in this test, so the expected counts run on: 1 here, 2 after
  // the yes, 3 for the file of unknown origin.
  ASSERT_EQ(form.ReplaceQuestions.size(), 1u);
  EXPECT_EQ(form.ReplaceQuestions[0].first,
            "Já existe na pasta de trabalho o arquivo song.wav, que não foi feito a partir de " +
                QString::fromStdString(elsewhere.File("song.mp3").string()) + ". Deseja substituí-lo?");
  EXPECT_FALSE(form.ReplaceQuestions[0].second) << "one file: no answer for all";
  EXPECT_EQ(ReadBytes(program.File("song.wav")), fromWav);
  EXPECT_FALSE(fs::exists(program.File("Audio Original") / "song.mp3"));

  // Yes: the MP3 file's result takes its place.
  form.ReplaceAnswer = TAnswer::Yes;
  // The driver still holds song.mp3 as its choice, so this click repeats the refused conversion
  // with another answer.
  form->btSelecionaClick();
  EXPECT_EQ(form.ReplaceQuestions.size(), 2u);
  EXPECT_EQ(form.Steps.back(), "Processos de conversão finalizados.");
  EXPECT_EQ(ReadBytes(program.File("song.wav")), StandardBytes(elsewhere.File("song.mp3")));

  // A file of unknown origin is asked about as well.
  WriteTone(program.File("mine.wav"), 200, 0.2);
  WriteTone(elsewhere.File("mine.wav"), 600, 0.2);
  form.ReplaceAnswer = TAnswer::No;
  form.Choose(elsewhere.File("mine.wav"));
  form->btSelecionaClick();
  EXPECT_EQ(form.ReplaceQuestions.size(), 3u);
}

TEST(Queue, TheQueueAsksOnceForAllWithParaTodos) {
  TempDir elsewhere;
  for (const char* name : {"a", "b"}) {
    WriteTone(elsewhere.File(std::string(name) + ".wav"), 300, 0.3);
    WriteMp3(elsewhere.File(std::string(name) + ".mp3"), 800, 0.3);
  }
  ProgramFolder program;
  FormDriver form;
  // The first queue makes a.wav and b.wav from the WAV files, which sets up a clash for each of
  // the two MP3 files later.
  Drop(form.Form(), {elsewhere.File("a.wav"), elsewhere.File("b.wav")});
  ASSERT_TRUE(form.WaitForQueue());
  const std::vector<std::uint8_t> a = ReadBytes(program.File("a.wav"));
  const std::vector<std::uint8_t> b = ReadBytes(program.File("b.wav"));
  ASSERT_TRUE(form.ReplaceQuestions.empty());

  // The order matters: "no to all" leaves the results made from the WAV files, so the second round
  // meets the same two clashes again. The other way round, the results would already belong to the
  // MP3 files and nothing would be asked.
  for (const TAnswer answer : {TAnswer::NoToAll, TAnswer::YesToAll}) {
    SCOPED_TRACE(answer == TAnswer::NoToAll ? "no to all" : "yes to all");
    form.ReplaceQuestions.clear();
    // WaitForQueue looks for a summary anywhere in Steps, so the one from the previous queue has
    // to go or the wait would end before this queue has run.
    form.Steps.clear();
    form->Memo1->clear();
    form.ReplaceAnswer = answer;
    Drop(form.Form(), {elsewhere.File("a.mp3"), elsewhere.File("b.mp3")});
    ASSERT_TRUE(form.WaitForQueue());
    // Two files clash but one question is asked, since the answer covers the rest of the queue.
    ASSERT_EQ(form.ReplaceQuestions.size(), 1u);
    EXPECT_TRUE(form.ReplaceQuestions[0].second) << "para todos not offered";
    if (answer == TAnswer::NoToAll) {
      EXPECT_EQ(ReadBytes(program.File("a.wav")), a);
      EXPECT_EQ(ReadBytes(program.File("b.wav")), b);
      EXPECT_EQ(LogLines(form.Form()).back(), "Fila concluída: 0 convertidos, 2 ignorados.");
    } else {
      EXPECT_EQ(ReadBytes(program.File("a.wav")), StandardBytes(elsewhere.File("a.mp3")));
      EXPECT_EQ(ReadBytes(program.File("b.wav")), StandardBytes(elsewhere.File("b.mp3")));
      EXPECT_EQ(LogLines(form.Form()).back(), "Fila concluída: 2 convertidos.");
    }
  }
}

// The program itself, as a file manager's "Open with" starts it: the files named on its
// command line are converted, relative names from the folder it was started in.
TEST(Queue, TheProgramConvertsTheFilesOnItsCommandLine) {
  TempDir base;
  const fs::path program = base.File("program");
  fs::create_directories(program);
  // The working folder and the tool are sought beside the program, so the test runs a copy in a
  // folder of its own.
  for (const char* file : {"marvok", "normalize", "marvok_media.so"})
    fs::copy_file(fs::path(MARVOK_BIN_DIR) / file, program / file);
  fs::create_directories(base.File("music"));
  WriteTone(base.File("music/one.wav"), 300, 0.3);
  WriteMp3(base.File("music/two.mp3"), 600, 0.3);
  QProcess marvok;
  // The argument "one.wav" is relative to this folder, not to the program's, while the second
  // argument is given as a file URL. Both forms have to arrive at the right file.
  marvok.setWorkingDirectory(QString::fromStdString(base.File("music").string()));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // Gives the started program its own settings folder, apart from that of the user who runs the
  // tests.
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(base.File("config").string()));
  marvok.setProcessEnvironment(environment);
  marvok.start(QString::fromStdString((program / "marvok").string()),
               {"one.wav", QUrl::fromLocalFile(QString::fromStdString(base.File("music/two.mp3").string())).toString()});
  ASSERT_TRUE(marvok.waitForStarted(5000));
  // The window stays open after its queue, so the end of the process cannot serve as the signal.
  // The recorded origin of two.wav, the last file named, is taken instead, and read afresh at each
  // poll.
  const bool done = WaitFor(
      [&] {
        return fs::exists(program / TResultOrigins::FileName) &&
               TResultOrigins(program.string()).Origin("two.wav") ==
                   QString::fromStdString(base.File("music/two.mp3").string());
      },
      std::chrono::seconds(60));
  // Ends the program before the assertion, so that a timeout does not leave it running.
  marvok.kill();
  marvok.waitForFinished(5000);
  ASSERT_TRUE(done) << marvok.readAllStandardError().toStdString();
  EXPECT_EQ(ReadBytes(program / "one.wav"), StandardBytes(base.File("music/one.wav")));
  EXPECT_EQ(ReadBytes(program / "two.wav"), StandardBytes(base.File("music/two.mp3")));
}

}  // namespace
}  // namespace marvok::test
