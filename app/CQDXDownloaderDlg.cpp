#include "app/CQDXDownloaderDlg.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "app/CBannerView.h"
#include "app/CHostMessageEvent.h"
#include "app/CSharingSettingsDlg.h"
#include "app/common/DisplayFormat.h"
#include "app/common/DownloadList.h"
#include "app/common/EngineSharingFile.h"
#include "app/common/IDownloadLibrary.h"
#include "app/controls/CButtonST.h"
#include "app/controls/CGraphCtrl.h"
#include "app/controls/CProgressST.h"
#include "app/controls/CTransparentStatic2.h"
#include "app/skin/Skin.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Process.h"

namespace {

constexpr int kClientWidth = 748;
constexpr int kClientHeight = 437;
// Rows at the top of the client area that drag the window.
constexpr int kDragRows = 28;

const QColor kValueText(0xEA, 0xF0, 0xF8);
// The status text once the download is complete.
const QColor kFinishedText(0xFF, 0xFF, 0x00);

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString byteSize(int64_t bytes) { return fromUtf8(FormatByteSize(static_cast<double>(bytes))); }

// The value labels ask for Verdana and the other texts for Dotum; where those are
// missing, Latin text falls to a face of the same build and every Chinese glyph to
// the skin's Traditional Chinese face.
QFont valueFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")} + SkinFontFamilies());
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

QFont captionFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("Dotum"), QStringLiteral("돋움")} + SkinFontFamilies());
  font.setPixelSize(12);
  return font;
}

// A label box is as tall as its layout says, but the fallback faces reach further
// below the baseline than the 14-pixel boxes allow (an underscore was cut away):
// grow the box about its centre until the font's whole height fits.
QRect fitTextHeight(QRect box, const QFont& font) {
  const int needed = QFontMetrics(font).height() + 1;
  if (box.height() >= needed) return box;
  const int top = box.top() - (needed - box.height()) / 2;
  return QRect(box.left(), top, box.width(), needed);
}

// The graph's scale is megabits per second. The product of the speed and 8 is
// taken in 64 bits: a speed beyond 256 MiB/s must show a full bar, not wrap round
// to a negative value and show none.
int megabitsPerSecond(int32_t bytesPerSecond) {
  const int64_t megabits = static_cast<int64_t>(bytesPerSecond) * 8 / 1048576;
  return static_cast<int>(std::clamp<int64_t>(megabits, INT_MIN, INT_MAX));
}

// The sharing the engine works with, from its settings file; what the file
// leaves out is the engine's own default (sharing on, 80 % of the download rate).
QString sharingInForce(const EngineSharingChoice& choice) {
  const std::string mode = choice.sharing.value_or("on");
  if (mode == "off") return QStringLiteral("關閉");
  const QString who = mode == "lan" ? QStringLiteral("只在區域網路") : QStringLiteral("開啟");
  const QString limit = QString::fromStdString(choice.uploadLimit.value_or("80%"));
  return QStringLiteral("%1(上傳上限 %2)").arg(who, limit.endsWith(QLatin1Char('%')) ? limit : limit + QStringLiteral(" KB/s"));
}

// The status line's text for a step of the engine route.
QString engineStatusText(const EngineStatus& status) {
  switch (status.step) {
    case EngineStep::Updating:
      if (status.updateSize > 0) {
        return QStringLiteral("正在更新下載引擎(%1/%2)…").arg(byteSize(status.updateDone), byteSize(status.updateSize));
      }
      return QStringLiteral("正在更新下載引擎(%1)…").arg(byteSize(status.updateDone));
    case EngineStep::Starting:
      return QStringLiteral("正在啟動下載引擎…");
    case EngineStep::TookJob:
      return QStringLiteral("下載引擎下載中，分享：%1").arg(sharingInForce(ReadEngineSharingChoice(EngineSettingsFolder())));
    case EngineStep::GaveBack:
      return QStringLiteral("下載引擎已交回檔案，以一般下載方式進行。");
    case EngineStep::Unavailable:
      return status.reason == EngineUnavailableReason::FolderUnusable
                 ? QStringLiteral("無法使用下載引擎(資料夾無法使用)，以一般下載方式進行。")
                 : QStringLiteral("無法使用下載引擎(無法更新或啟動)，以一般下載方式進行。");
  }
  return {};
}

