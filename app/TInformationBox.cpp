/*
 * Shows a text of tabbed lines as a two-column grid above an OK button. The constructor does all
 * the work: it splits the text into lines, cuts each at its first tab, adds one grid row per line
 * and finally sets the smallest width. TitleWidth is static, so a title can be measured without a
 * box.
 */
#include "app/TInformationBox.h"

#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace marvok {

namespace {
// A title bar's buttons and margins, beside the text; window managers use a bold face.
constexpr int TitleBarRoom = 160;
}  // namespace

int TInformationBox::TitleWidth(const QString& title) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + TitleBarRoom;
}

TInformationBox::TInformationBox(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  FTable = new QGridLayout;
  FTable->setHorizontalSpacing(16);
  layout->addLayout(FTable);
  // Accepts both kinds of line break. An empty line still takes a row with two empty labels.
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
  for (int row = 0; row < lines.size(); ++row) {
    const qsizetype tab = lines[row].indexOf(QLatin1Char('\t'));
    const QString label = (tab < 0 ? lines[row] : lines[row].left(tab)).trimmed();
    // The part from the first tab on loses all its tabs, so "A:\t\t2" gives "A:" and "2". A line
    // without a tab is all label.
    const QString value = tab < 0 ? QString() : lines[row].mid(tab).remove(QLatin1Char('\t'));
    auto* name = new QLabel(label, this);
    auto* shown = new QLabel(value, this);
    shown->setTextFormat(Qt::PlainText);   // a file name is never markup
    name->setTextFormat(Qt::PlainText);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FTable->addWidget(name, row, 0);
    FTable->addWidget(shown, row, 1);
  }
  FTable->setColumnStretch(1, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // Done last, because the size hint depends on the rows and the button already being in the
  // layout.
  setMinimumWidth(std::max(minimumSizeHint().width(), TitleWidth(title)));
}

}  // namespace marvok
