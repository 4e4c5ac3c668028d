#pragma once
#include <QDialog>
#include <QString>

class QGridLayout;

namespace marvok {

// The file information box: the lines of the information text as a table, each label in
// one column and its value in the next, so the values line up whatever the font; wide
// enough for its whole title. Lines are "label⇥value" (tabs between them, line breaks
// between lines).
class TInformationBox : public QDialog {
  Q_OBJECT

public:
  TInformationBox(const QString& title, const QString& text, QWidget* parent = nullptr);

  QGridLayout* Table() const { return FTable; }

  // The width a title needs in a window manager's title bar, with room for its buttons.
  static int TitleWidth(const QString& title);

private:
  QGridLayout* FTable = nullptr;
};

}  // namespace marvok
