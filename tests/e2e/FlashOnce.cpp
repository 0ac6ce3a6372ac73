// A whole loader in a process of its own for the tests: the real window, offscreen, that
// connects to the given port, presses Send all once the unit is in boot mode, and ends
// when the four files are done. Exit status 0 when every file was written.
//
// Usage: loader-flash-once PORT SLOT1 SLOT2 SLOT3 SLOT4   (paths as numbered on screen)

#include "loader/Connection.h"
#include "loader/ViewPresenter.h"
#include "session/EventListeners.h"
#include "session/ScriptedOperator.h"
#include "session/SessionRecord.h"
#include "ui/Unit3.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>

#include <cstdio>

namespace {

constexpr int kDeadlineMs = 60000;
constexpr int kExitTimedOut = 3;
constexpr int kExitFileFailed = 4;

// The window with the scripted operator at its buttons, and a record of what its connection
// reported.
class ScriptedForm final : public TForm3 {
public:
    ScriptedForm() : TForm3(QList<serial::PortEntry>{}), m_operator(shared(), m_record, {}) {}

    const session::SessionRecord &record() const { return m_record; }
    bool timedOut() const { return m_timedOut; }

    void processEvents(std::uint32_t maxWaitMs) override {
        TForm3::processEvents(maxWaitMs);
        if (m_deadline.hasExpired() && !m_timedOut) {
            m_timedOut = true;
            Button2Click();
        } else {
            m_operator.act();
        }
    }

protected:
    void runConnection() override {
        loader::ViewPresenter presenter(*this);
        session::EventListeners events{&presenter, &m_record, &m_operator};
        loader::Connection(commPort(), *this, events, m_ticks, m_files, shared()).run();
    }

private:
    session::SessionRecord m_record;
    session::ScriptedOperator m_operator;
    loader::SteadyTickSource m_ticks;
    loader::DiskFileSource m_files;
    QDeadlineTimer m_deadline{kDeadlineMs};
    bool m_timedOut = false;
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT SLOT1 SLOT2 SLOT3 SLOT4\n", argv[0]);
        return 2;
    }
    ScriptedForm form;
    form.commPort().setPortName(QString::fromLocal8Bit(argv[1]));
    for (int slot = 1; slot <= 4; ++slot)
        form.findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(slot))
            ->setText(QString::fromLocal8Bit(argv[1 + slot]));
    form.show();
    form.Button8Click();

    const session::SessionRecord &record = form.record();
    const int written = record.filesWritten();
    const int failed = record.filesGiven() - written;
    std::printf("written %d, failed %d\n", written, failed);
    if (form.timedOut())
        return kExitTimedOut;
    return written == 4 && failed == 0 ? 0 : kExitFileFailed;
}
