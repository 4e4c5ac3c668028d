// The window as an operator meets it: its size and place on small and large screens, the
// keyboard, the boxes it shows, the file dialog, the working folder said at start-up.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/FailureTexts.h"
#include "app/TFileListBox.h"
#include "app/TInformationBox.h"
#include "app/WindowPlacement.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

// Writes a mono file of 8-bit samples at 44100 Hz, all at 128, the midpoint of unsigned 8-bit
// sound. One sample is one byte, so the default 0.1 seconds gives 4410 bytes of data and 3 seconds
// give 132300.
void WriteSilence(const fs::path& path, double seconds = 0.1) {
  WavBuilder().FmtPcm(1, 44100, 8).Data(Pcm8(std::vector<std::uint8_t>(std::size_t(44100 * seconds), 128))).WriteTo(path);
}

// The child's half of a small text format, "x y width height", which ParseRect reads back in the
// parent. The two must change together.
QString RectText(const QRect& r) { return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Numbers that cannot be read stay 0, so a damaged line gives an empty or short rectangle and the
// comparisons that follow fail.
QRect ParseRect(const std::string& text) {
  std::istringstream in(text);
  int x = 0, y = 0, w = 0, h = 0;
  in >> x >> y >> w >> h;
  return QRect(x, y, w, h);
}

// Picks the reports out of the child's output, which also holds the test runner's own lines. rfind
// with position 0 matches only at the start of a line, and the prefix is cut off. Callers take the
// first entry with at(0), which throws when the child never printed it, so a missing report fails
// the test.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line.substr(prefix.size()));
  return found;
}

// ---------------------------------------------------------------------------------------
// Size and place. The child shows the window on the screen the parent describes (the
// offscreen platform's screens, with frame margins) and reports where everything is.

TEST(ChildWindow, DISABLED_ShowsTheWindow) {
  // Set by the parent test, which runs this one by its full name. The DISABLED_ prefix keeps it
  // out of ordinary runs, where the variable would be missing.
  const char* program = std::getenv("MARVOK_CHILD_PROGRAM");
  ASSERT_TRUE(program);
  SetApplicationExeName(program);
  {
    // The inner block destroys the form before the program name is reset below, so the form lives
    // its whole life under the name it started with.
    FormDriver form;
    form->show();
    // The condition never holds, so this spends the whole 200 ms handling events, which gives the
    // window time to get its frame and its final place.
    WaitFor([] { return false; }, std::chrono::milliseconds(200));   // placed once framed
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::cout << "SCREEN:" << RectText(screen->availableGeometry()).toStdString() << "\n";
    std::cout << "FRAME:" << RectText(form->frameGeometry()).toStdString() << "\n";
    std::cout << "CLIENT:" << RectText(form->geometry()).toStdString() << "\n";
    std::cout << "MINIMUM:" << form->minimumSizeHint().width() << " " << form->minimumSizeHint().height() << "\n";
    std::cout << "MAXIMUM:" << form->maximumWidth() << " " << form->maximumHeight() << "\n";
    // Every control the operator needs, in global coordinates.
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->btSeleciona, form->btParar, form->cbAltaQualidade, form->ProgressBar1, form->FileListBox, form->btAtualiza,
             form->SpeedButton1, form->btPlay, form->btStop, form->Memo1, form->btAbrirPasta}) {
      // A control's own position is relative to its parent. Mapping its corner to global
      // coordinates lets the parent test compare it with the CLIENT rectangle, which is global
      // too.
      const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
      std::cout << "CONTROL:" << control->objectName().toStdString() << " " << RectText(global).toStdString() << "\n";
    }
    // Grown and shrunk: the list and the log take the room.
    const QSize list = form->FileListBox->size();
    const QSize log = form->Memo1->size();
    // The list and log sizes were copied above, before this resize. BEFORE therefore reports the
    // larger window even though it is printed after SHRUNK.
    form->resize(form->minimumSizeHint());
    WaitFor([] { return false; }, std::chrono::milliseconds(50));
    std::cout << "SHRUNK:" << form->width() << " " << form->height() << " list " << form->FileListBox->height()
              << " log " << form->Memo1->width() << " " << form->Memo1->height() << "\n";
    std::cout << "BEFORE:" << list.height() << " log " << log.width() << " " << log.height() << "\n";
    // The parent looks for exactly this point in the settings file. For the cases that begin with
    // a saved place, it also shows that the old one was replaced.
    form->move(40, 30);
    form->close();   // saves the place
  }
  SetApplicationExeName("");
}

