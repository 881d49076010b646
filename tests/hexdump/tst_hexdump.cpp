/*
 * Drives the hex view with real key, mouse, wheel and paint events and compares its state and
 * pixels with values worked out by hand. Most tests build a Window, fix the client area with
 * SetClientSize or SetSlots, hand over bytes with Show, and then act on the view. Rendered paints
 * the view afresh, OnScreen reads what is already shown, and Expected draws the same content
 * independently, so two of them together tell a painting fault from a missing repaint. The byte
 * vectors must outlive their use by the view, which reads the caller's memory. The pixel numbers
 * rest on a font with a CharWidth of 9, without which the whole run is skipped.
 */
#include "hexdump/HexDump.h"

#include <QAction>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <numeric>
#include <vector>

namespace {

// A monospaced font whose "D" is `charWidth` - 1 pixels wide, so that CharWidth is `charWidth`.
QFont FontWithCharWidth(int charWidth)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Tries pixel sizes from 6 to 59 and takes the first that fits, since the width a size gives
    // depends on the fixed font installed.
    for (int pixels = 6; pixels < 60; ++pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(QLatin1Char('D')) + 1 == charWidth)
            return font;
    }
    // A default font means that no size fitted. Callers that depend on the width compare the
    // result with QFont() and skip.
    return {};
}

// Bytes that end right at an inaccessible page, so reading one byte too many crashes.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<std::uint8_t>& bytes)
    {
        const auto page = std::size_t(sysconf(_SC_PAGESIZE));
        // Rounds the bytes up to whole pages and adds one page as the guard. With pages of 4096,
        // 35 bytes take 4096 + 4096 = 8192. No bytes at all leave just the guard page, so even the
        // first read would crash.
        FLength = (bytes.size() + page - 1) / page * page + page;
        FMapping = mmap(nullptr, FLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto* guard = static_cast<std::uint8_t*>(FMapping) + FLength - page;
        mprotect(guard, page, PROT_NONE);
        // Placed against the guard rather than at the start of the mapping: with 35 bytes and
        // pages of 4096 the data begins at 4061. An overrun is caught at once, while a read before
        // the data lands in the zeroed rest of the page and goes unnoticed.
        FData = guard - bytes.size();
        std::copy(bytes.begin(), bytes.end(), FData);
    }
    ~GuardedBytes() { munmap(FMapping, FLength); }
    // A copy would unmap the same pages a second time, so there is none.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const std::uint8_t* Data() const { return FData; }

private:
    // Start and length of the whole mapping, guard included, as munmap needs them. FData points
    // somewhere inside it and cannot be used for the release.
    void* FMapping = nullptr;
    std::size_t FLength = 0;
    std::uint8_t* FData = nullptr;
};

// Each byte holds the low eight bits of its offset: the counter is a byte and wraps, so offset 256
// holds 0 again.
std::vector<std::uint8_t> Counting(int size)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(0));
    return bytes;
}

// Bytes that windows-1252 and Latin-1 map alike, to letters of the font.
std::vector<std::uint8_t> Printable(int size)
{
    std::vector<std::uint8_t> bytes(size);
    // The product is taken modulo 94 before the addition, which keeps the values from 0x21 to
    // 0x7E: i = 14 gives 98 % 94 = 4, so 0x25. As 7 and 94 share no factor, the pattern repeats
    // only after 94 bytes, and neighbouring lines of 8 differ. A picture shifted by one line too
    // many therefore cannot pass for the right one.
    for (int i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(0x21 + i * 7 % 94);
    return bytes;
}

// Copies by length, so zero bytes do not end the text and the result stays valid after the view's
// own text changes.
QByteArray Text(std::string_view text)
{
    return {text.data(), qsizetype(text.size())};
}

// A shown window holding the view and a line edit that has the focus at first.
struct Window {
    // Declared first because the two children below are constructed with its address. They are
    // deleted by it as their parent, not by this struct.
    QWidget Top;
    QLineEdit* Edit = new QLineEdit(&Top);
    THexDump* Hex = new THexDump(&Top);

    // The tests of focus and of on-screen pixels need a window that is shown and active, so
    // failing to get one ends the process instead of producing misleading failures. The focus goes
    // to the edit last, once the window can take it, so that a later focus on the view must come
    // from the test's own action.
    explicit Window(const QFont& font = FontWithCharWidth(9))
    {
        Top.resize(1200, 900);
        Edit->setGeometry(0, 0, 100, 20);
        Hex->move(0, 30);
        Hex->setFont(font);
        Top.show();
        Top.activateWindow();
        if (!QTest::qWaitForWindowActive(&Top))
            qFatal("window not active");
        Edit->setFocus();
    }

    // Sizes the view so that its client area (inside the border, beside the scroll bar) is `client`.
    void SetClientSize(QSize client) const
    {
        // The border and the scroll bar take a fixed share of the outer size, so the outer size is
        // changed by exactly what the client area lacks. A client area 10 pixels too narrow makes
        // the view 10 pixels wider.
        Hex->resize(Hex->size() + client - Hex->viewport()->size());
        QCOMPARE(Hex->viewport()->size(), client);
    }

    // A client area with `slotCount` line slots: one fewer full lines and half a line.
    void SetSlots(int slotCount, int clientWidth = 700) const
    {
        // The half line matters to the tests of scrolling, as it gives a slot that is partly
        // visible. With a line height of 14, 20 slots need 19 * 14 + 7 = 273 pixels, and 273 / 14
        // + 1 counts 20 again.
        SetClientSize({clientWidth, (slotCount - 1) * Hex->LineHeight() + Hex->LineHeight() / 2});
        QCOMPARE(Hex->VisibleLines(), slotCount);
    }

    // Only a pointer and a size are passed, so the vector must stay alive and keep its storage for
    // as long as the view shows it. A temporary here would leave the view reading freed memory.
    void Show(const std::vector<std::uint8_t>& bytes) const
    {
        Hex->SetData(bytes.data());
        Hex->SetDataSize(int(bytes.size()));
    }
};

QImage Rendered(THexDump& hex)
{
    QImage image(hex.viewport()->size(), QImage::Format_RGB32);
    // A colour that no test gives the view, so a pixel still holding it cannot be taken for one
    // the view painted.
    image.fill(Qt::magenta);
    hex.viewport()->render(&image);
    return image;
}

// The view's pixels as they are on screen (in the window's backing store), not painted anew.
QImage OnScreen(THexDump& hex)
{
    QWidget* top = hex.window();
    const QRect area(hex.viewport()->mapTo(top, QPoint()), hex.viewport()->size());
    // The grab is made from the top-level window, so the viewport's corner is first mapped into
    // that window's coordinates. The conversion afterwards gives the same pixel format as Rendered
    // and Expected, which lets the images be compared directly.
    const QPixmap pixels = top->windowHandle()->screen()->grabWindow(top->winId(), area.x(), area.y(), area.width(), area.height());
    return pixels.toImage().convertToFormat(QImage::Format_RGB32);
}

void FlushPaints()
{
    // A view asks for repaints by update, which only queues them. Without this step OnScreen would
    // read old pixels, and a PaintRecorder would see nothing yet or see paints left over from the
    // setup.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// windows-1252 as far as the tests' bytes need it: Latin-1 with the euro sign at 0x80.
QChar Ansi(std::uint8_t byte)
{
    // A byte such as 0x85, which windows-1252 maps to 0x2026, would be drawn differently here.
    // Data compared through this function therefore keeps to values where the two agree, plus
    // 0x80.
    return byte == 0x80 ? QChar(0x20AC) : QChar::fromLatin1(char(byte));
}

// What the view must show, drawn independently: each character with QPainter::drawText at the
// place the column rules give, the bytes of the character column as `character` reads them.
QImage Expected(const THexDump& hex, const std::uint8_t* bytes, QChar (*character)(std::uint8_t) = Ansi)
{
    QImage image(hex.viewport()->size(), QImage::Format_RGB32);
    // Starting from the background colour leaves whatever is not drawn below, such as gaps between
    // columns and slots past the data, as the blank the view must show.
    image.fill(hex.Color());
    QPainter painter(&image);
    painter.setFont(hex.font());
    const QFontMetrics metrics(hex.font());
    const int charWidth = hex.CharWidth();
    // Ten cells hold the eight digits, the colon and a gap.
    const int addressWidth = hex.ShowAddress() ? 10 * charWidth : 0;
    // Returns where the next character goes by the font's own advance, which is one pixel less
    // than CharWidth for a digit of a monospaced font. Columns and pairs are placed by CharWidth,
    // the characters within them by this advance.
    const auto draw = [&](int x, int y, QChar c) {
        painter.drawText(QPoint(x, y), QString(c));
        return x + metrics.horizontalAdvance(c);
    };
    for (int slot = 0; slot < hex.VisibleLines(); ++slot) {
        const int line = hex.TopLine() + slot;
        if (line >= hex.LineCount())
            break;
        const int y = slot * hex.LineHeight() + metrics.ascent();
        const int offset = line * hex.BytesPerLine();
        const int count = std::min(hex.BytesPerLine(), hex.DataSize() - offset);
        if (hex.ShowAddress()) {
            painter.setPen(hex.AddressColor());
            int x = 1;
            for (QChar c : QStringLiteral("%1:").arg(offset, 8, 16, QLatin1Char('0')).toUpper())
                x = draw(x, y, c);
        }
        painter.setPen(hex.HexDataColor());
        for (int i = 0; i < count; ++i) {
            const QString pair = QStringLiteral("%1").arg(bytes[offset + i], 2, 16, QLatin1Char('0')).toUpper();
            // The inner call draws the first digit and yields the place of the second. Each pair
            // starts from its own multiple of three cells, so the pixel lost to the advance does
            // not add up along the line.
            draw(draw(1 + addressWidth + i * 3 * charWidth, y, pair[0]), y, pair[1]);
        }
        if (hex.ShowCharacters()) {
            painter.setPen(hex.AnsiCharColor());
            // Unlike the offsets and the pairs, this column starts without the one pixel of
            // margin: with 8 bytes a line and cells of 9, at 90 + 216 = 306, whereas the first
            // pair is at 91.
            int x = addressWidth + hex.BytesPerLine() * 3 * charWidth;
            for (int i = 0; i < count; ++i) {
                const std::uint8_t byte = bytes[offset + i];
                x = draw(x, y, character(byte));
            }
        }
    }
    return image;
}

// A wheel turn of `delta` eighths of a degree over `target`, away from the user when positive;
// returns whether the event was taken.
bool Wheel(QWidget* target, int delta, Qt::Orientation orientation = Qt::Vertical)
{
    const QPointF at(5, 5);
    const QPoint angle = orientation == Qt::Vertical ? QPoint(0, delta) : QPoint(delta, 0);
    // The turn is given as an angle, with an empty pixel distance; 120 is one notch of an ordinary
    // wheel. sendEvent delivers it before returning, so the caller can check the view straight
    // away.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &wheel);
    return wheel.isAccepted();
}

// Paint events of the viewport, by their rectangles.
class PaintRecorder : public QObject {
public:
    // Works as an event filter, so it sees paint events before the viewport does. Qt drops the
    // filter when the recorder is destroyed, so it may go before the view.
    explicit PaintRecorder(QWidget* viewport) { viewport->installEventFilter(this); }
    QList<QRect> Rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Rects << static_cast<QPaintEvent*>(event)->rect();
        // Lets the event through: the painting must still happen, as tests look at the pixels
        // afterwards.
        return false;
    }
};

} // namespace

