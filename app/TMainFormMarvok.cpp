#include "app/TMainFormMarvok.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <future>
#include <optional>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStringDecoder>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include "app/FailureTexts.h"
#include "app/TDirectoryListBox.h"
#include "app/TFileListBox.h"
#include "app/TFolderLock.h"
#include "app/TInformationBox.h"
#include "app/TResultOrigins.h"
#include "app/WindowPlacement.h"
#include "ui_MainFormMarvok.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/convert/TSoxrResampler.h"
#include "audio/formats/InputFiles.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wave/WavTypes.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/UiCalls.h"
#include "services/sound/TSoundPlayer.h"
#include "workflow/WorkFiles.h"

namespace marvok {

std::string AppDir;
std::string WorkDir;
bool Mp3WaitFlag = true;
bool TimerWaitFlag = false;

namespace {

namespace fs = std::filesystem;

const char* const TempName = "temp.wav";
const char* const OriginalFolderName = "Audio Original";
const char* const TempFolderName = "temp";

std::string ExeNameOverride;

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// The name after the last separator.
std::string ExtractFileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool NamedMp3(const std::string& chosen) { return LowerAscii(fs::path(chosen).extension().string()) == ".mp3"; }

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

// Whether a file can be made in `folder` (asked of the file system: root may write where
// the permission bits say no, and a read-only mount refuses whatever they say). `error`
// gets the errno value when not.
bool FolderWritable(const std::string& folder, int& error) {
  const std::string probe = WithSeparator(folder) + ".marvok-probe-" + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return error == EEXIST;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool FolderWritable(const std::string& folder) {
  int ignored = 0;
  return FolderWritable(folder, ignored);
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

QSettings Settings() { return QSettings(QStringLiteral("marvok"), QStringLiteral("marvok")); }

// The log keeps the layout of a line list: an added line starts on a line of its own and
// ends with a line break; captured output is appended to the whole text as it comes.
void AppendLogText(QPlainTextEdit* log, const QString& text) {
  QTextCursor cursor(log->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void AddLogLine(QPlainTextEdit* log, const QString& line) {
  const QString text = log->toPlainText();
  const bool startsLine = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
  AppendLogText(log, (startsLine ? QString() : QStringLiteral("\n")) + line + QLatin1Char('\n'));
}

QString ToolClosingLine(const TToolResult& result) {
  if (result.Succeeded())
    return QStringLiteral("Processing completed successfully.");
  if (!result.Started)
    return QStringLiteral("Processing failed: the command could not be started (%1).")
        .arg(Q(result.ErrorText));
  if (result.Crashed)
    return QStringLiteral("Processing failed: the command was ended by a signal.");
  return QStringLiteral("Processing failed: exit status %1.").arg(result.ExitCode);
}

// What lbLog says when the normalising tool did not do its work. Through the shell, 126
// and 127 are its own codes for a program it could not run or find.
QString ToolFailureText(const TToolResult& result, bool throughShell) {
  const bool notStarted =
      !result.Started || (throughShell && !result.Crashed && (result.ExitCode == 126 || result.ExitCode == 127));
  if (notStarted)
    return QStringLiteral("Falha: não foi possível executar o normalize.");
  if (result.Crashed)
    return QStringLiteral("Falha: o normalize foi interrompido.");
  return QStringLiteral("Falha: o normalize terminou com erro (código %1).").arg(result.ExitCode);
}

// What the reading of `file` found worth a word, in one line of the log.
QString WarningLine(const std::string& file, const QStringList& warnings) {
  return QStringLiteral("Aviso: %1: %2.").arg(Q(file), warnings.join(QStringLiteral("; ")));
}

QString TooManyChannelsText(int channels) {
  return QStringLiteral("Falha: o arquivo tem %1 canais; só arquivos de até %2 canais são convertidos.")
      .arg(channels)
      .arg(MaxMixedChannels);
}

bool ShowDialog(TOpenDialog& dialog) {
  const std::unique_ptr<QFileDialog> box = dialog.CreateBox();
  if (box->exec() != QDialog::Accepted || box->selectedFiles().isEmpty())
    return false;
  dialog.Files = box->selectedFiles();
  dialog.FileName = dialog.Files.first();
  return true;
}

// The dialog's type column in the window's language: Qt's Portuguese texts lack the
// icon provider's "Folder", and a file's type would be the system's MIME comment.
class TPortugueseIconProvider : public QFileIconProvider {
public:
  QString type(const QFileInfo& info) const override {
    if (info.isRoot())
      return QStringLiteral("Unidade");
    if (info.isDir())
      return QStringLiteral("Pasta");
    const QString suffix = info.suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("Arquivo") : QStringLiteral("Arquivo %1").arg(suffix);
  }
};

const QString SecondPassText = QStringLiteral("Convertendo aguarde wav para mono...");
const QSize StoredSize(1055, 689);

// Local files and folders among a drop's addresses.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data && data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile())
        paths.push_back(S(url.toLocalFile()));
  return paths;
}

}  // namespace

std::string ApplicationExeName() {
  if (!ExeNameOverride.empty())
    return ExeNameOverride;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? S(QCoreApplication::applicationFilePath()) : self.string();
}

void SetApplicationExeName(std::string path) { ExeNameOverride = std::move(path); }

std::string PerUserWorkFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/')
    return (fs::path(data) / "marvok").string();
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0')
    return (fs::path(home) / ".local/share/marvok").string();
  return {};
}

QString RememberedFolder() {
  const QString folder = Settings().value(QStringLiteral("dialogo/pasta")).toString();
  // Never the program's folder: an installed one holds nothing but the program.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void RememberFolder(const QString& folder) { Settings().setValue(QStringLiteral("dialogo/pasta"), folder); }

QString InformationText(const QString& fileName, int channels, int sampleRate,
                        int bitsPerSample, const QString& formatName) {
  return Q(FileInformationText(S(fileName), channels, sampleRate, bitsPerSample, S(formatName), "\r\n"));
}

// ---------------------------------------------------------------------------------------
// The dialog

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), Executor(ShowDialog) {}

bool TOpenDialog::Execute() {
  InitialDir = RememberedFolder();
  Files.clear();
  FileName.clear();
  if (!Executor || !Executor(*this))
    return false;
  if (Files.isEmpty() && !FileName.isEmpty())
    Files = QStringList{FileName};
  if (Files.isEmpty())
    return false;
  FileName = Files.first();
  RememberFolder(QFileInfo(FileName).absolutePath());
  return true;
}

std::unique_ptr<QFileDialog> TOpenDialog::CreateBox() {
  // "mp3|*.mp3|wav|*.wav" becomes one Qt filter per pair, after one with all the patterns.
  const QStringList parts = Filter.split(QLatin1Char('|'));
  QStringList filters;
  QStringList all;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    all << patterns;
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  filters.prepend(QStringLiteral("Arquivos de som (%1)").arg(all.join(QLatin1Char(' '))));
  auto box = std::make_unique<QFileDialog>(qobject_cast<QWidget*>(parent()));
  box->setFileMode(QFileDialog::ExistingFiles);
  if (!FIconProvider)
    FIconProvider = std::make_unique<TPortugueseIconProvider>();
  box->setIconProvider(FIconProvider.get());
  box->setOption(QFileDialog::HideNameFilterDetails);
  box->setFilter(box->filter() & ~QDir::CaseSensitive);   // "*.mp3" also shows "A.Mp3"
  box->setNameFilters(filters);
  box->setDefaultSuffix(DefaultExt.section(QLatin1Char(';'), 0, 0));
  if (!InitialDir.isEmpty())
    box->setDirectory(InitialDir);
  // Wide enough for every column whole, the name taking what is left.
  if (auto* details = box->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  box->setViewMode(QFileDialog::Detail);
  box->resize(QSize(860, 520).boundedTo(box->screen() ? box->screen()->availableSize() * 9 / 10 : QSize(860, 520)));
  return box;
}

TOpenDialog::~TOpenDialog() = default;

// ---------------------------------------------------------------------------------------
// Construction and start-up

TMainFormMarvok::TMainFormMarvok(QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::TMainFormMarvok>()),
      FPlayer(std::make_unique<TSoundPlayer>()) {
  FUi->setupUi(this);
  GroupBox1 = FUi->GroupBox1;
  btSeleciona = FUi->btSeleciona;
  Panel1 = FUi->Panel1;
  lbLog = FUi->lbLog;
  ProgressBar1 = FUi->ProgressBar1;
  FileListBox = FUi->FileListBox;
  DirectoryListBox1 = FUi->DirectoryListBox1;
  btAtualiza = FUi->btAtualiza;
  SpeedButton1 = FUi->SpeedButton1;
  btPlay = FUi->btPlay;
  btStop = FUi->btStop;
  Memo1 = FUi->Memo1;
  lbPastaTrabalho = FUi->lbPastaTrabalho;
  // The high-quality resampler for those who want it; the choice is kept for the next start.
  cbAltaQualidade = new QCheckBox(QStringLiteral("Alta qualidade"), GroupBox1);
  cbAltaQualidade->setObjectName(QStringLiteral("cbAltaQualidade"));
  FUi->GroupLayout->insertWidget(1, cbAltaQualidade);   // under "Selecione", in the layout
  cbAltaQualidade->setChecked(Settings().value(QStringLiteral("conversao/alta-qualidade"), false).toBool());
  connect(cbAltaQualidade, &QCheckBox::toggled, this,
          [](bool on) { Settings().setValue(QStringLiteral("conversao/alta-qualidade"), on); });
  // The folder list names the file list it drives in the description.
  DirectoryListBox1->SetFileList(
      findChild<TFileListBox*>(DirectoryListBox1->property("FileList").toString()));

  btParar = FUi->btParar;
  lbFila = FUi->lbFila;
  btAbrirPasta = FUi->btAbrirPasta;
  setTabOrder(btParar, cbAltaQualidade);
  setTabOrder(cbAltaQualidade, FileListBox);

  // A system menu, minimise and maximise: the window is resizable, the list and the log
  // taking the room.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  resize(StoredSize);

  ShowMessage = [this](const QString& text) {
    QMessageBox::information(this, QCoreApplication::applicationName(), text);
  };
  ShowFailure = [this](const QString& text) { FailureBox(text)->exec(); };
  ShowException = [this](const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
  };
  ShowInformation = [this](const QString& text) {
    TInformationBox(QCoreApplication::applicationName(), text, this).exec();
  };
  AskQuestion = [this](const QString& text) {
    return QMessageBox::question(this, QCoreApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  AskReplace = [this](const QString& text, bool forAll) {
    switch (ReplaceBox(text, forAll)->exec()) {
      case QMessageBox::Yes: return TReplaceAnswer::Yes;
      case QMessageBox::YesToAll: return TReplaceAnswer::YesToAll;
      case QMessageBox::NoToAll: return TReplaceAnswer::NoToAll;
      default: return TReplaceAnswer::No;
    }
  };
  OpenFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  // An exception that ends a pipeline handler on this thread is shown the same way.
  SetUiErrorDisplay([this](const std::string& message) { ShowException(Q(message)); });

  connect(btSeleciona, &QPushButton::clicked, this, [this] { btSelecionaClick(); });
  connect(btAtualiza, &QToolButton::clicked, this, [this] { btAtualizaClick(); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(btPlay, &QToolButton::clicked, this, [this] { btPlayClick(); });
  connect(btStop, &QToolButton::clicked, this, [this] { btStopClick(); });
  connect(FileListBox, &TFileListBox::DblClick, this, [this] { FileListBoxDblClick(); });
  connect(FileListBox, &TFileListBox::EnterPressed, this, [this] { FileListBoxDblClick(); });
  connect(btParar, &QPushButton::clicked, this, [this] { btPararClick(); });
  connect(btAbrirPasta, &QPushButton::clicked, this, [this] { btAbrirPastaClick(); });

  FSoundWatch = new QTimer(this);
  FSoundWatch->setInterval(100);
  connect(FSoundWatch, &QTimer::timeout, this, [this] { WatchSound(); });

  FPumpTick = new QTimer(this);
  FPumpTick->setSingleShot(true);
  FPumpTick->setInterval(10);

  CreateComponents();
  FormCreate();
  KeepOnScreen();
}

void TMainFormMarvok::CreateComponents() {
  OpenDialog2 = new TOpenDialog(this);
  OpenDialog2->setObjectName(QStringLiteral("OpenDialog2"));
  OpenDialog2->Filter = QStringLiteral("mp3|*.mp3|wav|*.wav");
  OpenDialog2->DefaultExt = QStringLiteral("mp3;wav");

  MP3In1 = Create<TMP3In>();
  MP3In1->SetName("MP3In1");
  MP3In1->SetLoop(false);
  MP3In1->SetEndSample(-1);
  MP3In1->SetHighPrecision(false);
  MP3In1->SetOutputChannels(TChannelsNumber::cnMonoOrStereo);

  WaveOut2 = Create<TWaveOut>();
  WaveOut2->SetName("WaveOut2");
  WaveOut2->SetInput(MP3In1);
  WaveOut2->SetOnDone([this](TAuOutput* sender) { WaveOut2Done(sender); });
  WaveOut2->SetOnProgress([this](TAuOutput* sender) { WaveOut2Progress(sender); });
  WaveOut2->SetShareMode(0);
  WaveOut2->SetWavType(TWavType::wtPCM);
  WaveOut2->SetBlockSize(512);
  WaveOut2->CreateNonMsHeaders = true;
  WaveOut2->SetFileMode(TFileOutputMode::foRewrite);

  WaveIn1 = Create<TWaveIn>();
  WaveIn1->SetName("WaveIn1");
  WaveIn1->SetLoop(false);
  WaveIn1->SetEndSample(-1);

  FastResampler1 = Create<TFastResampler>();
  FastResampler1->SetName("FastResampler1");
  FastResampler1->SetInput(WaveIn1);
  FastResampler1->SetOutSampleRate(22050);

  SoxrResampler1 = Create<TSoxrResampler>();
  SoxrResampler1->SetName("SoxrResampler1");

  AudioConverter1 = Create<TAudioConverter>();
  AudioConverter1->SetName("AudioConverter1");
  AudioConverter1->SetInput(FastResampler1);
  AudioConverter1->SetMode(msmMonoToBoth);
  AudioConverter1->SetOutBitsPerSample(0);
  AudioConverter1->SetOutChannels(0);

  WaveOut1 = Create<TWaveOut>();
  WaveOut1->SetName("WaveOut1");
  WaveOut1->SetInput(AudioConverter1);
  WaveOut1->SetOnDone([this](TAuOutput* sender) { WaveOut1Done(sender); });
  WaveOut1->SetOnProgress([this](TAuOutput* sender) { WaveOut1Progress(sender); });
  WaveOut1->SetShareMode(0);
  WaveOut1->SetWavType(TWavType::wtPCM);
  WaveOut1->SetBlockSize(512);
  WaveOut1->CreateNonMsHeaders = false;
  WaveOut1->SetFileMode(TFileOutputMode::foRewrite);

  tWaitFile = new QTimer(this);
  tWaitFile->setObjectName(QStringLiteral("tWaitFile"));
  tWaitFile->setInterval(2500);
  connect(tWaitFile, &QTimer::timeout, this, [this] { tWaitFileTimer(); });
}

TMainFormMarvok::~TMainFormMarvok() {
  FormDestroy();
  FPlayer->Stop();
  DestroyComponents();   // while the controls their handlers touch still exist
  SetUiErrorDisplay(nullptr);
}

void TMainFormMarvok::FormCreate() {
  AppDir = WithSeparator(fs::path(ApplicationExeName()).parent_path().string());
  MakeWorkingFolders();
  DirectoryListBox1->SetDirectory(Q(WorkDir));
  if (!FStartupProblem.isEmpty()) {
    SetLog(QStringLiteral("Falha: a pasta de trabalho não pode ser usada."));
    // Once the window runs its loop, so that the message box has a window to belong to.
    QTimer::singleShot(0, this, [this] { ShowFailure(FStartupProblem); });
  }
}

// The working folders sit beside the program when its folder can be written (a portable
// folder); an installed program's folder cannot be, and then each user gets a folder of
// their own. A folder that cannot be made is told at once, with the system's reason.
void TMainFormMarvok::MakeWorkingFolders() {
  FStartupProblem.clear();
  WorkDir = AppDir;
  if (!FolderWritable(AppDir)) {
    const std::string perUser = PerUserWorkFolder();
    if (perUser.empty()) {
      FStartupProblem = QStringLiteral("A pasta do programa (%1) não pode ser gravada, e nem XDG_DATA_HOME "
                                       "nem HOME indicam uma pasta para os arquivos do usuário.")
                            .arg(Q(AppDir));
      lbPastaTrabalho->setText(QStringLiteral("Pasta de trabalho: nenhuma"));
      return;
    }
    WorkDir = WithSeparator(perUser);
  }
  lbPastaTrabalho->setText(QStringLiteral("Pasta de trabalho: ") + Q(WorkDir));
  for (const std::string& folder : {WorkDir, JoinPath(WorkDir, OriginalFolderName), JoinPath(WorkDir, TempFolderName)}) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
      FStartupProblem = QStringLiteral("Não foi possível criar a pasta de trabalho \"%1\": %2.")
                            .arg(Q(folder), error ? PortugueseReason(error.value())
                                                  : PortugueseReason(ENOTDIR));
      return;
    }
    // A folder that exists but cannot be written is said now, not at the first conversion.
    int refused = 0;
    if (!FolderWritable(folder, refused)) {
      FStartupProblem = QStringLiteral("A pasta de trabalho \"%1\" não pode ser gravada: %2.")
                            .arg(Q(WithSeparator(folder)), PortugueseReason(refused));
      return;
    }
  }
}

void TMainFormMarvok::FormDestroy() {
  if (FCurrentOutput)
    Free(FCurrentOutput);   // stops a run synchronously; Notification drops the pointers
  FCurrentOutput = nullptr;
}

void TMainFormMarvok::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    if (component == FCurrentOutput)
      FCurrentOutput = nullptr;
    if (component == WaveOut1)
      WaveOut1 = nullptr;
    if (component == WaveOut2)
      WaveOut2 = nullptr;
    if (component == MP3In1)
      MP3In1 = nullptr;
    if (component == WaveIn1)
      WaveIn1 = nullptr;
    if (component == FastResampler1)
      FastResampler1 = nullptr;
    if (component == SoxrResampler1)
      SoxrResampler1 = nullptr;
    if (component == AudioConverter1)
      AudioConverter1 = nullptr;
  }
  TComponent::Notification(component, operation);
}

// ---------------------------------------------------------------------------------------
// Waiting

void TMainFormMarvok::ProcessMessages() {
  // The tick bounds the wait when nothing else arrives, so the loops never spin a core.
  if (!FPumpTick->isActive())
    FPumpTick->start();
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  PumpUiCalls();
}

void TMainFormMarvok::StartWaitTimer() {
  // Enabling a running timer leaves its interval running.
  if (!tWaitFile->isActive())
    tWaitFile->start();
}

void TMainFormMarvok::TimedWait() {
  TimerWaitFlag = true;
  StartWaitTimer();
  while (TimerWaitFlag && !FStopRequested)
    ProcessMessages();
}

void TMainFormMarvok::EndTimedWait() {
  tWaitFile->stop();
  TimerWaitFlag = false;
}

void TMainFormMarvok::tWaitFileTimer() {
  tWaitFile->stop();
  TimerWaitFlag = false;
}


// ---------------------------------------------------------------------------------------
// Pipeline handlers

void TMainFormMarvok::WaveOut2Done(TAuOutput*) {
  Mp3WaitFlag = false;
  if (WaveOut2->ThreadErrorText().empty() && !FStopRequested)   // a stopped run is no success
    SetLog(QStringLiteral("Arquivo convertido com sucesso!Aguarde..."));
}

void TMainFormMarvok::WaveOut1Done(TAuOutput*) {
  Mp3WaitFlag = true;
  FWaveOut1Done = true;
  if (WaveOut1->ThreadErrorText().empty() && !FStopRequested)   // a stopped run is no success
    SetLog(QStringLiteral("Arquivo convertido com sucesso!Aguarde..."));
}

void TMainFormMarvok::WaveOut2Progress(TAuOutput*) { ProgressBar1->setValue(WaveOut2->GetProgress()); }
void TMainFormMarvok::WaveOut1Progress(TAuOutput*) { ProgressBar1->setValue(WaveOut1->GetProgress()); }

void TMainFormMarvok::SetLog(const QString& text) {
  lbLog->setText(text);
  lbLog->setToolTip(text);   // the whole text where the panel cuts a long one
  emit LogChanged(text);
}

void TMainFormMarvok::Fail(const QString& text, const std::string& file, const QString& reason) {
  SetLog(text);
  QString whole = text;
  if (!file.empty())
    whole += QStringLiteral("\n\nArquivo: ") + Q(file);
  if (!reason.isEmpty())
    whole += (file.empty() ? QStringLiteral("\n\nMotivo: ") : QStringLiteral("\nMotivo: ")) + reason;
  ShowFailure(whole);
}

std::unique_ptr<QMessageBox> TMainFormMarvok::FailureBox(const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                                           QMessageBox::Ok, this);
  return box;
}

std::unique_ptr<QMessageBox> TMainFormMarvok::ReplaceBox(const QString& text, bool forAll) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QCoreApplication::applicationName(), text,
                                           QMessageBox::Yes | QMessageBox::No, this);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box->button(QMessageBox::No)->setText(QStringLiteral("Não"));
  if (forAll) {
    box->addButton(QMessageBox::YesToAll)->setText(QStringLiteral("Sim para todos"));
    box->addButton(QMessageBox::NoToAll)->setText(QStringLiteral("Não para todos"));
  }
  box->setDefaultButton(QMessageBox::No);   // nothing is replaced by a stray Enter
  return box;
}

void TMainFormMarvok::closeEvent(QCloseEvent* event) {
  if (FConverting && !FStopRequested) {
    if (!AskQuestion(QStringLiteral("Uma conversão está em andamento. Deseja interrompê-la e fechar o programa?"))) {
      event->ignore();   // the conversion goes on, the window stays
      return;
    }
    FStopRequested = true;
    if (FRunning)
      FRunning->Stop(true);   // at once; the workflow's wait finishes the stop and cleans up
  }
  SaveGeometry();
  QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------------------
// Size and place

namespace {
const QString PositionKey = QStringLiteral("janela/posicao");
const QString SizeKey = QStringLiteral("janela/tamanho");
}  // namespace

void TMainFormMarvok::SaveGeometry() const {
  QSettings settings = Settings();
  settings.setValue(PositionKey, pos());
  settings.setValue(SizeKey, size());
}

void TMainFormMarvok::KeepOnScreen() {
  if (isMaximized() || isFullScreen())
    return;
  const QSettings settings = Settings();
  std::optional<QPoint> saved;
  if (settings.contains(PositionKey))
    saved = settings.value(PositionKey).toPoint();
  QSize wanted = settings.value(SizeKey, StoredSize).toSize();
  if (!wanted.isValid())
    wanted = StoredSize;
  // Once shown, the window's own place and size count, and its real frame.
  if (FPlaced) {
    saved = pos();
    wanted = size();
  }
  const QScreen* screen = saved ? QGuiApplication::screenAt(*saved + QPoint(40, 20)) : nullptr;
  if (!screen)
    screen = isVisible() && this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QMargins frame = windowHandle() && isVisible() ? windowHandle()->frameMargins() : QMargins();
  setGeometry(PlacedGeometry(wanted, minimumSizeHint().expandedTo(minimumSize()), frame,
                             screen->availableGeometry(), saved));
}

void TMainFormMarvok::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!FPlaced) {
    // Again once the window system has framed the window: the frame must fit too.
    QTimer::singleShot(0, this, [this] {
      FPlaced = true;
      KeepOnScreen();
    });
  }
}

