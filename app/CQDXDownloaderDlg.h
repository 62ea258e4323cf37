// The main download dialog: the one window the player sees.
//
// It owns the download library for its whole life (initialised in the constructor,
// finalised in the destructor) and is the library's host window: library events
// arrive as posted CHostMessageEvents carrying message 11024, and the dialog posts
// itself 11025 (refresh the labels), 1025 (start the installer) and the quit
// request the same way. The download conductor runs the flow (the list, the size
// check, the job and its reports) and the dialog presents it: it lets the player
// choose a folder, start and stop the job, shows its progress, and once every file
// is present starts the installer and ends.
//
// GUI thread only. The library and the prompts are not owned and must outlive the
// dialog. Every control has an objectName, so a test can find and drive it.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <string>

#include "app/CAppSettings.h"
#include "app/CQtHostWindow.h"
#include "app/IUserPrompts.h"
#include "app/common/CDownloadConductor.h"
#include "app/common/IDownloadPresenter.h"
#include "downloadlib/base/DownloadLibTypes.h"

class CBannerView;
class CButtonST;
class QPushButton;
class CGraphCtrl;
class CProgressST;
class CTransparentStatic2;
class QPushButton;
struct EngineSharingChoice;

class CQDXDownloaderDlg : public QDialog, private IDownloadPresenter {
  Q_OBJECT

 public:
  // The messages the dialog posts itself.
  static constexpr uint32_t kRefreshLabelsMessage = 11025;
  static constexpr uint32_t kStartInstallerMessage = 1025;
  // Ends the dialog, and with it the program, once the handler that posted it has
  // returned.
  static constexpr uint32_t kQuitMessage = 0x0012;

  // Builds the controls and runs the dialog's initialisation: initialises the
  // library with this dialog as its window and asks it for the download list
  // (listOverride when not empty, else the settings' address). Failures are shown
  // to the player and end the dialog through a posted quit request.
  CQDXDownloaderDlg(IDownloadLibrary& library, IUserPrompts& prompts, const CAppSettings& settings,
                    const QString& listOverride, QWidget* parent = nullptr);
  // Stops a running job and finalises the library.
  ~CQDXDownloaderDlg() override;

  // The player's commands, as the buttons send them. Each can also be given
  // directly, as a keyboard could while its button is disabled or hidden.
  void OnChangeFolder();     // 1008
  void OnConsentClicked();   // 1010
  void OnStartStop();        // 1011
  void OnCloseButton();      // 1012, and the Escape key
  void OnRunInstaller();     // 1017
  // Checks the game already in the folder and fetches only what is missing
  // or wrong; offered while the folder holds every listed file.
  void OnCheckFiles();
  // Opens the sharing settings window; what the player accepts is written for
  // the engine, which takes it within a second, and for the direct route.
  void OnSharingSettings();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void CreateControls();
  void InitDialog(const QString& listOverride);

  void OnHostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void OnLibraryEvent(int code, intptr_t param);
  void OnStartInstaller();

  // IDownloadPresenter
  void OnDownloadFailure(const DownloadFailureReport& failure) override;
  void OnSizeKnown(int64_t totalBytes) override;
  void OnJobSizeInfo(const JobSizeInfo& info) override;
  void OnJobProgress(const JobProgressInfo& info) override;
  void OnFileDone(const std::string& path) override;
  void OnJobFinished(const DownloadOutcome& outcome) override;
  void OnJobNotice(const DownloadNotice& notice) override;
  void AskResume(bool* resume, bool* applyToAll) override;
  void OnEngineStatus(const EngineStatus& status) override;
  void OnFilesChecking(int64_t done, int64_t total) override;

  // checkFiles: the job checks the game in the folder (the check files action).
  void Start(bool checkFiles = false);
  void Stop();
  void RefreshButtons();
  void RefreshLabels();
  void ShowFileLabel();
  void SetStatus(const QString& text, bool isWait);
  void SetFolder(const QString& folder);
  // Before the first engine download: which sharing the player wants, asked
  // once for good.
  void AskSharingOnce();
  // Writes the choice for the engine and the direct route; tells the player
  // when it cannot.
  void SaveSharingChoice(const EngineSharingChoice& choice);
  void StoreDownloadFolder() const;
  void PostQuit();
  // A notice under the program's name, with the warning sign.
  void Warn(const QString& text);
  PromptAnswer Message(const QString& text, const QString& caption, PromptButtons buttons = PromptButtons::Ok,
                       PromptIcon icon = PromptIcon::None);

  IDownloadLibrary& library_;
  IUserPrompts& prompts_;
  CQtHostWindow hostWindow_;
  CAppSettings settings_;

  CDownloadConductor conductor_;
  // Set while the dialog goes: a failure then is no question for the player.
  bool closing_ = false;
  QString listAddress_;
  QString downloadFolder_;

  // The texts the label refresh writes into the labels.
  QString fileText_;
  QString receivedText_;
  QString totalText_;
  QString elapsedText_;
  QString remainingText_;
  QString speedText_;
  QString folderText_;
  // What the download waits for or which way it goes; empty when nothing is told.
  QString statusText_;
  // The status tells of a wait that the first bytes end.
  bool statusIsWait_ = false;
  // The line tells that the engine has the job, with the sharing in force.
  bool engineHasJob_ = false;

  CBannerView* banner_ = nullptr;
  CTransparentStatic2* fileLabel_ = nullptr;
  CTransparentStatic2* receivedLabel_ = nullptr;
  CTransparentStatic2* totalLabel_ = nullptr;
  CTransparentStatic2* elapsedLabel_ = nullptr;
  CTransparentStatic2* remainingLabel_ = nullptr;
  CTransparentStatic2* speedLabel_ = nullptr;
  CTransparentStatic2* folderLabel_ = nullptr;
  CTransparentStatic2* statusLabel_ = nullptr;
  CGraphCtrl* graph_ = nullptr;
  CProgressST* fileProgress_ = nullptr;
  CProgressST* jobProgress_ = nullptr;
  CButtonST* changeFolderButton_ = nullptr;
  CButtonST* startStopButton_ = nullptr;
  CButtonST* runButton_ = nullptr;
  CButtonST* closeButton_ = nullptr;
  CButtonST* consentCheck_ = nullptr;
  QPushButton* checkFilesButton_ = nullptr;
  QPushButton* sharingButton_ = nullptr;

  // A drag of the window by its top rows when the window system does not move it.
  bool dragging_ = false;
  QPoint dragOffset_;
};