// What came from other players and went to them, for the end state; empty when
// no byte did.
QString sharingSummary(const JobTransferInfo& transfer) {
  const int percent = PeerSharePercent(transfer.fromPeers, transfer.fromServers, transfer.toPeers);
  if (percent < 0) return {};
  return QStringLiteral("來自其他玩家 %1%，已分享 %2").arg(percent).arg(byteSize(std::max<int64_t>(transfer.toPeers, 0)));
}

QString fileNameOfLine(const std::string& line) {
  const size_t slash = line.rfind('/');
  return slash == std::string::npos ? QString() : QString::fromStdString(line.substr(slash + 1));
}

// Whether the file is a program the system runs itself: an ELF binary or a script
// that names its interpreter. Anything else is a document for the desktop to open.
bool isProgramFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4);
  return head == QByteArrayLiteral("\x7f" "ELF") || head.startsWith("#!");
}

// Starts the installer the player asked for and returns the shell's error number
// (0 once it runs). Downloads are written without execute permission, so a
// program would be handed to the desktop's opener instead of running: it gets its
// owner's execute bit first. That is done here, for this one file, and not for
// every file the shell is asked to open.
int startInstaller(const QString& path) {
  if (isProgramFile(path)) {
    QFile file(path);
    const QFileDevice::Permissions permissions = file.permissions();
    if (!(permissions & QFileDevice::ExeOwner) && !file.setPermissions(permissions | QFileDevice::ExeOwner)) {
      return sys::kShellExecuteAccessDenied;
    }
  }
  const char* verb = sys::elevationPromptsUsed() ? "runas" : "open";
  return sys::shellExecute(verb, path.toUtf8().constData()).error;
}

CTransparentStatic2* makeLabel(QWidget* parent, const char* name, const QRect& box, const QFont& font) {
  auto* label = new CTransparentStatic2(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(font);
  label->setGeometry(fitTextHeight(box, font));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->SetTextColor(kValueText);
  return label;
}

CButtonST* makeButton(QWidget* parent, const char* name, QPoint at, int hover, int normal, int disabled) {
  auto* button = new CButtonST(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->SetBitmaps(LoadSkinBitmap(hover), LoadSkinBitmap(normal), LoadSkinBitmap(disabled));
  button->move(at);
  return button;
}

QLabel* makePicture(QWidget* parent, const char* name, int id, QPoint at) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::fromLatin1(name));
  picture->setPixmap(LoadSkinBitmap(id));
  picture->setGeometry(QRect(at, picture->pixmap().size()));
  return picture;
}

}  // namespace