// One screen to try, with what an earlier run is supposed to have saved. The label also becomes
// part of the test's name.
struct ScreenCase {
  const char* label;
  int width;
  int height;
  const char* saved;   // the settings file's [janela] lines, empty for none
};

// Found by GoogleTest through the type's namespace, so a failing case is reported by its label and
// not as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.label; }

class WindowGeometry : public testing::TestWithParam<ScreenCase> {};

// Runs in the parent. It writes a screen description and a settings file, lets the child show the
// window there, and then checks the child's printed reports and the settings file the child left
// behind.
TEST_P(WindowGeometry, IsWholeOnTheScreenResizableWithTheListAndLogTakingTheRoom) {
  const ScreenCase c = GetParam();
  ProgramFolder program(ProgramFolder::Tool::Missing);
  TempDir config;
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the child starts. The same holds for the settings file below.
  std::ofstream(config.File("screens.json"))
      << "{ \"windowFrameMargins\": true, \"screens\": [ { \"name\": \"S\", \"x\": 0, \"y\": 0, \"width\": " << c.width
      << ", \"height\": " << c.height << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n";
  fs::create_directories(config.File("settings/marvok"));
  std::ofstream(config.File("settings/marvok/marvok.conf")) << c.saved;
  std::string output;
  ASSERT_EQ(RunChildTest("ChildWindow.DISABLED_ShowsTheWindow",
                         {{"MARVOK_CHILD_PROGRAM", program.File("marvok").string()},
                          {"QT_QPA_PLATFORM", "offscreen:configfile=" + config.File("screens.json").string()},
                          {"MARVOK_TEST_CONFIG_HOME", config.File("settings").string()}},
                         output),
            0)
      << output;

  const QRect screen = ParseRect(Lines(output, "SCREEN:").at(0));
  // Everything after this compares against the screen, so a platform that ignored the
  // configuration must stop the test here.
  ASSERT_EQ(screen, QRect(0, 0, c.width, c.height)) << "the child did not get the screen asked for";
  const QRect frame = ParseRect(Lines(output, "FRAME:").at(0));
  const QRect client = ParseRect(Lines(output, "CLIENT:").at(0));
  EXPECT_TRUE(screen.contains(frame)) << "frame " << Lines(output, "FRAME:").at(0);
  // Without margins the frame would equal the client area, and the check that the frame lies on
  // the screen would say nothing about title bar and borders.
  EXPECT_GT(frame.width(), client.width()) << "the frame margins were not counted";
  for (const std::string& line : Lines(output, "CONTROL:")) {
    // A line such as "btPlay 10 20 80 30" splits at its first blank: the name has 6 characters, so
    // the rectangle's text begins at position 7.
    const std::string name = line.substr(0, line.find(' '));
    EXPECT_TRUE(client.contains(ParseRect(line.substr(name.size() + 1)))) << name << " is cut: " << line;
  }
  // The stored size where it fits.
  if (c.width >= 1280) {
    // Only a screen at least 1280 wide is held to the full size. At 800 and 1024 the screen is
    // narrower than 1055, so the window has to shrink.
    EXPECT_EQ(client.size(), QSize(1055, 689));
  }
  // The minimum fits an 800x600 screen with a frame and a panel's room to spare.
  std::istringstream minimum(Lines(output, "MINIMUM:").at(0));
  int minWidth = 0, minHeight = 0;
  minimum >> minWidth >> minHeight;
  EXPECT_LE(minWidth, 760);
  EXPECT_LE(minHeight, 520);
  // 16777215 is Qt's largest widget size, the value a widget has while nobody has set a maximum.
  EXPECT_EQ(Lines(output, "MAXIMUM:").at(0), "16777215 16777215") << "not resizable";
  std::istringstream shrunk(Lines(output, "SHRUNK:").at(0));
  std::istringstream before(Lines(output, "BEFORE:").at(0));
  int width = 0, height = 0, list = 0, logWidth = 0, logHeight = 0, listBefore = 0, logWidthBefore = 0, logHeightBefore = 0;
  std::string word;
  // The reports carry the words "list" and "log" between their numbers. Reading them into word
  // skips them, so the order here has to follow the order in which the child prints.
  shrunk >> width >> height >> word >> list >> word >> logWidth >> logHeight;
  before >> listBefore >> word >> logWidthBefore >> logHeightBefore;
  EXPECT_EQ(QSize(width, height), QSize(minWidth, minHeight));
  // On a small screen the window may open near its minimum, and then there is no growth to
  // measure. The checks apply only where more than 100 pixels were given up.
  if (client.width() > minWidth + 100) {
    EXPECT_GT(logWidthBefore, logWidth + 100) << "the log did not take the width";
  }
  if (client.height() > minHeight + 100) {
    // The list is asked for more than 50 pixels and the log for more than 100, so neither may stay
    // at its small height while the other takes all the room.
    EXPECT_GT(listBefore, list + 50) << "the list did not take the height";
    EXPECT_GT(logHeightBefore, logHeight + 100) << "the log did not take the height";
  }
  // The place the operator left it in is kept for the next start.
  std::ifstream settings(config.File("settings/marvok/marvok.conf"));
  // Reads the whole file. The extra parentheses around the first iterator keep this from being
  // taken for a function declaration.
  const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("posicao=@Point(40 30)"), std::string::npos) << saved;
}

