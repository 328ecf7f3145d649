// Windows only: where the two files land and who opens an export. The
// per-user folder is the roaming application-data folder the shell reports,
// the files get exactly the bytes they get on Linux, and the shell's "open"
// reaches the program registered for .json.
#include "core/UserFiles.h"
#include "import/JsonExport.h"
#include "login/RememberedLogin.h"
#include "tests/support/GuiTest.h"
#include "tests/support/HostCommand.h"
#include "widgets/DesktopOpen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <windows.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// The per-user folder as the program finds it, its files removed afterwards.
class RoamingFolder : public ::testing::Test {
protected:
    // An empty override is set before each test, so every path checked here is the folder the
    // program finds on its own and not one a previous test left behind.
    void SetUp() override { setPerUserFolderOverride({}); }
    // Removes each path a test appended to written; tests append a path before writing to it, so
    // the file is still removed from the real roaming folder when a later assertion ends the test
    // early.
    void TearDown() override {
        for (const QString& path : written)
            QFile::remove(path);
    }
    QStringList written;
};

TEST_F(RoamingFolder, IsTheUsersRoamingApplicationDataFolder) {
    const QString folder = perUserFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
    // The same folder Windows gives every process as %APPDATA%.
    EXPECT_EQ(QDir::cleanPath(folder),
              QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"))));
    // Under Wine: the prefix's drive_c/users/<user>/AppData/Roaming, as scripts/windows-test expects it.
    const QString expected = qEnvironmentVariable("WIMPORT_TEST_EXPECTED_ROAMING");
    // The realpath comparison runs only under Wine and only when the test script exported the
    // expected folder; on Windows itself the %APPDATA% check is the whole test.
    if (underWine() && !expected.isEmpty()) {
        // Wine names it through its dosdevices links; the real folder is what counts.
        const HostRun real = runOnHost("realpath", {hostPath(folder), expected});
        ASSERT_TRUE(real.ok()) << real.output.toStdString();
        // realpath prints one resolved path per argument, so exactly two lines must come back: the
        // folder as the program names it, then the expected one.
        const QStringList both = real.output.trimmed().split('\n');
        ASSERT_EQ(both.size(), 2) << real.output.toStdString();
        EXPECT_EQ(both[0], both[1]);
    }
}

TEST_F(RoamingFolder, RememberedLoginAndExportLandThereWithTheirExactBytes) {
    const QString login = rememberedLoginPath();
    // The remembered login has a fixed file name directly inside the per-user folder.
    EXPECT_EQ(login, QDir(perUserFolder()).filePath("QorNelvo.json"));
    written << login;
    storeRememberedLogin(login, {QString::fromUtf8("FIRMA Ștefănești"), "ion"});
    // The stored bytes are exact: four-space indentation, company before username, non-ASCII
    // letters as raw UTF-8 bytes rather than escape sequences, and a final newline.
    EXPECT_EQ(contentOf(login), QByteArray("{\n    \"company\": \"FIRMA \xC8\x98tef\xC4\x83ne\xC8\x99ti\",\n"
                                           "    \"username\": \"ion\"\n}\n"));
    const auto loaded = loadRememberedLogin(login);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->company, QString::fromUtf8("FIRMA Ștefănești"));

    // The text mixes \n and \r\n line ends, so the byte check below shows that neither kind is
    // rewritten on the way to disk.
    const std::string json = "{\n  \"id\": \"W-1\",\r\n  \"client\": \"M\xC4\x83r\xC8\x9Bi\xC8\x99or\"\n}";
    // The name is the date as yyyy-MM-dd, then _id_, then the id with its slash made an
    // underscore: 2026-03-04 and FC/9 give 2026-03-04_id_FC_9.json.
    const QString exported = perUserFile(exportFileName(QDate(2026, 3, 4), "FC/9"));
    EXPECT_EQ(exported, QDir(perUserFolder()).filePath("2026-03-04_id_FC_9.json"));
    written << exported;
    writeFileAtomically(exported, exportFileContent(json));
    // The export is the JSON unchanged, with three fixed bytes in front and \r\n appended after
    // its closing brace.
    EXPECT_EQ(contentOf(exported), QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(json) + "\r\n");
    // The trailing * also matches any sibling that carries a suffix, so a single match shows that
    // writeFileAtomically left no temporary file beside the export.
    EXPECT_EQ(QDir(perUserFolder()).entryList({"2026-03-04_id_FC_9.json*"}, QDir::Files),
              QStringList{"2026-03-04_id_FC_9.json"})
        << "no temporary file left";
}