CQDXDownloaderDlg::CQDXDownloaderDlg(IDownloadLibrary& library, IUserPrompts& prompts,
                                     const CAppSettings& settings, const QString& listOverride, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      library_(library),
      prompts_(prompts),
      hostWindow_(this),
      settings_(settings),
      conductor_(library, *this, DownloadFailureRule::ReportEach),
      downloadFolder_(DefaultDownloadFolder()) {
  setObjectName(QStringLiteral("CQDXDownloaderDlg"));
  CreateControls();
  InitDialog(listOverride);
}

CQDXDownloaderDlg::~CQDXDownloaderDlg() {
  closing_ = true;
  if (conductor_.HasJob()) Stop();
  conductor_.Finish();
}

void CQDXDownloaderDlg::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);

  // Children are stacked in creation order: the banner lies under the frame, so
  // only its middle shows, and the buttons lie on top of everything.
  banner_ = new CBannerView(this);
  banner_->setObjectName(QStringLiteral("bannerView"));
  banner_->setGeometry(9, 3, 383, 442);
  banner_->SetVisibleArea(QRect(QPoint(21, 21) - banner_->pos(), QPoint(362, 415) - banner_->pos()));

  makePicture(this, "frameTop", kSkinFrameTop, {0, 0});
  makePicture(this, "frameBottom", kSkinFrameBottom, {0, 416});
  makePicture(this, "frameLeft", kSkinFrameLeft, {0, 20});
  makePicture(this, "panel", kSkinPanel, {363, 20});

  const QFont values = valueFont();
  const QFont captions = captionFont();
  struct HiddenCaption {
    const char* name;
    const char16_t* text;
    int y;
  };
  const HiddenCaption hidden[] = {{"caption1001", u"檔案名", 28},
                                  {"caption1004", u"接收大小", 59},
                                  {"caption1006", u"檔案大小", 90},
                                  {"caption1014", u"儲存位置", 356}};
  for (const HiddenCaption& caption : hidden) {
    CTransparentStatic2* label = makeLabel(this, caption.name, QRect(388, caption.y, 60, 14), captions);
    label->setText(QString::fromUtf16(caption.text));
    label->hide();
  }

  fileLabel_ = makeLabel(this, "fileLabel", QRect(456, 28, 263, 14), values);
  receivedLabel_ = makeLabel(this, "receivedLabel", QRect(456, 59, 263, 14), values);
  totalLabel_ = makeLabel(this, "totalLabel", QRect(456, 90, 263, 14), values);
  elapsedLabel_ = makeLabel(this, "elapsedLabel", QRect(460, 134, 85, 14), values);
  remainingLabel_ = makeLabel(this, "remainingLabel", QRect(634, 134, 85, 14), values);
  speedLabel_ = makeLabel(this, "speedLabel", QRect(456, 173, 270, 14), values);
  folderLabel_ = makeLabel(this, "folderLabel", QRect(447, 356, 201, 14), captions);
  // Between the graph and the bars: what the download waits for, or which way it
  // goes.
  statusLabel_ = makeLabel(this, "statusLabel", QRect(441, 262, 286, 16), captions);
  statusLabel_->SetElideMode(Qt::ElideRight);
  // A folder path ends in the part that matters: keep its start and its end.
  folderLabel_->SetElideMode(Qt::ElideMiddle);

  graph_ = new CGraphCtrl(this);
  graph_->setObjectName(QStringLiteral("speedGraph"));
  graph_->setGeometry(385, 191, 342, 69);

  fileProgress_ = new CProgressST(this);
  fileProgress_->setObjectName(QStringLiteral("fileProgress"));
  fileProgress_->setGeometry(441, 282, 286, 18);
  fileProgress_->SetBitmap(LoadSkinBitmap(kSkinProgressFile));
  fileProgress_->SetRange(0, 100);
  jobProgress_ = new CProgressST(this);
  jobProgress_->setObjectName(QStringLiteral("jobProgress"));
  jobProgress_->setGeometry(441, 312, 286, 18);
  jobProgress_->SetBitmap(LoadSkinBitmap(kSkinProgressJob));
  jobProgress_->SetRange(0, 100);

  changeFolderButton_ = makeButton(this, "changeFolderButton", {662, 352}, kSkinChangeFolderHover,
                                   kSkinChangeFolderNormal, kSkinChangeFolderDisabled);
  startStopButton_ =
      makeButton(this, "startStopButton", {384, 391}, kSkinStartHover, kSkinStartNormal, kSkinStartDisabled);
  runButton_ = makeButton(this, "runButton", {502, 391}, kSkinRunHover, kSkinRunNormal, kSkinRunDisabled);
  closeButton_ = makeButton(this, "closeButton", {620, 391}, kSkinCloseHover, kSkinCloseNormal, kSkinCloseDisabled);
  runButton_->setEnabled(false);
  // Left of the folder it checks; shown while that folder holds the game.
  checkFilesButton_ = new QPushButton(QStringLiteral("檢查檔案"), this);
  checkFilesButton_->setObjectName(QStringLiteral("checkFilesButton"));
  checkFilesButton_->setFont(captions);
  checkFilesButton_->setGeometry(384, 353, 58, 20);
  checkFilesButton_->setToolTip(QStringLiteral("檢查資料夾中的遊戲檔案，只重新下載缺少或損壞的部分。"));
  checkFilesButton_->hide();

  // The consent check box and the spare button exist but are never shown.
  consentCheck_ = new CButtonST(this);
  consentCheck_->setObjectName(QStringLiteral("consentCheck"));
  consentCheck_->SetCheckBitmaps(LoadSkinBitmap(kSkinCheckChecked), LoadSkinBitmap(kSkinCheckUnchecked));
  consentCheck_->move(13, 293);
  consentCheck_->setToolTip(QStringLiteral("超高速下載只有在下載時才會共享PC資源。"));
  consentCheck_->hide();
  CButtonST* spare = makeButton(this, "spareButton", {395, 254}, kSkinSpareHover, kSkinSpareNormal, kSkinSpareDisabled);
  spare->hide();

  // The sharing settings: a plain text button at the right of the title row.
  sharingButton_ = new QPushButton(QStringLiteral("分享設定"), this);
  sharingButton_->setObjectName(QStringLiteral("sharingSettingsButton"));
  sharingButton_->setGeometry(664, 2, 78, 16);
  sharingButton_->setFlat(true);
  sharingButton_->setCursor(Qt::PointingHandCursor);
  sharingButton_->setFont(captions);
  sharingButton_->setStyleSheet(QStringLiteral("QPushButton { color: #d8e4f4; border: none; background: transparent; }"
                                               "QPushButton:hover { color: #ffffff; text-decoration: underline; }"));
  connect(sharingButton_, &QPushButton::clicked, this, &CQDXDownloaderDlg::OnSharingSettings);

  connect(changeFolderButton_, &CButtonST::clicked, this, &CQDXDownloaderDlg::OnChangeFolder);
  connect(consentCheck_, &CButtonST::clicked, this, &CQDXDownloaderDlg::OnConsentClicked);
  connect(startStopButton_, &CButtonST::clicked, this, &CQDXDownloaderDlg::OnStartStop);
  connect(closeButton_, &CButtonST::clicked, this, &CQDXDownloaderDlg::OnCloseButton);
  connect(runButton_, &CButtonST::clicked, this, &CQDXDownloaderDlg::OnRunInstaller);
  connect(checkFilesButton_, &QPushButton::clicked, this, &CQDXDownloaderDlg::OnCheckFiles);
}

