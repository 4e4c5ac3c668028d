#include "app/TDirectoryListBox.h"

#include <QDir>

#include "app/TFileListBox.h"

namespace marvok {

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {}

void TDirectoryListBox::SetDirectory(const QString& directory) {
  FDirectory = directory;
  QDir::setCurrent(directory);
  clear();
  // One row per folder from the root down, as the folder list shows them.
  QStringList chain = QDir::cleanPath(directory).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  chain.prepend(QStringLiteral("/"));
  addItems(chain);
  if (FFileList)
    FFileList->SetDirectory(directory);
}

void TDirectoryListBox::SetFileList(TFileListBox* fileList) {
  FFileList = fileList;
  if (FFileList && !FDirectory.isEmpty())
    FFileList->SetDirectory(FDirectory);
}

}  // namespace marvok
