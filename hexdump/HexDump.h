#pragma once

#include "hexdump/AnsiGlyphs.h"
#include "hexdump/HexLayout.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QGlyphRun>
#include <QPointF>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Shows a block of bytes as lines of offset, hexadecimal and characters, with a vertical
// scroll bar and a line cursor that the view keeps fully visible.
//
// The bytes are borrowed: the owner hands over Data and DataSize and keeps that memory alive and
// unchanged while the view shows it; the view never copies or frees it.
//
// The view measures its font (LineHeight, CharWidth) when it is polished and whenever its font
// changes; until then nothing is laid out or painted. "Client" sizes are the viewport's: the
// area inside the border and beside the scroll bar.
//
// Window definitions set the published properties through QObject::setProperty (in a .ui file:
// stdset="0" on each of them), because the setters are named Set<Property>.
class THexDump : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(TBorderStyle Border READ Border WRITE SetBorder)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)
    Q_PROPERTY(bool ShowAddress READ ShowAddress WRITE SetShowAddress)
    Q_PROPERTY(bool ShowCharacters READ ShowCharacters WRITE SetShowCharacters)
    Q_PROPERTY(QColor AddressColor READ AddressColor WRITE SetAddressColor)
    Q_PROPERTY(QColor HexDataColor READ HexDataColor WRITE SetHexDataColor)
    Q_PROPERTY(QColor AnsiCharColor READ AnsiCharColor WRITE SetAnsiCharColor)

public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    // Indexes into the array of the three text colours.
    enum TColorIndex { ciAddress, ciHexData, ciAnsiChar };

    explicit THexDump(QWidget* parent = nullptr);

    TBorderStyle Border() const { return FBorder; }
    void SetBorder(TBorderStyle value);
    // Background of every text cell and of everything the view leaves blank.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& value);
    // Whether the Tab key reaches the view; a click on its lines always gives it the focus,
    // which it keeps until its window goes to the back or is hidden.
    bool TabStop() const { return focusPolicy() == Qt::TabFocus; }
    void SetTabStop(bool value);
    bool ShowAddress() const { return FShowAddress; }
    void SetShowAddress(bool value);
    bool ShowCharacters() const { return FShowCharacters; }
    void SetShowCharacters(bool value);

    QColor TextColor(TColorIndex index) const { return FTextColors[index]; }
    void SetTextColor(TColorIndex index, const QColor& value);
    QColor AddressColor() const { return TextColor(ciAddress); }
    void SetAddressColor(const QColor& value) { SetTextColor(ciAddress, value); }
    QColor HexDataColor() const { return TextColor(ciHexData); }
    void SetHexDataColor(const QColor& value) { SetTextColor(ciHexData, value); }
    QColor AnsiCharColor() const { return TextColor(ciAnsiChar); }
    void SetAnsiCharColor(const QColor& value) { SetTextColor(ciAnsiChar, value); }
    // The character the character column shows for each byte value: windows-1252's unless an
    // owner that knows the bytes' code page gives its own. Offsets and digits never change.
    const TAnsiGlyphs::TCharacterSet& Characters() const { return FCharacters; }
    void SetCharacters(const TAnsiGlyphs::TCharacterSet& characters);

    // The first byte shown, or nullptr for none. Assigning repaints; the layout, TopLine and
    // CurrentLine stay as they are.
    const void* Data() const { return FData; }
    void SetData(const void* value);
    // The number of bytes shown. Assigning lays the view out again. A CurrentLine past the
    // last line of the new block is pulled back to it, and TopLine back to where that line is
    // in full view (0 for a block that fits), otherwise both stay. An empty
    // block leaves both alone, even past its end: owners detach the view with 0 bytes before
    // they hand over the next block, and a block of the same size then shows the same place.
    // A negative count is taken as 0.
    int DataSize() const { return FDataSize; }
    void SetDataSize(int value);
    // Whether Data points anywhere; keys and clicks act only then.
    bool HasData() const { return FData != nullptr; }

    int LineHeight() const { return FLineHeight; }
    int CharWidth() const { return FCharWidth; }
    int BytesPerLine() const { return FLayout.BytesPerLine(); }
    int LineCount() const { return FLayout.LineCount(); }
    // Line slots painted: those that fit the client height, plus one partly visible.
    int VisibleLines() const { return FLayout.VisibleLines(); }
    // Lines and column places as laid out last; all zero before the font is measured.
    const THexLayout& Layout() const { return FLayout; }
    int TopLine() const { return FTopLine; }
    int CurrentLine() const { return FCurrentLine; }

    // Lays the view out for the client size, font, columns and DataSize.
    void RecalcLayout();
    // The scroll bar runs over 0 .. LineCount - 1.
    void UpdateScrollRange();

    // Scrolls so that line `line` (clamped to the data) is at the top. Each notch of the mouse
    // wheel, over the lines or the scroll bar, scrolls three lines this way.
    void SetTopLine(qint64 line);
    // Moves the cursor to line `line` (clamped to the data) and scrolls it into full view.
    void SetCurrentLine(qint64 line);
    // Scrolls the cursor line into full view; returns whether it had to scroll.
    bool MakeCurrentLineVisible();

    // The texts of line `line`. The first two live in the view's fixed buffers and stay valid
    // until the next call; the third is the caller's bytes themselves (empty without Data).
    // "XXXXXXXX:", the line's offset in 8 uppercase hexadecimal digits.
    std::string_view AddressText(int line);
    // The line's bytes as uppercase digit pairs separated by tabs ("??" for bytes that cannot
    // be read, which is every byte while Data is nullptr).
    std::string_view HexText(int line);
    std::span<const std::uint8_t> CharText(int line) const;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetColumnShown(bool& shown, bool value);
    void MeasureFont();
    int ClampLine(qint64 line) const;
    void MoveTopLine(int line);
    void ScrollByOneLine(int delta);
    void ScrollBarAction(int action);
    void ScrollBarValueChanged(int value);
    void WheelScroll(QWheelEvent* event);

    void DrawLine(QPainter& painter, int line, int top);
    void DrawText(QPainter& painter, std::string_view text, int left, int baseline);
    void DrawChars(QPainter& painter, std::span<const std::uint8_t> bytes, int left, int baseline);
    void DrawRun(QPainter& painter, int glyphCount);

    TBorderStyle FBorder = bsSingle;
    QColor FColor = Qt::white;
    bool FShowAddress = true;
    bool FShowCharacters = true;
    std::array<QColor, 3> FTextColors{Qt::black, Qt::black, Qt::black};

    const std::uint8_t* FData = nullptr;
    int FDataSize = 0;

    int FTopLine = 0;
    int FCurrentLine = 0;
    int FLineHeight = 0;
    int FCharWidth = 0;
    int FAscent = 0;
    THexLayout FLayout;
    // Wheel turns short of a whole notch, as high-resolution wheels and touchpads send them.
    int FWheelRemainder = 0;

    // 16 slots of two digits and a tab; only the digits are ever rewritten.
    std::array<char, 48> HexLineBuffer{};
    // 9 characters of an offset text and a terminating NUL.
    std::array<char, 10> AddressBuffer{};

    TAnsiGlyphs::TCharacterSet FCharacters = TAnsiGlyphs::Ansi();
    // The glyphs of the offsets and digits, and those of the character column.
    TAnsiGlyphs Glyphs;
    TAnsiGlyphs CharGlyphs;
    // What one text output draws: at most the 32 digits of a full hex line.
    std::array<quint32, 32> RunGlyphs{};
    std::array<QPointF, 32> RunPositions{};
    QGlyphRun GlyphRun;
};