void CQDXDownloaderDlg::InitDialog(const QString& listOverride) {
  setWindowIcon(LoadSkinIcon(kSkinIcon));
  listAddress_ = listOverride.isEmpty() ? settings_.downloadListAddress : listOverride;

  // With the publisher's key set, nothing counts as downloaded that the
  // publisher's signed checksums do not vouch for.
  conductor_.SetPublisherKey(utGetSetting(utSetting::UpdatePublicKey));
  // The player's download limit holds on the direct route as on the engine's.
  UseEngineDownloadLimit(EngineSettingsFolder());
  if (!conductor_.Begin(&hostWindow_, listAddress_.toStdString())) return;

  setWindowTitle(QString::fromLatin1(kWindowTitle));
  banner_->Navigate(BannerAddressOf(settings_));

  if (settings_.highSpeedConsent == QLatin1String("1")) {
    consentCheck_->setChecked(false);
  } else {
    settings_.highSpeedConsent = QStringLiteral("2");
    consentCheck_->setChecked(true);
  }
}

// ---- Messages -------------------------------------------------------------------

bool CQDXDownloaderDlg::event(QEvent* event) {
  if (event->type() == CHostMessageEvent::EventType()) {
    const auto* message = static_cast<CHostMessageEvent*>(event);
    OnHostMessage(message->Message(), message->WParam(), message->LParam());
    return true;
  }
  return QDialog::event(event);
}

void CQDXDownloaderDlg::OnHostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case LIB_EVENT_MESSAGE:
      OnLibraryEvent(static_cast<int>(wParam), lParam);
      break;
    case kRefreshLabelsMessage:
      RefreshLabels();
      break;
    case kStartInstallerMessage:
      OnStartInstaller();
      break;
    case kQuitMessage:
      done(0);
      break;
    default:
      break;
  }
}

void CQDXDownloaderDlg::OnLibraryEvent(int code, intptr_t param) {
  (void)library_.LibGetUserData();
  conductor_.OnLibraryEvent(code, param);
}

// ---- What the conductor reports ---------------------------------------------------

