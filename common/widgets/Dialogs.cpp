/*
 * Turns each dialog call into a Request, passes it through ask and unpacks the Answer for the
 * caller. ask tries four ways in a fixed order: an installed answerer, the headless reply, the
 * declined reply after a stop signal, and last the toolkit's dialog. Message boxes answer with a
 * button, the other kinds with accepted and a text. Popup menus take a path of their own with a
 * separate answerer. Both answerers are shared state behind one mutex, held only while they are
 * copied or replaced.
 */
#include "Dialogs.h"

#include "SignalQuit.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QSpacerItem>

#include <cstdio>

namespace {

// Guards both answerers below. It is not recursive, so it must not be held while an answerer runs.
QMutex answererMutex;
Dialogs::Answerer installedAnswerer;
Dialogs::MenuAnswerer installedMenuAnswerer;

const char *kindName(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Information:
        return "information";
    case Dialogs::Warning:
        return "warning";
    case Dialogs::Critical:
        return "critical";
    case Dialogs::Question:
        return "question";
    case Dialogs::OpenFile:
        return "open file";
    case Dialogs::SaveFile:
        return "save file";
    case Dialogs::Folder:
        return "folder";
    case Dialogs::Password:
        return "password";
    }
    // Reached only by a value outside the enum; having no default above lets the compiler point
    // out a kind that was added but not named.
    return "dialog";
}

QString buttonName(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return QStringLiteral("Ok");
    case QMessageBox::Save:
        return QStringLiteral("Save");
    case QMessageBox::Discard:
        return QStringLiteral("Discard");
    case QMessageBox::Cancel:
        return QStringLiteral("Cancel");
    case QMessageBox::Yes:
        return QStringLiteral("Yes");
    case QMessageBox::No:
        return QStringLiteral("No");
    case QMessageBox::Abort:
        return QStringLiteral("Abort");
    case QMessageBox::Close:
        return QStringLiteral("Close");
    case QMessageBox::NoButton:
        return QStringLiteral("none");
    default:
        // Buttons without a name here are written as their hexadecimal value: Retry gives "button
        // 0x80000".
        return QStringLiteral("button 0x%1").arg(uint(button), 0, 16);
    }
}

// Separates the kinds answered by a button from those answered by accepted and text; a new box
// kind must be added here, or it would be declined without a button.
bool isBox(Dialogs::Kind kind)
{
    return kind == Dialogs::Information || kind == Dialogs::Warning || kind == Dialogs::Critical ||
           kind == Dialogs::Question;
}