// The generator at the end uses the labels as name suffixes, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowGeometry,
    testing::Values(ScreenCase{"Screen800x600", 800, 600, ""}, ScreenCase{"Screen1024x768", 1024, 768, ""},
                    ScreenCase{"Screen1280x800", 1280, 800, ""},
                    // Saved on a larger screen, or half off this one: brought back whole.
                    ScreenCase{"SavedOffTheScreen", 1024, 768, "[janela]\nposicao=@Point(1500 1200)\ntamanho=@Size(1055 689)\n"},
                    ScreenCase{"SavedAboveAndLeft", 800, 600, "[janela]\nposicao=@Point(-300 -200)\ntamanho=@Size(700 500)\n"}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.label); });

TEST(WindowPlacement, KeepsTheFrameOnTheScreenAndNeverGoesBelowTheMinimum) {
  // Left, top, right and bottom. The frame adds 8 to the width and 32 to the height, so a client
  // area of 600 by 400 takes 608 by 432 on the screen.
  const QMargins frame(4, 28, 4, 4);
  const QRect screen(0, 0, 800, 600);
  // The saved point is the frame's corner, while the expected rectangle is the client area,
  // shifted by 4 and 28. Shrinking gives 800 - 8 = 792 and 600 - 32 = 568. Centring 600 by 400
  // gives (800 - 608) / 2 + 4 = 100 and (600 - 432) / 2 + 28 = 112. The point (700, 500) is pulled
  // back to (192, 168), so the client area starts at (196, 196), and a negative point goes to (0,
  // 0).
  const struct {
    const char* label;
    QSize wanted;
    std::optional<QPoint> saved;
    QRect expected;   // client area
  } cases[] = {
      {"centred, shrunk to the screen", {1055, 689}, std::nullopt, {4, 28, 792, 568}},
      {"centred, fits", {600, 400}, std::nullopt, {100, 112, 600, 400}},
      {"saved, fits", {600, 400}, QPoint(10, 20), {14, 48, 600, 400}},
      {"saved, right and bottom off", {600, 400}, QPoint(700, 500), {196, 196, 600, 400}},
      {"saved, left and top off", {600, 400}, QPoint(-50, -80), {4, 28, 600, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PlacedGeometry(c.wanted, QSize(500, 300), frame, screen, c.saved), c.expected);
  }
  // A second screen to the right, with its own origin.
  EXPECT_EQ(PlacedGeometry({600, 400}, {500, 300}, frame, QRect(1024, 0, 1280, 800), QPoint(3000, 10)),
            QRect(1024 + 1280 - 608 + 4, 38, 600, 400));
  // Where even the minimum is larger than the screen, the title bar stays in view.
  EXPECT_EQ(PlacedGeometry({1055, 689}, {700, 500}, frame, QRect(0, 0, 640, 400), std::nullopt).topLeft(),
            QPoint(4, 28));
}

// ---------------------------------------------------------------------------------------
// The keyboard

TEST(Keyboard, TheLogIsReadOnlyAndOutOfTheTabChainAndEnterPlaysTheSelectedFile) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  WriteSilence(program.File("a.wav"), 3);
  FormDriver form;
  form->show();
  // Qt reports a focus widget only within the active window, and no window manager is relied on
  // here to make this one active.
  QApplication::setActiveWindow(&form.Form());
  EXPECT_TRUE(form->Memo1->isReadOnly());
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty()) << "the log starts with a text of its own";

  // Tab goes round every control and never into the log.
  form->btSeleciona->setFocus();
  std::vector<QString> visited;
  // Twenty presses are more than the 11 controls the child test lists, so the round closes even
  // though some of them may not take the focus.
  for (int i = 0; i < 20; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    visited.push_back(focused->objectName());
    // sendEvent delivers the key before it returns, so the focus has already moved when the next
    // check looks at it. The name was noted before the move and tells where a wrong step came
    // from.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focused, &tab);
    EXPECT_NE(QApplication::focusWidget(), form->Memo1) << "Tab went into the log after " << visited.back().toStdString();
  }
  // These two guard against a focus that never moves: it would stay out of the log as well and
  // pass the loop above.
  EXPECT_NE(std::find(visited.begin(), visited.end(), "FileListBox"), visited.end());
  EXPECT_NE(std::find(visited.begin(), visited.end(), "btPlay"), visited.end());

  // Typed text never lands in the log, even when it was clicked.
  form->Memo1->setFocus();
  // The text argument is what an editable field would insert. Sending the event straight to the
  // log tests its read-only state without depending on the focus.
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QApplication::sendEvent(form->Memo1, &typed);
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());

  // Enter on a list item plays it; Space on Play leaves the focus on the buttons.
  form.SelectInList("a.wav");
  form->FileListBox->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form->FileListBox, &enter);
  // Checked straight after the key, with no events handled in between: once events run, the sound
  // may end and enable Play again.
  EXPECT_FALSE(form->btPlay->isEnabled());
  EXPECT_TRUE(form->btStop->isEnabled());
  // Brings the buttons back to their resting state, so that Space below starts from an enabled
  // Play as Enter did.
  form->btStopClick();
  form->btPlay->setFocus();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  // A Qt button is only pressed down by the key press and clicks on the release, so both events
  // are needed.
  QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(form->btPlay, &space);
  QApplication::sendEvent(form->btPlay, &spaceUp);
  EXPECT_FALSE(form->btPlay->isEnabled());
  // Play is disabled by its own click and cannot keep the focus. It has to go to Stop, so that the
  // keyboard can end what it started.
  EXPECT_EQ(QApplication::focusWidget(), form->btStop);
  form->btStopClick();
}

