/*
 * Builds a modal folder tree whose current row is the single source of the answer. Select moves
 * that row, the tree's selection model reports the change, and OnSelectionChanged renews the
 * status text and the OK button from SelectedFolder. Mouse, keyboard and Select therefore all take
 * the same path.
 */
#include "app/CFolderBrowserDlg.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/skin/Skin.h"

CFolderBrowserDlg::CFolderBrowserDlg(const QString& title, const QString& initialFolder,
                                     std::function<QString(const QString&)> statusText, QWidget* parent)
    : QDialog(parent), statusText_(std::move(statusText)) {
  setObjectName(QStringLiteral("CFolderBrowserDlg"));
  setWindowTitle(QStringLiteral("瀏覽資料夾"));
  QFont font;
  font.setFamilies(SkinFontFamilies());
  font.setPixelSize(12);
  setFont(font);
  resize(360, 420);

  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  titleLabel->setWordWrap(true);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  model_->setRootPath(QDir::rootPath());

  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("folderTree"));
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Leaves just the name column. The view learns its columns from the model, so this has to follow
  // setModel.
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLabel"));
  status_->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(this);
  okButton_ = buttons->addButton(QStringLiteral("確定"), QDialogButtonBox::AcceptRole);
  okButton_->setObjectName(QStringLiteral("okButton"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(titleLabel);
  layout->addWidget(tree_, 1);
  layout->addWidget(status_);
  layout->addWidget(buttons);

  // setModel gives the tree a new selection model, so connecting any earlier would attach to the
  // wrong object or to none.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &CFolderBrowserDlg::OnSelectionChanged);
  Select(initialFolder);
  // Select may leave the current row unchanged, and then no signal arrives; this call sets the
  // button and the status text in that case too.
  OnSelectionChanged();
}

QString CFolderBrowserDlg::SelectedFolder() const {
  const QModelIndex current = tree_->currentIndex();
  return current.isValid() ? model_->filePath(current) : QString();
}

void CFolderBrowserDlg::Select(const QString& folder) {
  // A folder that does not exist yet selects its nearest existing parent; when
  // only the file system's root is left, the home folder is the better start.
  const QString wanted = QDir::cleanPath(QDir(folder).absolutePath());
  // If only "/home/u" exists, "/home/u/games/new" is shortened to "/home/u/games" and then to
  // "/home/u". The test for the root ends the loop.
  QString path = wanted;
  while (!QFileInfo(path).isDir() && path != QDir::rootPath()) path = QFileInfo(path).path();
  // A request for the root itself is honoured; only a path that was shortened down to it is sent
  // to the home folder.
  if (path == QDir::rootPath() && wanted != QDir::rootPath()) path = QDir::cleanPath(QDir::homePath());
  const QModelIndex index = model_->index(path);
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
}

void CFolderBrowserDlg::OnSelectionChanged() {
  const QString folder = SelectedFolder();
  // Without a folder the dialog cannot be accepted by its button, and the line below does not call
  // statusText_ with an empty path.
  okButton_->setEnabled(!folder.isEmpty());
  status_->setText(folder.isEmpty() ? QString() : statusText_(folder));
}
