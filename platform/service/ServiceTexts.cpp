/*
 * Looks up the service kit's sentences in one constant table and picks the English or the Russian
 * form. A caller asks text for an id; the process's language is resolved at that moment, the table
 * is searched, and the format comes back with its %1, %2, ... still open for QString::arg. The one
 * piece of shared state is an atomic number that setLanguage writes and language reads; while it
 * is unset, the environment variable decides. Set the language before fetching the texts that
 * should follow it, since strings already returned do not change.
 */
#include "ServiceTexts.h"

#include <atomic>

namespace ServiceTexts {

namespace {

// One row of the table. The pointers refer to string literals, which last as long as the program,
// so nothing here is owned or freed. A further language needs a member here, a value in every row
// and a case in both languageCode and text.
struct Entry
{
    // The key of the row. The lookup stops at the first match, so a second row with the same id
    // would never be shown; the compiler reports neither that nor an id left without a row.
    Text id;
    // A format, not a finished sentence: its markers must stand for the same values as those in
    // russian, because callers fill either language with the same arguments in the same order.
    const char *english;
    // May place or repeat the markers differently from english: in RegistryHasNoAccounts the
    // account %2 stands twice here and once there, and QString::arg replaces each occurrence.
    const char *russian;
};

// 0: not set, else the Language + 1 set by setLanguage.
std::atomic<int> chosen{0};

// The order of the rows does not affect the lookup. Some rows are pieces of a sentence, so their
// wording depends on where they land: AccountMustWrite begins with a comma because it is appended
// to a refusal, and FolderNotEnterable has no subject because it fills %5 of AccountCannotWrite,
// where "the folder %4 %5" becomes "the folder /srv cannot be entered by it". Where a marker
// stands inside a command, as %4 after chown -R, the caller must pass shell words. Being
// constexpr, the table is ready before static constructors run.
constexpr Entry entries[] = {
    {Text::InstallFailed, "The service %1 could not be installed: %2", "Служба %1 не установлена: %2"},
    {Text::Installed, "The service %1 has been installed under: %2", "Служба %1 установлена: %2"},
    {Text::NoBootStart,
     "Nothing will start the service %1 at boot: %2. Start it with --start after each boot.",
     "Службу %1 ничто не запустит при загрузке системы: %2. Запускайте её вручную после каждой "
     "загрузки."},
    {Text::CannotStart, "The service %1 could not start: %2", "Служба %1 не запустилась: %2"},
    {Text::NotInstalledToStart, "The service %1 could not start: it is not installed",
     "Служба %1 не запустилась: она не установлена"},
    {Text::ServiceRunsAlready, "The service %1 could not start: it runs already (PID %2)",
     "Служба %1 не запустилась: она уже работает (PID %2)"},
    {Text::ServiceRunsOutOfSight,
     "The service %1 could not start: it is recorded as running outside this container (its process, in "
     "another PID namespace, cannot be seen from here)",
     "Служба %1 не запустилась: она записана как работающая вне этого контейнера (её процесса, в другом "
     "пространстве PID, отсюда не видно)"},
    {Text::StartNotRecorded, "The service %1 runs, but its start could not be recorded: %2",
     "Служба %1 работает, но её запуск не записан: %2"},
    {Text::InstallRunNotStarted, "the installation run of %1 could not be started: %2",
     "программа установки %1 не запустилась: %2"},
    {Text::InstallRunCrashed, "the installation run of %1 crashed",
     "программа установки %1 завершилась аварийно"},
    {Text::NotInstalled, "the service %1 is not installed", "служба %1 не установлена"},
    {Text::RunsAlready, "the service %1 runs already", "служба %1 уже запущена"},
    {Text::DoesNotRun, "the service %1 does not run", "служба %1 не запущена"},
    {Text::RunsOutOfSight,
     "the service %1 is recorded as running outside this container (its process, in another PID "
     "namespace, cannot be seen from here): start, stop or remove it from there",
     "служба %1 записана как работающая вне этого контейнера (её процесса, в другом пространстве PID, "
     "отсюда не видно): запускайте, останавливайте и удаляйте её оттуда"},
    {Text::ProgramFolderInUse,
     "the service %1 was not started: another instance of its program runs on the folder %2 (PID %3)",
     "служба %1 не запущена: с папкой %2 уже работает другой экземпляр её программы (PID %3)"},
    {Text::ProgramFolderInUseUnknownPid,
     "the service %1 was not started: another instance of its program runs on the folder %2",
     "служба %1 не запущена: с папкой %2 уже работает другой экземпляр её программы"},
    {Text::CannotCreate, "cannot create %1", "не удалось создать %1"},
    {Text::CannotWrite, "cannot write %1", "не удалось записать %1"},
    {Text::CannotWriteBecause, "cannot write %1: %2", "не удалось записать %1: %2"},
    {Text::CannotRemove, "cannot remove %1: %2", "не удалось удалить %1: %2"},
    {Text::RegistryNamed, "its record is kept in the registry %1 (named by %2), which starts nothing at boot",
     "её запись хранится в реестре %1 (его задаёт %2), а он ничего не запускает при загрузке"},
    {Text::RegistryWithoutSystemd,
     "no systemd was found on this host (%1 does not exist), so its record is kept in the registry "
     "%2, which starts nothing at boot",
     "на этом компьютере нет systemd (нет %1), поэтому её запись хранится в реестре %2, а он ничего "
     "не запускает при загрузке"},
    {Text::RegistryHasNoAccounts,
     "the registry cannot run the service %1 under the account %2: without systemd a service runs "
     "under the account that starts it (--start); install it without an account and start it as that "
     "account",
     "реестр не может запускать службу %1 от имени %2: без systemd служба работает от имени того, кто "
     "её запускает (--start); установите её без учётной записи и запускайте от имени %2"},
    {Text::CannotRun, "cannot run %1: %2", "не удалось запустить %1: %2"},
    {Text::EndedDuringStartup, "the service %1 ended during its start-up: %2",
     "служба %1 завершилась во время запуска: %2"},
    {Text::SaidNothing, "the service %1 ended during its start-up without saying why",
     "служба %1 завершилась во время запуска, не сообщив причину"},
    {Text::StartNotWaitedFor, "the start of the service %1 was not waited for",
     "окончания запуска службы %1 не дождались"},
    {Text::PidNotRecorded, "the service %1 did not record its PID in %2",
     "служба %1 не записала свой PID в %2"},
    {Text::PidNotWritten, "its PID could not be recorded in %1: %2", "её PID не удалось записать в %1: %2"},
    {Text::CannotSignal, "cannot signal process %1: %2", "не удалось послать сигнал процессу %1: %2"},
    {Text::SystemdNeedsRoot,
     "a systemd unit is installed by root: run as root, or use the user registry: "
     "TORV_SERVICE_REGISTRY=~/.config/torv-services %1 --install",
     "службу systemd устанавливает только root: запустите программу от имени root или используйте "
     "реестр пользователя: TORV_SERVICE_REGISTRY=~/.config/torv-services %1 --install"},
    {Text::SystemctlAnswered, "%1", "ответ systemctl: %1"},
    {Text::SystemctlFailed, "systemctl %1 failed", "команда systemctl %1 не выполнена"},
    {Text::NotUnitName, "\"%1\" is not a unit name", "«%1» не годится в имя службы systemd"},
    {Text::NoStartArguments, "a systemd service starts without further arguments",
     "служба systemd запускается без аргументов"},
    {Text::SystemdCannotRunPath,
     "systemd cannot run \"%1\": use an absolute path without quotes, backslashes or control "
     "characters",
     "systemd не может запустить «%1»: нужен абсолютный путь без кавычек, обратной косой черты и "
     "управляющих символов"},
    {Text::DescriptionNotOneLine, "the description is not one line", "описание службы не в одну строку"},
    {Text::AccountMustWrite,
     ", and the service writes there: let the account write %1 and the folders in it, or install the "
     "service under another account",
     ", а служба пишет туда: дайте учётной записи право записи в %1 и в папки в ней или установите "
     "службу под другой учётной записью"},
    {Text::AccountMustMakeSocket,
     ", and the service makes its local socket there at each start: let the account write %1, or install "
     "the service with a temporary folder it may write (TMPDIR=/tmp)",
     ", а служба создаёт там свой локальный сокет при каждом запуске: дайте учётной записи право записи в "
     "%1 или установите службу с временной папкой, в которую она может писать (TMPDIR=/tmp)"},
    {Text::AccountMustEnterFolder,
     ", and the service makes its local socket in %1 at each start: let the account enter %2, or install "
     "the service with a temporary folder it may write (TMPDIR=/tmp)",
     ", а служба создаёт в %1 свой локальный сокет при каждом запуске: дайте учётной записи право входа в "
     "%2 или установите службу с временной папкой, в которую она может писать (TMPDIR=/tmp)"},
    {Text::TemporaryFolderMissing,
     "the temporary folder %1 does not exist, and the service makes its local socket there at each start: "
     "create it (%2), or install the service with a temporary folder that exists (TMPDIR=/tmp)",
     "временная папка %1 не существует, а служба создаёт там свой локальный сокет при каждом запуске: "
     "создайте её (%2) или установите службу с существующей временной папкой (TMPDIR=/tmp)"},
    {Text::TemporaryNotAFolder,
     "the temporary folder %1 is not a folder, and the service makes its local socket there at each "
     "start: install the service with a temporary folder it may write (TMPDIR=/tmp)",
     "временная папка %1 не папка, а служба создаёт там свой локальный сокет при каждом запуске: "
     "установите службу с временной папкой, в которую она может писать (TMPDIR=/tmp)"},
    {Text::TemporaryFolderTooLong,
     "the temporary folder %1 is too long for the service's local socket: its path %2 takes %3 bytes, and "
     "a local socket's at most %4; install the service with a temporary folder of at most %5 bytes "
     "(TMPDIR=/tmp)",
     "временная папка %1 слишком длинная для локального сокета службы: его путь %2 занимает %3 байт, а "
     "путь локального сокета не длиннее %4; установите службу с временной папкой не длиннее %5 байт "
     "(TMPDIR=/tmp)"},
    {Text::TemporaryFolderReadOnly,
     "the temporary folder %1 is on a file system mounted read-only, and the service makes its local "
     "socket there at each start: mount it writable, or install the service with a temporary folder on a "
     "writable file system (TMPDIR=/tmp)",
     "временная папка %1 на файловой системе, смонтированной только для чтения, а служба создаёт там свой "
     "локальный сокет при каждом запуске: смонтируйте её для записи или установите службу с временной "
     "папкой на файловой системе, доступной для записи (TMPDIR=/tmp)"},
    {Text::TemporaryFolderCauses,
     "the service makes its local socket in %1 at each start, and %2: %3, or install the service with a "
     "temporary folder it may write (TMPDIR=/tmp)",
     "служба создаёт свой локальный сокет в %1 при каждом запуске, а %2: %3 или установите службу с "
     "временной папкой, в которую она может писать (TMPDIR=/tmp)"},
    {Text::FolderCauseMissing, "it does not exist", "её нет"},
    {Text::FolderCauseReadOnly, "its file system is mounted read-only",
     "её файловая система смонтирована только для чтения"},
    {Text::FolderCauseClosed, "the account %1:%2 cannot enter %3",
     "учётная запись %1:%2 не может войти в %3"},
    {Text::FolderCauseUnwritable, "the account %1:%2 cannot write it",
     "учётная запись %1:%2 не может писать в неё"},
    {Text::FolderFixCreate, "create it (%1)", "создайте её (%1)"},
    {Text::FolderFixMount, "mount it writable", "смонтируйте её для записи"},
    {Text::FolderFixEnter, "let the account enter %1", "дайте учётной записи право входа в %1"},
    {Text::FolderFixWrite, "let the account write %1", "дайте учётной записи право записи в %1"},
    {Text::CausesJoined, "%1, and %2", "%1, и %2"},
    {Text::ListJoined, "%1 and %2", "%1 и %2"},
    {Text::NotAccountName, "\"%1\" is not an account name (user or user:group)",
     "«%1» не учётная запись (пользователь или пользователь:группа)"},
    {Text::NoUser, "the host has no user %1", "на этом компьютере нет пользователя %1"},
    {Text::NoGroup, "the host has no group %1", "на этом компьютере нет группы %1"},
    {Text::PrimaryGroupUnnamed, "the primary group of %1 has no name",
     "у основной группы пользователя %1 нет имени"},
    {Text::NoAccount, "the host has no account %1:%2", "на этом компьютере нет учётной записи %1:%2"},
    {Text::AccountCannotWrite, "the account %1:%2 cannot write %3: the folder %4 %5",
     "учётная запись %1:%2 не может писать в %3: папка %4 %5"},
    {Text::AccountCannotWritePaths,
     "the account %1:%2 cannot write what the service writes: %3; hand them to it (chown -R %1:%2 %4) "
     "or install the service under another account",
     "учётная запись %1:%2 не может писать туда, куда пишет служба: %3; передайте их ей (chown -R %1:%2 "
     "%4) или установите службу под другой учётной записью"},
    {Text::AccountCannotReadPaths,
     "the account %1:%2 cannot read what the service reads: %3; give them to its group (chgrp -R %2 %4; "
     "chmod -R g+rX %4) or install the service under another account",
     "учётная запись %1:%2 не может читать то, что читает служба: %3; передайте их её группе (chgrp -R %2 "
     "%4; chmod -R g+rX %4) или установите службу под другой учётной записью"},
    {Text::AccountCannotRemove,
     "the account %1:%2 cannot remove what a server of this folder left behind and the service makes "
     "anew at its start: %3; remove it while no server of this folder runs (rm -f %4) or install the "
     "service under another account",
     "учётная запись %1:%2 не может удалить то, что оставил сервер этой папки и что служба создаёт "
     "заново при запуске: %3; удалите это, пока сервер этой папки не работает (rm -f %4), или "
     "установите службу под другой учётной записью"},
    {Text::PathOwnedAs, "%1 (%2:%3, %4)", "%1 (%2:%3, права %4)"},
    {Text::AndMore, "%1 and %2 more", "%1 и ещё %2"},
    {Text::NotAFolder, "is not a folder", "не папка"},
    {Text::FolderNotWritable, "is not writable for it", "закрыта для неё на запись"},
    {Text::FolderNotEnterable, "cannot be entered by it", "закрыта для неё на вход"},
};

} // namespace

// Resolved anew at each call, so a later setLanguage takes effect with the next text. What was set
// wins over the environment: with TORV_SERVICE_LANGUAGE=ru and setLanguage(Language::English) the
// answer is English.
Language language()
{
    // Read once into a local, so that the test and the conversion below see the same value even
    // when another thread sets the language in between.
    const int set = chosen.load();
    // Undoes the shift made in setLanguage: a stored 1 is English (0 in the enum), a stored 2 is
    // Russian (1).
    if (set != 0)
        return Language(set - 1);
    // The value must equal "ru" exactly: "RU", "ru_RU", an empty value and an unset variable all
    // give English. Comparing with languageCode keeps the accepted spelling in one place.
    return qEnvironmentVariable(languageVariable) == languageCode(Language::Russian) ? Language::Russian
                                                                                     : Language::English;
}

// Holds for the whole process and all its threads, not just the caller. It may be called again to
// switch, but there is no way back to "not set": after the first call the environment variable no
// longer counts. The environment itself is not changed, so a child process learns of the choice
// only when its starter passes it on.
void setLanguage(Language language)
{
    // The + 1 keeps 0 free for "not set"; English, 0 in the enum, would otherwise look as if
    // nothing had been chosen.
    chosen.store(int(language) + 1);
}

// Codes for the environment, not for display. Changing the one for Russian also changes what
// language() accepts. Whatever is not Russian is named "en", so a third language would get that
// code until it has a case here.
QString languageCode(Language language)
{
    return language == Language::Russian ? QStringLiteral("ru") : QStringLiteral("en");
}

QString text(Text id)
{
    return text(id, language());
}

// Uses only the language passed in and neither reads nor changes the process's choice, so a text
// can be had in both languages side by side. The parameter hides the function language() in this
// body.
QString text(Text id, Language language)
{
    for (const Entry &entry : entries) {
        // The literals are decoded as UTF-8 whatever the system's locale is; the local 8-bit
        // encoding would garble the Russian rows under a locale that is not UTF-8.
        if (entry.id == id)
            return QString::fromUtf8(language == Language::Russian ? entry.russian : entry.english);
    }
    // Reached when the id has no row. An empty format has no markers to fill, so the caller's
    // message ends up empty, its reason included: add the row together with the enum value.
    return QString();
}

} // namespace ServiceTexts
