// The status panels and the progress bar during a transfer: drawn at a pace a person can
// follow rather than at every block, always with the latest values, and with the exact
// values at once when a file ends, when the connection rests and at Disconnect.

#include "WindowProbe.h"

#include "loader/LoaderStates.h"
#include "loader/ViewPresenter.h"
#include "ui/PacedStatusDisplay.h"
#include "ui/StatusPanelBar.h"
#include "ui/Unit3.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using uitest::control;

constexpr std::uint32_t kInterval = ui::PacedStatusDisplay::kShowIntervalMs;
constexpr std::int32_t kSendingBlock = 143; // the first file's SendBlock
constexpr std::int32_t kAwaitingAck = 144;

class FakeClock final : public loader::TickSource {
public:
    std::uint32_t tickMs() const override { return now; }
    std::uint32_t now = 0;
};

// Counts the paint events of the widgets it watches, and the layout requests.
class PaintCounter : public QObject {
public:
    void watch(QWidget &widget) { widget.installEventFilter(this); }
    int paints = 0;
    int layoutRequests = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return QObject::eventFilter(watched, event);
    }
};

// The panels and the bar, shown, with a clock the test moves.
class PacedDisplay : public testing::Test {
protected:
    PacedDisplay() {
        auto *layout = new QVBoxLayout(&host);
        layout->addWidget(progress);
        layout->addWidget(panels);
        for (int panel = 0; panel < ui::StatusPanelBar::kPanelCount; ++panel)
            counter.watch(*panels->panel(panel));
        counter.watch(*progress);
        counter.watch(*panels);
        host.show();
        QCoreApplication::processEvents();
        clock.now = 1000;
        display.setPaced(true);
    }

    // One event pass of the connection loop: what is due is shown, then drawn.
    void pass() {
        display.showIfDue();
        QCoreApplication::processEvents();
    }
    QString text(int panel) const { return panels->panelText(panel); }

    QWidget host;
    ui::StatusPanelBar *panels = new ui::StatusPanelBar(&host);
    QProgressBar *progress = new QProgressBar(&host);
    FakeClock clock;
    PaintCounter counter;
    ui::PacedStatusDisplay display{*panels, *progress, clock};
};

TEST_F(PacedDisplay, ShowsTheLatestValueOnceTheIntervalHasPassed) {
    display.setProgressRange(0, 1024);
    display.setPanelText(2, "256");
    pass();
    EXPECT_EQ(text(2), "256") << "the first change after a quiet spell waits for nothing";

    clock.now += 10;
    display.setPanelText(2, "512");
    display.setPanelText(2, "768");
    display.setProgressPosition(768);
    pass();
    EXPECT_EQ(text(2), "256") << "shown again before the interval";
    EXPECT_EQ(display.msUntilDue(), kInterval - 10);

    clock.now += kInterval - 10 - 1;
    pass();
    EXPECT_EQ(text(2), "256");
    clock.now += 1;
    pass();
    EXPECT_EQ(text(2), "768");
    EXPECT_EQ(progress->value(), 768);
    EXPECT_EQ(display.msUntilDue(), std::nullopt) << "nothing is left to show";
}

