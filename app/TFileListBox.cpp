/*
 * Lists the files of one folder that match a mask, and signals a double click or Enter to its
 * owner. A change of mask or folder goes through UpdateList, which rebuilds the rows at once. Rows
 * hold bare names, so FileName joins the folder back on.
 */
#include "app/TFileListBox.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>

namespace marvok {

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void TFileListBox::SetMask(const QString& mask) {
  FMask = mask;
  UpdateList();
}

void TFileListBox::SetDirectory(const QString& directory) {
  FDirectory = directory;
  UpdateList();
}

void TFileListBox::UpdateList() {
  clear();
  // An empty path would make QDir mean the current directory, so a list without a folder stays
  // empty.
  if (FDirectory.isEmpty())
    return;
  QDir::setCurrent(FDirectory);   // listing a folder makes it the current directory
  QDir folder(FDirectory);
  folder.setNameFilters({FMask});
  folder.setFilter(QDir::Files | QDir::Hidden | QDir::System);
  folder.setSorting(QDir::Name | QDir::IgnoreCase);
  addItems(folder.entryList());
}

int TFileListBox::ItemIndex() const {
  // Asks for the selection, not the current row, which can remain after the selection is cleared.
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TFileListBox::SetItemIndex(int index) {
  if (index < 0 || index >= count()) {
    clearSelection();
    return;
  }
  setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

QString TFileListBox::FileName() const {
  const int index = ItemIndex();
  if (index < 0)
    return {};
  return QDir(FDirectory).filePath(item(index)->text());
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  emit DblClick();
}

void TFileListBox::keyPressEvent(QKeyEvent* event) {
  // Enter with nothing selected goes on to the base class.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ItemIndex() >= 0) {
    event->accept();
    emit EnterPressed();
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace marvok
