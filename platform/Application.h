#pragma once

#include <QApplication>
#include <QPointer>

#include <exception>
#include <utility>
#include <vector>

// The application object: it owns the windows, runs the message loop, and is the one place
// where a failure that escapes an event handler is reported, in the standard error box, after
// which the program carries on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Maps the Windows font names the window definitions ask for to close fonts found here, and
    // lets Qt's own dialogs speak the user's language.
    void Initialize();

    QString Title() const { return applicationDisplayName(); }
    void SetTitle(const QString& title);

    // Creates a window, stores it in `reference` and then runs its FormCreate, whose failure
    // is reported and does not stop the creation. The first window made is the main window:
    // closing it ends the message loop, whatever other windows are still shown; its icon is the
    // program's, which every other window and dialog without one of its own shows.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        reference = new Form;
        if (forms_.empty())
            setWindowIcon(reference->windowIcon());
        else
            reference->setAttribute(Qt::WA_QuitOnClose, false);
        forms_.emplace_back(reference);
        if constexpr (requires { reference->FormCreate(); })
            Guarded([form = reference] { form->FormCreate(); });
    }

    // Shows the main window and runs the message loop until it is closed.
    int Run();

    // Shows the message of the exception in the standard error box.
    static void HandleException(std::exception_ptr exception);

    // Runs `handler`; an exception escaping it goes to HandleException.
    template <class Handler>
    static void Guarded(Handler&& handler)
    {
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    // A slot for connect() that runs `method` of `object` guarded, so that a failing handler
    // never unwinds through Qt's own code.
    template <class Object, class... Args>
    static auto EventHandler(Object* object, void (Object::*method)(Args...))
    {
        return [object, method](Args... args) { Guarded([&] { (object->*method)(args...); }); };
    }

    // The net for event handlers that override Qt's virtual functions.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::vector<QPointer<QWidget>> forms_;
};