void CQDXDownloaderDlg::OnDownloadFailure(const DownloadFailureReport& failure) {
  const QString caption = QString::fromLatin1(kMessageCaption);
  if (closing_) {
    // Nobody is left to ask; the failure still goes on record.
    qWarning("%s refused (result %d) while the window closed", failure.call, failure.result);
    return;
  }
  switch (failure.what) {
    case DownloadFailure::LibraryNotStarted:
      Warn(QStringLiteral("初始化失敗。"));
      PostQuit();
      break;
    case DownloadFailure::ListNotRequested:
      Warn(QStringLiteral("下載檔案目錄失敗。"));
      PostQuit();
      break;
    case DownloadFailure::ListNotFetched:
      Message(QStringLiteral("下載檔案目錄失敗"), caption);
      Stop();
      PostQuit();
      break;
    case DownloadFailure::ListUnreadable:
    case DownloadFailure::ListTooLarge:
    case DownloadFailure::ListEmpty:
      Message(QStringLiteral("下載檔案目錄失敗"), caption);
      PostQuit();
      break;
    case DownloadFailure::ListLineTooLong:
      Message(QStringLiteral("輸入了錯誤的URL"), caption);
      Stop();
      PostQuit();
      break;
    case DownloadFailure::SizeCheckUrlRefused:
    case DownloadFailure::SizeCheckNotStarted:
    case DownloadFailure::SizeCheckFailed:
      Warn(QStringLiteral("檔案大小確認失敗"));
      PostQuit();
      break;
    case DownloadFailure::NotEnoughSpace:
      Message(QStringLiteral("硬碟(%1)的空間不足(%2)。").arg(downloadFolder_, byteSize(failure.bytes)), caption);
      break;
    case DownloadFailure::JobNotStarted:
    case DownloadFailure::FileRefused:
    case DownloadFailure::LibraryCallFailed:
      // The job is gone: the buttons offer a new start.
      Stop();
      Message(QStringLiteral("下載%1失敗\n請稍候再試").arg(caption), caption);
      break;
  }
}

void CQDXDownloaderDlg::OnJobSizeInfo(const JobSizeInfo&) {
  remainingText_ = QStringLiteral("00:00:00");
  RefreshLabels();
}

void CQDXDownloaderDlg::OnJobProgress(const JobProgressInfo& info) {
  fileProgress_->SetPos(info.filePercent);
  jobProgress_->SetPos(info.percent);
  remainingText_ = fromUtf8(FormatTimeLeft(info.remaining));
  elapsedText_ = fromUtf8(FormatDuration(info.elapsed));
  receivedText_ = byteSize(info.done);
  totalText_ = byteSize(info.total);
  speedText_ = fromUtf8(FormatByteRate(info.speed));
  if (statusIsWait_ && info.done > 0) SetStatus({}, false);
  graph_->Push(megabitsPerSecond(info.speed));
  graph_->Redraw();
  RefreshLabels();
}

void CQDXDownloaderDlg::OnFileDone(const std::string&) { ShowFileLabel(); }

void CQDXDownloaderDlg::OnJobFinished(const DownloadOutcome& outcome) {
  const JobFinishInfo& info = outcome.finish;
  // The last progress record of a job comes after its last file, when no file is
  // in progress any more, and so gives the current file 0 %. A job that ended with
  // every file present shows both bars full.
  if (info.result == 0 && info.fileCount > 0 && info.filesDone == info.fileCount) {
    fileProgress_->SetPos(100);
    jobProgress_->SetPos(100);
  }
  // The conductor has stopped the job; the buttons follow, then the end's state.
  RefreshButtons();
  remainingText_ = QStringLiteral("00:00:00");
  if (outcome.verdict == DownloadVerdict::NotAsPublished) {
    // The files are not the publisher's: nothing of them is run.
    runButton_->setEnabled(false);
    startStopButton_->setEnabled(false);
    Message(QStringLiteral("下載的檔案與發行者簽署的不符：%1").arg(QString::fromStdString(outcome.reason)),
            QString::fromLatin1(kMessageCaption));
    RefreshLabels();
    return;
  }
  runButton_->setEnabled(true);
  startStopButton_->setEnabled(false);
  changeFolderButton_->setEnabled(false);
  speedLabel_->SetTextColor(kFinishedText);
  SetStatus(sharingSummary(outcome.transfer), false);
  RefreshLabels();
}

void CQDXDownloaderDlg::OnJobNotice(const DownloadNotice& notice) {
  const QString caption = QString::fromLatin1(kMessageCaption);
  switch (notice.code) {
    case LIB_NOTICE_DISK_FULL:
      // The conductor has stopped the job.
      Stop();
      Message(QStringLiteral("硬碟(%1)的空間不足(%2)。").arg(downloadFolder_, byteSize(notice.remainingBytes)),
              caption);
      break;
    case LIB_NOTICE_NETWORK_DOWN:
      Message(QStringLiteral("您的網路狀態不佳"), caption);
      break;
    case LIB_NOTICE_NETWORK_BACK:
      Message(QStringLiteral("您的網路回復正常"), caption);
      break;
    case LIB_NOTICE_JOB_FAILED:
      Message(QStringLiteral("下載%1失敗\n請稍候再試").arg(caption), caption);
      break;
    default:
      break;
  }
}