// ---------------------------------------------------------------------------------------
// The conversion workflow

// The window's side of the standard steps: its own components, its texts and fixed waits,
// the tool run as the window runs it, and the operator's stop. Queued files run without
// the fixed waits: each run is waited for to its end, and the tool is started directly.
class TMainFormMarvok::TWindowHost : public TStandardHost {
public:
  TWindowHost(TMainFormMarvok& form, bool queued) : F(form), Queued(queued) {}

  void Before(TStep step, TInputKind kind) override {
    switch (step) {
      case TStep::SecondPass:
        if (Queued)
          break;
        if (kind == TInputKind::Compressed) {
          F.TimedWait();
        } else {
          TimerWaitFlag = true;
          F.StartWaitTimer();
          TimerWaitFlag = false;   // the timer keeps running: the wait after the run ends with it
        }
        break;
      case TStep::SecondPassRun:
        F.SetLog(SecondPassText);
        break;
      case TStep::Replace: {
        QDir::setCurrent(Q(WorkDir));
        if (!Queued)
          F.TimedWait();
        // The normalised file, which has served the second pass, goes with the steps' own
        // removal (Remove, below): only once its last handle is closed does its removal free
        // its blocks, which takes tens of milliseconds for a large file.
        break;
      }
      default:
        break;
    }
  }

