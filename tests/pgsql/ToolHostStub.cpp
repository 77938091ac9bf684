// A minimal host for the tests of tool processes: it opens one table
// through the plug-in, reports "ready" and then waits, so that a test can
// end it at a known point (a signal, like a host that is stopped or dies).
//   pgsql_tool_host dump DB/SCHEMA/TABLE
//   pgsql_tool_host restore DB/SCHEMA/TABLE FILE BYTES
// A restore first writes the first BYTES bytes of FILE. The link holds
// LinkModifTime and every OXEL_LINK_<Key> variable of the environment.
// When its standard input ends, it closes the table and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "PluginHarness.h"
#include "OxelLib/Strings.h"

extern char** environ;

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if ((mode != "dump" && mode != "restore") || (mode == "restore" && argc < 5)) {
        std::cerr << "usage: pgsql_tool_host dump|restore DB/SCHEMA/TABLE [FILE BYTES]\n";
        return 2;
    }
    harness::RecordingLog log;
    harness::MapLink link;
    link.Set(L"LinkModifTime", L"1");
    const std::string prefix = "OXEL_LINK_";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (text.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos) continue;
        link.Set(OxelLib::strings::UTF8toWstr(text.substr(prefix.size(), equals - prefix.size())),
                 OxelLib::strings::UTF8toWstr(text.substr(equals + 1)));
    }
    harness::StoragePtr storage = harness::MakeStorage("pgsql_connector", &log, &link);
    const std::wstring path = OxelLib::strings::UTF8toWstr(argv[2]);
    unsigned int handle = 0;
    int result = storage->OpenFile(path, mode == "dump" ? FileAccessMode::Read : FileAccessMode::Write, handle);
    if (result == Result::Success && mode == "restore") {
        const std::string bytes = harness::ReadLocalFile(argv[3]).substr(0, std::strtoul(argv[4], nullptr, 10));
        result = harness::WriteAll(*storage, handle, bytes);
    }
    if (result != Result::Success) {
        std::cerr << OxelLib::strings::WstrToUTF8(log.All());
        return 1;
    }
    // Past the plug-in's wide echo on the same stream: a narrow printf would
    // be dropped, so the line goes out underneath.
    std::fflush(stdout);
    static const char kReady[] = "ready\n";
    if (::write(STDOUT_FILENO, kReady, sizeof kReady - 1) < 0) return 1;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    try {
        result = storage->CloseFile(handle);
    } catch (const std::exception&) {
        result = Result::Failure;
    }
    return result;
}
