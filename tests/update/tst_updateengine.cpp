// The feed update engine against a feed served by the fake service: a key
// pair made here, archives made here, and a per-user install in a temporary
// folder whose new version is a stub that records its arguments.

#include "appcommands.h"
#include "appconfig.h"
#include "appupdater.h"
#include "fakeservice.h"
#include "fakesleeper.h"
#include "feedupdateengine.h"
#include "quitonsignals.h"
#include "sleeper.h"
#include "talvo_build.h"
#include "updatearchive.h"
#include "updatefeed.h"
#include "updateinstall.h"
#include "updateprompt.h"
#include "waiting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <memory>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::test::FakeService;
using talvo::test::FakeSleeper;
using talvo::test::Reply;
using talvo::test::waitWhileNothingMoreShouldHappen;
using State = AppUpdater::State;

namespace {

// An Ed25519 key pair made with OpenSSL.
class KeyPair {
public:
    // With a null library context and property query OpenSSL uses its defaults, and Ed25519 takes
    // no further parameter such as a key size. The object owns the key and frees it in its
    // destructor.
    KeyPair() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~KeyPair() { EVP_PKEY_free(m_key); }
    // A copy would hold the same pointer, and both destructors would free it.
    KeyPair(const KeyPair &) = delete;
    KeyPair &operator=(const KeyPair &) = delete;

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        // The length goes in as the room in the buffer and comes back as the bytes written. A raw
        // Ed25519 public key is 32 bytes, so the two are equal here.
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &length);
        return raw;
    }
    // The detached signature file's text: base64 of the 64 bytes.
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // The digest argument is null because Ed25519 does its own hashing. For the same reason
        // the message is signed in one call below, not fed in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        // 64 bytes become 88 base64 characters, padding included. The line feed after them makes
        // the text 89 bytes, so a reader of the signature has to cope with trailing white space.
        return signature.toBase64() + '\n';
    }

private:
    EVP_PKEY *m_key;
};

// One entry of an archive made here: 'f' file, 'd' folder, 'l' symbolic
// link, 'h' hard link, 'c' character device.
struct Entry {
    // The path as stored in the archive. A good entry starts with the version folder, such as
    // 2.0-5/bin/talvo.
    QString path;
    char type = 'f';
    QByteArray data;
    // For a symbolic link this is read from the folder the link is in, so "bin" at 2.0-5/lib means
    // 2.0-5/bin. For a hard link it is the path of another entry, counted from the top of the
    // archive.
    QString link;
    int mode = 0644;
};

// The stub writes each argument on a line of its own to a file beside itself, so a test can tell
// one argument with a space from two arguments. Without arguments printf still writes a line feed,
// so a file with any size proves that the stub ran.
const QByteArray stubScript = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";

// The smallest release that installs: a program, a data file and a link that stays inside. The
// folder has to be named version-build, as in 2.0-5, to match the manifest. There is no entry for
// share, so unpacking also has to create a parent folder that the archive does not list.
QList<Entry> release(const QString &folder)
{
    return {{folder, 'd', {}, {}, 0755},
            {folder + "/bin", 'd', {}, {}, 0755},
            {folder + "/bin/talvo", 'f', stubScript, {}, 0755},
            {folder + "/share/notes.txt", 'f', "hello", {}, 0644},
            {folder + "/lib", 'l', {}, "bin", 0777}};
}

// A tar archive (zstd) of `entries`.
QByteArray makeArchive(const QList<Entry> &entries, const QString &dir)
{
    // The file goes beside the install folder and not into it, so the exact listings of the
    // install root do not see it. Each call replaces the archive made before.
    const QString path = dir + "/made.tar.zst";
    QFile::remove(path);
    archive *a = archive_write_new();
    // Filter and format have to be chosen before the file is opened, since libarchive starts
    // writing through them from then on.
    archive_write_add_filter_zstd(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case 'd':
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case 'l':
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link.toUtf8().constData());
            break;
        case 'h':
            // A hard link is a regular file entry that names another entry. It gets no size and no
            // data, because its bytes belong to the entry it points to.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.link.toUtf8().constData());
            break;
        case 'c':
            archive_entry_set_filetype(entry, AE_IFCHR);
            // The device number is just recorded in the entry's header. No device is created here,
            // so making the archive needs no privileges.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        default:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written: tar stores it there, and
            // libarchive accepts no more data than it announces.
            archive_entry_set_size(entry, e.data.size());
            break;
        }
        archive_write_header(a, entry);
        if (e.type == 'f')
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and the last compressed block. Reading the file back
    // before this would give a truncated archive.
    archive_write_close(a);
    archive_write_free(a);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Size and hash are taken from the archive's real bytes, so the manifest is right until a test
// alters a field. The address is relative: next to /feed.json it becomes /talvo-update.tar.zst,
// where publish() serves the archive. Build 5 is newer than the installed build 3.
QJsonObject manifestFor(const QByteArray &archive, qint64 build = 5, const QString &version = "2.0")
{
    return {{"version", version},
            {"build", build},
            {"notes", "## What's new\n\n- Faster **everything**"},
            {"url", "talvo-update.tar.zst"},
            {"size", archive.size()},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())}};
}

// Hidden and system entries are included, the latter because Qt counts broken links among them, so
// a leftover of either kind shows up. Sorting makes the result comparable with a fixed list: names
// that start with a digit come before those that start with a letter.
QStringList listing(const QString &dir)
{
    auto names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The lines the update engine writes to the app's log while this lives:
// its category at warning level and above.
class UpdateLog {
public:
    // The captured lines and the previous handler are shared by the whole class, so one instance
    // at a time may live. Starting a new one drops the lines of the last.
    UpdateLog()
    {
        lines().clear();
        // The replaced handler is kept twice: in the member for the destructor to put back, and in
        // the static for capture(), which has no object to ask.
        m_previous = qInstallMessageHandler(&UpdateLog::capture);
        previous() = m_previous;
    }
    ~UpdateLog() { qInstallMessageHandler(m_previous); }
    UpdateLog(const UpdateLog &) = delete;
    UpdateLog &operator=(const UpdateLog &) = delete;

    QStringList taken() const { return lines(); }

private:
    // Qt takes a plain function as message handler, with no room for an object, so what capture()
    // needs has to be static.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The macro has to be a string literal, since ".update" is joined to it by the compiler.
        // Less severe messages of this category are dropped, while those of other categories go on
        // to the previous handler and still appear in the test's output.
        if (context.category && QByteArray(context.category) == TALVO_LOG_SUBSYSTEM ".update") {
            if (type == QtWarningMsg || type == QtCriticalMsg)
                lines().append(message);
            return;
        }
        previous()(type, context, message);
    }
    QtMessageHandler m_previous = nullptr;
};