  // An MP3 pass waits for its end; a WAV pass also for the fixed wait, unless it failed, which
  // is told at once.
  void RunOutput(TWaveOut& out) override {
    F.FRunning = &out;
    F.ProgressBar1->setValue(0);   // each run's bar starts empty, whatever the last one left
    if (&out == F.WaveOut2) {
      Mp3WaitFlag = true;   // this run's done handler clears it
      out.Run();
      while (Mp3WaitFlag && !F.FStopRequested)
        F.ProcessMessages();
    } else {
      F.FWaveOut1Done = false;
      out.Run();
      TimerWaitFlag = !Queued;
      if (!Queued)
        F.StartWaitTimer();
      while (!F.FStopRequested && !(F.FWaveOut1Done && (!TimerWaitFlag || !out.ThreadErrorText().empty())))
        F.ProcessMessages();
    }
    if (F.FStopRequested) {
      out.Stop(false);
      F.EndTimedWait();
    } else if (!out.ThreadErrorText().empty()) {
      F.EndTimedWait();
    } else {
      F.ProgressBar1->setValue(100);   // the last percentage may come before the end
    }
    F.FRunning = nullptr;
  }

  TToolResult Normalize(const fs::path& workDir, const std::string& fileName, TInputKind kind) override {
    QDir::setCurrent(Q(workDir.string()));
    ThroughShell = kind == TInputKind::Compressed && !Queued;
    if (ThroughShell)
      Tool = F.GetDosOutput(F.NormalizeCommandLine(), Q(workDir.string()), F.Memo1);
    else   // "--": a name that starts with a dash is still the file, never an option
      Tool = F.ExecutarEEsperar(JoinPath(AppDir, "normalize"), {"-m", "100%", "--", fileName});
    return Tool;
  }

