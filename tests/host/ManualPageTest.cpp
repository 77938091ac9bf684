/*
 * Runs the manual page script on the host binary, unpacks the page and searches its text for the
 * section headings, the command entries, the option spellings and two setting names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HostProcess.h"
#include "PluginHarness.h"
#include "child_process.h"

namespace {

// The manual page, made from the help as the build makes it: the sections
// a Debian user looks for, and every command and option in it.
TEST(ManualPage, HasTheSectionsAndEveryCommandAndOption) {
    testsupport::TempDir work("oxel-manpage-");
    const std::string page = work.file("plugin-host.1");
    // The script writes a .gz file and gzip -d replaces it with the plain page, so the text is
    // read from the name without .gz. The && makes a failure of either step a non-zero status,
    // which ends the test before it reads a page.
    const std::string make = std::string("python3 '") + OXEL_SOURCE_DIR + "/cmake/manpage.py' '" + OXEL_TEST_HOST +
                             "' '" + page + ".gz' && gzip -d '" + page + ".gz'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string text = harness::ReadLocalFile(page);
    std::size_t previous = 0;
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH OPTIONS", ".SH EXAMPLES",
                                ".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS"}) {
        // The newlines on both sides make the heading a whole line, so the same words within a
        // paragraph do not count.
        const auto at = text.find(std::string("\n") + section + "\n");
        EXPECT_NE(at, std::string::npos) << section;
        if (at != std::string::npos) EXPECT_GT(at, previous) << section << " out of order";
        // Moves on a found heading only: npos is the largest size_t, and keeping it would make the
        // later headings look out of order too.
        if (at != std::string::npos) previous = at;
    }
    for (const char* command : {"info", "ls", "stat", "mkdir", "rmdir", "rm", "put", "get", "cat", "rcat", "sync",
                                "check", "login", "setattr"})
        EXPECT_NE(text.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    // The page writes a hyphen as \-, so the searches need the backslash. The space after exclude
    // keeps \-\-exclude\-from from passing for it.
    for (const char* option : {"\\-\\-link", "\\-\\-set", "\\-\\-plugins\\-dir", "\\-r, \\-\\-recursive",
                               "\\-\\-update", "\\-\\-checksum", "\\-\\-json", "\\-n, \\-\\-dry\\-run",
                               "\\-\\-max\\-delete", "\\-\\-exclude ", "\\-\\-include", "\\-\\-exclude\\-from",
                               "\\-\\-from\\-remote", "\n  \\-v ", "\\-\\-stats", "\\-\\-log\\-file",
                               "\\-q, \\-\\-quiet", "\\-\\-verbose", "\\-\\-version", "\\-h, \\-\\-help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_NE(text.find("TMPDIR"), std::string::npos);
    EXPECT_NE(text.find("WSTempPath"), std::string::npos);
}

}  // namespace