// A copy of the app running from the version folder `folder`: the program's
// start (the callback probe) copied to `folder`/bin/talvo and started there,
// with an instance folder of its own. It runs until stop() or the end.
class RunningCopy {
public:
    // The program is copied and not linked: /proc names the resolved file, so a linked one would
    // show up under its build path and not under the version folder.
    explicit RunningCopy(const QString &folder)
    {
        m_program = folder + "/bin/talvo";
        QDir().mkpath(folder + "/bin");
        // QFile::copy does not overwrite, and the folder may already hold a program: for 0.9-1 the
        // test has put the stub script there.
        QFile::remove(m_program);
        QFile::copy(QStringLiteral(TALVO_CALLBACK_PROBE), m_program);
        ::chmod(QFile::encodeName(m_program).constData(), 0755);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TALVO_INSTANCE_DIR", m_instance.path() + "/instance");
        env.insert("XDG_RUNTIME_DIR", m_instance.path());
        m_process.setProcessEnvironment(env);
        // Errors go straight to the test's own error output. Standard output then carries just the
        // line that started() waits for.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(m_program, {"--router=copy", "--stay"});
    }
    ~RunningCopy() { stop(); }
    RunningCopy(const RunningCopy &) = delete;
    RunningCopy &operator=(const RunningCopy &) = delete;

    // Whether it has started and says it runs (a sanitized build on a busy
    // machine takes a few seconds).
    bool started()
    {
        // The wait also ends when the process does, so a program that fails to start is reported
        // at once and not after a minute. Reading the line then tells the two apart. It also
        // consumes the line, so a second call would not find it again.
        return QTest::qWaitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                               60000) &&
               m_process.readLine() == "running\n";
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // What /proc says the process runs: its program file, with " (deleted)"
    // once that file is gone.
    QString executable() const
    {
        // This needs a live process: once it has ended there is no process id to look up.
        return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_process.processId()));
    }
    QString program() const { return m_program; }
    void stop()
    {
        // Calling this twice is harmless: the destructor finds nothing to do after a test has
        // stopped the copy itself.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The end of its standard input is what tells the copy to finish. If it has not done so
        // after 30 seconds it is killed, so that no process outlives the test.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    // Declared before the process and so destroyed after it: the copy's instance folder is there
    // for as long as the copy runs.
    QTemporaryDir m_instance;
    QString m_program;
    QProcess m_process;
};

// The addresses of tests/client/addresses.txt: the address and whether the
// configure step takes it.
QList<QPair<QString, bool>> configuredAddresses()
{
    QList<QPair<QString, bool>> cases;
    QFile file(QStringLiteral(TALVO_ADDRESS_CASES));
    // An unreadable file gives an empty list, which the caller's check on the number of cases
    // turns into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Splitting at the last bar lets an address contain bars itself: "a|b|ok" is the address
        // "a|b", taken. Anything but exactly "ok" after that bar counts as not taken.
        const qsizetype bar = line.lastIndexOf('|');
        cases.append({QString::fromUtf8(line.left(bar)), line.mid(bar + 1) == "ok"});
    }
    return cases;
}

// An install of version 1.0 (build 3) in a temporary folder, an engine on it
// reading the fake service's feed, and the controller over the engine.
struct Fixture {
    // The order of the members matters. They are destroyed from the last to the first, so the
    // updater and its engine go before the sleeper they point to, the counter their quit callback
    // raises and the folder they work in.
    QTemporaryDir tmp;
    QString root;
    FakeService service;
    KeyPair keys;
    FakeSleeper sleeper;
    int quits = 0;
    // Not owned: the engine belongs to the updater, and this points to the one from the latest
    // startEngine().
    FeedUpdateEngine *engine = nullptr;
    std::unique_ptr<AppUpdater> updater;

    Fixture()
    {
        // The tests compare paths as text, and /proc reports resolved ones. A temporary folder
        // that is itself reached through a link would make equal places look different, so the
        // path is resolved once here.
        root = QFileInfo(tmp.path()).canonicalFilePath() + "/talvo";
        QDir().mkpath(root + "/1.0-3/bin");
        writeFile(root + "/1.0-3/bin/talvo", stubScript, 0755);
        // The link text is relative. QFile::symLinkTarget() returns it as an absolute path, which
        // is why the tests compare with the root in front.
        QFile::link("1.0-3", root + "/current");
    }

    static void writeFile(const QString &path, const QByteArray &bytes, int mode = 0644)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        // Closing puts the bytes into the file before its mode is set and before anything runs it.
        // The explicit chmod that follows gives the exact mode, whatever the process's umask took
        // away at creation.
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    }

    FeedUpdateEngine::Settings settings()
    {
        FeedUpdateEngine::Settings s;
        s.feed = QUrl(service.origin().toString() + "/feed.json");
        s.publicKey = keys.publicKey();
        s.version = "1.0";
        s.build = 3;
        // The folder name has to agree with the version and build set above: 1.0 and 3 make 1.0-3.
        s.layout = update::InstallLayout(root, "1.0-3");
        s.arguments = {"--flag", "talvo://callback?x=1"};
        // Borrowed, not owned. With this sleeper the test decides when a scheduled wait is over,
        // so a day's interval takes no time.
        s.sleeper = &sleeper;
        // A quit is counted and not carried out, since a real one would end the test program.
        s.quit = [this] { ++quits; };
        // Started at once: the real one waits for this process to end.
        s.relaunch = [](const QString &program, const QStringList &arguments) {
            update::launchDetached(program, arguments);
        };
        return s;
    }

    void startEngine(FeedUpdateEngine::Settings s)
    {
        auto owned = std::make_unique<FeedUpdateEngine>(std::move(s));
        // The pointer is taken before ownership moves on, as the unique_ptr is empty afterwards.
        // Calling this again on the same folder plays the app's next start: the new engine is
        // built first, and the assignment below then destroys the old updater and its engine.
        engine = owned.get();
        updater = std::make_unique<AppUpdater>(std::move(owned));
    }
    void startEngine() { startEngine(settings()); }

    // Serves `manifest` signed by `signer`, and `archive`.
    void publish(const QByteArray &manifest, const QByteArray &archive, const KeyPair *signer = nullptr)
    {
        // The signature covers the exact bytes served, so the manifest comes in as bytes and is
        // not serialized again here. A test can replace one of these replies afterwards and leave
        // the other two good.
        service.set("GET", "/feed.json", Reply::bytes(manifest, "application/json"));
        service.set("GET", "/feed.json.sig", Reply::bytes((signer ? signer : &keys)->sign(manifest), "text/plain"));
        service.set("GET", "/talvo-update.tar.zst", Reply::bytes(archive, "application/zstd"));
    }
    QByteArray publishRelease(qint64 build = 5, const QString &version = "2.0")
    {
        // The archive's top folder and the manifest are made from the same two values, 2.0 and 5
        // giving 2.0-5, so they agree for any release published this way.
        const QString folder = version + '-' + QString::number(build);
        const QByteArray archive = makeArchive(release(folder), tmp.path());
        publish(QJsonDocument(manifestFor(archive, build, version)).toJson(QJsonDocument::Compact), archive);
        return archive;
    }

    bool waitForCheck()
    {
        // This returns at once if no check is running, so it means something only after the check
        // has begun. A test that triggers a check through the sleeper waits for its request first.
        return QTest::qWaitFor([this] { return !engine->isChecking(); }, 10000);
    }
    bool untouched() const { return QFile::symLinkTarget(root + "/current") == root + "/1.0-3"; }
};

} // namespace

