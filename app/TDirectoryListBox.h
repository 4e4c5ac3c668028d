#pragma once
#include <QListWidget>
#include <QString>

namespace marvok {

class TFileListBox;

// The folder list: shows the chain of folders down to its folder, makes that folder the
// process's current directory and hands it to the file list it drives.
class TDirectoryListBox : public QListWidget {
  Q_OBJECT

public:
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  QString Directory() const { return FDirectory; }
  void SetDirectory(const QString& directory);
  void SetFileList(TFileListBox* fileList);

private:
  QString FDirectory;
  TFileListBox* FFileList = nullptr;
};

}  // namespace marvok

using marvok::TDirectoryListBox;