TEST_F(PacedDisplay, ABurstOfBlocksIsDrawnAtThePaceNotAtEveryBlock) {
    // 1000 blocks at 921600 Bd, about 3 ms apart: 3 s of transfer, four passes a block.
    constexpr int kBlocks = 1000;
    constexpr std::uint32_t kBlockMs = 3;
    constexpr int kFileBytes = kBlocks * 256;
    display.setProgressRange(0, kFileBytes);
    const int paintsBefore = counter.paints;
    const std::uint64_t showsBefore = display.showCount();
    for (int block = 1; block <= kBlocks; ++block) {
        clock.now += kBlockMs;
        display.setPanelText(4, std::to_string(kSendingBlock));
        display.setPanelText(2, std::to_string(block * 256));
        pass();
        display.setPanelText(4, std::to_string(kAwaitingAck));
        pass();
        display.setPanelText(3, std::to_string(80000 + block));
        display.setProgressPosition(block * 256);
        display.setPanelText(5, std::to_string(block * 2));
        pass();
        pass();
    }
    const std::uint32_t elapsedMs = kBlocks * kBlockMs;
    const auto mostShows = elapsedMs / kInterval + 1;
    EXPECT_LE(display.showCount() - showsBefore, mostShows);
    EXPECT_GE(display.showCount() - showsBefore, mostShows - 2) << "the figures stood still";
    // Each show redraws at most the four panels that change and the bar.
    EXPECT_LE(counter.paints - paintsBefore, static_cast<int>(mostShows) * 5);

    clock.now += kInterval;
    pass();
    EXPECT_EQ(text(2), QString::number(kFileBytes));
    EXPECT_EQ(text(3), QString::number(80000 + kBlocks));
    EXPECT_EQ(text(4), QString::number(kAwaitingAck));
    EXPECT_EQ(text(5), QString::number(kBlocks * 2));
    EXPECT_EQ(progress->value(), kFileBytes);
}

TEST_F(PacedDisplay, NewFiguresLeaveTheStatusBarsLayoutAlone) {
    // Laying the bar out again measures every panel's text: more than drawing the figures.
    const int requestsBefore = counter.layoutRequests;
    const QRect panelBefore = panels->panel(1)->geometry();
    display.setPaced(false);
    for (int figure = 1; figure <= 20; ++figure) {
        display.setPanelText(1, std::string(static_cast<std::size_t>(figure), 'x'));
        display.setPanelText(2, std::to_string(figure * 100000));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.layoutRequests, requestsBefore);
    EXPECT_EQ(panels->panel(1)->geometry(), panelBefore) << "a long text moved a panel";
}

TEST_F(PacedDisplay, ALoopThatNeverWaitsStillShowsTheLatestValues) {
    // Passes without a wait show nothing before kShowOverdueMs: they would hold back the
    // next request.
    constexpr std::uint32_t kOverdue = ui::PacedStatusDisplay::kShowOverdueMs;
    display.setPanelText(2, "256");
    display.showNow();
    for (std::uint32_t ms = 1; ms < kOverdue; ++ms) {
        clock.now += 1;
        display.setPanelText(2, std::to_string(256 + ms));
        display.showIfOverdue();
        ASSERT_EQ(text(2), "256") << "after " << ms << " ms";
    }
    clock.now += 1;
    display.showIfOverdue();
    EXPECT_EQ(text(2), QString::number(256 + kOverdue - 1));
}

TEST_F(PacedDisplay, ShowNowAndUnpacingShowEverythingKeptAtOnce) {
    const std::function<void()> endings[] = {
        [&] { display.showNow(); },
        [&] { display.setPaced(false); },
    };
    for (const auto &end : endings) {
        display.setPaced(true);
        pass(); // whatever is kept goes, and the interval starts
        display.setPanelText(2, "1000");
        pass();
        clock.now += 1;
        display.setProgressRange(0, 4000);
        display.setProgressPosition(3000);
        display.setPanelText(2, "3000");
        display.setPanelText(3, "1020");
        pass();
        end();
        EXPECT_EQ(text(2), "3000");
        EXPECT_EQ(text(3), "1020");
        EXPECT_EQ(progress->maximum(), 4000);
        EXPECT_EQ(progress->value(), 3000);
        EXPECT_EQ(display.msUntilDue(), std::nullopt);
        display.setPanelText(3, "0"); // for the next round
        display.showNow();
    }
}

TEST_F(PacedDisplay, UnpacedEveryValueIsShownAsItComes) {
    display.setPaced(false);
    for (const char *value : {"1", "2", "3"}) {
        display.setPanelText(0, value);
        EXPECT_EQ(text(0), value);
    }
    display.setProgressRange(0, 0); // an empty file: an empty bar, not a busy indicator
    EXPECT_LT(progress->minimum(), progress->maximum());
    EXPECT_EQ(progress->value(), 0);
}