// Qt Test runs each private slot as a test function, and one with a _data partner once per row.
// The class keeps no state of its own, so a row cannot depend on what an earlier one left behind.
class TestUpdateEngine : public QObject {
    Q_OBJECT
private slots:
    void goodUpdateInstallsAndRelaunches();
    void refusedUpdates_data();
    void refusedUpdates();
    void leftoversRemovedAtStart();
    void runningCopiesKeepTheirFolders_data();
    void runningCopiesKeepTheirFolders();
    void wholeValuesOnly_data();
    void wholeValuesOnly();
    void configuredAddressesAreOnesTheAppUses();
    void slowFeedEndsTheCheck_data();
    void slowFeedEndsTheCheck();
    void twoChecksMakeOneRequest();
    void scheduledChecksAfterTheWindowShows();
    void readyUpdateSwitchedAtQuit();
    void readyUpdateSwitchedWhenTheAppQuits_data();
    void readyUpdateSwitchedWhenTheAppQuits();
    void announcedVersionAlreadyCurrent();
    void skipThisVersion();
    void skipWhileDownloading();
    void startsOnlyInAWritableVersionedInstall_data();
    void startsOnlyInAWritableVersionedInstall();
    void relaunchWaitsForTheOldProcess();
    void linkTargets_data();
    void linkTargets();
};

void TestUpdateEngine::goodUpdateInstallsAndRelaunches()
{
    Fixture f;
    f.startEngine();
    f.publishRelease();
    // Connected before the check starts, since the first state change may come during the call
    // itself.
    QList<State> states;
    connect(f.updater.get(), &AppUpdater::stateChanged, this, [&] { states.append(f.updater->state()); });

    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    // Comparing the whole list also rules out repeated or extra states. Ready means unpacked but
    // not switched: current still points to 1.0-3 below.
    QCOMPARE(states, (QList<State>{State::Checking, State::Downloading, State::Ready}));
    QCOMPARE(f.updater->readyVersion(), QStringLiteral("2.0"));
    QVERIFY(f.updater->canInstallNow());
    QVERIFY(QFileInfo(f.root + "/2.0-5/bin/talvo").isExecutable());
    // The link was stored as "bin" and reads back as the absolute path of the folder beside it, so
    // it was unpacked as a link and not as a copy.
    QCOMPARE(QFile::symLinkTarget(f.root + "/2.0-5/lib"), f.root + "/2.0-5/bin");
    // An exact listing also shows that no staging or partly unpacked folder remains.
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "2.0-5", "current"}));
    QVERIFY(f.untouched());
    // The user asked: the dialog offers it, ready to install.
    UpdatePrompt *prompt = f.updater->prompt();
    QCOMPARE(prompt->kind(), QStringLiteral("available"));
    QCOMPARE(prompt->version(), QStringLiteral("2.0"));
    QVERIFY(prompt->ready());
    QVERIFY(prompt->notes().contains("Faster"));
    QCOMPARE(prompt->progress(), 1.0);

    // Switching the links and asking to quit both happen before this call returns, so they are
    // checked without a wait. The new program runs as a process of its own and has to be waited
    // for.
    prompt->installAndRelaunch();
    QCOMPARE(QFile::symLinkTarget(f.root + "/current"), f.root + "/2.0-5");
    QCOMPARE(QFile::symLinkTarget(f.root + "/previous"), f.root + "/1.0-3");
    QCOMPARE(f.quits, 1);
    const QString args = f.root + "/2.0-5/bin/talvo.args";
    // The shell creates the output file before printf fills it. Waiting for a size and not for the
    // file's existence avoids reading it while it is still empty.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(args).size() > 0; }, 5000));
    QFile recorded(args);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), QByteArray("--flag\ntalvo://callback?x=1\n"));
}

// Each row names one change to an otherwise good update, and refusedUpdates() applies it by
// comparing strings. A misspelt name would change nothing, and the row would then fail because the
// update becomes ready.
void TestUpdateEngine::refusedUpdates_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged"); // the start of the one line in the log; empty: none

    const QString signature = "Update refused: the feed's signature does not verify with this build's public key";
    const QString unsafe = "Update refused: the archive holds an entry that cannot be installed safely";
    // Just the beginning of the line: each row adds the part it expects, and the test compares
    // with startsWith, so further detail may follow.
    const QString unreadable = "Update refused: the signed feed cannot be read: ";
    QTest::newRow("bad signature") << "other key" << int(update::BadSignature) << signature;
    QTest::newRow("manifest changed after signing") << "changed" << int(update::BadSignature) << signature;
    QTest::newRow("signature not base64") << "signature not base64" << int(update::BadSignature)
                                          << "Update refused: the feed's signature is not base64 of 64 bytes";
    QTest::newRow("unreadable manifest") << "not json" << int(update::BadManifest) << unreadable + "not JSON";
    QTest::newRow("version ending in a line feed")
        << "version LF" << int(update::BadManifest) << unreadable + "UpdateManifest.version";
    QTest::newRow("SHA-256 ending in a line feed")
        << "sha256 LF" << int(update::BadManifest) << unreadable + "UpdateManifest.sha256";
    QTest::newRow("archive elsewhere over http")
        << "http archive" << int(update::BadManifest)
        << "Update refused: the feed's archive address is not https, or http on a loopback host";
    QTest::newRow("feed 500") << "feed 500" << int(update::FeedRefused)
                              << "Update check failed: the feed's server answered 500";
    QTest::newRow("archive 500") << "archive 500" << int(update::DownloadFailed)
                                 << "Update check failed: the archive's server answered 500";
    QTest::newRow("wrong size") << "size" << int(update::WrongSize)
                                << "Update refused: the archive's size differs from the feed's";
    QTest::newRow("wrong hash") << "hash" << int(update::WrongHash)
                                << "Update refused: the archive's SHA-256 differs from the feed's";
    QTest::newRow("truncated download") << "truncated" << int(update::DownloadFailed)
                                        << "Update check failed: the archive could not be fetched";
    // Having nothing newer is not a failure. These rows expect an up-to-date state and no line in
    // the log.
    QTest::newRow("equal build") << "equal" << int(update::NoUpdate) << QString();
    QTest::newRow("older build") << "older" << int(update::NoUpdate) << QString();
    QTest::newRow("skipped version") << "skipped" << int(update::NoUpdate) << QString();
    QTest::newRow("entry ../x") << "dotdot" << int(update::BadArchive) << unsafe;
    QTest::newRow("absolute path") << "absolute" << int(update::BadArchive) << unsafe;
    // The target is ../../.. from 2.0-5/bin: the first step reaches 2.0-5, the second the folder
    // that holds it, the third one above that.
    QTest::newRow("link leaving the folder") << "escaping link" << int(update::BadArchive) << unsafe;
    QTest::newRow("absolute link") << "absolute link" << int(update::BadArchive) << unsafe;
    // On paper a, with target b/.., is the top folder 2.0-5. On disk b leads to d/e, which leads
    // to d/.., so b is 2.0-5 itself and b/.. is the folder above it. Judging each target by its
    // text alone would let this through.
    QTest::newRow("link through a link") << "chained link" << int(update::BadArchive) << unsafe;
    QTest::newRow("device file") << "device" << int(update::BadArchive) << unsafe;
    // The target is a file of the same release, yet the entry is refused: where a hard link leads
    // does not matter.
    QTest::newRow("hard link") << "hard link" << int(update::BadArchive) << unsafe;
    // The good folder 2.0-5 is complete in this archive too, so it is the additional top folder
    // that gets it refused.
    QTest::newRow("another top folder") << "other folder" << int(update::BadArchive) << unsafe;
    QTest::newRow("no executable") << "no executable" << int(update::BadArchive)
                                   << "Update refused: the archive has no program bin/talvo";
}

