#include "platform/qt/QtUiCalls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>

#include "platform/base/UiCalls.h"

namespace marvok {
namespace {

const QEvent::Type kUiCallEvent = QEvent::Type(QEvent::registerEventType());

// Lives on the UI thread; each of its events runs one queued call.
class TUiCallReceiver : public QObject {
public:
  bool event(QEvent* e) override {
    if (e->type() != kUiCallEvent) return QObject::event(e);
    // Post for the calls behind this one before running it: a call that spins a nested
    // event loop must still find them, or they would wait until it returns.
    if (PendingUiCalls() > 1) Post(this);
    RunOneUiCall();
    return true;
  }
  static void Post(QObject* receiver) { QCoreApplication::postEvent(receiver, new QEvent(kUiCallEvent)); }
};

std::unique_ptr<TUiCallReceiver> gReceiver;

}  // namespace

void InstallQtUiCalls() {
  SetUiThread();
  gReceiver = std::make_unique<TUiCallReceiver>();
  // One event per queued call; postEvent is safe from any thread.
  SetUiCallNotifier([receiver = gReceiver.get()] { TUiCallReceiver::Post(receiver); });
  // Calls queued before the adapter existed get their events too.
  for (int i = PendingUiCalls(); i > 0; --i) TUiCallReceiver::Post(gReceiver.get());
}

void RemoveQtUiCalls() {
  SetUiCallNotifier(nullptr);
  gReceiver.reset();
}

}  // namespace marvok
