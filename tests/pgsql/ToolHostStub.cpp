// A minimal host for the tests of tool processes: it opens one table
// through the plug-in, reports "ready" and then waits, so that a test can
// end it at a known point (a signal, like a host that is stopped or dies).
//   pgsql_tool_host LINK dump DB/SCHEMA/TABLE
//   pgsql_tool_host LINK restore DB/SCHEMA/TABLE FILE BYTES
// LINK is a file of key=value lines. A restore first writes the first BYTES
// bytes of FILE. When its standard input ends, it closes the table and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "PluginHarness.h"
#include "OxelLib/Strings.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 3 ? argv[2] : "";
    if ((mode != "dump" && mode != "restore") || (mode == "restore" && argc < 6)) {
        std::cerr << "usage: pgsql_tool_host LINK dump|restore DB/SCHEMA/TABLE [FILE BYTES]\n";
        return 2;
    }
    harness::RecordingLog log;
    harness::MapLink link;
    std::ifstream settings(argv[1]);
    for (std::string line; std::getline(settings, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        link.Set(OxelLib::strings::UTF8toWstr(line.substr(0, equals)),
                 OxelLib::strings::UTF8toWstr(line.substr(equals + 1)));
    }
    harness::StoragePtr storage = harness::MakeStorage("pgsql_connector", &log, &link);
    const std::wstring path = OxelLib::strings::UTF8toWstr(argv[3]);
    unsigned int handle = 0;
    int result = storage->OpenFile(path, mode == "dump" ? FileAccessMode::Read : FileAccessMode::Write, handle);
    if (result == Result::Success && mode == "restore") {
        const std::string bytes = harness::ReadLocalFile(argv[4]).substr(0, std::strtoul(argv[5], nullptr, 10));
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