void TestUpdateEngine::refusedUpdates()
{
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, logged);
    Fixture f;
    if (change == "skipped")
        Fixture::writeFile(f.root + "/skipped-build", "5\n");
    f.startEngine();

    // The bad entry comes on top of a complete release, so it is the one reason to refuse. The
    // case without a program is the exception: there an entry is taken away.
    QList<Entry> entries = release("2.0-5");
    if (change == "dotdot")
        entries.append({"2.0-5/../x", 'f', "x", {}});
    else if (change == "absolute")
        entries.append({f.tmp.path() + "/abs", 'f', "x", {}});
    else if (change == "escaping link")
        entries.append({"2.0-5/bin/out", 'l', {}, "../../.."});
    else if (change == "absolute link")
        entries.append({"2.0-5/bin/out", 'l', {}, "/etc"});
    else if (change == "chained link") // each fine on paper, outside on disk
        entries += QList<Entry>{{"2.0-5/d", 'd', {}, {}, 0755},
                                {"2.0-5/d/e", 'l', {}, ".."},
                                {"2.0-5/b", 'l', {}, "d/e"},
                                {"2.0-5/a", 'l', {}, "b/.."}};
    else if (change == "device")
        entries.append({"2.0-5/null", 'c', {}, {}});
    else if (change == "hard link")
        entries.append({"2.0-5/bin/again", 'h', {}, "2.0-5/bin/talvo"});
    else if (change == "other folder")
        entries.append({"3.0-9/bin/talvo", 'f', stubScript, {}, 0755});
    else if (change == "no executable")
        entries.removeIf([](const Entry &e) { return e.path.endsWith("bin/talvo"); });
    // Built after the entries were changed, and the manifest is made from the result. Size and
    // hash therefore match, and a bad entry gets as far as the unpacking that has to refuse it.
    const QByteArray archive = makeArchive(entries, f.tmp.path());

    // These fields are changed before signing, so the signature verifies and a later check has to
    // catch them. The wrong hash is 64 hexadecimal digits: well formed, so it is refused for its
    // value and not for its shape.
    QJsonObject manifest = manifestFor(archive);
    if (change == "version LF") // the same folder name, but for the line feed
        manifest["version"] = "2.0\n";
    else if (change == "sha256 LF")
        manifest["sha256"] = manifest["sha256"].toString() + "\n";
    else if (change == "http archive")
        manifest["url"] = "http://updates.example.com/talvo-update.tar.zst";
    else if (change == "equal")
        manifest["build"] = 3;
    else if (change == "older")
        manifest["build"] = 2;
    else if (change == "size")
        manifest["size"] = archive.size() + 1;
    else if (change == "hash")
        manifest["sha256"] = QString(64, u'0');
    // The compact form has no spaces, and the "changed" case relies on that when it looks for the
    // text "build":5 in the bytes.
    QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
    if (change == "not json")
        manifestBytes = "{\"version\": \"2.0\", \"build\":";

    KeyPair other;
    // A signature by the other key is valid in itself. It fails because the engine was given the
    // fixture's public key.
    f.publish(manifestBytes, archive, change == "other key" ? &other : nullptr);
    // This and the replies below replace what publish() has just set, so they have to come after
    // it. The signature still belongs to the unaltered bytes.
    if (change == "changed") // signed, then altered on the way
        f.service.set(
            "GET", "/feed.json",
            Reply::bytes(QByteArray(manifestBytes).replace("\"build\":5", "\"build\":6"), "application/json"));
    if (change == "feed 500")
        f.service.set("GET", "/feed.json", Reply::error(500, "down"));
    if (change == "archive 500")
        f.service.set("GET", "/talvo-update.tar.zst", Reply::error(500, "down"));
    if (change == "truncated")
        f.service.set("GET", "/talvo-update.tar.zst",
                      Reply::bytes(archive, "application/zstd").cutAfter(archive.size() / 2));
    if (change == "signature not base64")
        f.service.set("GET", "/feed.json.sig", Reply::bytes("not a signature!", "text/plain"));

    // Created after the engine has started, so it holds what the check logs and nothing from the
    // start.
    const UpdateLog log;
    QSignalSpy aborted(f.updater.get(), &AppUpdater::stateChanged);
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());

    UpdatePrompt *prompt = f.updater->prompt();
    if (code == update::NoUpdate) {
        QCOMPARE(f.updater->state(), State::UpToDate);
        QCOMPARE(prompt->kind(), QStringLiteral("upToDate"));
        // The decision is made from the feed alone: the archive was not even asked for.
        QCOMPARE(f.service.count("GET", "/talvo-update.tar.zst"), 0);
    } else {
        QCOMPARE(f.updater->state(), State::Failed);
        QCOMPARE(prompt->kind(), QStringLiteral("failed"));
        QCOMPARE(prompt->message(), update::describeError(code));
    }
    QVERIFY(!f.updater->canInstallNow());
    // Nothing unpacked, nothing left over, the installed version untouched.
    QStringList expected{"1.0-3", "current"};
    if (change == "skipped")
        expected.append("skipped-build");
    QCOMPARE(listing(f.root), expected);
    QCOMPARE(listing(f.root + "/1.0-3/bin"), QStringList{"talvo"});
    QVERIFY(f.untouched());
    // Where the entry with the absolute path, and one that climbs out of the install folder, would
    // have landed.
    QVERIFY(!QFileInfo::exists(f.tmp.path() + "/abs"));
    QVERIFY(!QFileInfo::exists(f.tmp.path() + "/x"));

    // One line in the log says which check failed; no key, no signature.
    const QStringList lines = log.taken();
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(logged), qPrintable(lines[0]));
        QVERIFY(!lines[0].contains('\n'));
        QVERIFY(!lines[0].contains(QString::fromLatin1(f.keys.publicKey().toBase64())));
        // Ed25519 signatures are deterministic, so signing the same bytes again gives the text
        // that was served. The line feed at its end is trimmed, since a single log line could not
        // contain it anyway.
        QVERIFY(!lines[0].contains(QString::fromLatin1(f.keys.sign(manifestBytes).trimmed())));
    }
}

