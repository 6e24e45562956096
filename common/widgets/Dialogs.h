#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QAction;
class QInputDialog;
class QMenu;
class QPoint;
class QWidget;

// Every message box, file dialog and password prompt of the window programs goes through here, so that
// nothing blocks where no user sits at the screen:
// - normally the toolkit's own dialogs are shown;
// - with the environment variable TORV_HEADLESS_DIALOGS set (to anything but "0"), nothing is shown:
//   each dialog is written to stderr as one "Dialog: ..." line and answered as a user who declines
//   would answer it (Cancel, else No, else the box's only way out; no file; no password);
// - a test may install an answerer, which then answers every dialog in place of both;
// - once the system has asked the program to stop (SIGTERM, SIGINT), nothing more is shown: each
//   dialog is answered as declined, and the window programs' start closes those open then
//   (startWindowProgramLogs), so that no box holds the stop.
// A password prompt never writes what was typed anywhere.
class Dialogs
{
public:
    enum Kind
    {
        Information,
        Warning,
        Critical,
        Question,
        OpenFile,
        SaveFile,
        Folder,
        Password
    };

    struct Request
    {
        Kind kind = Information;
        QString title;
        QString text;   // the message, or the prompt's label
        QString folder; // file dialogs: where they start
        QString filter; // file dialogs: the name filter
        QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    struct Answer
    {
        QMessageBox::StandardButton button = QMessageBox::NoButton; // boxes
        QString text;                                               // file name, folder or password
        bool accepted = false;                                      // file dialogs and the prompt
        QString selectedFilter;                                     // file dialogs: the filter chosen
    };

    using Answerer = std::function<Answer(const Request &)>;

    static QMessageBox::StandardButton
    information(QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    warning(QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    critical(QWidget *parent, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(QWidget *parent, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // The chosen path; empty when the dialog was cancelled.
    static QString openFileName(QWidget *parent, const QString &caption, const QString &folder = QString(),
                                const QString &filter = QString());
    static QString saveFileName(QWidget *parent, const QString &caption, const QString &folder = QString(),
                                const QString &filter = QString(), QString *selectedFilter = nullptr);
    static QString existingFolder(QWidget *parent, const QString &caption, const QString &folder = QString());

    // A password typed into a prompt whose echo hides it; *ok tells whether it was confirmed.
    static QString password(QWidget *parent, const QString &title, const QString &label, bool *ok = nullptr);

    // A popup menu at a screen position: the entry chosen, or null when none was. Headless, nothing is
    // shown: the menu is written to stderr as one "Dialog: menu: ..." line and no entry is chosen.
    static QAction *popupMenu(QMenu *menu, const QPoint &position);
    using MenuAnswerer = std::function<QAction *(QMenu *)>;

    // Installs the answerer of every later dialog; an empty function gives the dialogs back.
    static void setAnswerer(Answerer answerer);
    // The same for popup menus.
    static void setMenuAnswerer(MenuAnswerer answerer);
    static bool isHeadless();

    // Widens a message box to its title, which a window's frame otherwise cuts off above a short text
    // (the boxes shown here, and their pictures, take it).
    static void fitTitle(QMessageBox *box);
    // The same for a text prompt, which is as narrow as its label (called once its label is set).
    static void fitTitle(QInputDialog *prompt);
    // Room beside the title for the frame's icon and buttons.
    static constexpr int titleFrameRoom = 160;

    // What a user who declines would press on a box with these buttons.
    static QMessageBox::StandardButton decliningButton(QMessageBox::StandardButtons buttons);

private:
    static Answer ask(QWidget *parent, const Request &request);
    static QMessageBox::StandardButton box(Kind kind, QWidget *parent, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
};