  bool Open(TAuFileIn& input) override {
    bool valid = false;
    F.OffUiThread([&] { valid = input.Valid(); });
    return valid;
  }

  bool Stopping() const override { return F.FStopRequested; }

  void Remove(const std::vector<fs::path>& made) override {
    F.OffUiThread([&] { TStandardHost::Remove(made); });
  }

  void Warn(TWarning warning, TWaveIn& in) override {
    if (warning == TWarning::ShorterThanHeader)
      Warnings << ShorterThanHeaderWarning(in.DataSize(), in.ClaimedDataSize());
    else if (in.FrameBytes != 0)
      Warnings << EndedShortWarning(in.BytesDelivered / in.FrameBytes, in.TotalBytes / in.FrameBytes);
  }

  TToolResult Tool;
  bool ThroughShell = false;
  QStringList Warnings;   // in Portuguese, one phrase each

private:
  TMainFormMarvok& F;
  const bool Queued;
};

void TMainFormMarvok::OffUiThread(const std::function<void()>& work) {
  std::future<void> done = std::async(std::launch::async, work);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    ProcessMessages();
  done.get();   // the work's exception, if any, goes on here
}

void TMainFormMarvok::SetRunning(bool running) {
  FConverting = running;
  btSeleciona->setEnabled(!running);
  btParar->setEnabled(running);
  if (running) {
    FStopRequested = false;
  } else {
    lbFila->clear();
  }
}