void TestUpdateEngine::leftoversRemovedAtStart()
{
    Fixture f;
    // What an update interrupted while unpacking or downloading leaves behind: a folder with the
    // .partial suffix and the staging folder.
    Fixture::writeFile(f.root + "/2.0-5.partial/bin/talvo", "half");
    Fixture::writeFile(f.root + "/staging/update.tar", "half");
    Fixture::writeFile(f.root + "/0.5-0/bin/talvo", "old"); // neither current nor previous
    Fixture::writeFile(f.root + "/0.9-1/bin/talvo", "rollback");
    // This link is what keeps 0.9-1. Folder 0.5-0 differs from it just in having no link, and is
    // removed.
    QFile::link("0.9-1", f.root + "/previous");
    Fixture::writeFile(f.root + "/notes-of-the-user.txt", "mine");
    // Another copy still runs from an old version (started from a shell with
    // a runtime folder of its own): it holds its program file, as every
    // start does.
    Fixture::writeFile(f.root + "/0.8-7/bin/talvo", "running");
    const int running = ::open(QFile::encodeName(f.root + "/0.8-7/bin/talvo").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(running >= 0);
    // The lock is shared, so several copies could hold it at once. It belongs to the open file and
    // lasts until the descriptor is closed. flock also conflicts between two separate opens in the
    // same process, so the lock held here acts like that of another copy.
    QCOMPARE(::flock(running, LOCK_SH | LOCK_NB), 0);
    f.startEngine();
    QCOMPARE(f.updater->state(), State::Idle);
    QCOMPARE(listing(f.root),
             (QStringList{"0.8-7", "0.9-1", "1.0-3", "current", "notes-of-the-user.txt", "previous"}));
    // Once it has ended, the next start removes it.
    ::close(running);
    f.startEngine();
    QCOMPARE(listing(f.root), (QStringList{"0.9-1", "1.0-3", "current", "notes-of-the-user.txt", "previous"}));
}

void TestUpdateEngine::runningCopiesKeepTheirFolders_data()
{
    QTest::addColumn<QString>("where"); // the folder another copy runs from
    // No link names this folder from the outset, so already the engine's start has to spare it.
    QTest::newRow("neither current nor previous") << "0.5-0";
    // At the start the previous link names 0.9-1. The switch to 2.0-5 moves that link to 1.0-3,
    // and from then on the running copy alone protects the folder.
    QTest::newRow("previous, when the next update comes") << "0.9-1";
}

// Copy X runs from an older version folder (started from a shell with
// another runtime folder); this copy switches to an update. X's folder stays
// whole, and X goes on running from it; the first start after X has ended
// removes it.
void TestUpdateEngine::runningCopiesKeepTheirFolders()
{
    QFETCH(QString, where);
    Fixture f;
    Fixture::writeFile(f.root + "/0.9-1/bin/talvo", stubScript, 0755);
    QFile::link("0.9-1", f.root + "/previous");
    // The copy has to be up before the engine starts, because the start already removes version
    // folders that are not in use.
    RunningCopy copy(f.root + '/' + where);
    QVERIFY(copy.started());
    // The copy does not hold this file open. It shows that the folder is kept as a whole and not
    // just its program file.
    const QString module = f.root + '/' + where + "/lib/libtalvo_pdfkit.so"; // what X loads later
    Fixture::writeFile(module, "module");
    f.startEngine();
    f.publishRelease();
    f.engine->checkForUpdatesInBackground();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);

    f.engine->installOnQuit();
    QCOMPARE(QFile::symLinkTarget(f.root + "/current"), f.root + "/2.0-5");
    QCOMPARE(QFile::symLinkTarget(f.root + "/previous"), f.root + "/1.0-3");
    // When the copy runs from 0.5-0, folder 0.9-1 has lost its link with the switch and is gone.
    // When it runs from 0.9-1, that folder stays. So the list has one old folder in either row.
    QStringList expected{"1.0-3", "2.0-5", "current", "previous", where};
    expected.sort();
    QCOMPARE(listing(f.root), expected);
    QVERIFY(QFileInfo(module).isFile());
    QVERIFY(copy.isRunning());
    // Had the program file been removed, even with a new one put in its place, the kernel would
    // mark the path as deleted and the two would differ.
    QCOMPARE(copy.executable(), copy.program()); // not "(deleted)"

    copy.stop();
    // The settings still describe 1.0-3 while current is 2.0-5. The folder stays because the
    // previous link names it, and the one the copy used now goes.
    f.startEngine();
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "2.0-5", "current", "previous"}));
}

void TestUpdateEngine::wholeValuesOnly_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");
    const QString hash(64, u'a');
    QTest::newRow("version") << "version"
                             << "1.2.3" << true;
    // In common regular expressions "$" also matches just before a final line feed, so a pattern
    // ending in it would take this value.
    QTest::newRow("version, a line feed after") << "version"
                                                << "1.2.3\n"
                                                << false;
    QTest::newRow("version, a line feed before") << "version"
                                                 << "\n1.2.3" << false;
    QTest::newRow("version, CR LF after") << "version"
                                          << "1.2.3\r\n"
                                          << false;
    QTest::newRow("folder") << "folder"
                            << "1.2.3-4" << true;
    QTest::newRow("folder, a line feed after") << "folder"
                                               << "1.2.3-4\n"
                                               << false;
    QTest::newRow("SHA-256") << "sha256" << hash << true;
    QTest::newRow("SHA-256, a line feed after") << "sha256" << hash + "\n" << false;
    QTest::newRow("SHA-256, a line feed before") << "sha256"
                                                 << "\n" + hash << false;
}

