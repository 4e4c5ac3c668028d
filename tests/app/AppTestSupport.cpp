/*
 * Gives the window tests a disposable program folder, a window whose dialogs and messages are
 * answered by the test, and small file, process and WAV helpers. A test makes a ProgramFolder
 * first and a FormDriver second, so the window starts in that folder and is destroyed before it.
 * FormDriver turns each callback and signal of the window into an entry in its public records,
 * which the test reads after a conversion. Waiting is done by WaitFor, which keeps the event loop
 * running, because queues advance from events.
 */
#include "tests/app/AppTestSupport.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <gtest/gtest.h>

#include "app/TFileListBox.h"
#include "platform/base/UiCalls.h"

namespace marvok::test {
namespace fs = std::filesystem;

// Registers a path named marvok in the temporary folder without creating that file, so folder
// listings in the tests do not contain it.
ProgramFolder::ProgramFolder(Tool tool) : FPreviousDirectory(fs::current_path()) {
  SetApplicationExeName(FDir.File("marvok").string());
  const fs::path normalize = FDir.File("normalize");
  switch (tool) {
    case Tool::Real:
      fs::copy_file(fs::path(MARVOK_BIN_DIR) / "normalize", normalize);
      break;
    case Tool::Failing:
      // The script exists and can be started, so this case fails through its exit status 3, unlike
      // Missing, where nothing can be started.
      WriteScript(normalize, "#!/bin/sh\necho 'normalize: cannot process' >&2\nexit 3\n");
      break;
    case Tool::Missing:
      break;
  }
}

ProgramFolder::~ProgramFolder() {
  SetApplicationExeName("");
  std::error_code error;
  // The current directory must leave FDir before the member's own destructor runs after this body.
  // The error_code overload keeps a failed change from throwing out of a destructor.
  fs::current_path(FPreviousDirectory, error);   // the window moved it into this folder
}

// The callbacks hold this, so the driver must stay at one address; its unique_ptr member and
// declared destructor leave it neither copyable nor movable. Whatever the window reports inside
// its own constructor comes before these hooks.
FormDriver::FormDriver() : FForm(std::make_unique<TMainFormMarvok>()) {
  FForm->ShowMessage = [this](const QString& text) { Messages.push_back(text); };
  // A failure goes into both lists, so an empty Messages also means that no failure box was shown.
  FForm->ShowFailure = [this](const QString& text) {
    Messages.push_back(text);
    Failures.push_back(text);
  };
  FForm->ShowInformation = [this](const QString& text) { Messages.push_back(text); };
  FForm->AskReplace = [this](const QString& text, bool forAll) {
    ReplaceQuestions.emplace_back(text, forAll);
    // Read when the question comes, so a test can change ReplaceAnswer between two conversions of
    // the same window.
    return ReplaceAnswer;
  };
  FForm->OpenFolder = [this](const QString& folder) {
    OpenedFolders.push_back(folder);
    return true;
  };
  FForm->ShowException = [this](const QString& text) { Exceptions.push_back(text); };
  FForm->AskQuestion = [this](const QString& text) {
    Questions.push_back(text);
    return Answer;
  };
  FForm->OpenDialog2->Executor = [this](TOpenDialog& dialog) {
    // Recorded before the choice is looked at, so a cancelled dialog leaves its folder too.
    DialogFolders.push_back(dialog.InitialDir);
    // Several files take precedence over a single one, which is why Choose and ChooseSeveral each
    // clear the other's choice.
    if (!FChoices.empty()) {
      for (const fs::path& file : FChoices)
        dialog.Files << QString::fromStdString(file.string());
      return true;
    }
    if (!FChoice)
      return false;
    dialog.FileName = QString::fromStdString(FChoice->string());
    return true;
  };
  QObject::connect(FForm.get(), &TMainFormMarvok::LogChanged,
                   [this](const QString& text) { Steps.push_back(text); });
  QObject::connect(FForm->ProgressBar1, &QProgressBar::valueChanged,
                   [this](int value) { HighestProgress = std::max(HighestProgress, value); });
}

FormDriver::~FormDriver() = default;

void FormDriver::Choose(std::optional<fs::path> file) {
  FChoice = std::move(file);
  FChoices.clear();
}

void FormDriver::ChooseSeveral(std::vector<fs::path> files) {
  FChoice.reset();
  FChoices = std::move(files);
}

bool FormDriver::WaitForQueue(std::chrono::milliseconds limit) {
  // The queue starts from the event loop once the window is idle.
  return WaitFor([this] { return !FForm->Converting() && !FForm->Queue().HasGiven() && QueueEnded(); }, limit);
}

// Steps keeps growing, so the summary of an earlier queue also counts. A test that runs a second
// queue on one window has to clear Steps first.
bool FormDriver::QueueEnded() const {
  return std::any_of(Steps.begin(), Steps.end(), [](const QString& step) { return step.startsWith("Fila "); });
}

void FormDriver::SelectInList(const QString& name) {
  const auto found = FForm->FileListBox->findItems(name, Qt::MatchExactly);
  // A fatal assertion leaves this function only; the calling test goes on.
  ASSERT_EQ(found.size(), 1) << name.toStdString() << " is not listed";
  FForm->FileListBox->SetItemIndex(FForm->FileListBox->row(found.first()));
}

// A condition that never holds turns this into a plain event pump for the whole limit. The
// condition is evaluated once more at the end, so a change made by the last round still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    PumpUiCalls();
    QThread::msleep(2);
  }
  return done();
}