QMessageBox::Icon boxIcon(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Information:
        return QMessageBox::Information;
    case Dialogs::Warning:
        return QMessageBox::Warning;
    case Dialogs::Critical:
        return QMessageBox::Critical;
    case Dialogs::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// The toolkit's box, as its static functions show it, wide enough for its title.
QMessageBox::StandardButton showBox(QWidget *parent, const Dialogs::Request &request)
{
    QMessageBox box(boxIcon(request.kind), request.title, request.text, request.buttons, parent);
    // With NoButton, Qt picks the default button itself.
    box.setDefaultButton(request.defaultButton);
    Dialogs::fitTitle(&box);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace

void Dialogs::fitTitle(QMessageBox *box)
{
    // The box takes the width of its text, and the window's frame elides a longer title: the box is
    // widened to the title with room for the frame's icon and buttons.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    // Measured from the title as it is now, so the title must be set first: one 300 pixels wide
    // asks for 460.
    const int width =
        QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle()) + titleFrameRoom;
    // A spacer of no height in a new last row, across all columns, forces the width without moving
    // the contents. The layout takes ownership of it.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void Dialogs::fitTitle(QInputDialog *prompt)
{
    // The prompt's layout holds it at the size of its contents: its text field is widened instead.
    auto *field = prompt->findChild<QLineEdit *>();
    if (!field)
        return;
    // The layout's margins already add to the prompt's width, so they are taken off the field: a
    // 200 pixel title with margins of 9 on each side gives 200 + 160 - 18 = 342. Without a layout
    // nothing is taken off.
    int width = QFontMetrics(QApplication::font()).horizontalAdvance(prompt->windowTitle()) + titleFrameRoom;
    if (const QLayout *layout = prompt->layout())
        width -= layout->contentsMargins().left() + layout->contentsMargins().right();
    // Only ever widens: a larger minimum set earlier stays.
    field->setMinimumWidth(qMax(field->minimumWidth(), width));
}

// The order of the list decides, not the order of the buttons on the box: Save, Discard and Cancel
// give Cancel, Yes and No give No, and a lone Ok gives Ok. A set with none of the five listed
// gives NoButton.
QMessageBox::StandardButton Dialogs::decliningButton(QMessageBox::StandardButtons buttons)
{
    for (const QMessageBox::StandardButton b :
         {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Close, QMessageBox::Ok}) {
        if (buttons.testFlag(b))
            return b;
    }
    return QMessageBox::NoButton;
}

void Dialogs::setAnswerer(Answerer answerer)
{
    // A dialog that has already copied the previous answerer still uses that copy.
    QMutexLocker lock(&answererMutex);
    installedAnswerer = std::move(answerer);
}

void Dialogs::setMenuAnswerer(MenuAnswerer answerer)
{
    QMutexLocker lock(&answererMutex);
    installedMenuAnswerer = std::move(answerer);
}

QAction *Dialogs::popupMenu(QMenu *menu, const QPoint &position)
{
    if (!menu)
        return nullptr;
    // Copied under the lock and called after it is released, so that an answerer may open another
    // menu or replace itself without a deadlock.
    MenuAnswerer answerer;
    {
        QMutexLocker lock(&answererMutex);
        answerer = installedMenuAnswerer;
    }
    if (answerer)
        return answerer(menu);
    if (isHeadless()) {
        QStringList entries;
        const QList<QAction *> actions = menu->actions();
        for (const QAction *action : actions) {
            // Separators have no text of their own and would leave empty places in the line.
            if (!action->isSeparator())
                entries << action->text();
        }
        const QString line =
            QStringLiteral("Dialog: menu: %1 -> none").arg(entries.join(QStringLiteral(" | ")));
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return nullptr;
    }
    return menu->exec(position);
}

bool Dialogs::isHeadless()
{
    // Read anew at each call, so a change takes effect with the next dialog. Unset, empty and "0"
    // mean off; any other text, even "false", means on.
    const QByteArray value = qgetenv("TORV_HEADLESS_DIALOGS");
    return !value.isEmpty() && value != "0";
}

// The single gate for boxes, file dialogs and the password prompt. The order of the checks
// matters: an answerer wins even in headless mode, and headless mode still writes its line after a
// stop signal.
Dialogs::Answer Dialogs::ask(QWidget *parent, const Request &request)
{
    // As in popupMenu, the copy lets the answerer run without the lock and open dialogs itself.
    Answerer answerer;
    {
        QMutexLocker lock(&answererMutex);
        answerer = installedAnswerer;
    }
    if (answerer)
        return answerer(request);

    if (isHeadless()) {
        // A fresh Answer already means declined for files and passwords: accepted is false and the
        // text is empty. Only boxes need a button filled in.
        Answer answer;
        if (isBox(request.kind))
            answer.button = decliningButton(request.buttons);
        // The four values go in with one arg call, so a "%1" inside a title or message is not
        // taken for a placeholder. simplified turns line breaks in the message into spaces, which
        // helps keep each dialog on one line. For a password prompt the text is its label.
        const QString line =
            QStringLiteral("Dialog: %1 \"%2\": %3 -> %4")
                .arg(QString::fromLatin1(kindName(request.kind)), request.title, request.text.simplified(),
                     isBox(request.kind) ? buttonName(answer.button) : QStringLiteral("cancelled"));
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        // Pushes the line out at once, even where stderr is buffered.
        std::fflush(stderr);
        return answer;
    }

    Answer answer;
    // Once the system has asked the program to stop, nobody is there to answer: declined unseen.
    if (SignalQuit::lastSignal() != 0) {
        if (isBox(request.kind))
            answer.button = decliningButton(request.buttons);
        return answer;
    }
    switch (request.kind) {
    case Information:
    case Warning:
    case Critical:
    case Question:
        answer.button = showBox(parent, request);
        break;
    case OpenFile:
        answer.text = QFileDialog::getOpenFileName(parent, request.title, request.folder, request.filter);
        // Qt returns an empty name when the user cancels, so accepted follows from the text here
        // and in the next two cases.
        answer.accepted = !answer.text.isEmpty();
        break;
    case SaveFile:
        // The only dialog that reports the chosen name filter; selectedFilter stays empty for the
        // other kinds.
        answer.text = QFileDialog::getSaveFileName(parent, request.title, request.folder, request.filter,
                                                   &answer.selectedFilter);
        answer.accepted = !answer.text.isEmpty();
        break;
    case Folder:
        answer.text = QFileDialog::getExistingDirectory(parent, request.title, request.folder);
        answer.accepted = !answer.text.isEmpty();
        break;
    case Password: {
        QInputDialog prompt(parent);
        prompt.setWindowTitle(request.title);
        prompt.setLabelText(request.text);
        prompt.setTextEchoMode(QLineEdit::Password);
        // Comes after the title and the text field are set up, since it measures the one and
        // widens the other.
        Dialogs::fitTitle(&prompt);
        answer.accepted = prompt.exec() == QDialog::Accepted;
        // Text typed before a cancel is dropped here and does not reach the caller.
        answer.text = answer.accepted ? prompt.textValue() : QString();
        break;
    }
    }
    return answer;
}

// Common body of the four box functions, which differ only in the kind they pass.
QMessageBox::StandardButton Dialogs::box(Kind kind, QWidget *parent, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    Request request;
    request.kind = kind;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return ask(parent, request).button;
}

QMessageBox::StandardButton Dialogs::information(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return box(Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton Dialogs::warning(QWidget *parent, const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    return box(Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton Dialogs::critical(QWidget *parent, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    return box(Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton Dialogs::question(QWidget *parent, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    return box(Question, parent, title, text, buttons, defaultButton);
}

namespace {

// Leaves text and buttons at their defaults, as file dialogs use neither.
Dialogs::Request fileRequest(Dialogs::Kind kind, const QString &caption, const QString &folder,
                             const QString &filter)
{
    Dialogs::Request request;
    request.kind = kind;
    request.title = caption;
    request.folder = folder;
    request.filter = filter;
    return request;
}

} // namespace

QString Dialogs::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter)
{
    const Answer answer = ask(parent, fileRequest(OpenFile, caption, folder, filter));
    // accepted decides, not the text: an installed answerer must set it, or its path is dropped.
    return answer.accepted ? answer.text : QString();
}

QString Dialogs::saveFileName(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter, QString *selectedFilter)
{
    const Answer answer = ask(parent, fileRequest(SaveFile, caption, folder, filter));
    // Overwritten in every case and emptied on a cancel; the value the caller had there is not
    // used to preselect a filter.
    if (selectedFilter)
        *selectedFilter = answer.accepted ? answer.selectedFilter : QString();
    return answer.accepted ? answer.text : QString();
}

QString Dialogs::existingFolder(QWidget *parent, const QString &caption, const QString &folder)
{
    const Answer answer = ask(parent, fileRequest(Folder, caption, folder, QString()));
    return answer.accepted ? answer.text : QString();
}

QString Dialogs::password(QWidget *parent, const QString &title, const QString &label, bool *ok)
{
    Request request;
    request.kind = Password;
    request.title = title;
    request.text = label;
    const Answer answer = ask(parent, request);
    // Tells a confirmed empty password from a cancelled prompt, as both return an empty string.
    if (ok)
        *ok = answer.accepted;
    return answer.accepted ? answer.text : QString();
}