// Qt Test runs the private slots as test functions, with initTestCase ahead of the others. A slot
// whose name ends in _data fills the table of rows for its namesake, which then runs once for each
// row and fetches the columns by name. The class holds no fields, so tests do not pass state on to
// each other.
class TestHexDump : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Skipping here skips the whole class, since widths such as 380 give the expected byte
        // counts only with cells of 9 pixels.
        if (FontWithCharWidth(9) == QFont())
            QSKIP("no fixed font with a 8 pixel wide D");
    }

    void defaultsAndNoMeasureBeforeFont()
    {
        // Built without a parent and never shown, so neither a show nor a font change has reached
        // it when the defaults are read.
        THexDump hex;
        QCOMPARE(hex.size(), QSize(300, 200));
        QCOMPARE(hex.property("Border").value<THexDump::TBorderStyle>(), THexDump::bsSingle);
        QCOMPARE(hex.frameStyle(), QFrame::Box | QFrame::Plain);
        QCOMPARE(hex.lineWidth(), 1);
        QCOMPARE(hex.property("Color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(hex.property("TabStop").toBool(), false);
        QCOMPARE(hex.property("ShowAddress").toBool(), true);
        QCOMPARE(hex.property("ShowCharacters").toBool(), true);
        for (const char* name : {"AddressColor", "HexDataColor", "AnsiCharColor"})
            QCOMPARE(hex.property(name).value<QColor>(), QColor(Qt::black));
        QCOMPARE(hex.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(hex.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(hex.HasData(), false);

        // No font notification yet: nothing measured or laid out, whatever is assigned.
        const auto bytes = Counting(100);
        hex.SetData(bytes.data());
        hex.SetDataSize(100);
        QCOMPARE(hex.LineHeight(), 0);
        QCOMPARE(hex.VisibleLines(), 0);
        QCOMPARE(hex.BytesPerLine(), 0);
        QCOMPARE(hex.LineCount(), 0);

        const QFont font = FontWithCharWidth(9);
        // The font change alone is enough to measure and to lay out the size assigned earlier; it
        // need not be assigned again.
        hex.setFont(font);
        QCOMPARE(hex.LineHeight(), QFontMetrics(font).height() + 2);
        QCOMPARE(hex.CharWidth(), 9);
        QVERIFY(hex.BytesPerLine() >= 1);
        // The number of lines is rounded up, so a remainder gets a line of its own: at 8 bytes a
        // line, 100 bytes give 107 / 8 = 13. The bytes per line are read from the view because the
        // width left beside the scroll bar depends on the style.
        QCOMPARE(hex.LineCount(), (100 + hex.BytesPerLine() - 1) / hex.BytesPerLine());
    }

    void measuresItsStartingFontWhenPolished()
    {
        THexDump hex;
        // Polishing is what Qt does before a widget is first shown. Doing it by hand checks that a
        // view which keeps its inherited font is measured too, with no call to setFont.
        hex.ensurePolished();
        const QFontMetrics metrics(hex.font());
        QCOMPARE(hex.LineHeight(), metrics.height() + 2);
        QCOMPARE(hex.CharWidth(), metrics.horizontalAdvance(QLatin1Char('D')) + 1);
    }

    void propertiesByName()
    {
        Window window;
        THexDump& hex = *window.Hex;
        // setProperty returns true only for a property the class declares; an unknown name would
        // become a dynamic property and return false. So these checks also guard the names
        // themselves.
        QVERIFY(hex.setProperty("AddressColor", QColor(Qt::green)));
        QVERIFY(hex.setProperty("HexDataColor", QColor(Qt::red)));
        QVERIFY(hex.setProperty("AnsiCharColor", QColor(Qt::blue)));
        QCOMPARE(hex.TextColor(THexDump::ciAddress), QColor(Qt::green));
        QCOMPARE(hex.TextColor(THexDump::ciHexData), QColor(Qt::red));
        QCOMPARE(hex.TextColor(THexDump::ciAnsiChar), QColor(Qt::blue));
        QVERIFY(hex.setProperty("Color", QColor(Qt::yellow)));
        QCOMPARE(hex.Color(), QColor(Qt::yellow));

        QVERIFY(hex.setProperty("TabStop", true));
        // With this policy Qt gives the widget focus by the Tab key but not by a click. Focus
        // after a click, which other tests expect, has to come from the view's own handling.
        QCOMPARE(hex.focusPolicy(), Qt::TabFocus);

        // No border: the client area grows by the line on each side and the layout follows.
        window.SetClientSize({380, 200});
        QCOMPARE(hex.BytesPerLine(), 8);
        QVERIFY(hex.setProperty("Border", QVariant::fromValue(THexDump::bsNone)));
        QCOMPARE(hex.frameShape(), QFrame::NoFrame);
        QCOMPARE(hex.viewport()->size(), QSize(382, 202));
        // The two pixels gained do not complete a cell: 380 / 9 and 382 / 9 both give 42 cells.
        // Ten go to the offsets, and the other 32 hold 8 bytes at four cells each.
        QCOMPARE(hex.BytesPerLine(), 8);
        // Another byte costs three cells for its pair and one for its character, 4 * 9 = 36
        // pixels. Here 416 / 9 = 46 cells, less 10 leaves 36, which is room for 9 bytes.
        window.SetClientSize({380 + 36, 200});
        QCOMPARE(hex.BytesPerLine(), 9);
    }

    void layoutValue_data()
    {
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("clientHeight");
        QTest::addColumn<bool>("showAddress");
        QTest::addColumn<bool>("showCharacters");
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("lastLineBytes");
        QTest::addColumn<int>("visibleLines");
        QTest::addColumn<int>("hexLeft");
        QTest::addColumn<int>("charLeft");
        QTest::addColumn<int>("charColumnWidth");
        // CharWidth 9, LineHeight 14 throughout: a pair is 27 pixels, the offset column 90.
        QTest::newRow("380, both columns") << 380 << 100 << true << true << 17 << 8 << 3 << 1 << 8 << 91 << 306 << 74;
        // Without characters a byte takes three cells instead of four: 42 cells less 10 leave 32,
        // and 32 / 3 = 10 bytes. The 17 bytes then fill one line and leave 7, and the column that
        // would follow starts at 90 + 270 = 360.
        QTest::newRow("380, no characters") << 380 << 100 << true << false << 17 << 10 << 2 << 7 << 8 << 91 << 360 << 20;
        QTest::newRow("380, no offsets") << 380 << 100 << false << true << 17 << 10 << 2 << 7 << 8 << 1 << 270 << 110;
        QTest::newRow("380, hex only") << 380 << 100 << false << false << 17 << 14 << 2 << 3 << 8 << 1 << 378 << 2;
        // All ten cells go to the offsets, yet a line still holds one byte, as a count of 0 would
        // leave no way to divide the data into lines. The character column would start at 117,
        // beyond the width of 90, so its width is 0 and not negative.
        QTest::newRow("just the offset column") << 90 << 100 << true << true << 17 << 1 << 17 << 1 << 8 << 91 << 117 << 0;
        QTest::newRow("narrower than the offsets") << 50 << 100 << true << true << 3 << 1 << 3 << 1 << 8 << 91 << 117 << 0;
        // A width of 2000 has room for 53 bytes, but a line stops at 16. With no data the line
        // width is still worked out, while the line count is 0.
        QTest::newRow("very wide, 0 bytes") << 2000 << 100 << true << true << 0 << 16 << 0 << 0 << 8 << 91 << 522 << 1478;
        QTest::newRow("very wide, 17 bytes") << 2000 << 100 << true << true << 17 << 16 << 2 << 1 << 8 << 91 << 522 << 1478;
        QTest::newRow("very wide, 32 bytes") << 2000 << 100 << true << true << 32 << 16 << 2 << 16 << 8 << 91 << 522 << 1478;
        // Rounding up must not overflow: INT_MAX plus 15 does not fit in an int. The result is
        // 2147483647 / 16 rounded up, 134217728 lines, with 15 bytes on the last.
        QTest::newRow("largest block") << 2000 << 100 << true << true << INT_MAX << 16 << 134217728 << 15 << 8 << 91 << 522 << 1478;
        // A height of exactly ten lines counts as 11 slots, the last with no pixels, because a
        // slot is always added to the whole lines: 140 / 14 + 1. By the same rule a height of 0
        // gives 1.
        QTest::newRow("height of whole lines") << 380 << 140 << true << true << 16 << 8 << 2 << 8 << 11 << 91 << 306 << 74;
        QTest::newRow("no height") << 380 << 0 << true << true << 16 << 8 << 2 << 8 << 1 << 91 << 306 << 74;
    }

    // The layout as a value, without a window: lines, slots and where each column starts.
    void layoutValue()
    {
        QFETCH(int, clientWidth);
        QFETCH(int, clientHeight);
        QFETCH(bool, showAddress);
        QFETCH(bool, showCharacters);
        QFETCH(int, dataSize);
        QFETCH(int, bytesPerLine);
        QFETCH(int, lineCount);
        QFETCH(int, lastLineBytes);
        QFETCH(int, visibleLines);
        QFETCH(int, hexLeft);
        QFETCH(int, charLeft);
        QFETCH(int, charColumnWidth);

        const int charWidth = 9;
        const int lineHeight = 14;
        const THexLayout layout({.ClientWidth = clientWidth,
                                 .ClientHeight = clientHeight,
                                 .LineHeight = lineHeight,
                                 .CharWidth = charWidth,
                                 .ShowAddress = showAddress,
                                 .ShowCharacters = showCharacters,
                                 .DataSize = dataSize});
        QCOMPARE(layout.BytesPerLine(), bytesPerLine);
        QCOMPARE(layout.LineCount(), lineCount);
        // For an empty block this asks for line -1, which must yield 0 bytes like any line outside
        // the data.
        QCOMPARE(layout.BytesOnLine(qint64(lineCount) - 1), lastLineBytes);
        if (lineCount > 1)
            QCOMPARE(layout.BytesOnLine(lineCount - 2), bytesPerLine);
        QCOMPARE(layout.BytesOnLine(lineCount), 0);
        QCOMPARE(layout.BytesOnLine(-1), 0);
        // Compared in 64 bits, since the end of the largest block is 134217728 * 16 = 2147483648,
        // one more than an int can hold.
        QCOMPARE(layout.LineOffset(lineCount), qint64(lineCount) * bytesPerLine);
        QCOMPARE(layout.VisibleLines(), visibleLines);

        QCOMPARE(layout.AddressLeft(), 1);
        QCOMPARE(layout.AddressWidth(), showAddress ? 10 * charWidth : 0);
        QCOMPARE(layout.HexLeft(), hexLeft);
        QCOMPARE(layout.CharLeft(), charLeft);
        QCOMPARE(layout.CharColumnWidth(), charColumnWidth);
        // A tab after the two digits of a pair moves the pen to the next pair, wherever the
        // digits end within the pair's cells; pairs follow each other every three cells.
        const int digits = 2 * (charWidth - 1);
        for (int pair = 0; pair < bytesPerLine; ++pair) {
            QCOMPARE(layout.PairLeft(pair), hexLeft + pair * 3 * charWidth);
            QCOMPARE(layout.NextPairLeft(layout.PairLeft(pair) + digits), layout.PairLeft(pair + 1));
            // A tab moves on even from the very start of a pair: with the pairs starting at 91, a
            // pen at 91 goes to 118 and does not stay.
            QCOMPARE(layout.NextPairLeft(layout.PairLeft(pair)), layout.PairLeft(pair + 1));
        }
        // The character column starts where a further pair would, counted from x = 0.
        QCOMPARE(layout.PairLeft(bytesPerLine), charLeft + 1);

        // Tests the first and the last pixel of a slot: with lines of 14, both 14 and 27 belong to
        // slot 1. In the row without height slot 1 lies outside the client area and is still
        // found, so SlotAt does not limit its answer to visible slots.
        for (int slot : {0, 1, visibleLines - 1}) {
            QCOMPARE(layout.SlotTop(slot), slot * lineHeight);
            QCOMPARE(layout.SlotAt(layout.SlotTop(slot)), slot);
            QCOMPARE(layout.SlotAt(layout.SlotTop(slot) + lineHeight - 1), slot);
        }
    }

    void layoutValueBeforeTheFontIsMeasured()
    {
        // Default metrics are zero, so a layout that divided by them unchecked would crash. Every
        // count has to come out as 0 instead.
        const THexLayout layout;
        QCOMPARE(layout.BytesPerLine(), 0);
        QCOMPARE(layout.LineCount(), 0);
        QCOMPARE(layout.VisibleLines(), 0);
        QCOMPARE(layout.BytesOnLine(0), 0);
    }

    void layout_data()
    {
        // Repeats the layout rules through the widget, where the measured font, the column setters
        // and the scroll bar all take part. The expected counts follow the same arithmetic as the
        // rows for the layout value.
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<bool>("showAddress");
        QTest::addColumn<bool>("showCharacters");
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<int>("lineCount");
        // CharWidth is 9 throughout.
        QTest::newRow("380, both columns") << 380 << true << true << 17 << 8 << 3;
        QTest::newRow("380, no characters") << 380 << true << false << 17 << 10 << 2;
        QTest::newRow("380, no offsets") << 380 << false << true << 17 << 10 << 2;
        QTest::newRow("380, hex only") << 380 << false << false << 17 << 14 << 2;
        QTest::newRow("narrower than the offsets") << 50 << true << true << 17 << 1 << 17;
        // One cell is less than the three a pair needs, so the minimum of one byte a line applies
        // and 3 bytes take 3 lines.
        QTest::newRow("one cell") << 9 << false << false << 3 << 1 << 3;
        QTest::newRow("very wide, 0 bytes") << 2000 << true << true << 0 << 16 << 0;
        QTest::newRow("very wide, 17 bytes") << 2000 << true << true << 17 << 16 << 2;
        QTest::newRow("very wide, 32 bytes") << 2000 << true << true << 32 << 16 << 2;
        QTest::newRow("very wide, 33 bytes") << 2000 << true << true << 33 << 16 << 3;
    }

    void layout()
    {
        QFETCH(int, clientWidth);
        QFETCH(bool, showAddress);
        QFETCH(bool, showCharacters);
        QFETCH(int, dataSize);
        QFETCH(int, bytesPerLine);
        QFETCH(int, lineCount);

        Window window;
        THexDump& hex = *window.Hex;
        hex.SetShowAddress(showAddress);
        hex.SetShowCharacters(showCharacters);
        // Five whole lines and three pixels make six slots, since a slot counts however little of
        // it shows.
        window.SetClientSize({clientWidth, 5 * hex.LineHeight() + 3});
        // No bytes are handed over, just a size: the layout and the scroll range depend on the
        // size alone.
        hex.SetDataSize(dataSize);
        QCOMPARE(hex.CharWidth(), 9);
        QCOMPARE(hex.BytesPerLine(), bytesPerLine);
        QCOMPARE(hex.LineCount(), lineCount);
        QCOMPARE(hex.VisibleLines(), 6);
        QCOMPARE(hex.verticalScrollBar()->minimum(), 0);
        // The range ends at the last line itself, so that line can be scrolled to the top; it does
        // not stop where the last page would fill the view. The maximum with 0 covers an empty
        // block, where the last line would be -1.
        QCOMPARE(hex.verticalScrollBar()->maximum(), std::max(lineCount - 1, 0));
    }

    void columnsChangeLayoutAtOnce()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetClientSize({380, 100});
        hex.SetDataSize(100);
        QCOMPARE(hex.BytesPerLine(), 8);
        // Of the 42 cells in 380 pixels, 32 remain beside the offsets: 8 bytes with characters, 10
        // without. Hiding the offsets as well frees all 42 for pairs, which makes 14. Each check
        // follows its setter directly, with no events processed in between.
        hex.SetShowCharacters(false);
        QCOMPARE(hex.BytesPerLine(), 10);
        QCOMPARE(hex.LineCount(), 10);
        QCOMPARE(hex.verticalScrollBar()->maximum(), 9);
        hex.SetShowAddress(false);
        QCOMPARE(hex.BytesPerLine(), 14);
    }

    void fontChangeMeasuresAgain()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetClientSize({380, 100});
        hex.SetDataSize(100);
        QCOMPARE(hex.BytesPerLine(), 8);
        const QFont wide = FontWithCharWidth(12);
        // The run as a whole guarantees a font only for cells of 9 pixels, so the second width
        // needs its own check.
        if (wide == QFont())
            QSKIP("no fixed font with a 11 pixel wide D");
        hex.setFont(wide);
        QCOMPARE(hex.CharWidth(), 12);
        QCOMPARE(hex.LineHeight(), QFontMetrics(wide).height() + 2);
        // 380 / 12 gives 31 cells; less 10 for the offsets, 21 remain, and at four cells a byte
        // that is 5. The division by cells comes first, since leftover pixels are of no use.
        QCOMPARE(hex.BytesPerLine(), (380 / 12 - 10) / 4);
        QCOMPARE(hex.VisibleLines(), 100 / hex.LineHeight() + 1);
    }

    void lineTexts()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetClientSize({2000, 100});
        // The last byte lies right before an inaccessible page: reading past it would crash.
        std::vector<std::uint8_t> bytes = Counting(35);
        bytes[32] = 0x00;
        bytes[33] = 0x41;
        bytes[34] = 0xFF;
        bytes[16] = 0xAB;
        const GuardedBytes guarded(bytes);
        hex.SetData(guarded.Data());
        hex.SetDataSize(35);
        QCOMPARE(hex.BytesPerLine(), 16);

        QCOMPARE(Text(hex.AddressText(0)), "00000000:");
        QCOMPARE(Text(hex.AddressText(2)), "00000020:");
        QCOMPARE(Text(hex.HexText(0)), "00\t01\t02\t03\t04\t05\t06\t07\t08\t09\t0A\t0B\t0C\t0D\t0E\t0F");
        QCOMPARE(Text(hex.HexText(1)).left(5), "AB\t11");
        // Sixteen pairs of two digits with 15 tabs between them: 32 + 15 = 47. There is no tab
        // after the last pair.
        QCOMPARE(int(hex.HexText(1).size()), 47);
        QCOMPARE(Text(hex.HexText(2)), "00\t41\tFF");
        // The addresses are equal, so the character text is a view of the caller's bytes and not a
        // copy. It becomes invalid with them.
        QVERIFY(hex.CharText(2).data() == guarded.Data() + 32);
        QCOMPARE(int(hex.CharText(2).size()), 3);
        QCOMPARE(int(hex.CharText(0).size()), 16);

        hex.SetDataSize(17);
        QCOMPARE(Text(hex.HexText(1)), "AB");

        // Painting the last line reads no further either.
        hex.SetDataSize(35);
        QVERIFY(!Rendered(hex).isNull());
    }

    void withoutDataEveryByteIsUnreadable()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(6, 2000);
        const auto bytes = Counting(40);
        window.Show(bytes);
        hex.SetCurrentLine(1);
        hex.SetData(nullptr);
        QCOMPARE(hex.HasData(), false);
        QCOMPARE(hex.DataSize(), 40);
        QCOMPARE(hex.LineCount(), 3);
        QCOMPARE(Text(hex.HexText(2)), "??\t??\t??\t??\t??\t??\t??\t??");
        QCOMPARE(int(hex.CharText(0).size()), 0);
        QCOMPARE(Text(hex.AddressText(2)), "00000020:");

        // Offsets and "??" pairs are drawn; the character column stays blank.
        hex.SetAnsiCharColor(Qt::blue);
        const QImage image = Rendered(hex);
        // With cells of 9 this is 9 * (10 + 48) = 522, and the column ends 144 pixels further on.
        const int charLeft = hex.CharWidth() * (10 + 16 * 3);
        const int charEnd = charLeft + 16 * hex.CharWidth();
        // Needed because a view that drew nothing would pass the blank check on the character
        // column. It becomes true on the first coloured pixel among the pairs; the offset column
        // is left out of the search.
        bool hexInk = false;
        for (int y = 0; y < 3 * hex.LineHeight(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (x >= charLeft && x < charEnd)
                    QCOMPARE(image.pixelColor(x, y), QColor(Qt::white));
                else if (x > 11 * hex.CharWidth() && x < charLeft && image.pixelColor(x, y) != QColor(Qt::white))
                    hexInk = true;
            }
        }
        QVERIFY(hexInk);

        // The view goes on without data: keys do nothing.
        QTest::keyClick(&hex, Qt::Key_Down);
        QTest::keyClick(&hex, Qt::Key_End);
        QCOMPARE(hex.CurrentLine(), 1);
        QCOMPARE(hex.TopLine(), 0);
    }

    void paint_data()
    {
        QTest::addColumn<bool>("showAddress");
        QTest::addColumn<bool>("showCharacters");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("addressColor");
        QTest::addColumn<QColor>("hexColor");
        QTest::addColumn<QColor>("charColor");
        QTest::addColumn<int>("clientWidth");
        // An off-white background, so that a part painted white rather than in the view's own
        // colour shows up as a difference.
        const QColor paper(255, 250, 220);
        QTest::newRow("all columns, 16 per line") << true << true << paper << QColor(Qt::red) << QColor(0, 128, 0) << QColor(Qt::blue) << 800;
        QTest::newRow("all columns, 8 per line") << true << true << paper << QColor(Qt::red) << QColor(0, 128, 0) << QColor(Qt::blue) << 380;
        QTest::newRow("no offsets") << false << true << paper << QColor(Qt::red) << QColor(0, 128, 0) << QColor(Qt::blue) << 800;
        QTest::newRow("no characters") << true << false << paper << QColor(Qt::red) << QColor(0, 128, 0) << QColor(Qt::blue) << 800;
        QTest::newRow("hex only") << false << false << paper << QColor(Qt::red) << QColor(0, 128, 0) << QColor(Qt::blue) << 800;
        QTest::newRow("Blob window colours") << true << true << QColor(Qt::white) << QColor(0, 128, 0) << QColor(Qt::black) << QColor(Qt::blue) << 800;
    }

    // Geometry and colours of every column, the short last line and the blank slots after it,
    // against an independent drawing of what the layout rules put where.
    void paint()
    {
        QFETCH(bool, showAddress);
        QFETCH(bool, showCharacters);
        QFETCH(QColor, background);
        QFETCH(QColor, addressColor);
        QFETCH(QColor, hexColor);
        QFETCH(QColor, charColor);
        QFETCH(int, clientWidth);

        Window window;
        THexDump& hex = *window.Hex;
        hex.SetShowAddress(showAddress);
        hex.SetShowCharacters(showCharacters);
        hex.SetColor(background);
        hex.SetAddressColor(addressColor);
        hex.SetHexDataColor(hexColor);
        hex.SetAnsiCharColor(charColor);
        window.SetSlots(8, clientWidth);
        // Printable bytes, the euro sign of windows-1252, and a remainder of 3 on the last line.
        std::vector<std::uint8_t> bytes;
        // Two full lines and three bytes, so 35 at 16 a line and 19 at 8. The euro byte sits at
        // index 10, which puts it on the first line in the one case and on the second in the
        // other.
        for (int i = 0; i < 2 * hex.BytesPerLine() + 3; ++i)
            bytes.push_back(std::uint8_t("Hex dump: \x80 100 \xE9t\xE9s!"[i % 20]));
        window.Show(bytes);

        // The columns and colours are set before the bytes are shown, and the slots are fixed
        // first of all, so the number of bytes above matches the layout painted here.
        const QImage actual = Rendered(hex);
        QCOMPARE(actual, Expected(hex, bytes.data()));

        // The first pixel column, and everything from the last line's hex text to its
        // character column, is background.
        const int lastTop = 2 * hex.LineHeight();
        const int charLeft = (showAddress ? 10 * hex.CharWidth() : 0) + hex.BytesPerLine() * 3 * hex.CharWidth();
        // Three pairs take nine cells, but the last cell is only a gap, so it is taken off again:
        // with offsets and cells of 9, 1 + 90 + 81 - 9 = 163. Ink from there up to the character
        // column would belong to a fourth byte that does not exist.
        const int lastHexEnd = 1 + (showAddress ? 10 * hex.CharWidth() : 0) + 3 * 3 * hex.CharWidth() - hex.CharWidth();
        for (int y = 0; y < actual.height(); ++y)
            QCOMPARE(actual.pixelColor(0, y), background);
        for (int y = lastTop; y < lastTop + hex.LineHeight(); ++y)
            for (int x = lastHexEnd; x < charLeft; ++x)
                QCOMPARE(actual.pixelColor(x, y), background);
        // Blank slots past the data.
        for (int y = 3 * hex.LineHeight(); y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                QCOMPARE(actual.pixelColor(x, y), background);
    }

    // An owner's character set reaches the character column alone: offsets and digits stay,
    // even where the set gives their bytes other characters.
    void theCharacterColumnReadsTheBytesInTheCharacterSetGiven()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(4, 800);
        // Gives each byte a character unlike its usual one. Were the digits drawn through the same
        // set, the digit 0, byte 0x30, would come out as U+0430 and the comparison would fail.
        const auto cyrillic = [](std::uint8_t byte) { return QChar(0x0400 + byte); };
        TAnsiGlyphs::TCharacterSet characters{};
        for (int byte = 0; byte < 256; ++byte)
            characters[byte] = cyrillic(std::uint8_t(byte)).unicode();
        QCOMPARE(hex.Characters(), TAnsiGlyphs::Ansi());
        const std::vector<std::uint8_t> bytes = Counting(2 * hex.BytesPerLine() + 5);
        window.Show(bytes);
        hex.SetCharacters(characters);
        QCOMPARE(hex.Characters(), characters);
        QCOMPARE(Rendered(hex), Expected(hex, bytes.data(), cyrillic));
        FlushPaints();
        // Rendered paints anew and would be right even if nothing had asked for a repaint. Reading
        // the screen checks that SetCharacters itself schedules one.
        QCOMPARE(OnScreen(hex), Expected(hex, bytes.data(), cyrillic));

        // Kept through a change of font, and given back.
        hex.setFont(FontWithCharWidth(11));
        QCOMPARE(Rendered(hex), Expected(hex, bytes.data(), cyrillic));
        hex.SetCharacters(TAnsiGlyphs::Ansi());
        // The ordinary set goes with printable bytes, as the counting ones include values that
        // Ansi does not map like windows-1252. The length is worked out again because the wider
        // font has changed the bytes per line.
        const std::vector<std::uint8_t> printable = Printable(2 * hex.BytesPerLine() + 5);
        window.Show(printable);
        QCOMPARE(Rendered(hex), Expected(hex, printable.data()));
    }

    void controlCharactersKeepTheirCells()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(3, 800);
        const std::vector<std::uint8_t> plain = {'A', 'x', 'B', 'C'};
        // Differs from the plain bytes only in the second one, so anything that moves after it is
        // due to the control character.
        const std::vector<std::uint8_t> control = {'A', 0x01, 'B', 'C'};
        window.Show(plain);
        const QImage withLetter = Rendered(hex);
        window.Show(control);
        const QImage withControl = Rendered(hex);
        const int charLeft = hex.CharWidth() * (10 + hex.BytesPerLine() * 3);
        const int advance = QFontMetrics(hex.font()).horizontalAdvance(QLatin1Char('x'));
        // Covers the third and fourth characters, B and C. The second cell is left out, because
        // what a control character looks like depends on the font; only its width is being tested.
        const QRect afterControl(charLeft + 2 * advance, 0, 2 * advance, hex.LineHeight());
        QCOMPARE(withControl.copy(afterControl), withLetter.copy(afterControl));
        QVERIFY(withControl.copy(afterControl) != QImage(afterControl.size(), withControl.format()));
    }

    // The characters are as far apart as the font puts them, like the digits; CharWidth, one
    // pixel more, only fixes where their column starts.
    void charactersFollowTheFontsAdvance()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(3, 800);
        hex.SetAnsiCharColor(Qt::blue);
        // A bar is narrow, so background shows between neighbours and each one can be found by
        // itself.
        const std::vector<std::uint8_t> bars(6, '|');
        window.Show(bars);
        const int advance = QFontMetrics(hex.font()).horizontalAdvance(QLatin1Char('|'));
        // If the two widths were equal, the distances measured below could not show which of them
        // the view uses.
        QVERIFY(advance != hex.CharWidth());

        // Where each bar's ink begins, along the middle of the first line.
        const QImage image = Rendered(hex);
        const int charLeft = hex.CharWidth() * (10 + hex.BytesPerLine() * 3);
        const int y = hex.LineHeight() / 2;
        QList<int> starts;
        bool inInk = false;
        for (int x = charLeft; x < image.width(); ++x) {
            const bool ink = image.pixelColor(x, y) != hex.Color();
            // Only the change from background to ink counts, so a bar several pixels wide, or with
            // soft edges, is recorded once.
            if (ink && !inInk)
                starts << x;
            inInk = ink;
        }
        QCOMPARE(starts.size(), 6);
        // Measures from bar to bar, which cancels out the blank margin that the font leaves to the
        // left of each.
        for (int i = 1; i < starts.size(); ++i)
            QCOMPARE(starts[i] - starts[i - 1], advance);
        QVERIFY(starts[0] - charLeft < advance);
    }

    void ansiMapping_data()
    {
        // The rows lie on both sides of the range from 0x80 to 0x9F, where windows-1252 departs
        // from Latin-1, and inside it. The bytes it leaves unassigned, such as 0x81, map to the
        // same number.
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unicode");
        QTest::newRow("control") << 0x01 << 0x0001;
        QTest::newRow("letter") << 0x41 << 0x0041;
        QTest::newRow("delete") << 0x7F << 0x007F;
        QTest::newRow("euro") << 0x80 << 0x20AC;
        QTest::newRow("unassigned 81") << 0x81 << 0x0081;
        QTest::newRow("ellipsis") << 0x85 << 0x2026;
        QTest::newRow("unassigned 9D") << 0x9D << 0x009D;
        QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
        QTest::newRow("no-break space") << 0xA0 << 0x00A0;
        QTest::newRow("e acute") << 0xE9 << 0x00E9;
        QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
    }

    void ansiMapping()
    {
        QFETCH(int, byte);
        QFETCH(int, unicode);
        QCOMPARE(int(TAnsiGlyphs::Unicode(std::uint8_t(byte))), unicode);
    }

    void oneLineScrollRepaintsOneStrip_data()
    {
        QTest::addColumn<int>("startTop");
        QTest::addColumn<int>("startCurrent");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("wheel");
        QTest::addColumn<QString>("repainted");
        QTest::newRow("down arrow on the last full line") << 0 << 8 << int(Qt::Key_Down) << -1 << 0 << "bottom";
        QTest::newRow("up arrow on the top line") << 5 << 5 << int(Qt::Key_Up) << -1 << 0 << "top";
        QTest::newRow("scroll bar line down") << 5 << 5 << -1 << int(QAbstractSlider::SliderSingleStepAdd) << 0 << "bottom";
        QTest::newRow("scroll bar line up") << 5 << 5 << -1 << int(QAbstractSlider::SliderSingleStepSub) << 0 << "top";
        QTest::newRow("page down") << 0 << 0 << int(Qt::Key_PageDown) << -1 << 0 << "all";
        QTest::newRow("scroll bar page up") << 20 << 20 << -1 << int(QAbstractSlider::SliderPageStepSub) << 0 << "all";
        // 250 lines: a notch moves three lines, except where the data starts or ends.
        QTest::newRow("wheel notch up to the start") << 1 << 5 << -1 << -1 << 120 << "top";
        // From 248, three lines would lead to 251, but the last line is 249, so the view moves by
        // one and can shift its pixels.
        QTest::newRow("wheel notch down to the end") << 248 << 5 << -1 << -1 << -120 << "bottom";
        QTest::newRow("wheel notch down") << 5 << 5 << -1 << -1 << -120 << "all";
    }

    // A one-line move shifts the pixels already shown and paints only the uncovered line; the
    // result is what painting everything gives.
    void oneLineScrollRepaintsOneStrip()
    {
        QFETCH(int, startTop);
        QFETCH(int, startCurrent);
        QFETCH(int, key);
        QFETCH(int, action);
        QFETCH(int, wheel);
        QFETCH(QString, repainted);

        Window window;
        THexDump& hex = *window.Hex;
        hex.SetAddressColor(QColor(0, 128, 0));
        hex.SetAnsiCharColor(Qt::blue);
        window.SetSlots(10, 380);
        const auto bytes = Printable(2000);
        window.Show(bytes);
        // The cursor must be set before the top line: setting it scrolls it into view and would
        // undo the starting position. The row with the top at 248 and the cursor on 5 exists only
        // in this order.
        hex.SetCurrentLine(startCurrent);
        hex.SetTopLine(startTop);
        // The paints caused by the setup are delivered now, before the recorder is installed, or
        // they would be counted as part of the scroll.
        FlushPaints();

        PaintRecorder recorder(hex.viewport());
        const int oldTop = hex.TopLine();
        if (key >= 0)
            QTest::keyClick(&hex, Qt::Key(key));
        else if (action >= 0)
            hex.verticalScrollBar()->triggerAction(QAbstractSlider::SliderAction(action));
        else
            Wheel(hex.viewport(), wheel);
        FlushPaints();
        QVERIFY(hex.TopLine() != oldTop);

        const QSize client = hex.viewport()->size();
        const int lineHeight = hex.LineHeight();
        QRect strip(QPoint(), client);
        if (repainted == "top")
            strip = QRect(0, 0, client.width(), lineHeight);
        else if (repainted == "bottom")
            strip = QRect(0, client.height() - lineHeight, client.width(), lineHeight);
        // Exactly one paint event with exactly this area; a second event or a larger rectangle
        // fails, even if the pixels are right.
        QCOMPARE(recorder.Rects, QList<QRect>{strip});

        // Saved before the repaint, which draws everything again and would cover up any pixels
        // shifted wrongly.
        const QImage scrolled = OnScreen(hex);
        hex.viewport()->repaint();
        QCOMPARE(scrolled, OnScreen(hex));
        QCOMPARE(scrolled, Expected(hex, bytes.data()));
    }

    void keys_data()
    {
        QTest::addColumn<int>("startTop");
        QTest::addColumn<int>("startCurrent");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("current");
        const int none = Qt::NoModifier;
        // 100 lines, 20 slots: the last fully visible slot is TopLine + 18.
        QTest::newRow("down") << 0 << 5 << int(Qt::Key_Down) << none << 0 << 6;
        QTest::newRow("down on the last full slot") << 0 << 18 << int(Qt::Key_Down) << none << 1 << 19;
        QTest::newRow("down on the last line") << 81 << 99 << int(Qt::Key_Down) << none << 81 << 99;
        QTest::newRow("up") << 0 << 5 << int(Qt::Key_Up) << none << 0 << 4;
        QTest::newRow("up on the top line") << 10 << 10 << int(Qt::Key_Up) << none << 9 << 9;
        QTest::newRow("up on line 0") << 0 << 0 << int(Qt::Key_Up) << none << 0 << 0;
        // The key moves the cursor by all 20 slots, and the top follows only as far as needed: 20
        // - 18 = 2. Near the end 90 + 20 is held at 99.
        QTest::newRow("page down") << 0 << 0 << int(Qt::Key_PageDown) << none << 2 << 20;
        QTest::newRow("page down near the end") << 70 << 90 << int(Qt::Key_PageDown) << none << 81 << 99;
        // The cursor goes from 40 to 20, above the top line, so it becomes the top line itself.
        QTest::newRow("page up") << 30 << 40 << int(Qt::Key_PageUp) << none << 20 << 20;
        QTest::newRow("page up near the start") << 0 << 10 << int(Qt::Key_PageUp) << none << 0 << 0;
        // The step is counted from the cursor, not from what is on screen: 5 + 20 = 25. That lies
        // above the top at 50, so the view jumps back to it.
        QTest::newRow("page down, cursor off screen") << 50 << 5 << int(Qt::Key_PageDown) << none << 25 << 25;
        QTest::newRow("home") << 50 << 60 << int(Qt::Key_Home) << none << 0 << 0;
        QTest::newRow("home, top already 0") << 0 << 7 << int(Qt::Key_Home) << none << 0 << 0;
        QTest::newRow("end") << 0 << 0 << int(Qt::Key_End) << none << 81 << 99;
        QTest::newRow("shift down") << 0 << 5 << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 0 << 6;
        QTest::newRow("ctrl end") << 0 << 0 << int(Qt::Key_End) << int(Qt::ControlModifier) << 81 << 99;
        QTest::newRow("alt page down") << 0 << 0 << int(Qt::Key_PageDown) << int(Qt::AltModifier) << 2 << 20;
        QTest::newRow("left") << 10 << 12 << int(Qt::Key_Left) << none << 10 << 12;
        QTest::newRow("right") << 10 << 12 << int(Qt::Key_Right) << none << 10 << 12;
        QTest::newRow("other key") << 10 << 12 << int(Qt::Key_A) << none << 10 << 12;
    }

    void keys()
    {
        QFETCH(int, startTop);
        QFETCH(int, startCurrent);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, top);
        QFETCH(int, current);

        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        QCOMPARE(hex.LineCount(), 100);
        hex.SetCurrentLine(startCurrent);
        hex.SetTopLine(startTop);
        QTest::keyClick(&hex, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(hex.TopLine(), top);
        QCOMPARE(hex.CurrentLine(), current);
        // The scroll bar has to follow moves made by keys, or the next step on it would start from
        // an old position.
        QCOMPARE(hex.verticalScrollBar()->value(), top);
    }

    void arrowKeysReachTheView()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        // A shortcut on the window takes its key before the focused widget sees it, unless that
        // widget claims the key when Qt offers it first. A moved cursor and no trigger show that
        // the view claims its arrow keys.
        QAction shortcut(&window.Top);
        shortcut.setShortcut(Qt::Key_Down);
        window.Top.addAction(&shortcut);
        QSignalSpy triggered(&shortcut, &QAction::triggered);
        hex.setFocus();
        QTest::keyClick(&hex, Qt::Key_Down);
        QCOMPARE(hex.CurrentLine(), 1);
        QCOMPARE(triggered.count(), 0);

        // Keys the view has no use for are left to the window.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The event stays unaccepted, which is what lets Qt pass it on to the parent, for example
        // to close a dialog.
        QCoreApplication::sendEvent(&hex, &escape);
        QVERIFY(!escape.isAccepted());
    }

    void scrollBar_data()
    {
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("startTop");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("thumb");
        QTest::addColumn<int>("top");
        const int noThumb = -1;
        // 8 bytes a line; 20 slots, so a scroll bar page is 19 lines.
        QTest::newRow("line down") << 800 << 0 << int(QAbstractSlider::SliderSingleStepAdd) << noThumb << 1;
        QTest::newRow("line up at 0") << 800 << 0 << int(QAbstractSlider::SliderSingleStepSub) << noThumb << 0;
        QTest::newRow("line up") << 800 << 7 << int(QAbstractSlider::SliderSingleStepSub) << noThumb << 6;
        // The bar's page is one line less than the 20 slots, so 0 goes to 19 and 50 back to 31.
        // Results outside the data are held at its ends: 90 + 19 stops at 99.
        QTest::newRow("page down") << 800 << 0 << int(QAbstractSlider::SliderPageStepAdd) << noThumb << 19;
        QTest::newRow("page up") << 800 << 50 << int(QAbstractSlider::SliderPageStepSub) << noThumb << 31;
        QTest::newRow("page up near 0") << 800 << 10 << int(QAbstractSlider::SliderPageStepSub) << noThumb << 0;
        QTest::newRow("page down at the end") << 800 << 90 << int(QAbstractSlider::SliderPageStepAdd) << noThumb << 99;
        QTest::newRow("page down with the last line on top") << 800 << 99 << int(QAbstractSlider::SliderPageStepAdd) << noThumb << 99;
        QTest::newRow("line down at the end") << 800 << 99 << int(QAbstractSlider::SliderSingleStepAdd) << noThumb << 99;
        // The jumps to either end are to leave the view at 50, although the bar itself would move
        // for them.
        QTest::newRow("to the top does not move") << 800 << 50 << int(QAbstractSlider::SliderToMinimum) << noThumb << 50;
        QTest::newRow("to the bottom does not move") << 800 << 50 << int(QAbstractSlider::SliderToMaximum) << noThumb << 50;
        QTest::newRow("thumb") << 800 << 0 << int(QAbstractSlider::SliderMove) << 42 << 42;
        // 400000 bytes make 50000 lines, and 40000 is more than a signed 16-bit number can hold,
        // so the position has to pass through as a full int.
        QTest::newRow("thumb beyond 16 bits") << 8 * 50000 << 0 << int(QAbstractSlider::SliderMove) << 40000 << 40000;
        // Without lines the range is 0 to 0, and no action may bring the top line below or above
        // 0.
        QTest::newRow("no lines, line down") << 0 << 0 << int(QAbstractSlider::SliderSingleStepAdd) << noThumb << 0;
        QTest::newRow("no lines, page down") << 0 << 0 << int(QAbstractSlider::SliderPageStepAdd) << noThumb << 0;
        QTest::newRow("no lines, page up") << 0 << 0 << int(QAbstractSlider::SliderPageStepSub) << noThumb << 0;
        QTest::newRow("no lines, thumb") << 0 << 0 << int(QAbstractSlider::SliderMove) << 5 << 0;
    }

    // The scroll bar moves TopLine only; the cursor stays, even off screen.
    void scrollBar()
    {
        QFETCH(int, dataSize);
        QFETCH(int, startTop);
        QFETCH(int, action);
        QFETCH(int, thumb);
        QFETCH(int, top);

        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        // At least one byte is allocated, as an empty vector may return a null pointer, which
        // would test a view without data instead of an empty block.
        const std::vector<std::uint8_t> bytes(std::max(dataSize, 1));
        hex.SetData(bytes.data());
        hex.SetDataSize(dataSize);
        hex.SetCurrentLine(3);
        hex.SetTopLine(startTop);
        const int current = hex.CurrentLine();

        QScrollBar* bar = hex.verticalScrollBar();
        // A drag is played by setting the slider's position. Triggering the move action alone
        // would carry no position, so the rows with a thumb leave their action column unused.
        if (thumb >= 0)
            bar->setSliderPosition(thumb);
        else
            bar->triggerAction(QAbstractSlider::SliderAction(action));
        QCOMPARE(hex.TopLine(), top);
        QCOMPARE(bar->value(), top);
        // The position of the slider is separate from the value of the bar. When a jump is
        // refused, both must be back at the old line, or the thumb would show a place the view is
        // not at.
        QCOMPARE(bar->sliderPosition(), top);
        QCOMPARE(hex.CurrentLine(), current);
    }

    void scrollBarJumpCountsAsThumb()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        // Setting the value directly goes past the slider actions, and the view must follow it all
        // the same.
        hex.verticalScrollBar()->setValue(30);
        QCOMPARE(hex.TopLine(), 30);
        QCOMPARE(hex.CurrentLine(), 0);
    }

    void pageStepsOfBarAndKeys()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        // One line less than the 20 slots, so a page turned with the bar keeps more of the old
        // text in view than the page keys, which move the cursor by all 20.
        QCOMPARE(hex.verticalScrollBar()->pageStep(), 19);
        QCOMPARE(hex.verticalScrollBar()->singleStep(), 1);
    }

    void mouse_data()
    {
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("startTop");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("current");
        const int left = Qt::LeftButton;
        // 8 bytes a line, 20 slots.
        QTest::newRow("click a line") << 800 << 10 << left << 4 << 10 << 14;
        QTest::newRow("click the partly visible slot") << 800 << 10 << left << 19 << 11 << 29;
        QTest::newRow("click below the data") << 24 << 0 << left << 12 << 0 << 2;
        QTest::newRow("click below the data, scrolled") << 800 << 95 << left << 15 << 95 << 99;
        QTest::newRow("right button") << 800 << 10 << int(Qt::RightButton) << 4 << 10 << 3;
        QTest::newRow("middle button") << 800 << 10 << int(Qt::MiddleButton) << 4 << 10 << 3;
    }

    void mouse()
    {
        QFETCH(int, dataSize);
        QFETCH(int, startTop);
        QFETCH(int, button);
        QFETCH(int, slot);
        QFETCH(int, top);
        QFETCH(int, current);

        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(dataSize);
        window.Show(bytes);
        hex.SetCurrentLine(3);
        hex.SetTopLine(startTop);
        QVERIFY(window.Edit->hasFocus());

        // One pixel below the slot's upper edge, so the point is clearly inside the slot asked
        // for.
        const QPoint point(50, slot * hex.LineHeight() + 1);
        QTest::mouseClick(hex.viewport(), Qt::MouseButton(button), Qt::NoModifier, point);
        QVERIFY(hex.hasFocus());
        QCOMPARE(hex.TopLine(), top);
        QCOMPARE(hex.CurrentLine(), current);
    }

    void doubleClickIsAClick()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        const QPointF at(50, 5 * hex.LineHeight() + 1);
        // Built by hand and sent without the press that normally comes before it, so the move of
        // the cursor can only be due to the double click itself.
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, hex.viewport()->mapToGlobal(at), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(hex.viewport(), &doubleClick);
        QCOMPARE(hex.CurrentLine(), 5);
    }

    void withoutDataAClickOnlyFocuses()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        hex.SetCurrentLine(3);
        hex.SetData(nullptr);
        QTest::mouseClick(hex.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10 * hex.LineHeight() + 1));
        QVERIFY(hex.hasFocus());
        QCOMPARE(hex.CurrentLine(), 3);
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(&hex, key);
        QCOMPARE(hex.CurrentLine(), 3);
        QCOMPARE(hex.TopLine(), 0);
    }

    void focus()
    {
        Window window;
        THexDump& hex = *window.Hex;
        const auto bytes = Counting(800);
        window.Show(bytes);
        // Not a tab stop: the Tab key passes it by.
        QTest::keyClick(window.Edit, Qt::Key_Tab);
        QVERIFY(!hex.hasFocus());
        // Clicking the scroll bar does not take the focus either.
        QTest::mouseClick(hex.verticalScrollBar(), Qt::LeftButton, Qt::NoModifier, QPoint(5, hex.verticalScrollBar()->height() - 5));
        QVERIFY(!hex.hasFocus());

        hex.SetTabStop(true);
        // The focus is put back on the edit, so this Tab starts from the same place as the one
        // that passed the view by. The tab stop is then the only difference.
        window.Edit->setFocus();
        QTest::keyClick(window.Edit, Qt::Key_Tab);
        QVERIFY(hex.hasFocus());

        // Gaining and losing the focus repaints nothing.
        FlushPaints();
        PaintRecorder recorder(hex.viewport());
        window.Edit->setFocus();
        hex.setFocus();
        FlushPaints();
        // An empty list: the view shows no mark that depends on the focus, so a repaint here would
        // be wasted.
        QCOMPARE(recorder.Rects, QList<QRect>{});
    }

    // In a window of its own, as the view usually is, the keys are the view's only after a
    // click on its lines: not when the window comes to the front by its title bar, nor after a
    // click on the scroll bar, nor when it comes back after the view was clicked once.
    void keysOnlyAfterAClickOnTheLines()
    {
        QWidget top;
        auto* layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* hex = new THexDump(&top);
        layout->addWidget(hex);
        hex->setFont(FontWithCharWidth(9));
        top.resize(400, 380);
        const auto bytes = Counting(8000);
        hex->SetData(bytes.data());
        hex->SetDataSize(8000);
        // A second window, there to take the activation away from the first one and give it back.
        QWidget other;
        other.resize(100, 100);
        other.show();

        const auto activate = [](QWidget& window) {
            // Activation is asynchronous, so the result of waiting for it is returned. Keys sent
            // earlier might go to a window that is not active yet.
            window.activateWindow();
            return QTest::qWaitForWindowActive(&window);
        };
        // As the keyboard sends it: to whatever has the keys in the active window.
        const auto pageDown = [&top] { QTest::keyClick(top.windowHandle(), Qt::Key_PageDown); };
        QScrollBar* bar = hex->verticalScrollBar();
        // A point just above the lower end of the bar, where the arrow is. The step from 0 to 1
        // checked after the first click confirms that it was the arrow that was hit, as a page
        // would be longer.
        const auto clickBarArrow = [bar] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, bar->height() - 5)); };

        top.show();
        QVERIFY(activate(top));
        pageDown();
        // The window is active but nothing has been clicked, so the key must have no effect even
        // though the view is the only child that could take it.
        QCOMPARE(hex->TopLine(), 0);
        clickBarArrow();
        QCOMPARE(hex->TopLine(), 1);
        pageDown();
        QCOMPARE(hex->TopLine(), 1);
        QCOMPARE(hex->CurrentLine(), 0);

        QTest::mouseClick(hex->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 1));
        QCOMPARE(hex->CurrentLine(), 1);
        pageDown();
        QCOMPARE(hex->CurrentLine(), 1 + hex->VisibleLines());
        const int scrolledTop = hex->TopLine();
        // Makes sure that the page key has scrolled. Later checks compare with this top line and
        // would prove little if it had not changed.
        QVERIFY(scrolledTop > 1);

        // The view had the keys until now. Leaving the window and coming back must take them away,
        // so the same key does nothing afterwards.
        QVERIFY(activate(other));
        QVERIFY(activate(top));
        pageDown();
        QCOMPARE(hex->TopLine(), scrolledTop);
        clickBarArrow();
        pageDown();
        // The one line comes from the bar's arrow; the page key after it adds nothing, and the
        // cursor is where the earlier page put it.
        QCOMPARE(hex->TopLine(), scrolledTop + 1);
        QCOMPARE(hex->CurrentLine(), 1 + hex->VisibleLines());

        // Hidden and shown again: the same.
        QTest::mouseClick(hex->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 1));
        top.hide();
        top.show();
        QVERIFY(activate(top));
        // Read after the window is active again, so that the comparison covers the key press
        // alone.
        const int current = hex->CurrentLine();
        pageDown();
        QCOMPARE(hex->CurrentLine(), current);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("startTop");
        QTest::addColumn<QList<int>>("turns");
        QTest::addColumn<int>("top");
        // 100 lines, 20 slots; positive turns are away from the user.
        QTest::newRow("a notch down") << 10 << QList<int>{-120} << 13;
        QTest::newRow("a notch up") << 10 << QList<int>{120} << 7;
        QTest::newRow("two notches at once") << 10 << QList<int>{-240} << 16;
        QTest::newRow("notches one by one") << 10 << QList<int>{-120, -120, -120} << 19;
        QTest::newRow("a notch in four parts") << 10 << QList<int>{-30, -30, -30, -30} << 13;
        // The parts add up to 110, short of the 120 of a notch, so nothing moves yet.
        QTest::newRow("short of a notch") << 10 << QList<int>{-60, -50} << 10;
        // The first two parts make 180: one notch moves three lines and 60 is kept. The last 60
        // completes the second notch, which leads to 10 + 6 = 16.
        QTest::newRow("parts beyond a notch carry on") << 10 << QList<int>{-90, -90, -60} << 16;
        // The change of direction discards the 90 gathered so far, so the two turns of 60 make a
        // full notch up. Had it been kept, the sum would be 30 and the view would not move.
        QTest::newRow("a turn back starts over") << 10 << QList<int>{-90, 60, 60} << 7;
        QTest::newRow("up near the start") << 2 << QList<int>{120} << 0;
        QTest::newRow("up at the start") << 0 << QList<int>{120} << 0;
        QTest::newRow("down near the end") << 98 << QList<int>{-120} << 99;
        QTest::newRow("down at the end") << 99 << QList<int>{-240} << 99;
    }

    // Over the lines and over the scroll bar alike, each notch moves TopLine three lines and
    // leaves the cursor where it is.
    void wheel()
    {
        QFETCH(int, startTop);
        QFETCH(QList<int>, turns);
        QFETCH(int, top);

        for (const bool overBar : {false, true}) {
            // A new window for each target, so that no part of a notch is carried from the lines
            // over to the scroll bar.
            Window window;
            THexDump& hex = *window.Hex;
            window.SetSlots(20, 380);
            const auto bytes = Counting(800);
            window.Show(bytes);
            hex.SetCurrentLine(30);
            hex.SetTopLine(startTop);
            QWidget* target = overBar ? static_cast<QWidget*>(hex.verticalScrollBar()) : hex.viewport();
            // Each turn must be taken even if it moves nothing, as at the start of the data or
            // short of a notch. Otherwise it would be passed on and scroll something around the
            // view.
            for (int turn : turns)
                QVERIFY(Wheel(target, turn));
            QCOMPARE(hex.TopLine(), top);
            QCOMPARE(hex.verticalScrollBar()->value(), top);
            QCOMPARE(hex.CurrentLine(), 30);
        }
    }

    void sidewaysWheelIsLeftToTheWindow()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        hex.SetTopLine(10);
        // Not taken, so a parent that scrolls sideways can still have it.
        QVERIFY(!Wheel(hex.viewport(), -120, Qt::Horizontal));
        QCOMPARE(hex.TopLine(), 10);
    }

    void newDataKeepsOrPullsLines()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        hex.SetCurrentLine(60);
        hex.SetTopLine(50);

        // Other data of a size that still reaches those lines: nothing moves.
        const auto other = Printable(700);
        hex.SetData(other.data());
        hex.SetDataSize(700);
        QCOMPARE(hex.TopLine(), 50);
        QCOMPARE(hex.CurrentLine(), 60);

        // Detached with no bytes on the way to the next block, as an owner does: the next
        // block of that size shows the same place.
        QImage blank(hex.viewport()->size(), QImage::Format_RGB32);
        blank.fill(hex.Color());
        hex.SetData(nullptr);
        // With no lines left the scroll range shrinks to 0, but the lines must survive that: the
        // next block would otherwise always start at the top.
        hex.SetDataSize(0);
        QCOMPARE(hex.TopLine(), 50);
        QCOMPARE(hex.CurrentLine(), 60);
        QCOMPARE(Rendered(hex), blank);
        window.Show(other);
        QCOMPARE(hex.TopLine(), 50);
        QCOMPARE(hex.CurrentLine(), 60);
        QCOMPARE(hex.verticalScrollBar()->value(), 50);
        QCOMPARE(Rendered(hex), Expected(hex, other.data()));

        // A shorter block: the cursor is pulled back to its last line, the top line to where
        // that line is in full view.
        const int perLine = hex.BytesPerLine();
        QCOMPARE(perLine, 8);
        const auto shorter = Counting(60 * perLine);
        window.Show(shorter);
        QCOMPARE(hex.TopLine(), 60 - 19);
        QCOMPARE(hex.CurrentLine(), 59);
        QCOMPARE(hex.verticalScrollBar()->value(), 41);

        // A block that fits shows from its start, also when the view was at the end of a
        // long one and detached on the way.
        const auto shortBlock = Printable(40);
        // Run both ways because the lines are kept while detached: the pull to the new block has
        // to happen when its size arrives, however the old one went.
        for (const bool detached : {false, true}) {
            window.Show(shorter);
            QTest::keyClick(&hex, Qt::Key_End);
            QCOMPARE(hex.TopLine(), 41);
            if (detached) {
                hex.SetData(nullptr);
                hex.SetDataSize(0);
            }
            window.Show(shortBlock);
            QCOMPARE(hex.TopLine(), 0);
            // 40 bytes make five lines, so the cursor is on the last of them, 4. All five fit, and
            // the top goes to 0 although the scroll bar would allow up to 4.
            QCOMPARE(hex.CurrentLine(), 4);
            QCOMPARE(hex.verticalScrollBar()->value(), 0);
            QCOMPARE(hex.verticalScrollBar()->maximum(), 4);
            QCOMPARE(Rendered(hex), Expected(hex, shortBlock.data()));
        }

        // An empty block keeps them too.
        hex.SetData(nullptr);
        hex.SetDataSize(0);
        QCOMPARE(hex.TopLine(), 0);
        QCOMPARE(hex.CurrentLine(), 4);
        QCOMPARE(Rendered(hex), blank);

        // A negative size counts as empty and does not reach the line arithmetic.
        hex.SetDataSize(-5);
        QCOMPARE(hex.DataSize(), 0);
        QCOMPARE(hex.LineCount(), 0);
    }

    // Setting the cursor line scrolls it into full view, also when it stays on its line, as
    // Go to Offset does for the line the cursor is on.
    void settingTheCursorLineBringsItIntoFullView()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(20, 380);
        const auto bytes = Counting(800);
        window.Show(bytes);
        hex.SetCurrentLine(30);
        // The top line scrolled to, and the top line once the cursor is set to line 30 again.
        const QList<std::pair<int, int>> cases{{0, 12}, {11, 12}, {12, 12}, {30, 30}, {31, 30}, {60, 30}};
        for (const auto& [scrolled, top] : cases) {
            hex.SetTopLine(scrolled);
            hex.SetCurrentLine(30);
            QCOMPARE(hex.CurrentLine(), 30);
            QCOMPARE(hex.TopLine(), top);
        }
    }

    // After a wider layout the top line can lie past the data: the slots are blank until the
    // next move brings it back.
    void topLinePastTheDataAfterALayoutChange()
    {
        Window window;
        THexDump& hex = *window.Hex;
        window.SetSlots(6, 380);
        const auto bytes = Printable(800);
        window.Show(bytes);
        hex.SetTopLine(99);
        // Without characters a line holds 10 bytes instead of 8, so 800 bytes shrink from 100
        // lines to 80. The top line stays at 99, which is now past the end.
        hex.SetShowCharacters(false);
        QCOMPARE(hex.LineCount(), 80);
        QCOMPARE(hex.TopLine(), 99);
        QImage blank(hex.viewport()->size(), QImage::Format_RGB32);
        blank.fill(hex.Color());
        QCOMPARE(Rendered(hex), blank);

        hex.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        // One step up from 99 would be 98, still past the data, so the move is held at the last
        // line, 79.
        QCOMPARE(hex.TopLine(), 79);
        QCOMPARE(Rendered(hex), Expected(hex, bytes.data()));
    }
};

// Supplies main with an application object, which the widgets need. The generated moc code is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestHexDump)
#include "tst_hexdump.moc"
