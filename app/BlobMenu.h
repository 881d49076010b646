#pragma once

#include <QObject>

#include <cstdint>
#include <span>

class QAction;
class QMenu;
class TBlobField;
class TDireZudurezoForm;
class THexDump;
class TOpenDialog;
class TPictureWindow;
class TSaveDialog;

// The Blob window's hex view menu, its actions also shortcuts while the window is active. They
// get the BLOB on view out into a file, put a file's content in its place, show it as a
// picture, copy it to the clipboard and move the view to an offset.
class TBlobMenu : public QObject {
    Q_OBJECT
public:
    explicit TBlobMenu(TDireZudurezoForm* window);

    QMenu* Menu;
    QAction* SaveAction;
    // Only for Graphic and OLE fields: the content without its prefix.
    QAction* SavePictureAction;
    QAction* ReplaceAction;
    QAction* PictureAction;
    QAction* CopyHexAction;
    QAction* CopyLineHexAction;
    QAction* CopyTextAction;
    QAction* GoToOffsetAction;
    TSaveDialog* SaveDialog;
    TOpenDialog* OpenDialog;
    TPictureWindow* PictureWindow;
    // How long a save runs before its progress shows, in milliseconds.
    int ProgressDelay = 500;

    // Copying a whole BLOB larger than this asks first.
    static constexpr qint64 CopyQuestionSize = qint64(16) << 20;

    void SaveClick();
    void SavePictureClick();
    void ReplaceClick();
    void PictureClick();
    // The whole BLOB as the view shows it in hexadecimal, or as text in the code page the
    // table's text is shown in; over CopyQuestionSize only when the user agrees.
    void CopyHexClick();
    void CopyTextClick();
    // A line as the view shows it in hexadecimal: the one under the mouse where the menu was
    // opened by it, otherwise (a menu opened from the keyboard) the cursor line.
    void CopyLineHexClick();
    void GoToOffsetClick();

    // Enables the actions that fit the BLOB on view. Replace needs a table that can be
    // changed; otherwise its tooltip says why. Done as the menu opens: finding the reason may
    // read the whole table.
    void UpdateActions();

protected:
    // Opens the menu on the view, noting where.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The actions with shortcuts, and the picture window, follow the BLOB at once.
    void blobChanged();
    // The view's bytes, and those of the picture or object (without the prefix) in them.
    std::span<const std::uint8_t> bytes() const;
    std::span<const std::uint8_t> picture() const;
    bool hasPrefix() const;
    // Asks for a file name, offering "<table>_<field>_<record>.<extension>" in the folder of
    // the last file chosen (at first the table's), and writes `content` there.
    void saveAs(const QString& title, std::span<const std::uint8_t> content, const QString& extension);
    QString folder() const;
    bool wholeConfirmed();

    TDireZudurezoForm* window_;
    THexDump* view_;
    // The folder of the last file chosen in any of the dialogs, while the program runs.
    QString folder_;
    // The line the mouse opened the menu on, until the menu's action has run; CursorLine
    // while the menu was opened otherwise or is not open, NoLine when the mouse was below
    // the last line.
    static constexpr int CursorLine = -1, NoLine = -2;
    int menuLine_ = CursorLine;
};
