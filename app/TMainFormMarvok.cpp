#include "app/TMainFormMarvok.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStringDecoder>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include "app/TDirectoryListBox.h"
#include "app/TFileListBox.h"
#include "ui_MainFormMarvok.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wave/WavTypes.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/UiCalls.h"
#include "platform/sound/TSoundPlayer.h"

namespace marvok {

std::string AppDir;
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

// The name's text from its last dot on, dot included; empty when the name has no dot.
std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& name, const std::string& extension) {
  const auto dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool CopyReplacing(const std::string& from, const std::string& to) {
  std::error_code error;
  if (fs::equivalent(from, to, error))
    return true;   // the chosen file is already the copy
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

// One rename: the target is replaced in a single step, never missing in between.
bool RenameReplacing(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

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

// The converter mixes two channels into one and leaves more than two as they are, so such a
// file could never reach the mono standard form.
bool MixesToMono(TAuInput& input) { return input.GetChannels() <= 2; }

QString TooManyChannelsText(TAuInput& input) {
  return QStringLiteral("Falha: o arquivo tem %1 canais; só arquivos mono ou estéreo são convertidos.")
      .arg(input.GetChannels());
}

bool ShowDialog(TOpenDialog& dialog) {
  // "mp3|*.mp3|wav|*.wav" becomes one Qt filter per pair; the shown names stay "mp3" and
  // "wav", and each pattern also matches its capitals.
  const QStringList parts = dialog.Filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    if (patterns.toUpper() != patterns)
      patterns += QLatin1Char(' ') + patterns.toUpper();
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.replace(QLatin1Char(';'), QLatin1Char(' ')));
  }
  QFileDialog box(qobject_cast<QWidget*>(dialog.parent()));
  box.setFileMode(QFileDialog::ExistingFile);
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setNameFilters(filters);
  box.setDefaultSuffix(dialog.DefaultExt.section(QLatin1Char(';'), 0, 0));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
    return false;
  dialog.FileName = box.selectedFiles().first();
  return true;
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

QString InformationText(const QString& fileName, int channels, int sampleRate,
                        int bitsPerSample, const QString& formatName) {
  return QStringLiteral("Arquivo: \t") + fileName + QStringLiteral("\r\n") +
         QStringLiteral("Canais: \t\t") + QString::number(channels) + QStringLiteral(" ch\r\n") +
         QStringLiteral("Amostragem: \t") + QString::number(sampleRate) + QStringLiteral(" hz\r\n") +
         QStringLiteral("Bits: \t\t") + QString::number(bitsPerSample) + QStringLiteral(" bits\r\n") +
         QStringLiteral("Formato: \t") + formatName;
}

// ---------------------------------------------------------------------------------------
// The dialog

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), Executor(ShowDialog) {}

bool TOpenDialog::Execute() { return Executor && Executor(*this); }

// ---------------------------------------------------------------------------------------
// Files a conversion leaves behind if it does not reach its end: removed unless kept.

class TMainFormMarvok::TPendingFiles {
public:
  ~TPendingFiles() {
    if (FKeep)
      return;
    std::error_code error;
    for (const std::string& path : FPaths)
      fs::remove(path, error);
  }
  void Add(const std::string& path) { FPaths.push_back(path); }
  void Keep() { FKeep = true; }

private:
  std::vector<std::string> FPaths;
  bool FKeep = false;
};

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
  // The folder list names the file list it drives in the description.
  DirectoryListBox1->SetFileList(
      findChild<TFileListBox*>(DirectoryListBox1->property("FileList").toString()));

  // A system menu and a minimise button; the size is fixed.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(1055, 689);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  ShowMessage = [this](const QString& text) {
    QMessageBox::information(this, QCoreApplication::applicationName(), text);
  };
  ShowException = [this](const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
  };
  // An exception that ends a pipeline handler on this thread is shown the same way.
  SetUiErrorDisplay([this](const std::string& message) { ShowException(Q(message)); });

  connect(btSeleciona, &QPushButton::clicked, this, [this] { btSelecionaClick(); });
  connect(btAtualiza, &QToolButton::clicked, this, [this] { btAtualizaClick(); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(btPlay, &QToolButton::clicked, this, [this] { btPlayClick(); });
  connect(btStop, &QToolButton::clicked, this, [this] { btStopClick(); });
  connect(FileListBox, &TFileListBox::DblClick, this, [this] { FileListBoxDblClick(); });

  FPumpTick = new QTimer(this);
  FPumpTick->setSingleShot(true);
  FPumpTick->setInterval(10);

  CreateComponents();
  FormCreate();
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
  AppDir = fs::path(ApplicationExeName()).parent_path().string();
  if (AppDir.empty() || AppDir.back() != '/')
    AppDir += '/';
  std::error_code error;   // a folder that cannot be made shows up when it is used
  fs::create_directory(JoinPath(AppDir, OriginalFolderName), error);
  fs::create_directory(JoinPath(AppDir, TempFolderName), error);
  DirectoryListBox1->SetDirectory(Q(AppDir));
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
  while (TimerWaitFlag)
    ProcessMessages();
}

void TMainFormMarvok::tWaitFileTimer() {
  tWaitFile->stop();
  TimerWaitFlag = false;
}

// The fixed wait, then also the run's own end: its file is complete only after OnDone.
void TMainFormMarvok::RunWaveOut1AndWait() {
  FWaveOut1Done = false;
  FCurrentOutput->Run();
  TimedWait();
  while (!FWaveOut1Done)
    ProcessMessages();
}

// ---------------------------------------------------------------------------------------
// Pipeline handlers

void TMainFormMarvok::WaveOut2Done(TAuOutput*) {
  Mp3WaitFlag = false;
  if (WaveOut2->ThreadErrorText().empty())
    SetLog(QStringLiteral("Arquivo convertido com sucesso!Aguarde..."));
}

void TMainFormMarvok::WaveOut1Done(TAuOutput*) {
  Mp3WaitFlag = true;
  FWaveOut1Done = true;
  if (WaveOut1->ThreadErrorText().empty())
    SetLog(QStringLiteral("Arquivo convertido com sucesso!Aguarde..."));
}

void TMainFormMarvok::WaveOut2Progress(TAuOutput*) { ProgressBar1->setValue(WaveOut2->GetProgress()); }
void TMainFormMarvok::WaveOut1Progress(TAuOutput*) { ProgressBar1->setValue(WaveOut1->GetProgress()); }

void TMainFormMarvok::SetLog(const QString& text) {
  lbLog->setText(text);
  lbLog->adjustSize();   // the label sizes itself to its text
  lbLog->setToolTip(text);   // the whole text where the panel cuts a long one
  emit LogChanged(text);
}

bool TMainFormMarvok::Fail(const QString& text) {
  SetLog(text);
  return false;
}

// ---------------------------------------------------------------------------------------
// The conversion workflow

void TMainFormMarvok::btSelecionaClick() {
  if (!OpenDialog2->Execute())
    return;   // cancelled: the window stays idle
  const std::string chosen = S(OpenDialog2->FileName);
  const std::string extension = LowerAscii(ExtractFileExt(chosen));
  const bool isMp3 = extension == ".mp3";
  if (!isMp3 && extension != ".wav") {
    ShowMessage(QStringLiteral("O arquivo escolhido não é um arquivo MP3 nem WAV."));
    return;
  }
  // The second pass writes "temp.wav" while it reads the result: they must differ.
  if (LowerAscii(ChangeFileExt(ExtractFileName(chosen), ".wav")) == TempName) {
    ShowMessage(QStringLiteral("O nome temp.wav é reservado; renomeie o arquivo e tente de novo."));
    return;
  }
  btSeleciona->setEnabled(false);
  try {
    Convert(chosen, isMp3);
  } catch (const std::exception& error) {
    SetLog(QStringLiteral("Falha: ") + Q(error.what()));
    ShowException(Q(error.what()));
  }
  btSeleciona->setEnabled(true);
}

void TMainFormMarvok::Convert(const std::string& chosen, bool isMp3) {
  const std::string name = ExtractFileName(chosen);
  if (!CopyReplacing(chosen, JoinPath(JoinPath(AppDir, OriginalFolderName), name))) {
    Fail(QStringLiteral("Falha ao copiar o arquivo para \"Audio Original\"."));
    return;
  }
  FCurrentOutput = WaveOut1;
  TPendingFiles pending;
  std::string resultName;
  const bool firstPassDone = isMp3 ? Mp3Pass(chosen, name, resultName, pending)
                                   : WavPass(chosen, name, resultName, pending);
  if (!firstPassDone || !SecondPass(resultName, isMp3, pending))
    return;
  pending.Keep();
  SetLog(QStringLiteral("Processos de conversão finalizados."));
  btSeleciona->setEnabled(true);
  btAtualizaClick();
}

bool TMainFormMarvok::Mp3Pass(const std::string& chosen, const std::string& name,
                              std::string& resultName, TPendingFiles& pending) {
  MP3In1->SetFileName(chosen);
  resultName = ChangeFileExt(name, ".wav");
  const std::string temp = JoinPath(AppDir, TempName);
  WaveOut2->SetFileName(temp);
  SetLog(QStringLiteral("Convertendo arquivos mp3 para wav aguarde..."));
  if (!MP3In1->Valid())
    return Fail(QStringLiteral("Falha: arquivo MP3 inválido ou não suportado."));
  if (!MixesToMono(*MP3In1))
    return Fail(TooManyChannelsText(*MP3In1));

  pending.Add(temp);
  Mp3WaitFlag = true;   // this run's done handler clears it
  WaveOut2->Run();
  while (Mp3WaitFlag)
    ProcessMessages();
  if (!WaveOut2->ThreadErrorText().empty())
    return Fail(QStringLiteral("Falha na conversão do MP3: ") + Q(WaveOut2->ThreadErrorText()));

  QDir::setCurrent(Q(AppDir));
  const TToolResult tool = GetDosOutput(QStringLiteral("./normalize -m 100% temp.wav"), Q(AppDir), Memo1);
  if (!tool.Succeeded())
    return Fail(ToolFailureText(tool, true));
  const std::string result = JoinPath(AppDir, resultName);
  pending.Add(result);
  if (!RenameReplacing(temp, result))
    return Fail(QStringLiteral("Falha ao mover temp.wav para o arquivo final."));
  return true;
}

bool TMainFormMarvok::WavPass(const std::string& chosen, const std::string& name,
                              std::string& resultName, TPendingFiles& pending) {
  SetLog(QStringLiteral("Copiando e normalizando arquivo wav aguarde..."));
  const std::string copy = JoinPath(JoinPath(AppDir, TempFolderName), name);
  const bool copied = CopyReplacing(chosen, copy);
  ProcessMessages();
  if (!copied || !fs::exists(copy))
    return Fail(QStringLiteral("Falha ao copiar o arquivo para \"temp\"."));

  const std::string result = JoinPath(AppDir, name);
  WaveIn1->SetFileName(copy);
  FCurrentOutput->SetFileName(result);
  AudioConverter1->SetOutBitsPerSample(0);
  AudioConverter1->SetOutChannels(0);
  if (!WaveIn1->Valid())
    return Fail(QStringLiteral("Falha: arquivo WAV inválido ou não suportado."));
  if (!MixesToMono(*WaveIn1))
    return Fail(TooManyChannelsText(*WaveIn1));
  AudioConverter1->SetOutBitsPerSample(16);
  AudioConverter1->SetOutChannels(1);
  FastResampler1->SetOutSampleRate(44100);
  WaveOut1->SetWavType(TWavType::wtPCM);
  pending.Add(result);
  RunWaveOut1AndWait();
  if (!WaveOut1->ThreadErrorText().empty())
    return Fail(QStringLiteral("Falha na conversão: ") + Q(WaveOut1->ThreadErrorText()));

  QDir::setCurrent(Q(AppDir));
  // "--": a name that starts with a dash is still the file, never an option.
  const TToolResult tool = ExecutarEEsperar(JoinPath(AppDir, "normalize"), {"-m", "100%", "--", name});
  if (!tool.Succeeded())
    return Fail(ToolFailureText(tool, false));
  resultName = name;
  Mp3WaitFlag = false;
  return true;
}

bool TMainFormMarvok::SecondPass(const std::string& resultName, bool isMp3, TPendingFiles& pending) {
  const std::string input = JoinPath(AppDir, resultName);
  const std::string temp = JoinPath(AppDir, TempName);
  const QString unreadable = QStringLiteral("Falha: o arquivo normalizado não pôde ser lido.");
  TimerWaitFlag = true;
  StartWaitTimer();
  if (!isMp3) {
    TimerWaitFlag = false;   // the timer keeps running: the wait below ends at once
    WaveIn1->SetFileName(input);
    if (!WaveIn1->Valid())
      return Fail(unreadable);
  }
  while (TimerWaitFlag)
    ProcessMessages();
  if (isMp3) {
    WaveIn1->SetFileName(input);
    if (!WaveIn1->Valid())
      return Fail(unreadable);
  }

  FCurrentOutput->SetFileName(temp);
  AudioConverter1->SetOutBitsPerSample(8);
  AudioConverter1->SetOutChannels(1);
  FastResampler1->SetOutSampleRate(44100);
  WaveOut1->SetWavType(TWavType::wtPCM);
  SetLog(QStringLiteral("Convertendo aguarde wav para mono..."));
  pending.Add(temp);
  RunWaveOut1AndWait();
  WaveIn1->SetFileName("");   // lets go of the first pass's file
  if (!WaveOut1->ThreadErrorText().empty())
    return Fail(QStringLiteral("Falha na conversão para mono: ") + Q(WaveOut1->ThreadErrorText()));

  QDir::setCurrent(Q(AppDir));
  TimedWait();
  // The finished file takes the first pass's place in one step.
  if (!RenameReplacing(temp, input))
    return Fail(QStringLiteral("Falha ao mover temp.wav para o arquivo final."));
  return true;
}

// ---------------------------------------------------------------------------------------
// The outside tool

TToolResult TMainFormMarvok::GetDosOutput(const QString& commandLine, const QString& workDir,
                                          QPlainTextEdit* log) {
  AddLogLine(log, QStringLiteral("Commencing processing..."));
  QStringDecoder decoder(QStringDecoder::Utf8);   // keeps a character split between reads
  const TToolResult result =
      RunShellCaptured(S(commandLine), S(workDir), [&](const char* data, std::size_t size) {
        const std::size_t used = std::size_t(std::find(data, data + size, '\0') - data);
        AppendLogText(log, decoder.decode(QByteArrayView(data, qsizetype(used))));
      });
  AddLogLine(log, ToolClosingLine(result));
  AddLogLine(log, QString(34, QLatin1Char('*')));
  AddLogLine(log, QString());
  return result;
}

TToolResult TMainFormMarvok::ExecutarEEsperar(const std::string& file,
                                              const std::vector<std::string>& parameters) {
  return StartAndWait(file, parameters, S(QDir::currentPath()), [this] { ProcessMessages(); });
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
  btPlay->setEnabled(false);
  btStop->setEnabled(true);
}

void TMainFormMarvok::btStopClick() {
  FPlayer->Stop();
  btPlay->setEnabled(true);
  btStop->setEnabled(false);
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
  // An input of its own, so that a conversion reading WaveIn1 is never disturbed.
  TWaveIn info;
  info.SetFileName(S(FileListBox->FileName()));
  if (!info.Valid())
    return;
  ShowMessage(InformationText(QFileInfo(FileListBox->FileName()).fileName(), info.GetChannels(),
                              info.GetSampleRate(), info.GetBitsPerSample(),
                              Q(std::string(WavTypeName(info.WavType())))));
}

}  // namespace marvok
