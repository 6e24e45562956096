#pragma once

#include <QString>

// What the service kit says (its refusals, its reasons, its notes to the person installing), in the
// language of the program that asks: English by default (the server's command line), Russian for a
// program whose user reads Russian (the configurator). An installation run started by the controller
// (ServiceController::install) speaks the language of the process that started it.
//
// Each text is a format whose %1, %2, ... the caller fills with QString::arg. Texts that the kit passes
// on from elsewhere (systemctl's answers, the system's error texts, a service's own error output) stay
// as they were said.
namespace ServiceTexts {

enum class Language
{
    English,
    Russian
};

// Set in the environment of an installation run: "ru" for Russian.
constexpr const char *languageVariable = "TORV_SERVICE_LANGUAGE";

// The language of this process's kit: the one set, else the one languageVariable names, else English.
Language language();
void setLanguage(Language language);
// The value of languageVariable that names language.
QString languageCode(Language language);

enum class Text
{
    // The service's side of the kit (ServiceBase).
    InstallFailed,                // %1 service, %2 reason
    Installed,                    // %1 service, %2 executable
    NoBootStart,                  // %1 service, %2 reason
    CannotStart,                  // %1 service, %2 reason
    NotInstalledToStart,          // %1 service
    ServiceRunsAlready,           // %1 service, %2 PID
    ServiceRunsOutOfSight,        // %1 service
    StartNotRecorded,             // %1 service, %2 reason
                                  // The controller.
    InstallRunNotStarted,         // %1 executable, %2 reason
    InstallRunCrashed,            // %1 executable
                                  // Every back end.
    NotInstalled,                 // %1 service
    RunsAlready,                  // %1 service
    DoesNotRun,                   // %1 service
    RunsOutOfSight,               // %1 service
    ProgramFolderInUse,           // %1 service, %2 folder, %3 PID
    ProgramFolderInUseUnknownPid, // %1 service, %2 folder
    CannotCreate,                 // %1 path
    CannotWrite,                  // %1 path
    CannotWriteBecause,           // %1 path, %2 reason
    CannotRemove,                 // %1 path, %2 reason
                                  // The registry.
    RegistryNamed,                // %1 registry folder, %2 variable
    RegistryWithoutSystemd,       // %1 systemd's run-time folder, %2 registry folder
    RegistryHasNoAccounts,        // %1 service, %2 account
    CannotRun,                    // %1 executable, %2 reason
    EndedDuringStartup,           // %1 service, %2 what it said
    SaidNothing,                  // %1 service
    StartNotWaitedFor,            // %1 service
    PidNotRecorded,               // %1 service, %2 PID file
    PidNotWritten,                // %1 PID file, %2 reason
    CannotSignal,                 // %1 PID, %2 reason
                                  // systemd.
    SystemdNeedsRoot,             // %1 executable
    SystemctlAnswered,            // %1 systemctl's answer
    SystemctlFailed,              // %1 systemctl's arguments
    NotUnitName,                  // %1 name
    NoStartArguments,
    SystemdCannotRunPath, // %1 executable
    DescriptionNotOneLine,
    AccountMustWrite,        // %1 folder: follows the reason an account cannot write it
    AccountMustMakeSocket,   // %1 folder: the same, for the temporary folder of its local socket
    AccountMustEnterFolder,  // %1 folder, %2 the folder on the way it cannot enter: the same
    TemporaryFolderMissing,  // %1 folder, %2 the commands that make it
    TemporaryNotAFolder,     // %1 path
    TemporaryFolderTooLong,  // %1 folder, %2 socket, %3 its bytes, %4 the most, %5 the folder's most
    TemporaryFolderReadOnly, // %1 folder
    TemporaryFolderCauses,   // %1 folder, %2 its causes (FolderCause*), %3 their fixes (FolderFix*)
    FolderCauseMissing,
    FolderCauseReadOnly,
    FolderCauseClosed,     // %1 user, %2 group, %3 the folders it cannot enter
    FolderCauseUnwritable, // %1 user, %2 group
    FolderFixCreate,       // %1 the commands that make it
    FolderFixMount,
    FolderFixEnter,          // %1 the folders
    FolderFixWrite,          // %1 folder
    CausesJoined,            // %1 the causes so far, %2 the next one
    ListJoined,              // %1 the fixes or folders so far, %2 the next one
                             // Accounts.
    NotAccountName,          // %1 text
    NoUser,                  // %1 user
    NoGroup,                 // %1 group
    PrimaryGroupUnnamed,     // %1 user
    NoAccount,               // %1 user, %2 group
    AccountCannotWrite,      // %1 user, %2 group, %3 folder, %4 folder on the way, %5 what it lacks
    AccountCannotWritePaths, // %1 user, %2 group, %3 the paths, %4 the folders and files they are in
    AccountCannotReadPaths,  // %1 user, %2 group, %3 the paths, %4 the folders and files they are in
    AccountCannotRemove,     // %1 user, %2 group, %3 the paths, %4 the same as shell words
    PathOwnedAs,             // %1 path, %2 owner, %3 group, %4 mode (octal)
    AndMore,                 // %1 a list, %2 how many more
    NotAFolder,
    FolderNotWritable,
    FolderNotEnterable
};

// The text's format in this process's language.
QString text(Text id);
// The same in the given language.
QString text(Text id, Language language);

} // namespace ServiceTexts