// A value is taken only whole: a line feed at its end is not "the end".
void TestUpdateEngine::wholeValuesOnly()
{
    QFETCH(QString, what);
    QFETCH(QString, value);
    QFETCH(bool, taken);
    if (what == "version") {
        QCOMPARE(update::isUsableVersion(value), taken);
        // The rest of the manifest is valid, so the one field set below decides whether it
        // decodes. The version goes both through the predicate and through the decoder, which have
        // to agree.
        QJsonObject manifest = manifestFor("x");
        manifest["version"] = value;
        bool decoded = true;
        try {
            (void)update::UpdateManifest::decode(manifest);
        } catch (const DecodeError &) {
            decoded = false;
        }
        QCOMPARE(decoded, taken);
    } else if (what == "folder") {
        QCOMPARE(update::InstallLayout::isVersionFolder(value), taken);
    } else {
        QJsonObject manifest = manifestFor("x");
        manifest["sha256"] = value;
        bool decoded = true;
        try {
            (void)update::UpdateManifest::decode(manifest);
        } catch (const DecodeError &) {
            decoded = false;
        }
        QCOMPARE(decoded, taken);
    }
}

// Every address the configure step takes for the feed (or the origin), the
// app uses: a build never turns out to be one that cannot update.
void TestUpdateEngine::configuredAddressesAreOnesTheAppUses()
{
    const auto cases = configuredAddresses();
    // Without this an unreadable list of addresses would leave the loop nothing to do, and the
    // test would pass having checked nothing.
    QVERIFY(cases.size() >= 30);
    for (const auto &[address, configured] : cases) {
        // The promise goes one way: what the configure step takes, the app has to use. An address
        // the step refuses is not judged here.
        if (!configured)
            continue;
        QVERIFY2(update::isUsableFeedUrl(QUrl(address, QUrl::StrictMode)), qPrintable(address));
        QVERIFY2(AppConfig::usableOrigin(address).has_value(), qPrintable(address));
    }
    QVERIFY(!update::isUsableFeedUrl(QUrl("http://updates.example.com/feed.json", QUrl::StrictMode)));
}

void TestUpdateEngine::slowFeedEndsTheCheck_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status"); // 0: the head never comes
    QTest::addColumn<int>("code");

    // The status alone settles this one, so the page behind it is not waited for. With a 200 the
    // body is needed, and the check ends at the deadline as unreachable.
    QTest::newRow("feed 500, its page a byte at a time") << QByteArray("/feed.json") << 500 << int(update::FeedRefused);
    QTest::newRow("feed 200, a byte at a time") << QByteArray("/feed.json") << 200 << int(update::FeedUnreachable);
    QTest::newRow("feed never answers") << QByteArray("/feed.json") << 0 << int(update::FeedUnreachable);
    QTest::newRow("signature 200, a byte at a time")
        << QByteArray("/feed.json.sig") << 200 << int(update::FeedUnreachable);
    QTest::newRow("archive 500, its page a byte at a time")
        << QByteArray("/talvo-update.tar.zst") << 500 << int(update::DownloadFailed);
}

// A feed that sends a byte now and then, and so never trips the network's
// idle time-out, still ends the check: the fetch has a deadline and an error
// page is not waited for. The user's next check then goes out.
void TestUpdateEngine::slowFeedEndsTheCheck()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(int, code);
    Fixture f;
    FeedUpdateEngine::Settings s = f.settings();
    // Short enough to be reached within the test. About 15 of the bytes sent every 20 ms fit into
    // it, so the reply is never idle for long and the deadline has to end the fetch.
    s.fetchDeadline = 300ms;
    f.startEngine(std::move(s));
    f.publishRelease();
    Reply slow = status == 0 ? Reply::bytes("{}", "application/json").hold() : Reply::stream({}, true);
    // A status of 0 becomes 200 to give the held reply a valid one, which the client does not get
    // to see. 200 and 500 stay as they are.
    slow.status = std::max(status, 200);
    // One path is made slow while the other two stay good, so the check gets as far as the fetch
    // under test.
    f.service.set("GET", path, slow);
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] { f.service.pushRaw(" ", path); });
    trickle.start(20);

    QElapsedTimer clock;
    clock.start();
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    // Ten times the deadline: room for a busy machine, yet far less than a wait for the trickling
    // body would take.
    QVERIFY2(clock.elapsed() < 3000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(f.updater->state(), State::Failed);
    QCOMPARE(f.updater->prompt()->kind(), QStringLiteral("failed"));
    QCOMPARE(f.updater->prompt()->message(), update::describeError(code));
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "current"}));

    // Counted as a difference, since the slow check has asked for the feed already. One more
    // request shows that the ended check does not block the next.
    const int asked = f.service.count("GET", "/feed.json");
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.service.count("GET", "/feed.json"), asked + 1);
    // The second check may have left a reply held, so it is let go before the fixture is taken
    // down.
    f.service.release();
}

void TestUpdateEngine::twoChecksMakeOneRequest()
{
    Fixture f;
    f.startEngine();
    f.publishRelease();
    // Holding the reply keeps the first check open while the others are asked for. The body no
    // longer matches the signature published with the release, so the check is bound to end as
    // failed.
    f.service.set("GET", "/feed.json", Reply::bytes("{}", "application/json").hold());
    // The silent check comes first on purpose: the user's request has to join it and make its
    // outcome visible.
    f.engine->checkForUpdatesInBackground();
    f.updater->checkForUpdates();
    f.updater->checkForUpdates();
    QVERIFY(QTest::qWaitFor([&] { return f.service.heldCount() == 1; }, 5000));
    // The first request has arrived by now. A second one would show up in this pause.
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.service.count("GET", "/feed.json"), 1);
    f.service.release();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.service.count("GET", "/feed.json"), 1);
    // The user joined it, so its outcome is shown.
    QCOMPARE(f.updater->prompt()->kind(), QStringLiteral("failed"));
}

