// Loading firmware files from disk: what counts as a file, and what is reported.

#include "loader/FirmwareFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using loader::FileOutcome;

class DiskFileSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the run's random seed and the test's name, so the tests of one run
        // never share a folder and runs with different seeds do not collide.
        m_dir =
            fs::temp_directory_path() /
            ("loader-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    // remove_all also takes away the FIFO and the links that some tests create inside the folder.
    void TearDown() override { fs::remove_all(m_dir); }

    // The name goes in as UTF-8 and comes back as the full path in UTF-8, which is the form
    // loadFirmwareFile is given. Going through u8string keeps names like "Prüfstand" or the
    // Japanese one intact on Windows, where a plain std::string path would be read in the local
    // code page.
    std::string write(const std::string &utf8Name, const std::vector<std::uint8_t> &bytes) {
        const fs::path path = m_dir / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file is closed before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    // Inverse of the conversion in write(): turns a returned UTF-8 path back into a filesystem
    // path.
    static fs::path pathFromUtf8(const std::string &text) {
        return fs::path(std::u8string(text.begin(), text.end()));
    }

    fs::path m_dir;
};

TEST_F(DiskFileSourceTest, LoadsARegularFileWhole) {
    struct Case {
        const char *name;
        std::size_t size;
    };
    const Case cases[] = {
        {"os.pr", 1000},
        {"empty.pr", 0},
        {"with spaces in name.rs", 65536 + 3}, // crosses the read chunk
        {"Prüfstand – ÄÖÜ.bk", 17},
        {"ファームウェア.pr", 256},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> bytes(c.size);
        // Each byte is i × 31 + 7 cut to eight bits, for example i = 9 gives 286, stored as 30, so
        // lost, repeated or reordered bytes change the content.
        for (std::size_t i = 0; i < c.size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
        const auto loaded = loader::loadFirmwareFile(write(c.name, bytes));
        EXPECT_TRUE(loaded.loaded()) << c.name;
        EXPECT_EQ(loaded.bytes, bytes) << c.name;
    }
}

TEST_F(DiskFileSourceTest, WhatIsNotARegularFileIsRefusedWithItsReason) {
    struct Case {
        std::string path;
        FileOutcome outcome;
        const char *reason;
    };
    // Both the empty path and the slot's placeholder text "Select file...." count as a missing
    // file, not as an error of their own.
    std::vector<Case> cases{
        {"", FileOutcome::NoSuchFile, "no such file"},
        {(m_dir / "absent.pr").string(), FileOutcome::NoSuchFile, "no such file"},
        {"Select file....", FileOutcome::NoSuchFile, "no such file"},
        {m_dir.string(), FileOutcome::Folder, "a folder, not a file"},
    };
#ifndef _WIN32
    // Reading /dev/zero whole would never end, and opening a FIFO would wait for a writer.
    const auto fifo = m_dir / "fifo";
    // Mode 0600 lets only the owner read and write the FIFO; if it cannot be made, the test stops
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dangling = m_dir / "dangling.pr";
    // The link leads to a name that is never created, so following it finds nothing and it must
    // count as no such file rather than as not regular.
    fs::create_symlink(m_dir / "gone", dangling);
    // Each entry becomes its own std::string; fifo.c_str() stays valid because fifo outlives the
    // loop.
    for (const std::string path : {"/dev/zero", "/dev/null", fifo.c_str()})
        cases.push_back({path, FileOutcome::NotRegular, "not a regular file"});
    cases.push_back({dangling.string(), FileOutcome::NoSuchFile, "no such file"});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const auto loaded = loader::loadFirmwareFile(c.path);
        EXPECT_EQ(loaded.failure, c.outcome);
        EXPECT_EQ(loaded.reason(), c.reason);
        EXPECT_TRUE(loaded.bytes.empty());
    }
}

#ifndef _WIN32
TEST_F(DiskFileSourceTest, ALinkIsReadAsTheFileItLeadsTo) {
    // target is the UTF-8 path string, so it is turned back into a path before the link is made.
    const std::string target = write("target.pr", {1, 2, 3});
    const auto link = m_dir / "link.pr";
    fs::create_symlink(pathFromUtf8(target), link);
    const auto loaded = loader::loadFirmwareFile(link.string());
    ASSERT_TRUE(loaded.loaded()) << loaded.reason();
    EXPECT_EQ(loaded.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}
#endif

TEST_F(DiskFileSourceTest, FileOf2GiBOrMoreIsTooLargeWithoutBeingRead) {
    const auto path = m_dir / "huge.pr";
    // One byte is written, then the size is raised to exactly the limit, so the file is refused by
    // its size alone and never read.
    std::ofstream(path, std::ios::binary).put('x');
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, which lets the test skip on
    // filesystems that cannot grow the file this way.
    fs::resize_file(path, loader::kFirmwareFileLimitBytes, ec); // sparse where it can be
    if (ec)
        GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    const auto loaded = loader::loadFirmwareFile(path.string());
    EXPECT_EQ(loaded.failure, FileOutcome::TooLarge);
    EXPECT_EQ(loaded.reason(), "2147483648 bytes, the unit takes less than 2147483648");
    EXPECT_TRUE(loaded.bytes.empty());
}

#ifdef __linux__
TEST_F(DiskFileSourceTest, ReadErrorIsUnreadableWithTheSystemsReason) {
    // A regular file whose read fails (root can read every file with permission bits).
    const auto loaded = loader::loadFirmwareFile("/proc/self/mem");
    ASSERT_EQ(loaded.failure, FileOutcome::Unreadable);
    // detail holds only the system's message; reason() adds the "cannot be read: " prefix in front
    // of it.
    EXPECT_EQ(loaded.detail, "Input/output error");
    EXPECT_EQ(loaded.reason(), "cannot be read: Input/output error");
}

TEST_F(DiskFileSourceTest, AFileThatCannotBeOpenedIsUnreadable) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string locked = write("locked.pr", {1});
    // Mode 0 clears every permission bit, so opening fails for any user but root, which is why
    // root is skipped above.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const auto loaded = loader::loadFirmwareFile(locked);
    EXPECT_EQ(loaded.failure, FileOutcome::Unreadable);
    EXPECT_EQ(loaded.reason(), "cannot be read: Permission denied");
}
#endif

TEST(FileReason, EachOutcomeHasOneTextWithItsDetailInPlace) {
    struct Case {
        FileOutcome outcome;
        const char *detail;
        const char *reason;
    };
    // For TooLarge the detail is the file's size and is placed before the fixed limit; Unreadable
    // with no detail drops the colon; for BadChecksum the whole reason is the detail as given.
    const Case cases[] = {
        {FileOutcome::Written, "", "written"},
        {FileOutcome::NoSuchFile, "", "no such file"},
        {FileOutcome::Folder, "", "a folder, not a file"},
        {FileOutcome::NotRegular, "", "not a regular file"},
        {FileOutcome::TooLarge, "2147483650",
         "2147483650 bytes, the unit takes less than 2147483648"},
        {FileOutcome::Unreadable, "Permission denied", "cannot be read: Permission denied"},
        {FileOutcome::Unreadable, "", "cannot be read"},
        {FileOutcome::BadChecksum,
         "the block ending at byte 256 was acknowledged with checksum 01, expected 02",
         "the block ending at byte 256 was acknowledged with checksum 01, expected 02"},
        {FileOutcome::NotLoaded, "", "no file in hand"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loader::fileReason(c.outcome, c.detail), c.reason) << c.reason;
}

} // namespace