void CQDXDownloaderDlg::AskResume(bool* resume, bool* applyToAll) {
  int resumeAnswer = 1;
  int applyToAllAnswer = 1;
  prompts_.AskResume(this, &resumeAnswer, &applyToAllAnswer);
  *resume = resumeAnswer != 0;
  *applyToAll = applyToAllAnswer != 0;
}

void CQDXDownloaderDlg::OnEngineStatus(const EngineStatus& status) {
  if (status.step == EngineStep::Starting || status.step == EngineStep::TookJob) AskSharingOnce();
  // An update or a start is a wait that the first bytes end; the way the job
  // goes stays told.
  SetStatus(engineStatusText(status), status.step == EngineStep::Updating || status.step == EngineStep::Starting);
  engineHasJob_ = status.step == EngineStep::TookJob;
}

void CQDXDownloaderDlg::AskSharingOnce() {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."));
  const QString asked = QStringLiteral("Sharing/Asked");
  if (store.value(asked).toBool()) return;
  // Marked first: the question's own event loop may bring the next engine news.
  store.setValue(asked, true);
  store.sync();
  EngineSharingChoice choice;
  choice.sharing = prompts_.AskSharing(this, QString::fromLatin1(kDefaultSharing)).toStdString();
  SaveSharingChoice(choice);
}

