// The folder browser of the main dialog: a tree of the file system's folders with
// the dialog's title above it and, below, a status text for the selected folder
// (the space needed and the space free there), renewed at every selection.
//
// Run it modally; SelectedFolder is the answer once it was accepted. GUI thread
// only; the caller owns the dialog.
#pragma once

#include <QDialog>

#include <functional>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

class CFolderBrowserDlg : public QDialog {
  Q_OBJECT

 public:
  // title is shown above the folders; statusText(folder) below them for each
  // selected folder. initialFolder is selected at the start.
  CFolderBrowserDlg(const QString& title, const QString& initialFolder,
                    std::function<QString(const QString&)> statusText, QWidget* parent = nullptr);

  // The selected folder, without a trailing separator except for the root "/".
  QString SelectedFolder() const;

  // Selects a folder as if the player had clicked it.
  void Select(const QString& folder);

 private:
  void OnSelectionChanged();

  std::function<QString(const QString&)> statusText_;
  QFileSystemModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* okButton_ = nullptr;
};