void TMainFormMarvok::btSelecionaClick() {
  if (!OpenDialog2->Execute())
    return;   // cancelled: the window stays idle
  if (OpenDialog2->Files.size() > 1) {
    std::vector<std::string> files;
    for (const QString& file : OpenDialog2->Files)
      files.push_back(S(file));
    Enqueue(files);
    return;
  }
  const std::string chosen = S(OpenDialog2->FileName);
  // One conversion at a time in a working folder, also across windows of other processes.
  const TFolderLock lock(WorkDir);
  if (lock.State() == TFolderLock::TState::Busy) {
    ShowMessage(QStringLiteral("Outra janela do Marvok está convertendo um arquivo na pasta de trabalho "
                               "(%1). Aguarde o fim dessa conversão e tente de novo.")
                    .arg(Q(WorkDir)));
    return;
  }
  if (lock.State() == TFolderLock::TState::Failed) {
    Fail(QStringLiteral("Falha: a pasta de trabalho não pôde ser reservada para a conversão."), lock.Path(),
         PortugueseReason(lock.ErrorText()));
    return;
  }
  SetRunning(true);
  TReplace replace = TReplace::Ask;
  TFileOutcome outcome;
  try {
    outcome = ConvertFile(chosen, false, replace);
  } catch (const std::exception& error) {
    outcome = TFileOutcome{};
    SetLog(QStringLiteral("Falha: ") + PortugueseReason(error.what()));
    ShowException(Q(error.what()));
  }
  SetRunning(false);
  if (!outcome.Warnings.isEmpty())
    AddLogLine(Memo1, WarningLine(chosen, outcome.Warnings));
  using TEnd = TFileOutcome::TEnd;
  if (outcome.End == TEnd::Refused)
    ShowFailure(outcome.Text);
  else if (outcome.End == TEnd::Failed && !outcome.Text.isEmpty())
    Fail(outcome.Text, outcome.File, outcome.Reason);
  btAtualizaClick();   // after every conversion, whatever its end
  if (FQueue.HasGiven())   // files dropped meanwhile
    QTimer::singleShot(0, this, [this] { RunQueue(); });
}

TMainFormMarvok::TFileOutcome TMainFormMarvok::Failure(const QString& text, const std::string& file,
                                                       const QString& reason) {
  TFileOutcome outcome;
  outcome.End = TFileOutcome::TEnd::Failed;
  outcome.Text = text;
  outcome.File = file;
  outcome.Reason = reason;
  return outcome;
}