void TestUpdateEngine::scheduledChecksAfterTheWindowShows()
{
    Fixture f;
    f.startEngine();
    f.publishRelease();
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.sleeper.pending(), 0); // nothing before the window is shown
    f.updater->windowShown();
    QVERIFY(QTest::qWaitFor([&] { return f.sleeper.pending() == 1; }, 5000));
    // The first check comes five seconds after the window shows. The list is exact, so no other
    // wait was asked for.
    QCOMPARE(f.sleeper.requested(), QList<std::chrono::milliseconds>{5000ms});
    f.sleeper.advanceToNext();
    QVERIFY(QTest::qWaitFor([&] { return f.updater->state() == State::Ready; }, 10000));
    // A background check shows the dialog only once the update is ready.
    QCOMPARE(f.updater->prompt()->kind(), QStringLiteral("available"));
    QVERIFY(f.updater->prompt()->ready());
    QVERIFY(QTest::qWaitFor([&] { return f.sleeper.pending() == 1; }, 5000));
    // After a check the next one is a day later, again as a single pending wait.
    QCOMPARE(f.sleeper.requested().last(), std::chrono::milliseconds(24h));

    // The next day: the same build again is nothing new, and says nothing.
    f.updater->prompt()->later();
    f.sleeper.advanceToNext();
    // The request is awaited first: right after the sleeper moves on the check may not have begun,
    // and waitForCheck() would return at once.
    QVERIFY(QTest::qWaitFor([&] { return f.service.count("GET", "/feed.json") == 2; }, 5000));
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);
    QCOMPARE(f.updater->prompt()->kind(), QString());
    QCOMPARE(f.service.count("GET", "/talvo-update.tar.zst"), 1);

    // A failing background check shows nothing either.
    f.service.set("GET", "/feed.json", Reply::error(500, "down"));
    f.updater->windowShown(); // a second call schedules nothing more
    QVERIFY(QTest::qWaitFor([&] { return f.sleeper.pending() == 1; }, 5000));
    f.sleeper.advanceToNext();
    QVERIFY(QTest::qWaitFor([&] { return f.service.count("GET", "/feed.json") == 3; }, 5000));
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->prompt()->kind(), QString());
    // An update that is ready survives a later check that fails.
    QCOMPARE(f.updater->state(), State::Ready);
}

void TestUpdateEngine::readyUpdateSwitchedAtQuit()
{
    Fixture f;
    f.startEngine();
    f.publishRelease();
    f.engine->checkForUpdatesInBackground();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);
    // Later closes the dialog without giving the update up: it is still switched to when the app
    // quits.
    f.updater->prompt()->later();
    QVERIFY(f.untouched());
    f.engine->installOnQuit();
    QCOMPARE(QFile::symLinkTarget(f.root + "/current"), f.root + "/2.0-5");
    // Switching at quit neither asks for another quit nor starts the new version, since the user
    // is leaving the app.
    QCOMPARE(f.quits, 0);
    waitWhileNothingMoreShouldHappen(100);
    QVERIFY(!QFileInfo::exists(f.root + "/2.0-5/bin/talvo.args")); // not started
}

void TestUpdateEngine::readyUpdateSwitchedWhenTheAppQuits_data()
{
    QTest::addColumn<int>("signal"); // 0: the window's Quit Talvo (the menu, Ctrl+Q)
    QTest::newRow("the window's Quit Talvo") << 0;
    QTest::newRow("SIGTERM (logout, shutdown, kill)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (a closed terminal)") << SIGHUP;
}

void TestUpdateEngine::readyUpdateSwitchedWhenTheAppQuits()
{
    QFETCH(int, signal);
    Fixture f;
    f.startEngine();
    f.publishRelease();
    f.engine->checkForUpdatesInBackground();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);
    QVERIFY(f.untouched());

    // As in the application: the quit comes while the event loop runs.
    QuitOnSignals quitOnSignals;
    // A zero timer fires once the event loop below is running. The signal number is captured by
    // value and goes to this very process, so without the handler object above it would end the
    // test program.
    QTimer::singleShot(0, this, [signal] {
        if (signal == 0)
            AppCommands::quit();
        else
            ::kill(::getpid(), signal);
    });
    // The exit code 1 makes the comparison below fail, where a lost quit would otherwise hang the
    // test.
    QTimer stuck; // ends the loop should the quit never come
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    stuck.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // The test does not call installOnQuit() here: the engine has to have done the switch by
    // itself while the event loop was ending.
    QCOMPARE(QFile::symLinkTarget(f.root + "/current"), f.root + "/2.0-5");
    QCOMPARE(QFile::symLinkTarget(f.root + "/previous"), f.root + "/1.0-3");
    QCOMPARE(f.quits, 0);
}

void TestUpdateEngine::announcedVersionAlreadyCurrent()
{
    // This copy (1.0) still runs while `current` already is 2.0, the version
    // the feed announces: it is ready at once, and installing starts it.
    Fixture f;
    Fixture::writeFile(f.root + "/2.0-5/bin/talvo", stubScript, 0755);
    // QFile::link does not replace an existing link, so the old one goes first. Together these
    // lines leave what another copy's switch to 2.0 leaves behind.
    QFile::remove(f.root + "/current");
    QFile::link("2.0-5", f.root + "/current");
    QFile::link("1.0-3", f.root + "/previous");
    f.startEngine();
    f.publishRelease();
    QList<State> states;
    connect(f.updater.get(), &AppUpdater::stateChanged, this, [&] { states.append(f.updater->state()); });

    f.engine->checkForUpdatesInBackground();
    QVERIFY(f.waitForCheck());
    // Neither Checking nor Downloading is shown: a background check is quiet, and the announced
    // version is already in place.
    QCOMPARE(states, (QList<State>{State::Ready}));
    QCOMPARE(f.updater->readyVersion(), QStringLiteral("2.0"));
    QCOMPARE(f.service.count("GET", "/talvo-update.tar.zst"), 0);
    UpdatePrompt *prompt = f.updater->prompt();
    QCOMPARE(prompt->kind(), QStringLiteral("available"));
    QVERIFY(prompt->ready());
    prompt->later();

    // Checked again, by the user: still nothing to fetch, nothing failed.
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);
    QCOMPARE(f.service.count("GET", "/talvo-update.tar.zst"), 0);
    QCOMPARE(prompt->kind(), QStringLiteral("available"));
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "2.0-5", "current", "previous"}));

    QVERIFY(f.updater->canInstallNow());
    f.updater->installNow();
    // The link was right before and stays as it is. Installing comes down to quitting and starting
    // the other version.
    QCOMPARE(QFile::symLinkTarget(f.root + "/current"), f.root + "/2.0-5");
    QCOMPARE(f.quits, 1);
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(f.root + "/2.0-5/bin/talvo.args").size() > 0; }, 5000));
}

void TestUpdateEngine::skipThisVersion()
{
    Fixture f;
    f.startEngine();
    f.publishRelease();
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::Ready);
    // Skipping discards the unpacked folder and records the build in skipped-build, as the listing
    // below shows.
    f.updater->prompt()->skipThisVersion();
    QCOMPARE(f.updater->state(), State::UpToDate);
    QVERIFY(!f.updater->canInstallNow());
    QCOMPARE(f.updater->prompt()->kind(), QString());
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "current", "skipped-build"}));
    // Nothing is ready any more, so quitting has nothing to switch to.
    f.engine->installOnQuit();
    QVERIFY(f.untouched());

    // Skipped stays skipped; a newer build is offered again.
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::UpToDate);
    // Build 6 is above the skipped 5, so the skip does not cover it.
    f.publishRelease(6, "2.1");
    f.updater->checkForUpdates();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->readyVersion(), QStringLiteral("2.1"));
}

