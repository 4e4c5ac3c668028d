#pragma once
#include <QListWidget>
#include <QString>

namespace marvok {

// The list of the files of one folder whose names match a mask ("*.wav"), compared without
// regard to case as the file system of the original platform does.
class TFileListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(QString Mask READ Mask WRITE SetMask)

public:
  explicit TFileListBox(QWidget* parent = nullptr);

  QString Mask() const { return FMask; }
  void SetMask(const QString& mask);
  QString Directory() const { return FDirectory; }
  void SetDirectory(const QString& directory);

  void UpdateList();                 // re-reads the folder and makes it the current directory
  int ItemIndex() const;             // the selected row, -1 when nothing is selected
  void SetItemIndex(int index);      // -1 clears the selection
  QString FileName() const;          // the full path of the selected file, empty when none

signals:
  void DblClick();
  void EnterPressed();   // Enter or Return on the selected item

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QString FMask = QStringLiteral("*.*");
  QString FDirectory;
};

}  // namespace marvok

using marvok::TFileListBox;