TMainFormMarvok::TFileOutcome TMainFormMarvok::ConvertFile(const std::string& chosen, bool queued,
                                                           TReplace& replace) {
  TFileOutcome refused;
  refused.End = TFileOutcome::TEnd::Refused;
  if (!NamedMp3OrWav(chosen)) {
    refused.Text = queued ? QStringLiteral("não é um arquivo MP3 nem WAV.")
                          : QStringLiteral("O arquivo escolhido não é um arquivo MP3 nem WAV.");
    return refused;
  }
  // The MP3 pass writes "temp.wav": a result of that name would be its own intermediate.
  if (LowerAscii(StandardResultName(chosen)) == TempName) {
    refused.Text = QStringLiteral("O nome temp.wav é reservado; renomeie o arquivo e tente de novo.");
    return refused;
  }
  std::error_code missing;
  if (queued && !fs::is_regular_file(chosen, missing))
    return Failure(QStringLiteral("Falha: o arquivo não pôde ser lido."), chosen,
                   PortugueseReason(missing ? missing.value() : (fs::exists(chosen) ? EISDIR : ENOENT)));
  // A result made from another file (x.mp3 after x.wav) is replaced only when the operator says so.
  const std::string result = JoinPath(WorkDir, StandardResultName(chosen));
  TResultOrigins origins(WorkDir);
  if (replace != TReplace::AllYes && origins.ReplacesAnother(result, chosen)) {
    bool yes = false;
    if (replace == TReplace::Ask) {
      const QString question = QStringLiteral("Já existe na pasta de trabalho o arquivo %1, que não foi feito a partir "
                                              "de %2. Deseja substituí-lo?")
                                   .arg(Q(ExtractFileName(result)), Q(chosen));
      switch (AskReplace(question, queued && FQueue.Total() > 1)) {
        case TReplaceAnswer::Yes: yes = true; break;
        case TReplaceAnswer::YesToAll: yes = true; replace = TReplace::AllYes; break;
        case TReplaceAnswer::NoToAll: replace = TReplace::AllNo; break;
        case TReplaceAnswer::No: break;
      }
    }
    if (!yes) {
      TFileOutcome skipped;
      skipped.End = TFileOutcome::TEnd::Skipped;
      skipped.Text = QStringLiteral("ignorado: %1 já existe e não foi substituído.").arg(Q(result));
      return skipped;
    }
  }
  TFileOutcome outcome = Convert(chosen, queued);
  if (outcome.End == TFileOutcome::TEnd::Converted) {
    outcome.Result = result;
    QString unrecorded;   // written through to the disk, which may take a while
    OffUiThread([&] { unrecorded = origins.Remember(Q(ExtractFileName(result)), QFileInfo(Q(chosen)).absoluteFilePath()); });
    if (!unrecorded.isEmpty())
      AddLogLine(Memo1, QStringLiteral("Aviso: a origem de %1 não pôde ser anotada: %2").arg(Q(result), unrecorded));
  }
  return outcome;
}

bool TMainFormMarvok::CopyChosen(const std::string& chosen, const std::string& folderName, TFileOutcome& failure,
                                 std::vector<std::string>& made, TFileHandle* copy) {
  std::string error;
  const std::string target = JoinPath(JoinPath(WorkDir, folderName), ExtractFileName(chosen));
  std::error_code status;
  const bool existed = fs::exists(fs::symlink_status(target, status));
  OffUiThread([&] { error = CopyReplacing(chosen, target, copy); });   // a large file takes seconds
  if (error.empty()) {
    if (!existed)
      made.push_back(target);
    return true;
  }
  failure = Failure(QStringLiteral("Falha ao copiar o arquivo para \"%1\".").arg(Q(folderName)), chosen,
                    PortugueseReason(error));
  return false;
}

TMainFormMarvok::TFileOutcome TMainFormMarvok::Convert(const std::string& chosen, bool queued) {
  TFileOutcome failure;
  std::vector<std::string> copies;   // the copies this conversion made where none was
  TFileHandle copy;                  // the copy in "temp", which the first WAV pass reads
  if (!CopyChosen(chosen, OriginalFolderName, failure, copies))
    return failure;
  FCurrentOutput = WaveOut1;
  TStandardChains chains{*MP3In1, *WaveOut2, *WaveIn1, *FastResampler1, *AudioConverter1, *WaveOut1,
                         cbAltaQualidade->isChecked() ? SoxrResampler1 : nullptr};
  // The content decides which pass reads the file, whatever its name; the open reads the
  // file's header (an MPEG file inside a WAV file is counted), so it runs off this thread.
  TInputKind kind = TInputKind::Wave;
  std::optional<TStandardOutcome> refused;
  OffUiThread([&] {
    try {
      kind = ChooseFirstPassInput(chains, chosen);
    } catch (const EInputRefused& refusal) {
      refused = RefusedOutcome(refusal, chosen);
    }
  });
  // A refused file is said to be of the kind it was taken for; one that neither input knows,
  // of the kind its name gives.
  const bool isMp3 = refused ? refused->Failure == TStandardFailure::InvalidMp3 ||
                                   (refused->Failure == TStandardFailure::Unrecognised && NamedMp3(chosen))
                             : kind == TInputKind::Compressed;
  if (refused) {
    SetLog(isMp3 ? QStringLiteral("Convertendo arquivos mp3 para wav aguarde...")
                 : QStringLiteral("Copiando e normalizando arquivo wav aguarde..."));
    return Ended(*refused, chosen, isMp3, TWindowHost(*this, queued), copies);
  }
  TStandardFiles files;
  files.Input = chosen;
  files.InputChosen = isMp3;   // the WAV pass reads the copy in "temp" instead
  files.Output = JoinPath(WorkDir, StandardResultName(chosen));
  files.WorkDir = WorkDir;
  if (isMp3) {
    SetLog(QStringLiteral("Convertendo arquivos mp3 para wav aguarde..."));
    if (!queued)
      files.FirstPassName = TempName;   // the tool's fixed command line names it
  } else {
    SetLog(QStringLiteral("Copiando e normalizando arquivo wav aguarde..."));
    if (!CopyChosen(chosen, TempFolderName, failure, copies, &copy))
      return failure;
    ProcessMessages();
    // Read through the copy's own handle: another user who may write in "temp" could give
    // its name to a link to a file of ours.
    files.Input = "/proc/self/fd/" + std::to_string(copy.Get());
  }
  // What a killed run left in the working folder goes now, off this thread; the steps'
  // own look for it then finds nothing to remove.
  OffUiThread([] { RemoveStaleWorkFiles(WorkDir); });
  TWindowHost host(*this, queued);
  const TStandardOutcome outcome = RunStandardSteps(chains, host, files, kind);
  TFileOutcome ended = Ended(outcome, chosen, isMp3, host, copies);
  ended.Warnings = host.Warnings;   // said whatever the end: they describe the chosen file
  return ended;
}