TEST_F(PacedDisplay, ValuesEqualToThoseShownAreNotKept) {
    // The loop writes the state and the byte count at every pass; a stalled transfer must
    // not wake it to show what is already shown.
    display.setPanelText(4, "144");
    display.setPanelText(5, "12");
    display.setProgressPosition(0);
    display.showNow();
    clock.now += 1;
    display.setPanelText(4, "144");
    display.setPanelText(5, "12");
    display.setProgressPosition(0);
    EXPECT_EQ(display.msUntilDue(), std::nullopt);

    // A value changed and changed back is the value shown: nothing is left to show.
    display.setPanelText(5, "14");
    display.setPanelText(5, "12");
    EXPECT_EQ(display.msUntilDue(), std::nullopt);
}

// A window whose connection is a script run from inside Button8Click.
class ScriptedForm : public TForm3 {
public:
    ScriptedForm() : TForm3(QList<serial::PortEntry>{}) {}
    std::function<void()> duringConnection;

protected:
    void runConnection() override { duringConnection(); }
};

class WindowDuringTransfer : public testing::Test {
protected:
    WindowDuringTransfer() { window.show(); }

    QString panel(int index) {
        return control<ui::StatusPanelBar>(window, "StatusBar1")->panelText(index);
    }
    QProgressBar &progress() { return *control<QProgressBar>(window, "ProgressBar1"); }

    // Blocks as the connection writes them, with an event pass after each step: the request
    // and the block, a pass that waits for the acknowledgement (briefly: nothing comes), and
    // the acknowledgement. Returns the bytes sent.
    int sendBlocks(int count, int fileBytes) {
        constexpr std::uint32_t kAckWaitMs = 1;
        int sent = 0;
        for (int block = 1; block <= count; ++block) {
            sent = std::min(block * 256, fileBytes);
            window.shared().LoaderState = kSendingBlock;
            window.setPanelText(4, std::to_string(kSendingBlock));
            window.setPanelText(2, std::to_string(sent));
            window.processEvents(loader::LoaderView::kNoWait);
            window.shared().LoaderState = kAwaitingAck;
            window.setPanelText(4, std::to_string(kAwaitingAck));
            window.processEvents(kAckWaitMs);
            window.setPanelText(5, std::to_string(block * 2));
            window.setPanelText(3, std::to_string(40000 + block));
            window.setProgressPosition(sent);
            window.processEvents(loader::LoaderView::kNoWait);
        }
        return sent;
    }
    // As the connection's presenter starts a file.
    void startFile(int fileBytes) {
        window.shared().requestSendAll();
        window.fileTransferStarted();
        window.setProgressRange(0, fileBytes);
        window.setProgressPosition(0);
        window.setPanelText(1, "Loading file os.pr to Flash...");
    }
    void expectExact(int sent, int lastBlock) {
        EXPECT_EQ(panel(2), QString::number(sent));
        EXPECT_EQ(panel(3), QString::number(40000 + lastBlock));
        EXPECT_EQ(panel(5), QString::number(lastBlock * 2));
        EXPECT_EQ(progress().value(), sent);
    }

    ScriptedForm window;
};

TEST_F(WindowDuringTransfer, AFileEndShowsEveryFigureAtOnce) {
    constexpr int kFileBytes = 200 * 256 + 17;
    constexpr int kBlocks = 201;
    window.duringConnection = [&] {
        startFile(kFileBytes);
        EXPECT_EQ(panel(1), "Loading file os.pr to Flash...");
        EXPECT_EQ(progress().maximum(), kFileBytes);
        const int sent = sendBlocks(kBlocks, kFileBytes);
        window.shared().LoaderState = 146; // FileWritten
        window.setPanelText(4, "146");
        window.fileTransferEnded();
        window.setPanelText(1, "File os.pr written");
        EXPECT_EQ(panel(1), "File os.pr written");
        EXPECT_EQ(panel(4), "146");
        expectExact(sent, kBlocks);
        EXPECT_EQ(progress().value(), progress().maximum());

        // The connection rests: the state is shown at once.
        window.shared().LoaderState = loader::states::kIdle;
        window.setPanelText(4, "1000");
        EXPECT_EQ(panel(4), "1000");
        window.shared().requestDisconnect();
    };
    window.Button8Click();
}

