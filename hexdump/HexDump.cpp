#include "hexdump/HexDump.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// One notch of a mouse wheel, in Qt's eighths of a degree, and the lines it scrolls.
constexpr int kWheelNotch = 120;
constexpr int kWheelLines = 3;

// A single border is the thin line of a plain box, as a bordered window has.
int FrameStyle(THexDump::TBorderStyle border)
{
    return border == THexDump::bsSingle ? QFrame::Box | QFrame::Plain : QFrame::NoFrame;
}

bool IsArrowKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

} // namespace

THexDump::THexDump(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameStyle(FrameStyle(FBorder));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a tab stop. A click in the view gives it the focus itself (mousePressEvent), so that a
    // click on the scroll bar does not.
    setFocusPolicy(Qt::NoFocus);
    // Every paint covers its whole region, so Qt can move pixels already shown when scrolling.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    resize(300, 200);
    HexLineBuffer.fill('\t');

    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, 0);
    bar->installEventFilter(this);
    connect(bar, &QScrollBar::actionTriggered, this, &THexDump::ScrollBarAction);
    connect(bar, &QScrollBar::valueChanged, this, &THexDump::ScrollBarValueChanged);
}

void THexDump::SetBorder(TBorderStyle value)
{
    if (value == FBorder)
        return;
    FBorder = value;
    setFrameStyle(FrameStyle(FBorder));
}

void THexDump::SetColor(const QColor& value)
{
    if (value == FColor)
        return;
    FColor = value;
    viewport()->update();
}

void THexDump::SetTabStop(bool value)
{
    setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

void THexDump::SetShowAddress(bool value)
{
    SetColumnShown(FShowAddress, value);
}

void THexDump::SetShowCharacters(bool value)
{
    SetColumnShown(FShowCharacters, value);
}

void THexDump::SetColumnShown(bool& shown, bool value)
{
    if (value == shown)
        return;
    shown = value;
    // Laid out for the new columns at once, not only at the next size or font change.
    RecalcLayout();
    viewport()->update();
    UpdateScrollRange();
}

void THexDump::SetTextColor(TColorIndex index, const QColor& value)
{
    if (value == FTextColors[index])
        return;
    FTextColors[index] = value;
    viewport()->update();
}

void THexDump::SetCharacters(const TAnsiGlyphs::TCharacterSet& characters)
{
    if (characters == FCharacters)
        return;
    FCharacters = characters;
    if (FLineHeight > 0) // else they are looked up with the font
        CharGlyphs.Load(font(), FCharacters);
    viewport()->update();
}

void THexDump::SetData(const void* value)
{
    FData = static_cast<const std::uint8_t*>(value);
    viewport()->update();
}

void THexDump::SetDataSize(int value)
{
    FDataSize = std::max(value, 0);
    RecalcLayout();
    // A shorter block must not leave the view scrolled towards its end, showing a last line
    // and blank slots as if the block were that short: the top line goes no further than
    // where the last line is in full view, so a block that fits shows from its start. Pulled
    // against no lines at all, both would be lost to the next block.
    if (LineCount() > 0) {
        FTopLine = ClampLine(std::min<qint64>(FTopLine, qint64(LineCount()) - (VisibleLines() - 1)));
        FCurrentLine = ClampLine(FCurrentLine);
    }
    viewport()->update();
    UpdateScrollRange();
}

void THexDump::MeasureFont()
{
    const QFontMetrics metrics(font());
    // A text's extent is as high as the font's cell: ascent plus descent.
    FLineHeight = metrics.height() + 2;
    FCharWidth = metrics.horizontalAdvance(QLatin1Char('D')) + 1;
    FAscent = metrics.ascent();
    Glyphs.Load(font());
    CharGlyphs.Load(font(), FCharacters);
    GlyphRun.setRawFont(Glyphs.RawFont());
    RecalcLayout();
    UpdateScrollRange();
}

void THexDump::RecalcLayout()
{
    if (FLineHeight < 1)
        return;
    const QSize client = viewport()->size();
    FLayout = THexLayout({.ClientWidth = client.width(),
                          .ClientHeight = client.height(),
                          .LineHeight = FLineHeight,
                          .CharWidth = FCharWidth,
                          .ShowAddress = FShowAddress,
                          .ShowCharacters = FShowCharacters,
                          .DataSize = FDataSize});
}

void THexDump::UpdateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    // Qt pulls the position into a shrinking range at once; that is no move of TopLine.
    const QSignalBlocker blocker(bar);
    bar->setRange(0, LineCount() - 1);
    bar->setPageStep(std::max(VisibleLines() - 1, 0));
    bar->setValue(FTopLine);
}

std::string_view THexDump::AddressText(int line)
{
    auto offset = quint32(FLayout.LineOffset(line));
    for (int digit = 7; digit >= 0; --digit, offset >>= 4)
        AddressBuffer[digit] = kHexDigits[offset & 15];
    AddressBuffer[8] = ':';
    AddressBuffer[9] = '\0';
    return {AddressBuffer.data(), 9};
}