TMainFormMarvok::TFileOutcome TMainFormMarvok::Ended(const TStandardOutcome& outcome, const std::string& chosen,
                                                     bool isMp3, const TWindowHost& host,
                                                     const std::vector<std::string>& copies) {
  const auto reason = [&] { return PortugueseReason(outcome.Detail); };
  TFileOutcome ended;
  switch (outcome.Failure) {
    case TStandardFailure::None:
      SetLog(QStringLiteral("Processos de conversão finalizados."));
      ended.End = TFileOutcome::TEnd::Converted;
      return ended;
    case TStandardFailure::Stopped: {
      // A stopped conversion leaves nothing of its own, its new copies neither (removed off
      // this thread, as a large file's removal takes tens of milliseconds).
      OffUiThread([&] {
        std::error_code ignored;
        for (const std::string& copy : copies)
          fs::remove(copy, ignored);
      });
      SetLog(QStringLiteral("Conversão interrompida."));
      ended.End = TFileOutcome::TEnd::Stopped;
      return ended;
    }
    case TStandardFailure::InvalidMp3:
      return Failure(QStringLiteral("Falha: arquivo MP3 inválido ou não suportado."), chosen,
                     outcome.Detail.empty() ? QString() : reason());
    case TStandardFailure::InvalidWav:
      return Failure(QStringLiteral("Falha: arquivo WAV inválido ou não suportado."), chosen,
                     outcome.Detail.empty() ? QString() : reason());
    case TStandardFailure::Unrecognised:
      return Failure(isMp3 ? QStringLiteral("Falha: arquivo MP3 inválido ou não suportado.")
                           : QStringLiteral("Falha: arquivo WAV inválido ou não suportado."),
                     chosen);
    case TStandardFailure::TooManyChannels:
      return Failure(TooManyChannelsText(outcome.Channels), chosen);
    case TStandardFailure::FirstPassRun:
      return Failure((isMp3 ? QStringLiteral("Falha na conversão do MP3: ") : QStringLiteral("Falha na conversão: ")) +
                         reason(),
                     chosen);
    case TStandardFailure::NormalizeNotStarted:
    case TStandardFailure::NormalizeCrashed:
    case TStandardFailure::NormalizeFailed:
      return Failure(ToolFailureText(host.Tool, host.ThroughShell), chosen, NormalizeFailureReason(host.Tool));
    case TStandardFailure::Unreadable:
      return Failure(QStringLiteral("Falha: o arquivo normalizado não pôde ser lido."), chosen);
    case TStandardFailure::SecondPassRun:
      return Failure(QStringLiteral("Falha na conversão para mono: ") + reason(), chosen);
    case TStandardFailure::Replace:
      return Failure(QStringLiteral("Falha ao gravar o arquivo final %1.").arg(Q(outcome.File.string())), chosen,
                     reason());
    case TStandardFailure::Workspace:
      return Failure(QStringLiteral("Falha ao criar um arquivo temporário em %1.").arg(Q(outcome.File.string())),
                     chosen, reason());
    case TStandardFailure::ScratchExists:
      return Failure(QStringLiteral("Falha: já existe um temp.wav na pasta de trabalho que esta conversão não criou; "
                                    "remova-o ou renomeie-o e tente de novo."),
                     outcome.File.string());
  }
  return Failure(QStringLiteral("Falha na conversão."), chosen);
}

// The tool is looked for beside the program; when it could not be run, the reason names
// that path, whichever way it was started (through the shell the reason would be lost).
QString TMainFormMarvok::NormalizeFailureReason(const TToolResult& tool) const {
  const std::string program = JoinPath(AppDir, "normalize");
  const QString where = QStringLiteral("normalize procurado em %1").arg(Q(program));
  if (access(program.c_str(), X_OK) != 0)
    return PortugueseReason(errno) + QStringLiteral("; ") + where;
  if (!tool.ErrorText.empty())
    return PortugueseReason(tool.ErrorText) + QStringLiteral("; ") + where;
  return tool.Started && !tool.Crashed && tool.ExitCode != 126 && tool.ExitCode != 127 ? QString() : where;
}

// ---------------------------------------------------------------------------------------
// The queue

void TMainFormMarvok::Enqueue(const std::vector<std::string>& paths) {
  if (paths.empty())
    return;
  FQueue.Add(paths);
  if (!FConverting)   // once the current handler has returned to the loop
    QTimer::singleShot(0, this, [this] { RunQueue(); });
}

void TMainFormMarvok::RunQueue() {
  if (FConverting || !FQueue.HasGiven())
    return;   // a running queue takes what comes; the single conversion starts it at its end
  const TFolderLock lock(WorkDir);
  if (lock.State() != TFolderLock::TState::Held) {
    FQueue.Clear();
    if (lock.State() == TFolderLock::TState::Busy)
      ShowMessage(QStringLiteral("Outra janela do Marvok está convertendo um arquivo na pasta de trabalho "
                                 "(%1). Aguarde o fim dessa conversão e tente de novo.")
                      .arg(Q(WorkDir)));
    else
      Fail(QStringLiteral("Falha: a pasta de trabalho não pôde ser reservada para a conversão."), lock.Path(),
           PortugueseReason(lock.ErrorText()));
    return;
  }
  SetRunning(true);
  AddLogLine(Memo1, QStringLiteral("Fila de conversão:"));
  TReplace replace = TReplace::Ask;
  using TEnd = TFileOutcome::TEnd;
  while (!FStopRequested) {
    if (FQueue.HasGiven()) {
      TConversionQueue::TFound found;
      const std::vector<std::string> given = FQueue.TakeGiven();
      OffUiThread([&] { found = TConversionQueue::SoundFilesUnder(given); });
      FQueue.Append(found.Files);
      for (const auto& [folder, reason] : found.Unreadable) {
        AddLogLine(Memo1, QStringLiteral("Falha: a pasta %1 não pôde ser lida por inteiro: %2")
                              .arg(Q(folder), PortugueseReason(reason)));
        FQueue.Count(TConversionQueue::TEnd::Failed);
      }
    }
    if (!FQueue.HasNext())
      break;
    const std::string file = FQueue.Next();
    const QString counter = QStringLiteral("%1 de %2").arg(FQueue.Position()).arg(FQueue.Total());
    lbFila->setText(counter);
    TFileOutcome outcome;
    try {
      outcome = ConvertFile(file, true, replace);
    } catch (const std::exception& error) {
      outcome = Failure(QStringLiteral("Falha: ") + PortugueseReason(error.what()), file);
    }
    QString line = counter + QStringLiteral(": ") + Q(file);
    switch (outcome.End) {
      case TEnd::Converted:
        line += QStringLiteral(" → ") + Q(outcome.Result);
        FQueue.Count(TConversionQueue::TEnd::Converted);
        break;
      case TEnd::Stopped:
        line += QStringLiteral(": interrompido; nada foi gravado.");
        FQueue.Count(TConversionQueue::TEnd::Stopped);
        break;
      case TEnd::Skipped:
        line += QStringLiteral(": ") + outcome.Text;
        FQueue.Count(TConversionQueue::TEnd::Skipped);
        break;
      case TEnd::Refused:
      case TEnd::Failed:
        line += QStringLiteral(": ") + outcome.Text;
        if (!outcome.Reason.isEmpty())
          line += QStringLiteral(" Motivo: ") + outcome.Reason;
        if (outcome.End == TEnd::Refused || !outcome.Text.isEmpty())
          SetLog(outcome.Text);
        FQueue.Count(TConversionQueue::TEnd::Failed);
        break;
    }
    AddLogLine(Memo1, line);
    if (!outcome.Warnings.isEmpty())
      AddLogLine(Memo1, WarningLine(file, outcome.Warnings));
    if (outcome.End == TEnd::Stopped)
      break;
  }
  const QString summary = FQueue.Summary(FStopRequested);
  AddLogLine(Memo1, summary);
  SetLog(summary);
  FQueue.Clear();
  SetRunning(false);
  btAtualizaClick();
}