// No sound server in these tests: a sound ends at once, as one played to its end does.
TEST(Playback, ASoundThatEndsByItselfEnablesPlayAgain) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  WriteSilence(program.File("a.wav"));
  FormDriver form;
  form.SelectInList("a.wav");
  form->btPlayClick();
  EXPECT_FALSE(form->btPlay->isEnabled());
  // Waits for both buttons, since the resting state is Play enabled together with Stop disabled.
  // The wait also handles the events through which the end of the sound is noticed.
  EXPECT_TRUE(WaitFor([&] { return form->btPlay->isEnabled() && !form->btStop->isEnabled(); },
                      std::chrono::seconds(5)));
}

// ---------------------------------------------------------------------------------------
// The boxes

TEST(Boxes, AFailureHasTheWarningIconAndTheInformationIsATableUnderItsWholeTitle) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  FormDriver form;
  // The box is handed over without being run, so the test can inspect it without anyone having to
  // answer it.
  const std::unique_ptr<QMessageBox> failure = form->FailureBox("Falha: x");
  EXPECT_EQ(failure->icon(), QMessageBox::Warning);

  const QString title = QStringLiteral("Marvok - Conversor de Arquivos");
  TInformationBox box(title, InformationText("uma gravação longa.wav", 1, 44100, 8, "Windows PCM"));
  box.show();
  EXPECT_EQ(box.windowTitle(), title);
  // The table alone may be narrower than the title, so the box must be at least as wide as its
  // title needs.
  EXPECT_GE(box.width(), TInformationBox::TitleWidth(title));
  QGridLayout* table = box.Table();
  ASSERT_EQ(table->rowCount(), 5);
  const QStringList labels{"Arquivo:", "Canais:", "Amostragem:", "Bits:", "Formato:"};
  const QStringList values{"uma gravação longa.wav", "1 ch", "44100 hz", "8 bits", "Windows PCM"};
  // A value of -1 means no row has been measured yet. The first row sets the position, and the
  // others have to match it.
  int valueColumnX = -1;
  for (int row = 0; row < 5; ++row) {
    auto* label = qobject_cast<QLabel*>(table->itemAtPosition(row, 0)->widget());
    auto* value = qobject_cast<QLabel*>(table->itemAtPosition(row, 1)->widget());
    ASSERT_TRUE(label && value);
    EXPECT_EQ(label->text(), labels[row]);
    EXPECT_EQ(value->text(), values[row]);
    if (valueColumnX < 0)
      valueColumnX = value->x();
    EXPECT_EQ(value->x(), valueColumnX) << "the values do not line up";
  }
}

