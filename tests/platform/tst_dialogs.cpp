// The platform's boxes keep their German buttons in every locale, while Qt's own dialogs
// follow the user's locale through Qt's catalogue.

#include "DialogDriver.h"

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/OpenDialog.h"
#include "platform/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace {

// Gathers the buttons of every button box below the dialog and sorts them, because their order on
// screen depends on the platform's button layout. Expected lists must therefore be written in
// sorted order, as "Abbrechen", "Ja", "Nein", "OK".
QStringList buttonTexts(QWidget* dialog)
{
    QStringList texts;
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons())
            texts << button->text();
    texts.sort();
    return texts;
}

// The buttons of the one box that `show` opens and `answer` closes.
template <class Show>
QStringList buttonsOf(Show show, const DialogDriver::Answer& answer)
{
    QStringList texts;
    int boxes = 0;
    DialogDriver driver([&](QWidget* dialog) {
        ++boxes;
        // Read before answering: the answer may close the dialog, and its buttons need not outlive
        // that.
        texts = buttonTexts(dialog);
        answer(dialog);
    });
    show();
    // Any count but one comes back as a text such as "0 boxes" or "2 boxes", which equals no
    // expected button list, so the comparison fails and prints the count.
    return boxes == 1 ? texts : QStringList{QStringLiteral("%1 boxes").arg(boxes)};
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void buttonsByLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("catalogue");
        QTest::addColumn<QString>("fileDialogCancel");
        QTest::newRow("fr") << QLocale(QLocale::French, QLocale::France) << true << "Annuler";
        // English is the language Qt is written in: its catalogue is empty and not loaded.
        QTest::newRow("en") << QLocale(QLocale::English, QLocale::UnitedStates) << false << "Cancel";
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany) << true << "Abbrechen";
    }

    void buttonsByLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, catalogue);
        QFETCH(QString, fileDialogCancel);
        QCOMPARE(LoadQtCatalogue(locale), catalogue);

        TOpenDialog open;
        QString cancel;
        // The executor takes the place of running the dialog, so nothing waits for a user. If the
        // dialog has no button box, `cancel` stays empty and the comparison below fails instead of
        // a null pointer being followed.
        open.SetExecutor([&](QFileDialog& dialog) {
            if (auto* box = dialog.findChild<QDialogButtonBox*>())
                cancel = box->button(QDialogButtonBox::Cancel)->text();
            return int(QDialog::Rejected);
        });
        QVERIFY(!open.Execute());
        QCOMPARE(cancel, fileDialogCancel);

        // NoButton is not among the buttons offered, so `chosen` can equal No below only through
        // what MessageDlg returned.
        QMessageBox::StandardButton chosen = QMessageBox::NoButton;
        const QStringList question = buttonsOf(
            [&] {
                chosen = MessageDlg(nullptr, QMessageBox::Question, QStringLiteral("Weiter?"),
                                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
            },
            [](QWidget* dialog) { qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::No)->click(); });
        QCOMPARE(question, QStringList({"Abbrechen", "Ja", "Nein", "OK"}));
        QCOMPARE(chosen, QMessageBox::No);

        const QStringList error = buttonsOf(
            [] { TApplication::HandleException(std::make_exception_ptr(std::runtime_error("Datenträger voll"))); },
            DialogDriver::acceptMessageBox());
        QCOMPARE(error, QStringList({"OK"}));

        // Starts with a value, so that nullopt at the end can only come from the cancelled Ask.
        std::optional<QString> typed = QStringLiteral("nicht gefragt");
        const QStringList password = buttonsOf([&] { typed = TPasswordDialog::Ask(QStringLiteral("/daten/GEHEIM.DB")); },
                                               DialogDriver::cancel());
        QCOMPARE(password, QStringList({"Abbrechen", "OK"}));
        QCOMPARE(typed, std::nullopt);
    }

    // A title bar shows the title in bold, a point larger, beside the icon and three buttons
    // (some 140 pixels): the boxes that ask for a line of text are made that wide.
    void theTitlesOfTheBoxesThatAskAreNotCut()
    {
        QList<int> room;
        DialogDriver driver([&](QWidget* dialog) {
            QFont title = dialog->font();
            title.setBold(true);
            title.setPointSizeF(title.pointSizeF() + 1);
            // What the title leaves free: a dialog 400 pixels wide with a title of 250 leaves 150
            // and passes, a title of 270 leaves 130 and fails.
            room << dialog->width() - QFontMetrics(title).horizontalAdvance(dialog->windowTitle());
            DialogDriver::cancel()(dialog);
        });
        TPasswordDialog::Ask(QStringLiteral("/daten/A.DB"));
        InputQuery(nullptr, QStringLiteral("Datensatz suchen und hingehen"), QStringLiteral("Nr.:"));
        // Must come before the indexing and the loop: with no dialog seen, seen()[0] would be out
        // of range and the loop would check nothing.
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[0].title, QStringLiteral("Paßwort eingeben"));
        for (const int pixels : room)
            QVERIFY2(pixels >= 140, qPrintable(QString::number(pixels)));
    }

    void cleanupTestCase() { LoadQtCatalogue(QLocale::c()); }
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