void TMainFormMarvok::btPararClick() {
  if (!FConverting)
    return;
  FStopRequested = true;
  if (FRunning)
    FRunning->Stop(true);   // at once; the run's wait finishes the stop and removes what it made
}

void TMainFormMarvok::btAbrirPastaClick() {
  if (!OpenFolder(Q(WorkDir)))
    ShowFailure(QStringLiteral("Não foi possível abrir a pasta de trabalho %1 no gerenciador de arquivos.")
                    .arg(Q(WorkDir)));
}

void TMainFormMarvok::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalPaths(event->mimeData()).empty())
    event->acceptProposedAction();
}

void TMainFormMarvok::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalPaths(event->mimeData());
  if (paths.empty())
    return;
  event->acceptProposedAction();
  Enqueue(paths);
}

QString TMainFormMarvok::NormalizeCommandLine() const {
  // The tool comes from the program's folder; the working folder may be another one.
  if (WorkDir == AppDir)
    return QStringLiteral("./normalize -m 100% temp.wav");
  return Q(ShellQuoted(JoinPath(AppDir, "normalize"))) + QStringLiteral(" -m 100% temp.wav");
}

// ---------------------------------------------------------------------------------------
// The outside tool

// Runs the command line through /bin/sh, not a DOS shell, and the window answers meanwhile.
TToolResult TMainFormMarvok::GetDosOutput(const QString& commandLine, const QString& workDir,
                                          QPlainTextEdit* log) {
  AddLogLine(log, QStringLiteral("Commencing processing..."));
  QStringDecoder decoder(QStringDecoder::Utf8);   // keeps a character split between reads
  const TToolResult result = RunShellCaptured(
      S(commandLine), S(workDir),
      [&](const char* data, std::size_t size) {
        const std::size_t used = std::size_t(std::find(data, data + size, '\0') - data);
        AppendLogText(log, decoder.decode(QByteArrayView(data, qsizetype(used))));
      },
      [this] { ProcessMessages(); }, [this] { return FStopRequested; });
  AddLogLine(log, ToolClosingLine(result));
  AddLogLine(log, QString(34, QLatin1Char('*')));
  AddLogLine(log, QString());
  return result;
}

TToolResult TMainFormMarvok::ExecutarEEsperar(const std::string& file,
                                              const std::vector<std::string>& parameters) {
  return StartAndWait(file, parameters, S(QDir::currentPath()), [this] { ProcessMessages(); },
                      [this] { return FStopRequested; });
}

// ---------------------------------------------------------------------------------------
// Sound list, playback and file information

void TMainFormMarvok::btAtualizaClick() { FileListBox->UpdateList(); }

void TMainFormMarvok::btPlayClick() {
  if (FileListBox->ItemIndex() < 0) {
    ShowMessage(QStringLiteral("Selecione um arquivo para reproduzir"));
    return;
  }
  // The bare name: the file list keeps the current directory at its folder.
  FPlayer->Play(S(QFileInfo(FileListBox->FileName()).fileName()));
  const bool hadFocus = btPlay->hasFocus();
  btStop->setEnabled(true);
  btPlay->setEnabled(false);
  if (hadFocus)
    btStop->setFocus();   // the keyboard stays on the buttons, never in the log
  FSoundWatch->start();
}

void TMainFormMarvok::btStopClick() {
  FPlayer->Stop();
  FSoundWatch->stop();
  const bool hadFocus = btStop->hasFocus();
  btPlay->setEnabled(true);
  btStop->setEnabled(false);
  if (hadFocus)
    btPlay->setFocus();
}

// A sound that played to its end leaves the buttons as a stop does.
void TMainFormMarvok::WatchSound() {
  if (FPlayer->Playing())
    return;
  FSoundWatch->stop();
  if (btStop->isEnabled()) {
    const bool hadFocus = btStop->hasFocus();
    btPlay->setEnabled(true);
    btStop->setEnabled(false);
    if (hadFocus)
      btPlay->setFocus();
  }
}

void TMainFormMarvok::FileListBoxDblClick() {
  if (btPlay->isEnabled()) {
    btPlayClick();
  } else if (btStop->isEnabled()) {
    btStopClick();
    QThread::msleep(200);
    btPlayClick();
  }
}

void TMainFormMarvok::SpeedButton1Click() {
  if (FileListBox->ItemIndex() < 0) {
    ShowMessage(QStringLiteral("Selecione um arquivo para informações!"));
    return;
  }
  if (FReadingInformation)
    return;   // the information asked for before is still being read
  const QString path = FileListBox->FileName();
  // An input of its own, so that a conversion reading WaveIn1 is never disturbed; read off
  // this thread, as an MPEG file inside a WAV file is decoded whole when opened.
  FReadingInformation = true;
  std::optional<QString> text;
  try {
    OffUiThread([&] {
      TWaveIn info;
      info.SetFileName(S(path));
      if (info.Valid())
        text = InformationText(QFileInfo(path).fileName(), info.GetChannels(), info.GetSampleRate(),
                               info.GetBitsPerSample(), Q(std::string(WavTypeName(info.WavType()))));
    });
  } catch (...) {
    FReadingInformation = false;
    throw;
  }
  FReadingInformation = false;
  if (text)
    ShowInformation(*text);
}

}  // namespace marvok