void CQDXDownloaderDlg::OnSharingSettings() {
  const std::string folder = EngineSettingsFolder();
  auto* window = new CSharingSettingsDlg(CSharingSettingsDlg::Form::Settings, ReadEngineSharingChoice(folder), this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  connect(window, &QDialog::accepted, this, [this, window] { SaveSharingChoice(window->Choice()); });
  window->open();
}

void CQDXDownloaderDlg::SaveSharingChoice(const EngineSharingChoice& choice) {
  const std::string folder = EngineSettingsFolder();
  std::string error;
  if (!WriteEngineSharingChoice(folder, choice, &error)) {
    Warn(QStringLiteral("無法儲存分享設定：%1").arg(QString::fromStdString(error)));
    return;
  }
  UseEngineDownloadLimit(folder);
  // The engine takes the change within a second: the line says what it shares now.
  if (engineHasJob_) OnEngineStatus(EngineStatus{EngineStep::TookJob});
}

void CQDXDownloaderDlg::SetStatus(const QString& text, bool isWait) {
  // Not one of the value labels that wait for the refresh: a reason is shown at
  // once.
  statusText_ = text;
  statusIsWait_ = isWait;
  engineHasJob_ = false;
  statusLabel_->setText(text);
}

void CQDXDownloaderDlg::OnSizeKnown(int64_t totalBytes) {
  totalText_ = byteSize(totalBytes);
  ShowFileLabel();
  elapsedText_ = QStringLiteral("00:00:00");
  remainingText_ = QStringLiteral("00:00:00");
  receivedText_ = byteSize(0);
  speedText_ = fromUtf8(FormatByteRate(0));
  SetFolder(DefaultDownloadFolder());
  RefreshButtons();
  if (const QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  hostWindow_.post(kRefreshLabelsMessage, 0, 0);
}

// ---- Commands -------------------------------------------------------------------

void CQDXDownloaderDlg::OnStartStop() {
  if (conductor_.HasJob()) {
    Stop();
  } else {
    Start();
  }
}

void CQDXDownloaderDlg::Start(bool checkFiles) {
  if (conductor_.Finished()) return;
  if (listAddress_.isEmpty()) {
    Message(QStringLiteral("不存在下載所用的協定"), QString::fromLatin1(kMessageCaption));
    return;
  }
  // A refused call has been shown and the job given up; the folder is stored only
  // for a download that runs.
  const uint8_t startFlag = settings_.highSpeedConsent == QLatin1String("1") ? 0 : 1;
  const std::string folder = downloadFolder_.toStdString();
  if (checkFiles ? conductor_.StartCheck(folder, startFlag) : conductor_.StartJob(folder, startFlag)) {
    StoreDownloadFolder();
    // Until the first bytes or the engine's news, the player sees why nothing moves.
    SetStatus(checkFiles ? QStringLiteral("正在檢查檔案…") : QStringLiteral("正在準備下載…"), true);
  }
  RefreshButtons();
}

void CQDXDownloaderDlg::OnCheckFiles() {
  if (conductor_.HasJob() || !conductor_.FolderHoldsGame(downloadFolder_.toStdString())) return;
  Start(true);
}

void CQDXDownloaderDlg::OnFilesChecking(int64_t done, int64_t total) {
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  SetStatus(QStringLiteral("正在核對發行者的檢查碼… %1%").arg(percent), false);
}

void CQDXDownloaderDlg::Stop() {
  if (conductor_.Finished()) return;
  conductor_.StopJob();
  SetStatus({}, false);
  RefreshButtons();
}

void CQDXDownloaderDlg::OnCloseButton() {
  if (conductor_.HasJob()) {
    const QString caption = QString::fromLatin1(kMessageCaption);
    const QString question = QStringLiteral("關閉視窗時，即會中止下載 %1\n確定要關閉視窗嗎？").arg(caption);
    if (Message(question, caption, PromptButtons::YesNo, PromptIcon::Information) != PromptAnswer::Yes) return;
    Stop();
  }
  done(QDialog::Accepted);
}

void CQDXDownloaderDlg::reject() { OnCloseButton(); }

void CQDXDownloaderDlg::closeEvent(QCloseEvent* event) {
  if (conductor_.HasJob()) {
    const QString caption = QString::fromLatin1(kMessageCaption);
    const QString question = QStringLiteral("關閉視窗時，將立即終止下載 %1\n確定要關閉視窗嗎？").arg(caption);
    if (Message(question, caption, PromptButtons::YesNo, PromptIcon::Information) != PromptAnswer::Yes) {
      event->ignore();
      return;
    }
    Stop();
  }
  event->accept();
  done(QDialog::Rejected);
}

void CQDXDownloaderDlg::OnChangeFolder() {
  if (conductor_.HasJob() || conductor_.Finished()) return;
  const QByteArray current = downloadFolder_.toUtf8();
  if (!sys::folderExists(current.constData())) sys::createFolder(current.constData());

  const int64_t required = conductor_.CheckedTotal();
  const QString title = QStringLiteral("至少需要 %1 容量。\n").arg(byteSize(required));
  const auto statusText = [required](const QString& folder) {
    const int64_t free = sys::freeBytes(folder.toUtf8().constData());
    return QStringLiteral("至少需要 %1 容量。\n剩餘容量：%2").arg(byteSize(required), byteSize(std::max<int64_t>(free, 0)));
  };
  const std::optional<QString> chosen = prompts_.BrowseForFolder(this, title, downloadFolder_, statusText);
  if (!chosen) return;

  QString folder = *chosen;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  if (folder == ProgramFolder()) {
    Warn(QStringLiteral("選擇的路徑無法使用"));
    return;
  }
  SetFolder(folder);
  folderLabel_->setText(folderText_);
  folderLabel_->repaint();
  RefreshButtons();
}

void CQDXDownloaderDlg::OnConsentClicked() {
  if (consentCheck_->isChecked()) {
    settings_.highSpeedConsent = QStringLiteral("2");
    consentCheck_->setChecked(true);
    return;
  }
  const PromptAnswer answer =
      Message(QStringLiteral("不同意超高速下載時，以一般下載方式進行。\n要使用一般下載方式進行嗎？"),
              QString::fromLatin1(kApplicationCaption), PromptButtons::YesNo, PromptIcon::Information);
  if (answer == PromptAnswer::Yes) {
    settings_.highSpeedConsent = QStringLiteral("1");
  } else {
    settings_.highSpeedConsent = QStringLiteral("2");
    consentCheck_->setChecked(true);
  }
}

void CQDXDownloaderDlg::OnRunInstaller() {
  if (!conductor_.Finished()) {
    Warn(QStringLiteral("尚未結束下載。"));
    return;
  }
  runButton_->setEnabled(false);
  // The status text grows to three lines under the speed caption.
  speedLabel_->setGeometry(456, 173, 270, 42);
  speedLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  speedLabel_->setWordWrap(true);
  speedLabel_->repaint();
  speedText_ = QStringLiteral("檢查下載的文件後執行安裝。");
  RefreshLabels();
  hostWindow_.post(kStartInstallerMessage, 0, 0);
}

void CQDXDownloaderDlg::OnStartInstaller() {
  const QString installerPath = QString::fromStdString(conductor_.InstallerPath());
  if (installerPath.isEmpty()) {
    Warn(QStringLiteral("該路徑(NULL)檔案不存在。"));
  } else if (!sys::fileExists(conductor_.InstallerPath())) {
    Warn(QStringLiteral("該路徑(%1)檔案不存在。").arg(installerPath));
  } else {
    // Returns once the installer runs (or the player refused the elevation); the
    // program ends either way. A refused elevation was the player's own answer and
    // needs no message.
    const int error = startInstaller(installerPath);
    if (error != sys::kShellExecuteOk && error != sys::kShellExecuteCancelled) {
      Warn(QStringLiteral("無法執行安裝程式(%1)。").arg(installerPath));
    }
  }
  PostQuit();
}

// ---- Display --------------------------------------------------------------------

void CQDXDownloaderDlg::RefreshButtons() {
  runButton_->setEnabled(false);
  if (conductor_.HasJob()) {
    startStopButton_->SetBitmaps(LoadSkinBitmap(kSkinStopHover), LoadSkinBitmap(kSkinStopNormal),
                                 LoadSkinBitmap(kSkinStopDisabled));
    changeFolderButton_->setEnabled(false);
  } else {
    startStopButton_->SetBitmaps(LoadSkinBitmap(kSkinStartHover), LoadSkinBitmap(kSkinStartNormal),
                                 LoadSkinBitmap(kSkinStartDisabled));
    changeFolderButton_->setEnabled(true);
  }
  checkFilesButton_->setVisible(!conductor_.HasJob() && !conductor_.Finished() &&
                                conductor_.FolderHoldsGame(downloadFolder_.toStdString()));
  const std::initializer_list<QWidget*> redrawn = {startStopButton_, runButton_,     closeButton_,
                                                    changeFolderButton_, folderLabel_, fileLabel_,
                                                    receivedLabel_,   totalLabel_,    elapsedLabel_,
                                                    remainingLabel_,  speedLabel_};
  for (QWidget* widget : redrawn) widget->update();
}

void CQDXDownloaderDlg::RefreshLabels() {
  fileLabel_->setText(fileText_);
  receivedLabel_->setText(receivedText_);
  totalLabel_->setText(totalText_);
  elapsedLabel_->setText(elapsedText_);
  remainingLabel_->setText(remainingText_);
  speedLabel_->setText(speedText_);
  folderLabel_->setText(folderText_);
}

void CQDXDownloaderDlg::ShowFileLabel() {
  // The file in progress is the one after those the job completed.
  const std::vector<DownloadListLine>& lines = conductor_.Lines();
  const size_t current = conductor_.FilesDone();
  if (current >= lines.size()) return;
  // One pass over the pattern: a name such as "a%20b.exe" must stay as it is.
  fileText_ = QStringLiteral("%1 [%2/%3]")
                  .arg(fileNameOfLine(lines[current]), QString::number(current + 1), QString::number(lines.size()));
}

void CQDXDownloaderDlg::SetFolder(const QString& folder) {
  downloadFolder_ = folder;
  folderText_ = folder;
  folderLabel_->setToolTip(folder);
}

void CQDXDownloaderDlg::StoreDownloadFolder() const {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."));
  store.setValue(QStringLiteral("DownloadPath/Orbeth"), downloadFolder_);
  store.sync();
}

void CQDXDownloaderDlg::PostQuit() { hostWindow_.post(kQuitMessage, 0, 0); }

void CQDXDownloaderDlg::Warn(const QString& text) {
  prompts_.MessageBox(this, text, QString::fromLatin1(kApplicationCaption), PromptButtons::Ok, PromptIcon::Warning);
}

PromptAnswer CQDXDownloaderDlg::Message(const QString& text, const QString& caption, PromptButtons buttons,
                                        PromptIcon icon) {
  return prompts_.MessageBox(this, text, caption, buttons, icon);
}

// ---- Dragging by the top rows ---------------------------------------------------

void CQDXDownloaderDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->position().y() < kDragRows) {
    // The window system moves the window as it would by a caption; where it
    // cannot, the dialog follows the pointer itself.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CQDXDownloaderDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CQDXDownloaderDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    return;
  }
  QDialog::mouseReleaseEvent(event);
}