TEST(Boxes, TheReplaceQuestionSaysSimAndNaoAndOffersParaTodosToAQueue) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  FormDriver form;
  // Collects the button texts in sorted order, because the order of the buttons in a message box
  // depends on the platform's style.
  const auto texts = [](QMessageBox& box) {
    QStringList shown;
    for (QAbstractButton* button : box.buttons())
      shown << button->text();
    shown.sort();
    return shown;
  };
  // The box is a temporary that lives until the end of this statement, long enough for its texts
  // to be copied out.
  EXPECT_EQ(texts(*form->ReplaceBox("?", false)), (QStringList{"Não", "Sim"}));
  const std::unique_ptr<QMessageBox> forAll = form->ReplaceBox("?", true);
  EXPECT_EQ(texts(*forAll), (QStringList{"Não", "Não para todos", "Sim", "Sim para todos"}));
  // An Enter pressed without reading must answer No, so that it does not agree to a replacement.
  EXPECT_EQ(forAll->defaultButton(), forAll->button(QMessageBox::No));
}

// ---------------------------------------------------------------------------------------
// The file dialog

TEST(FileDialog, TakesSeveralFilesAndShowsItsColumnsWholeInPortuguese) {
  // One folder and one long-named file: two rows, enough to show both type names and to press the
  // name column for room.
  TempDir folder;
  fs::create_directories(folder.File("Gravações"));
  WriteSilence(folder.File("uma gravação com um nome bem comprido para a coluna.wav"));
  ProgramFolder program(ProgramFolder::Tool::Missing);
  FormDriver form;
  form->OpenDialog2->InitialDir = QString::fromStdString(folder.Path().string());
  const std::unique_ptr<QFileDialog> box = form->OpenDialog2->CreateBox();
  EXPECT_EQ(box->fileMode(), QFileDialog::ExistingFiles);
  box->show();
  // "treeView" is the name of the detail view inside Qt's own file dialog. A native dialog has no
  // such child, and the test would stop at the next line.
  auto* details = box->findChild<QTreeView*>("treeView");
  ASSERT_NE(details, nullptr);
  // Qt's file model reads the folder in the background, so the rows arrive some time after the
  // dialog is shown.
  ASSERT_TRUE(WaitFor([&] { return details->model()->rowCount(details->rootIndex()) >= 2; }, std::chrono::seconds(10)));
  // Gives the columns a moment to adjust to the rows that have just arrived before they are
  // measured.
  WaitFor([] { return false; }, std::chrono::milliseconds(50));
  QHeaderView* header = details->header();
  int used = 0;
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column))
      continue;
    used += header->sectionSize(column);
    // Column 0 holds the file names and may be cut, since a name can be longer than any dialog.
    // The other columns must show their heading and every cell whole.
    if (column > 0) {
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "column " << column << " is cut";
      for (int row = 0; row < details->model()->rowCount(details->rootIndex()); ++row) {
        const QModelIndex index = details->model()->index(row, column, details->rootIndex());
        EXPECT_GE(header->sectionSize(column), details->sizeHintForIndex(index).width())
            << index.data().toString().toStdString() << " is cut";
      }
    }
  }
  // The visible columns together must fit the view, with one pixel of tolerance, so the operator
  // need not scroll sideways.
  EXPECT_LE(used, details->viewport()->width() + 1);
  // Column 2 of Qt's file model is the type. Sorting makes the check independent of the order in
  // which folder and file are listed.
  QStringList types;
  for (int row = 0; row < details->model()->rowCount(details->rootIndex()); ++row)
    types << details->model()->index(row, 2, details->rootIndex()).data().toString();
  types.sort();
  EXPECT_EQ(types, (QStringList{"Arquivo WAV", "Pasta"}));
}