namespace {
// Little-endian: the bytes 44 AC 00 00 give 0x44 + 0xAC00 = 44100. The top byte is widened to
// unsigned first, since shifting it as an int could reach the sign bit.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
}  // namespace

std::optional<PcmWav> ReadPcmWav(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
      std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
    return std::nullopt;
  PcmWav wav;
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
    const std::size_t size = U32(&bytes[at + 4]);
    const std::size_t payload = at + 8;
    // A chunk that claims more bytes than the file holds rejects the whole file instead of giving
    // shortened data.
    if (payload + size > bytes.size())
      return std::nullopt;
    if (id == "fmt " && size >= 16) {
      wav.FormatTag = U16(&bytes[payload]);
      wav.Channels = U16(&bytes[payload + 2]);
      wav.SampleRate = U32(&bytes[payload + 4]);
      wav.BitsPerSample = U16(&bytes[payload + 14]);
      haveFormat = true;
    } else if (id == "data") {
      wav.Data.assign(bytes.begin() + long(payload), bytes.begin() + long(payload + size));
      // The format chunk has to come before the data; the walk ends at the first data chunk.
      return haveFormat ? std::optional(wav) : std::nullopt;
    }
    // Chunks are padded to even length: a payload of 5 bytes at offset 20 puts the next header at
    // 26.
    at = payload + size + (size & 1);
  }
  return std::nullopt;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteScript(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, before anyone starts the script;
  // Linux refuses to execute a file still open for writing.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so callers check for emptiness before
  // comparing two files.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunChildTest(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                 std::string& output, int asUser) {
  const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
  QStringList arguments{QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=") + QString::fromStdString(test)};
  QString program = self;
  if (asUser >= 0 && geteuid() == 0) {
    arguments = QStringList{QStringLiteral("--reuid=%1").arg(asUser), QStringLiteral("--regid=%1").arg(asUser),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), self} +
                arguments;
    program = QStringLiteral("setpriv");
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : env)
    environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(program, arguments);
  // Covers a child that never started as well as one that overran a minute; output is then left as
  // it was.
  if (!child.waitForFinished(60000))
    return -1;
  output = child.readAllStandardOutput().toStdString();
  return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

int ZeroCrossings(const std::vector<std::uint8_t>& data) {
  int crossings = 0;
  int previous = 0;
  for (std::uint8_t sample : data) {
    const int centred = int(sample) - 128;
    // Samples at the centre are skipped and the last sign is kept: 130, 128, 126 counts one
    // crossing, while 130, 128, 130 counts none.
    if (centred != 0) {
      crossings += previous != 0 && (centred > 0) != (previous > 0);
      previous = centred;
    }
  }
  return crossings;
}

}  // namespace marvok::test
