#include "ui/StatusPanelBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace ui {

namespace {
constexpr int kPanelTextIndentPx = 2; // keeps text off the panel's bevel
}

StatusPanelBar::StatusPanelBar(QWidget *parent) : QFrame(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kPanelCount; ++i) {
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setFixedWidth(kPanelWidthsPx[static_cast<std::size_t>(i)]);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(kPanelTextIndentPx);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        m_panels[static_cast<std::size_t>(i)] = label;
    }
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("StatusNotice"));
    m_notice->setIndent(kPanelTextIndentPx);
    m_notice->setTextFormat(Qt::PlainText);
    // The room left is narrow: the text is cut there rather than widening the window.
    m_notice->setMinimumWidth(0);
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_notice, 1);
}

void StatusPanelBar::setNotice(const QString &text, const QString &fullText) {
    m_notice->setText(text);
    m_notice->setToolTip(fullText);
}

void StatusPanelBar::resizeEvent(QResizeEvent *event) {
    // Panels of a fixed size both ways: a new text then leaves the layout alone, which would
    // otherwise measure every panel's text again at each change of a figure.
    for (QLabel *label : m_panels)
        label->setFixedHeight(event->size().height());
    QFrame::resizeEvent(event);
}

void StatusPanelBar::setPanelText(int panel, const QString &text) {
    QLabel *label = this->panel(panel);
    if (label && label->text() != text)
        label->setText(text);
}

QString StatusPanelBar::panelText(int panel) const {
    const QLabel *label = this->panel(panel);
    return label ? label->text() : QString();
}

QLabel *StatusPanelBar::panel(int panel) const {
    if (panel < 0 || panel >= kPanelCount)
        return nullptr;
    return m_panels[static_cast<std::size_t>(panel)];
}

} // namespace ui