std::string_view THexDump::HexText(int line)
{
    const int count = FLayout.BytesOnLine(line);
    // Without Data no byte can be read; each shows as "??".
    const std::uint8_t* bytes = FData ? FData + FLayout.LineOffset(line) : nullptr;
    for (int i = 0; i < count; ++i) {
        HexLineBuffer[3 * i] = bytes ? kHexDigits[bytes[i] >> 4] : '?';
        HexLineBuffer[3 * i + 1] = bytes ? kHexDigits[bytes[i] & 15] : '?';
    }
    return {HexLineBuffer.data(), std::size_t(std::max(count * 3 - 1, 0))};
}

std::span<const std::uint8_t> THexDump::CharText(int line) const
{
    if (!FData)
        return {};
    return {FData + FLayout.LineOffset(line), std::size_t(FLayout.BytesOnLine(line))};
}

int THexDump::ClampLine(qint64 line) const
{
    return int(std::max<qint64>(std::min<qint64>(line, qint64(LineCount()) - 1), 0));
}

void THexDump::SetTopLine(qint64 line)
{
    if (line == FTopLine)
        return;
    MoveTopLine(ClampLine(line));
}

void THexDump::MoveTopLine(int line)
{
    const int delta = FTopLine - line;
    FTopLine = line;
    verticalScrollBar()->setValue(FTopLine);
    if (delta == 1 || delta == -1)
        ScrollByOneLine(delta);
    else
        viewport()->update();
}

void THexDump::ScrollByOneLine(int delta)
{
    // The kept lines move by one line height and land in the client area less one line at the
    // edge they move away from. Qt keeps both their old and their new place inside the rectangle
    // it is given, so it gets the whole client area; the one line it uncovers is all it repaints.
    viewport()->scroll(0, delta * FLayout.LineHeight(), viewport()->rect());
}

bool THexDump::MakeCurrentLineVisible()
{
    if (FCurrentLine < FTopLine) {
        SetTopLine(FCurrentLine);
        return true;
    }
    // The last slot is only partly visible: the cursor may sit at most one slot above it.
    if (FCurrentLine >= qint64(FTopLine) + VisibleLines() - 1) {
        SetTopLine(qint64(FCurrentLine) - (VisibleLines() - 2));
        return true;
    }
    return false;
}

// The cursor is brought into view even when it stays on its line: the view may have been
// scrolled away from it.
void THexDump::SetCurrentLine(qint64 line)
{
    FCurrentLine = ClampLine(line);
    MakeCurrentLineVisible();
}

void THexDump::ScrollBarAction(int action)
{
    QScrollBar* bar = verticalScrollBar();
    qint64 target = FTopLine;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        target -= 1;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        target += 1;
        break;
    case QAbstractSlider::SliderPageStepSub:
        target -= VisibleLines() - 1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        target += VisibleLines() - 1;
        break;
    case QAbstractSlider::SliderMove:
        target = bar->sliderPosition();
        break;
    default: // to the top, to the bottom: the view does not follow these
        break;
    }
    const int line = ClampLine(target);
    if (line != FTopLine)
        MoveTopLine(line);
    // Qt has already moved the thumb its own way; it has to show TopLine instead.
    bar->setSliderPosition(FTopLine);
}

void THexDump::ScrollBarValueChanged(int value)
{
    // Only a jump that bypasses the actions gets here ("Scroll here" in the scroll bar's menu):
    // it counts as a thumb position.
    if (value != FTopLine)
        MoveTopLine(ClampLine(value));
}

void THexDump::scrollContentsBy(int, int)
{
    // TopLine moves paint themselves (one strip or the whole view); the base class would
    // repaint the whole viewport on every change of the scroll bar.
}

bool THexDump::event(QEvent* event)
{
    // Arrow keys belong to the view even when a shortcut of the window uses them.
    if (event->type() == QEvent::ShortcutOverride && IsArrowKey(static_cast<QKeyEvent*>(event)->key())) {
        event->accept();
        return true;
    }
    const bool handled = QAbstractScrollArea::event(event);
    // Qt sends no font change for the font a widget starts with; being polished before it is
    // first shown is the moment that font becomes final, so the view measures it then.
    if (event->type() == QEvent::Polish)
        MeasureFont();
    return handled;
}

void THexDump::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        MeasureFont();
}

bool THexDump::viewportEvent(QEvent* event)
{
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        RecalcLayout();
        UpdateScrollRange();
    }
    return handled;
}

void THexDump::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // Stands in for erasing the background before a paint: the first pixel column and the
    // gaps between the columns are never drawn and show Color.
    painter.fillRect(event->rect(), FColor);
    for (int slot = 0; slot < FLayout.VisibleLines(); ++slot) {
        const int top = FLayout.SlotTop(slot);
        const qint64 line = qint64(FTopLine) + slot;
        const QRect slotRect(0, top, FLayout.ClientWidth(), FLayout.LineHeight());
        // A slot past the data stays blank; so does one outside the region to paint, which
        // Qt would clip away anyway.
        if (line < FLayout.LineCount() && event->rect().intersects(slotRect))
            DrawLine(painter, int(line), top);
    }
}

