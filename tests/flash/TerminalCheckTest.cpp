// Which outputs firmware-flash redraws in place: only a terminal, never a file or the null
// device (which the C library on Windows calls a terminal too).

#include "flash/TerminalCheck.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

TEST(TerminalCheckTest, FilesAndTheNullDeviceAreWrittenPlain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath(QStringLiteral("output.txt")).toStdString();
    for (const std::string &path : {file, std::string(kNullDevice)}) {
        SCOPED_TRACE(path);
        std::FILE *stream = std::fopen(path.c_str(), "w");
        ASSERT_NE(stream, nullptr);
        EXPECT_FALSE(flash::canRedrawInPlace(stream));
        EXPECT_EQ(flash::terminalColumns(stream), 0u);
        std::fclose(stream);
    }
}

} // namespace