void TestUpdateEngine::skipWhileDownloading()
{
    Fixture f;
    f.startEngine();
    const QByteArray archive = f.publishRelease();
    f.service.set("GET", "/talvo-update.tar.zst", Reply::bytes(archive, "application/zstd").hold());
    f.updater->checkForUpdates();
    // The held request is the one for the archive: the feed and its signature have been answered,
    // hence the Downloading state.
    QVERIFY(QTest::qWaitFor([&] { return f.service.heldCount() == 1; }, 5000));
    QCOMPARE(f.updater->state(), State::Downloading);
    UpdatePrompt *prompt = f.updater->prompt();
    QCOMPARE(prompt->kind(), QStringLiteral("available"));
    QVERIFY(!prompt->ready());
    // The reply stays held, so the check has to end through the skip itself and not because the
    // download finishes. It counts as up to date and not as failed.
    prompt->skipThisVersion();
    QVERIFY(f.waitForCheck());
    QCOMPARE(f.updater->state(), State::UpToDate);
    QCOMPARE(prompt->kind(), QString());
    QCOMPARE(listing(f.root), (QStringList{"1.0-3", "current", "skipped-build"}));
    QVERIFY(f.untouched());
}

// An unsuitable place gives the reason "installation" and logs nothing, as that is normal for a
// copy run from elsewhere. An unusable feed or key gives "development" and one line in the log.
void TestUpdateEngine::startsOnlyInAWritableVersionedInstall_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged"); // the line in the log; empty: none
    const QString feed = "Updates are off: the feed address is not https, or http on a loopback host.";
    QTest::newRow("versioned install") << "install"
                                       << ""
                                       << "";
    QTest::newRow("a build tree") << "build tree"
                                  << "installation"
                                  << "";
    QTest::newRow("folder of another version") << "other version"
                                               << "installation"
                                               << "";
    QTest::newRow("no current link") << "no current"
                                     << "installation"
                                     << "";
    QTest::newRow("no feed") << "no feed"
                             << "development" << feed;
    QTest::newRow("plain http feed") << "http feed"
                                     << "development" << feed;
    QTest::newRow("no key") << "no key"
                            << "development"
                            << "Updates are off: the build's public key is not 32 bytes of base64.";
}

void TestUpdateEngine::startsOnlyInAWritableVersionedInstall()
{
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    Fixture f;
    QString executable = f.root + "/current/bin/talvo"; // started through the link
    if (where == "build tree") {
        Fixture::writeFile(f.tmp.path() + "/build/src/app/talvo", stubScript, 0755);
        executable = f.tmp.path() + "/build/src/app/talvo";
    } else if (where == "other version") {
        // This folder and its program exist, but the build calls itself 1.0-3, so the place does
        // not fit the program.
        Fixture::writeFile(f.root + "/0.9-1/bin/talvo", stubScript, 0755);
        executable = f.root + "/0.9-1/bin/talvo";
    } else if (where == "no current") {
        QFile::remove(f.root + "/current");
        executable = f.root + "/1.0-3/bin/talvo";
    }
    FeedUpdateEngine::Settings s = f.settings();
    // Detection works from the program's path and the folders on disk, so it comes after the
    // changes above.
    s.layout = update::InstallLayout::detect(executable, "1.0-3");
    if (where == "no feed")
        s.feed = QUrl();
    else if (where == "http feed")
        s.feed = QUrl("http://updates.example.com/feed.json");
    else if (where == "no key")
        s.publicKey.clear();
    // In place before the engine starts, because the lines expected here are written during the
    // start.
    const UpdateLog log;
    f.startEngine(std::move(s));
    QCOMPARE(log.taken(), logged.isEmpty() ? QStringList() : QStringList{logged});
    QCOMPARE(f.updater->hasUpdater(), reason.isEmpty());
    QCOMPARE(f.updater->unavailableReason(), reason);
    if (reason.isEmpty())
        QCOMPARE(f.engine->readyFolder(), QString());
}

void TestUpdateEngine::relaunchWaitsForTheOldProcess()
{
    QTemporaryDir tmp;
    const QString stub = tmp.path() + "/talvo";
    Fixture::writeFile(stub, stubScript, 0755);
    QProcess old;
    old.start("sleep", {"0.6"});
    QVERIFY(old.waitForStarted());
    // The arguments hold a space, a dollar sign and a semicolon. They have to arrive unchanged, so
    // a shell must not split or expand them on the way.
    QVERIFY(update::launchAfter(old.processId(), stub, {"two words", "$HOME;", "--x"}));
    // Half of the old process's 0.6 seconds, so it is still running when the check below looks.
    waitWhileNothingMoreShouldHappen(300);
    QVERIFY(!QFileInfo::exists(stub + ".args")); // the old one still runs
    QVERIFY(old.waitForFinished(5000));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(stub + ".args").size() > 0; }, 5000));
    QFile recorded(stub + ".args");
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), QByteArray("two words\n$HOME;\n--x\n"));
    recorded.close();

    // An old process that has ended but that its parent has not reaped yet
    // (a zombie) has ended too.
    QFile::remove(stub + ".args");
    // The child exits at once and is not waited for until the end, so it stays a zombie. Its
    // process id still exists, which is why asking whether the id is there would not be enough to
    // see that it has ended.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    // Gives the child time to exit, so that it is a zombie and not a running process when the
    // launch begins.
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(update::launchAfter(zombie, stub, {"again"}));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(stub + ".args").size() > 0; }, 5000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    ::waitpid(zombie, nullptr, 0);
}

// Targets are read from the folder the link is in, and link paths from the top of the version
// folder. From bin/x, ../lib/y goes up to the top and down to lib/y. The top itself still counts
// as inside.
void TestUpdateEngine::linkTargets_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("inside");
    QTest::newRow("beside") << "bin/x"
                            << "talvo" << true;
    QTest::newRow("up and down") << "bin/x"
                                 << "../lib/y" << true;
    QTest::newRow("to the top") << "bin/x"
                                << ".." << true;
    QTest::newRow("above the top") << "bin/x"
                                   << "../.." << false;
    // From the top this goes down into a, back up, then above the top. Coming down again into b
    // does not make it inside, since that b lies beside the version folder.
    QTest::newRow("down then above") << "x"
                                     << "a/../../b" << false;
    QTest::newRow("absolute") << "bin/x"
                              << "/usr/bin/env" << false;
    QTest::newRow("empty") << "x"
                           << "" << false;
}

void TestUpdateEngine::linkTargets()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, inside);
    // Judged from the two texts alone, with no files made. Links that lead through other links are
    // covered by the "chained link" row of refusedUpdates().
    QCOMPARE(update::linkStaysInside(link, target), inside);
}

// A core application without a GUI is enough for the event loop, timers and processes used here,
// so the tests run without a display.
QTEST_GUILESS_MAIN(TestUpdateEngine)
#include "tst_updateengine.moc"