void THexDump::DrawLine(QPainter& painter, int line, int top)
{
    const int lineHeight = FLayout.LineHeight();
    const int baseline = top + FAscent;

    if (FShowAddress) {
        painter.setClipRect(QRect(FLayout.AddressLeft(), top, FLayout.AddressWidth(), lineHeight));
        painter.setPen(FTextColors[ciAddress]);
        DrawText(painter, AddressText(line), FLayout.AddressLeft(), baseline);
    }

    painter.setClipRect(QRect(0, top, FLayout.ClientWidth(), lineHeight));
    painter.setPen(FTextColors[ciHexData]);
    DrawText(painter, HexText(line), FLayout.HexLeft(), baseline);

    if (FShowCharacters) {
        const QRect column(FLayout.CharLeft(), top, FLayout.CharColumnWidth(), lineHeight);
        painter.setClipRect(column);
        painter.fillRect(column, FColor);
        painter.setPen(FTextColors[ciAnsiChar]);
        DrawChars(painter, CharText(line), FLayout.CharLeft(), baseline);
    }
    painter.setClipping(false);
}

void THexDump::DrawText(QPainter& painter, std::string_view text, int left, int baseline)
{
    // Each character follows the advance of the one before; a tab, found only in the
    // hexadecimal text, moves on to the next pair.
    int glyphCount = 0;
    int pen = left;
    for (char c : text) {
        if (c == '\t') {
            pen = FLayout.NextPairLeft(pen);
            continue;
        }
        RunGlyphs[glyphCount] = Glyphs.Glyph(std::uint8_t(c));
        RunPositions[glyphCount++] = QPointF(pen, baseline);
        pen += Glyphs.Advance(std::uint8_t(c));
    }
    DrawRun(painter, glyphCount);
}

void THexDump::DrawChars(QPainter& painter, std::span<const std::uint8_t> bytes, int left, int baseline)
{
    // Plain text output: each byte follows the advance of the one before, as the digits of
    // the other columns do; only where the column starts comes from the cell grid.
    int glyphCount = 0;
    int pen = left;
    for (std::uint8_t byte : bytes) {
        RunGlyphs[glyphCount] = CharGlyphs.Glyph(byte);
        RunPositions[glyphCount++] = QPointF(pen, baseline);
        pen += CharGlyphs.Advance(byte);
    }
    DrawRun(painter, glyphCount);
}

void THexDump::DrawRun(QPainter& painter, int glyphCount)
{
    if (glyphCount == 0)
        return;
    GlyphRun.setRawData(RunGlyphs.data(), RunPositions.data(), glyphCount);
    painter.drawGlyphRun(QPointF(), GlyphRun);
}

void THexDump::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    qint64 target = 0;
    switch (key) {
    case Qt::Key_PageUp:
        target = qint64(FCurrentLine) - VisibleLines();
        break;
    case Qt::Key_PageDown:
        target = qint64(FCurrentLine) + VisibleLines();
        break;
    case Qt::Key_End:
        target = qint64(LineCount()) - 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_Up:
        target = qint64(FCurrentLine) - 1;
        break;
    case Qt::Key_Down:
        target = qint64(FCurrentLine) + 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        event->accept();
        return;
    default:
        // Left to the window (Escape, Return, shortcuts).
        event->ignore();
        return;
    }
    event->accept();
    if (HasData())
        SetCurrentLine(target);
}

void THexDump::mousePressEvent(QMouseEvent* event)
{
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && HasData() && FLayout.LineHeight() != 0)
        SetCurrentLine(qint64(FLayout.SlotAt(event->position().toPoint().y())) + FTopLine);
    event->accept();
}

void THexDump::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The view knows no double clicks: the second click is one more press.
    mousePressEvent(event);
}

void THexDump::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // A window gives the focus back to the widget that had it when it comes to the front
    // again, however it is brought there (its title bar, its scroll bar). The keys are the
    // view's only after a click on it, so it lets its window forget it.
    if (event->reason() == Qt::ActiveWindowFocusReason)
        clearFocus();
}

void THexDump::wheelEvent(QWheelEvent* event)
{
    WheelScroll(event);
}

bool THexDump::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll bar would move by its own steps, past SetTopLine; it scrolls as the lines do.
    if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
        WheelScroll(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void THexDump::WheelScroll(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        // A sideways turn: the view has nothing to move.
        event->ignore();
        return;
    }
    event->accept();
    // Partial turns add up to notches; one against the direction of those before starts over.
    if ((delta > 0) != (FWheelRemainder > 0))
        FWheelRemainder = 0;
    FWheelRemainder += delta;
    const int notches = FWheelRemainder / kWheelNotch;
    if (notches == 0)
        return;
    FWheelRemainder -= notches * kWheelNotch;
    // Turning away from the user scrolls towards the start.
    SetTopLine(qint64(FTopLine) - qint64(notches) * kWheelLines);
}