// ---------------------------------------------------------------------------------------
// The normalising tool and the working folder

TEST(Normalize, AMissingToolIsToldWithThePathItWasLookedFor) {
  TempDir elsewhere;
  WriteSilence(elsewhere.File("tone.wav"), 0.3);
  // Makes a real MP3 from the tone, so the test needs lame installed. The loop then checks that a
  // WAV and an MP3 end in the same message.
  ASSERT_EQ(RunProgram({"lame", "--quiet", elsewhere.File("tone.wav").string(), elsewhere.File("song.mp3").string()}), 0);
  for (const char* name : {"tone.wav", "song.mp3"}) {
    SCOPED_TRACE(name);
    ProgramFolder program(ProgramFolder::Tool::Missing);
    FormDriver form;
    // Shortens the form's timer to 50 ms so the test does not wait at the normal pace.
    form->tWaitFile->setInterval(50);
    form.Choose(elsewhere.File(name));
    form->btSelecionaClick();
    ASSERT_EQ(form.Failures.size(), 1u);
    // Only the end of the message is compared: the reason, then the full path of the tool inside
    // this run's own program folder.
    const QString expected = "Motivo: arquivo ou pasta não encontrado (No such file or directory); normalize procurado em " +
                             QString::fromStdString(program.File("normalize").string());
    EXPECT_TRUE(form.Failures[0].endsWith(expected)) << form.Failures[0].toStdString();
  }
}

TEST(WorkingFolder, AReadOnlyPerUserFolderIsToldAtStartUpWithItsPathAndReason) {
  // As root, a folder's permission bits do not hold: the child runs as nobody then.
  TempDir base;
  // The child may run as another user, who has to be able to enter this folder to reach anything
  // below it.
  fs::permissions(base.Path(), fs::perms(0755));
  const fs::path programFolder = base.File("program");
  fs::create_directories(programFolder);
  // The tool is put in place so that its absence is not reported as well: exactly one problem is
  // expected.
  fs::copy_file(fs::path(MARVOK_BIN_DIR) / "normalize", programFolder / "normalize");
  fs::permissions(programFolder, fs::perms(0555));
  const fs::path work = base.File("data/marvok");
  // Both subfolders are made now, because nothing can be created in the working folder once it is
  // read-only.
  fs::create_directories(work / "Audio Original");
  fs::create_directories(work / "temp");
  // Ownership goes to user 65534, the one the child runs as, so the refusal comes from the
  // folder's mode and not from a foreign owner.
  if (geteuid() == 0) {
    for (const fs::path& p : {base.File("data"), work, work / "Audio Original", work / "temp"})
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
  }
  // Has to come after the subfolders and the change of owner. Mode 0555 denies writing even to the
  // folder's owner.
  fs::permissions(work, fs::perms(0555));
  std::string output;
  // Borrows the child test that converts a file, but gives it an empty choice: what counts here is
  // what it prints about its start.
  const int status = RunChildTest("ChildWindow.DISABLED_ConvertsTheChosenFile",
                                  {{"MARVOK_CHILD_PROGRAM", (programFolder / "marvok").string()},
                                   {"MARVOK_CHILD_CHOOSE", ""},
                                   {"XDG_DATA_HOME", base.File("data").string()},
                                   {"HOME", base.File("data").string()}},
                                  output, 65534);
  // The modes are restored before the status is asserted, so the temporary folder can be removed
  // even when the child failed.
  fs::permissions(work, fs::perms(0755));
  fs::permissions(programFolder, fs::perms(0755));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(Lines(output, "PROBLEM:"),
            std::vector<std::string>{"A pasta de trabalho \"" + work.string() +
                                     "/\" não pode ser gravada: permissão negada (Permission denied)."})
      << output;
  // PROBLEM and MESSAGE lines must be the same, so the problem found is also the one message
  // shown, with nothing added.
  EXPECT_EQ(Lines(output, "MESSAGE:"), Lines(output, "PROBLEM:")) << "not shown at start-up";
}