TEST_F(WindowDuringTransfer, DisconnectShowsEveryFigureAtOnce) {
    constexpr int kFileBytes = 1000 * 256;
    constexpr int kBlocks = 300;
    window.duringConnection = [&] {
        startFile(kFileBytes);
        const int sent = sendBlocks(kBlocks, kFileBytes);
        control<QPushButton>(window, "Button2")->click();
        EXPECT_TRUE(window.shared().StopRequested);
        EXPECT_EQ(panel(4), QString::number(kAwaitingAck));
        expectExact(sent, kBlocks);
    };
    window.Button8Click();
}

TEST_F(WindowDuringTransfer, TheLastFiguresStandWhenTheConnectionEnds) {
    // Disconnect pressed in the window's event pass ends the loop without another write;
    // what the connection wrote last must stand once Connect returns.
    constexpr int kFileBytes = 1000 * 256;
    constexpr int kBlocks = 150;
    int sent = 0;
    window.duringConnection = [&] {
        startFile(kFileBytes);
        sent = sendBlocks(kBlocks, kFileBytes);
    };
    window.Button8Click();
    expectExact(sent, kBlocks);
    EXPECT_EQ(panel(4), QString::number(kAwaitingAck));
}

TEST_F(WindowDuringTransfer, ManyBlocksAreDrawnAtThePace) {
    constexpr int kFileBytes = 4000 * 256;
    constexpr int kBlocks = 1000;
    window.duringConnection = [&] {
        startFile(kFileBytes);
        const std::uint64_t showsBefore = window.statusDisplay().showCount();
        QElapsedTimer took;
        took.start();
        sendBlocks(kBlocks, kFileBytes);
        const auto mostShows = static_cast<std::uint64_t>(took.elapsed()) / kInterval + 2;
        EXPECT_LE(window.statusDisplay().showCount() - showsBefore, mostShows)
            << "drawn more often than every " << kInterval << " ms";
    };
    window.Button8Click();
}

TEST_F(WindowDuringTransfer, AFileCutShortShowsEveryFigureAtOnce) {
    // A reboot request or the end of the connection ends the file's turn without fileEnded.
    constexpr int kFileBytes = 1000 * 256;
    constexpr int kBlocks = 120;
    window.duringConnection = [&] {
        startFile(kFileBytes);
        const int sent = sendBlocks(kBlocks, kFileBytes);
        loader::ViewPresenter(window).rebootRequested();
        expectExact(sent, kBlocks);
        window.setPanelText(4, "1000");
        EXPECT_EQ(panel(4), "1000");
        window.shared().requestDisconnect();
    };
    window.Button8Click();
}

TEST_F(WindowDuringTransfer, OutsideATransferEveryTextIsShownAsItComes) {
    // Opening retries and the wait for the announcement write seldom: nothing is held back.
    window.duringConnection = [&] {
        window.shared().LoaderState = loader::states::kAwaitBootAnnouncement;
        for (int count = 1; count <= 5; ++count) {
            window.setPanelText(5, std::to_string(count));
            EXPECT_EQ(panel(5), QString::number(count));
        }
        window.shared().LoaderState = kSendingBlock; // left from a transfer: still shown
        window.shared().requestDisconnect();
    };
    window.Button8Click();
    window.setPanelText(0, "try connect 1"); // no connection runs: shown at once
    EXPECT_EQ(panel(0), "try connect 1");
    window.fileTransferStarted(); // nor is a file paced without a connection to show it
    window.setPanelText(2, "256");
    EXPECT_EQ(panel(2), "256");
}

} // namespace
