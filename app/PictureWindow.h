#pragma once

#include <QWidget>

#include <cstdint>
#include <span>

class QLabel;
class QScrollArea;

// Shows a BLOB as the picture it holds, at its own size, with scroll bars for a large one; a
// picture under 64 pixels on both sides is enlarged by a whole factor, each pixel a square of
// its own colour, so that an icon is seen as it is. Bytes that no image reader of Qt's takes
// show "Kein Bild" rather than an error: most BLOBs are no pictures. The caption gives the
// picture's size and format, and the factor of an enlarged one.
class TPictureWindow : public QWidget {
    Q_OBJECT
public:
    explicit TPictureWindow(QWidget* parent = nullptr);

    // Reads the picture from `bytes`, which need not stay alive afterwards.
    void ShowPicture(std::span<const std::uint8_t> bytes);
    // Whether the last bytes shown were a picture.
    bool HasPicture() const { return hasPicture_; }

    QScrollArea* ScrollArea;
    // The picture, or the text "Kein Bild".
    QLabel* Picture;

private:
    bool hasPicture_ = false;
};
