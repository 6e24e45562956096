#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

class QProcess;

// A window program (TorvPass, TorvSetup, ClientTorv) as a child process: offscreen, with headless
// dialogs, so every box it would show is a "Dialog: ..." line on its standard error. The extra
// variables are added to the environment, over those two (TORV_HEADLESS_DIALOGS=0: real boxes, which
// hold the program until they close).
void startWindowProgram(QProcess &process, const QString &program,
                        const QProcessEnvironment &extra = QProcessEnvironment());

// Waits until the program "<programFolder>/<name>" runs with its logs open ("log/<name>/Info.log") and
// holds its instance key (the lock file names this process); false when it ended or did not get there
// within 20 s. What the program has written to its standard error meanwhile is added to errors: taken
// once, so a failure's message (which Qt Test builds whether the check holds or not) may not take it
// from a later check of the same text.
bool runningWithLogs(QProcess &process, const QString &programFolder, const QString &name,
                     QByteArray *errors = nullptr);

// Asks the program to end (SIGTERM), and kills it when it does not within 20 s.
void stopProgram(QProcess &process);

// Starts the window program "<programFolder>/<name>" twice with TMPDIR naming a folder that is not there,
// from a working folder of its own and from "/", and waits for both to end. Empty when each ended with
// status 255 after its fatal line (on its standard error, in a box and in Fatal.log) named that folder
// with its fix, said nothing of another instance, and no lock was made: in either working folder, in the
// missing folder or anywhere on the way to it. Otherwise what went another way.
QString startsTwiceWithoutTemporaryFolder(const QString &programFolder, const QString &name);