// A program registered for .json (under HKEY_CLASSES_ROOT, where installers
// put associations) that records how the shell started it; the earlier
// association comes back afterwards.
class JsonAssociation {
public:
    // The existing .json value is saved before anything is written, so the destructor can restore
    // it. .json then names the test ProgID, whose shell\open\command holds the recorder's command
    // line.
    explicit JsonAssociation(const QString& command) {
        saved_ = value(L".json");
        set(L".json", progId);
        set(std::wstring(progId) + L"\\shell\\open\\command", command.toStdWString());
    }
    // Deletes the whole ProgID tree. It then puts back the saved .json value or, when there was
    // none, removes the .json key that the constructor created.
    ~JsonAssociation() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, progId);
        if (saved_)
            set(L".json", *saved_);
        else
            RegDeleteKeyW(HKEY_CLASSES_ROOT, L".json");
    }

private:
    static constexpr const wchar_t* progId = L"wImportFactCMarvo.TestRecorder";
    // Reads a key's default value; any failure (a missing key, a non-string value, or data longer
    // than the 512-character buffer) gives nullopt.
    static std::optional<std::wstring> value(const std::wstring& key) {
        wchar_t data[512];
        // RegGetValueW takes the buffer size in bytes, not in characters.
        DWORD size = sizeof data;
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(data);
    }
    // Creates the key when it is missing and writes its default value. An ASSERT_EQ failure
    // returns from this void function early, so nothing is written then.
    static void set(const std::wstring& key, const std::wstring& data) {
        HKEY handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &handle, nullptr),
                  ERROR_SUCCESS);
        // The byte count includes the terminating null of the wide string.
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    std::optional<std::wstring> saved_;
};

TEST_F(RoamingFolder, OpeningAnExportStartsTheProgramRegisteredForJson) {
    const QString recorder =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/wimport_open_recorder.exe");
    ASSERT_TRUE(QFile::exists(recorder)) << recorder.toStdString();
    QTemporaryDir records;
    ASSERT_TRUE(records.isValid());
    const QString record = records.filePath("opened.txt");
    // The record file's path reaches the recorder through the environment; the guard unsets the
    // variable however the test ends.
    qputenv("WIMPORT_OPEN_RECORD", QDir::toNativeSeparators(record).toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("WIMPORT_OPEN_RECORD"); });
    // Both the recorder's path and %1 are quoted, so an export path with spaces reaches the
    // recorder as one argument.
    JsonAssociation association('"' + recorder + "\" \"%1\"");

    // The id holds spaces and a non-ASCII letter, so the path must survive quoting and
    // wide-character conversion on its way to the recorder.
    const QString exported = perUserFile(exportFileName(QDate(2026, 3, 5), QString::fromUtf8("FC Ș 1")));
    written << exported;
    writeFileAtomically(exported, exportFileContent("{}"));
    openInDefaultViewer(exported);

    QElapsedTimer clock;
    clock.start();
    // The record appears only after the started program has run, so the test polls for up to 20 s
    // in 50 ms steps, keeping the event loop turning.
    while (!QFile::exists(record) && clock.elapsed() < 20000)
        QTest::qWait(50);
    ASSERT_TRUE(QFile::exists(record)) << "the program registered for .json was not started";
    // The recorder must have received the export's native path exactly, followed by one newline.
    EXPECT_EQ(QString::fromUtf8(contentOf(record)), QDir::toNativeSeparators(exported) + "\n");
}

} // namespace