// A working folder on a file system of 256 KiB (a tmpfs, mounted by root only).
TEST(FailureTexts, AFullDiskWhileCopyingIsSaidAsSuch) {
  TempDir base;
  const fs::path small = base.File("small disk");
  fs::create_directories(small);
  // The user is checked first, so mount is tried only as root. A root user who may not mount, as
  // in some containers, skips the test as well.
  if (geteuid() != 0 || RunProgram({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small.string()}) != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  {
    // 1 << 20 is 1048576 bytes of data, four times the 262144 the small disk holds, so the copy
    // must run out of space partway.
    WavBuilder().FmtPcm(1, 44100, 16).Data(Bytes(1 << 20, 1)).WriteTo(base.File("large.wav"));
    // The program's name decides where its working folders lie, so this puts "Audio Original" on
    // the small disk. It is set before the form is built.
    SetApplicationExeName((small / "marvok").string());
    FormDriver form;
    form.Choose(base.File("large.wav"));
    form->btSelecionaClick();
    SetApplicationExeName("");
    ASSERT_EQ(form.Failures.size(), 1u);
    EXPECT_TRUE(form.Failures[0].startsWith("Falha ao copiar o arquivo para \"Audio Original\"."));
    EXPECT_TRUE(form.Failures[0].endsWith("Motivo: não há espaço livre no disco (No space left on device)"))
        << form.Failures[0].toStdString();
    EXPECT_TRUE(fs::is_empty(small / "Audio Original")) << "a part of the copy was left";
  }
  // A file system cannot be unmounted while a process has its working folder on it. The form is
  // already gone, and the test now steps off the disk as well.
  fs::current_path(base.Path());
  EXPECT_EQ(RunProgram({"umount", small.string()}), 0);
}

// Goes through the error numbers one by one. Each must be known and must give a translated text
// followed by the system's own in brackets.
TEST(FailureTexts, EverySystemReasonTheWindowMeetsHasItsPortugueseText) {
  for (int error : {EACCES, EPERM, ENOSPC, EDQUOT, ENOENT, EROFS, ENOTDIR, EISDIR, EEXIST, ENOTEMPTY, EIO, EFBIG,
                    ENAMETOOLONG, ELOOP, EXDEV, EBUSY, ETXTBSY, EMFILE, ENFILE, ENOMEM, EINVAL, ENXIO, ENODEV,
                    ESTALE, ENOEXEC}) {
    SCOPED_TRACE(error);
    EXPECT_TRUE(HasPortugueseText(error));
    const QString system = QString::fromStdString(std::error_code(error, std::generic_category()).message());
    const QString text = PortugueseReason(error);
    EXPECT_TRUE(text.endsWith(" (" + system + ")")) << text.toStdString();   // the system's own kept beside it
    EXPECT_FALSE(text.startsWith(system)) << "not translated: " << text.toStdString();
  }
  // The longer of two system texts that start alike is the one translated.
  EXPECT_EQ(PortugueseReason(ENFILE), "arquivos abertos demais no sistema (Too many open files in system)");
  // ENODEV's "No such device" is the beginning of ENXIO's "No such device or address", so a match
  // on the beginning alone would pick the wrong translation.
  EXPECT_EQ(PortugueseReason(ENXIO), "o dispositivo não existe (No such device or address)");
  // A reason may also come as plain text with no error number behind it. It is translated by its
  // wording and keeps the original in brackets too.
  EXPECT_EQ(PortugueseReason(std::string("not a regular file")), "não é um arquivo comum (not a regular file)");
}

}  // namespace
}  // namespace marvok::test
