#include "host/CommandLine.h"

#include <cstdlib>
#include <map>
#include <set>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Remotes.h"

namespace {

// Beyond this, more storage objects only queue at the service's throttling.
constexpr long long kMaxTransfers = 32;

const char* kUsage = R"(Usage:
  plugin-host [OPTIONS] info [PLUGIN...]
  plugin-host [OPTIONS] COMMAND PLUGIN [ARGUMENTS]

PLUGIN is a deliverable name (yadisk_connector, or short: yadisk), looked up
in the installed plug-ins folder, or a path to a plug-in library. 'info'
without a PLUGIN loads every installed plug-in into this one process.

A named remote (made by 'login --name NAME') stands for a plug-in, its link
and a path: NAME:PATH in place of PLUGIN and the remote PATH, as in
'ls work:' or 'put -r ~/docs work:backup/docs' (without --link). A local
path that looks like one is written ./NAME:PATH.

Commands:
  info [PLUGIN...]             show the plug-in's description and sign-in
                               parameters (the client secret is masked)
  ls PLUGIN [PATH]             list a folder (empty PATH: the root); a file
                               lists itself
  stat PLUGIN PATH             show the attributes of a file or folder
  mkdir PLUGIN PATH            create a folder
  rmdir PLUGIN PATH            delete an empty folder
  rm [-r] PLUGIN PATH          delete a file; with -r also a folder and
                               everything in it
  put [-r] PLUGIN LOCAL REMOTE upload a local file; its times are kept. A
                               REMOTE ending in '/' or naming a folder
                               receives the file under its own name. With
                               -r, LOCAL is a folder whose contents go into
                               the folder REMOTE (created when missing)
  get [-r] PLUGIN REMOTE LOCAL download a file (LOCAL may be a folder); the
                               file appears only once complete and of the
                               size the service reported. With -r, the
                               contents of the folder REMOTE go into the
                               local folder LOCAL. One failed file is
                               reported and the others go on
  cat PLUGIN REMOTE            write a remote file to standard output
                               (the same as get PLUGIN REMOTE -)
  rcat PLUGIN REMOTE           store standard input as a remote file (the
                               same as put PLUGIN - REMOTE), for pipes:
                               tar c . | plugin-host rcat PLUGIN x.tar
  sync PLUGIN LOCAL REMOTE     make the remote folder REMOTE the same as the
                               local folder LOCAL: send what is new or
                               changed (size or modification second; with
                               --checksum the hash), delete what LOCAL no
                               longer has. Nothing is deleted when any part
                               of LOCAL could not be read or anything failed
                               before the deletions, nor when the plan
                               deletes more than --max-delete entries
  sync --from-remote PLUGIN REMOTE LOCAL
                               the same the other way: LOCAL becomes the
                               same as REMOTE
  check PLUGIN LOCAL REMOTE    compare the trees: sizes, modification times,
                               and hashes where the service reports them;
                               one line "differs PATH: WHY" per difference
                               on standard output; exit status 0 only when
                               they are equal
  login PLUGIN [--browser CMD] [--timeout S] [--name NAME]
                               sign in to the service (authorization code
                               with a loopback redirect) and store the
                               refresh token under "Password" in the link;
                               needs --link (created when missing), or
                               --name, which keeps the link as the named
                               remote NAME (letters, digits, _ and -) in
                               $XDG_CONFIG_HOME/oxel-plugins/remotes (else
                               ~/.config/oxel-plugins/remotes). CMD, when
                               given, is run with the address to open
                               (default: only printed)
  remotes                      list the named remotes: name, plug-in, link
  setattr PLUGIN PATH [--ctime T] [--mtime T]
                               set creation/modification times; T is
                               seconds since 1970 or 2024-01-31T23:59:59Z

Options:
  --link FILE         link settings: a UTF-8 file of key=value lines (proxy,
                      stored token "Password", "WSTempPath", database
                      connection ...). It must exist (login creates it) and
                      its folder must take new files. Settings the plug-in
                      renews are written back at once (atomically, mode
                      0600). One run at a time uses a link: another run
                      waits for it.
  --set KEY=VALUE     a link setting for this run only (never written back)
  --plugins-dir DIR   where to look plug-ins up by name
                      (default: the installed plug-ins folder)
  -r, --recursive     folders with put, get and rm
  --update            put and get: leave a file alone when both sides have
                      the same size and modification time (with --checksum:
                      the same hash)
  --checksum          put and get: compare the service's hash of each file
                      (sha256, sha1, md5, OneDrive's quickxor or Dropbox's
                      content hash) with the local bytes; a mismatch is a
                      failure; a file the service reports no hash for is
                      compared by size (and time, with --update), said once
  --json              info (with the description's codes as numbers), ls,
                      stat, and the summary of put -r, get -r and sync as
                      JSON on standard output
  -n, --dry-run       sync: print the plan on standard output ("send PATH",
                      "receive PATH", "mkdir PATH/", "delete PATH") and
                      change nothing
  --from-remote       sync REMOTE LOCAL: the remote tree is the source
  --max-delete N      sync: do nothing at all when the plan deletes more
                      than N entries (default 100)
  --transfers N       put -r, get -r and sync: N files at once (default 4,
                      at most 32), each on a storage object of its own; a
                      data source whose tree is one transaction
                      (PostgreSQL) takes one at a time. check hashes N
                      local files at once where it compares hashes
  --exclude PATTERN   put -r, get -r, sync and check: leave out what matches the glob
                      PATTERN; a PATTERN without '/' matches a name at any
                      depth, one with '/' the path from the top ('*' does
                      not cross '/'). An excluded folder is not walked into,
                      and nothing excluded is deleted
  --include PATTERN   put -r, get -r, sync and check: take what matches, whatever a later
                      pattern says; the first pattern that matches decides
  --exclude-from FILE put -r, get -r, sync and check: --exclude for each line of FILE (blank
                      lines and lines starting with '#' aside)
  -v                  a line per file sent, received or deleted on standard
                      error, also when it is no terminal
  --stats             the summary line of put -r, get -r, sync and check on
                      standard error, also when it is no terminal
  --log-file FILE     also append every line of standard error to FILE,
                      each after its UTC time, and a last line with the
                      exit status (a run in cron leaves a record)
  -q, --quiet         no progress, per-file lines or summary on the terminal
                      (--no-progress: the same)
  --verbose           also show the plug-in's notices (retries and the like)
                      and its own echo of each log line
  --version           the version of plugin-host
  -h, --help          this text
  --                  the end of the options

Standard output carries data only (listings, attributes, JSON). Log lines
of the plug-in go to standard error as "[severity] text", the host's own
as "[host] text" or "plugin-host: text". Progress is shown on standard
error when it is a terminal.

Examples:
  plugin-host --link yadisk.link put -r --update yadisk ~/Documents backup/documents
  plugin-host --link yadisk.link ls yadisk backup/documents
  plugin-host --link yadisk.link get -r yadisk backup/documents restored
  plugin-host --link yadisk.link --json stat yadisk backup/documents/letter.txt
  plugin-host --link pg.link get pgsql sales/public/orders orders.sql
  plugin-host --link yadisk.link sync -n yadisk ~/Documents backup/documents
  plugin-host --link yadisk.link sync --exclude '*.tmp' --stats yadisk ~/Documents backup/documents
  plugin-host --link yadisk.link check yadisk ~/Documents backup/documents

Files:
  the link file (--link FILE)
                      key=value lines, UTF-8, "#" comments. Keys: Password
                      (the refresh token login stores; for PostgreSQL the
                      role's password), WSTempPath (the staging folder),
                      ProxyServer, ProxyPort, ProxyUser, ProxyPassword;
                      PostgreSQL: LinkModifTime, Host, Port, User,
                      BackupFormat and the SSL settings (see the README)
  PLUGIN-DIR/*_connector.so
                      the installed plug-ins, in the folder beside the
                      host's own (see --plugins-dir)

Environment:
  TMPDIR              the staging folder when the link names none (else
                      /var/tmp)
  LC_ALL, LC_MESSAGES, LANG
                      the language of names on the terminal and of the
                      services' messages (Accept-Language)
  PATH                where the PostgreSQL plug-in finds pg_dump, pg_restore
                      and psql
  SSL_CERT_FILE, SSL_CERT_DIR
                      the certificates OpenSSL trusts (default: the
                      system's)
  CONNECTOR_ORIGIN_YADISK, _ONEDRIVE, _ONEDRIVE_BIZ, _GDRIVE, _DROPBOX,
  _DROPBOX_BIZ        test seams: a loopback origin that replaces the
                      service's (an emulator); other values are ignored
  CONNECTOR_PAUSE_SCALE
                      test seam: a factor for every pause of the plug-ins

Staging: the cloud plug-ins may write a whole file to a staging folder
before they send it. It is the link's WSTempPath, else TMPDIR, else
/var/tmp (on a disk; /tmp is often a RAM disk); each run stages in a folder
plugin-host-XXXXXX of its own there, removed when the run ends, also at a
signal. A file larger than the free room there is refused before anything
is sent (exit status 7).

Trees: put -r, get -r, sync and check walk both sides one folder at a time
and keep their plan in files without a name in the staging folder (or
TMPDIR), so memory stays that of a folder's listing whatever the size of
the tree, and nothing is left behind however the run ends.

A plug-in that signs in and has no stored sign-in in the link is refused
before it runs: "not signed in: run plugin-host --link FILE login PLUGIN".

Exit status: 0 success; the plug-in's result code otherwise (1 failure,
3 not found, 6 not supported, 7 no space in the staging folder); 2 wrong
usage (a missing link file among them); 4 the plug-in cannot be loaded or
set up, the link cannot be written, or there is no sign-in; 8 put -r or
sync did everything else but left out entries that are no file or folder (FIFOs,
sockets, devices, symbolic links to nothing, loops), each named on standard
error; 130, 143 and 129 interrupted by SIGINT, SIGTERM and SIGHUP: the
upload under way stops before its next chunk, the remote file keeps its
earlier version, and the host's temporary files and the run's staging
folder are removed first (a second signal ends the host at once, and
removes them too).
)";

std::size_t OperandsNeeded(const std::string& command) {
    static const std::map<std::string, std::size_t> needed = {
        {"ls", 1},  {"stat", 2},    {"mkdir", 2}, {"rmdir", 2}, {"rm", 2},
        {"put", 3}, {"get", 3},     {"setattr", 2}, {"sync", 3}, {"check", 3},
        {"cat", 2}, {"rcat", 2}};
    const auto found = needed.find(command);
    return found == needed.end() ? 0 : found->second;
}

// Options that only some commands take.
std::optional<int> CheckCombinations(const Invocation& run) {
    const std::string& c = run.command;
    const bool transfer = c == "put" || c == "get" || c == "sync" || c == "check";
    const bool engine = c == "sync" || c == "check";
    if ((run.arguments.dryRun || run.arguments.fromRemote || run.maxDeleteGiven) && c != "sync")
        return UsageError("--dry-run, --from-remote and --max-delete work with sync");
    if (!run.arguments.filters.Empty() && !engine && !(transfer && run.arguments.recursive))
        return UsageError("--exclude, --include and --exclude-from work with put -r, get -r, sync and check");
    if (run.arguments.recursive && (engine || (!transfer && c != "rm")))
        return UsageError("-r works with put, get and rm");
    if (!run.remoteName.empty() && c != "login") return UsageError("--name works with login");
    if ((run.arguments.transfer.update || run.arguments.transfer.checksum) && !transfer)
        return UsageError("--update and --checksum work with put and get");
    if (run.arguments.json && c != "ls" && c != "stat" && c != "info" && c != "sync" &&
        !(transfer && run.arguments.recursive))
        return UsageError("--json works with info, ls, stat, put -r, get -r and sync");
    return std::nullopt;
}

// "NAME:PATH" of a kept remote becomes the remote's plug-in, its link and
// PATH, so that everything after parsing sees the long form.
std::optional<int> ResolveNamedRemote(Invocation& run) {
    if (OperandsNeeded(run.command) == 0) return std::nullopt;  // no storage command
    std::optional<std::size_t> at;
    std::optional<std::pair<Remotes::Remote, std::string>> found;
    for (std::size_t i = 0; i < run.operands.size(); ++i) {
        auto split = Remotes::Split(run.operands[i]);
        if (!split) continue;
        if (found) return UsageError("one named remote per command");
        found = std::move(split);
        at = i;
    }
    if (!found) {
        // A plug-in's name or path holds no colon: "NAME:" there means a
        // remote that is not kept.
        const std::string& first = run.operands.empty() ? std::string() : run.operands[0];
        const auto colon = first.find(':');
        if (colon != std::string::npos && Remotes::ValidName(first.substr(0, colon)))
            return UsageError("no remote named " + first.substr(0, colon) + " ('plugin-host remotes' lists them)");
        return std::nullopt;
    }
    if (!run.linkPath.empty())
        return UsageError("the remote " + found->first.name + " brings its own link: leave out --link");
    run.linkPath = found->first.linkPath;
    run.operands[*at] = found->second;
    run.operands.insert(run.operands.begin(), found->first.plugin);
    return std::nullopt;
}

// A remote path travels as Unicode: bytes that are not UTF-8 would name
// another element.
std::optional<int> CheckRemoteOperand(const Invocation& run) {
    if (OperandsNeeded(run.command) == 0) return std::nullopt;  // no storage command
    const bool remoteSecond = run.command == "put" || run.command == "check" ||
                              (run.command == "sync" && !run.arguments.fromRemote);
    const std::size_t index = remoteSecond ? 2 : 1;
    if (index >= run.operands.size()) return std::nullopt;
    const std::string& path = run.operands[index];
    if (OxelLib::strings::WstrToUTF8(OxelLib::strings::UTF8toWstr(path)) != path)
        return UsageError("the remote path is not valid UTF-8");
    return std::nullopt;
}

}  // namespace

const char* UsageText() { return kUsage; }

int UsageError(const std::string& message) {
    Console::Error(L"plugin-host: " + OxelLib::strings::UTF8toWstr(message));
    Console::Error(L"Try 'plugin-host --help'.");
    return kExitUsage;
}

std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& run) {
    std::vector<std::string> words(argv + 1, argv + argc);
    static const std::set<std::string> withValue = {"--link",    "--plugins-dir", "--set",          "--ctime",
                                                    "--mtime",   "--browser",     "--timeout",      "--exclude",
                                                    "--include", "--exclude-from", "--max-delete", "--transfers", "--log-file",
                                                    "--name"};
    bool optionsEnded = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
        } else if (word == "-h" || word == "--help") {
            Console::Out(OxelLib::strings::UTF8toWstr(kUsage));
            return 0;
        } else if (word == "--version") {
            Console::Out(L"plugin-host " + OxelLib::strings::UTF8toWstr(OXEL_VERSION));
            return 0;
        } else if (withValue.count(word) != 0) {
            if (i + 1 >= words.size()) return UsageError(word + " needs a value");
            const std::string& given = words[++i];
            if (word == "--link") run.linkPath = given;
            if (word == "--plugins-dir") run.pluginsDir = given;
            if (word == "--ctime") run.arguments.creationTime = given;
            if (word == "--mtime") run.arguments.modificationTime = given;
            if (word == "--browser") run.login.browser = given;
            if (word == "--name") run.remoteName = given;
            if (word == "--exclude") run.arguments.filters.Exclude(given);
            if (word == "--include") run.arguments.filters.Include(given);
            if (word == "--exclude-from" && !run.arguments.filters.ExcludeFrom(given))
                return UsageError("cannot read the patterns of --exclude-from " + given);
            if (word == "--log-file") run.logFile = given;
            if (word == "--max-delete") {
                const auto limit = OxelLib::strings::ParseDecimal(given);
                if (!limit) return UsageError("--max-delete needs a number of entries (0 or more)");
                run.arguments.maxDelete = static_cast<std::size_t>(*limit);
                run.maxDeleteGiven = true;
            }
            if (word == "--transfers") {
                const auto count = OxelLib::strings::ParseDecimal(given);
                if (!count || *count < 1 || *count > static_cast<std::uint64_t>(kMaxTransfers))
                    return UsageError("--transfers needs a number of files from 1 to " + std::to_string(kMaxTransfers));
                run.arguments.transfers = static_cast<std::size_t>(*count);
            }
            if (word == "--timeout") {
                run.login.timeoutSeconds = std::atoi(given.c_str());
                if (run.login.timeoutSeconds <= 0) return UsageError("--timeout needs a number of seconds");
            }
            if (word == "--set") {
                const auto equals = given.find('=');
                if (equals == std::string::npos) return UsageError("--set needs KEY=VALUE");
                run.settings.emplace_back(given.substr(0, equals), given.substr(equals + 1));
            }
        } else if (word == "--verbose") {
            run.verbose = true;
        } else if (word == "--quiet" || word == "--no-progress") {
            run.quiet = true;
        } else if (word == "--recursive") {
            run.arguments.recursive = true;
        } else if (word == "--dry-run" || word == "-n") {
            run.arguments.dryRun = true;
        } else if (word == "--from-remote") {
            run.arguments.fromRemote = true;
        } else if (word == "--stats") {
            run.arguments.stats = true;
        } else if (word == "--json") {
            run.arguments.json = true;
        } else if (word == "--checksum") {
            run.arguments.transfer.checksum = true;
        } else if (word == "--update") {
            run.arguments.transfer.update = true;
        } else if (word[1] != '-') {
            // Single-letter flags, alone or together ("-rq").
            for (std::size_t k = 1; k < word.size(); ++k) {
                if (word[k] == 'r') run.arguments.recursive = true;
                else if (word[k] == 'q') run.quiet = true;
                else if (word[k] == 'v') run.arguments.listFiles = true;
                else if (word[k] == 'n') run.arguments.dryRun = true;
                else return UsageError("unknown option -" + std::string(1, word[k]));
            }
        } else {
            return UsageError("unknown option " + word);
        }
    }
    if (positional.empty()) return UsageError("no command given");
    run.command = positional[0];
    run.operands.assign(positional.begin() + 1, positional.end());
    if (auto refused = ResolveNamedRemote(run)) return refused;
    long long ignored = 0;
    for (const auto* time : {&run.arguments.creationTime, &run.arguments.modificationTime})
        if (!time->empty() && !ParseTime(*time, ignored)) return UsageError("not a time: " + *time);
    if (const std::size_t needed = OperandsNeeded(run.command)) {
        const std::size_t most = needed + (run.command == "ls" ? 1 : 0);
        if (run.operands.size() < needed || run.operands.size() > most)
            return UsageError("wrong number of arguments for " + run.command);
    }
    if (auto refused = CheckCombinations(run)) return refused;
    if (auto refused = CheckRemoteOperand(run)) return refused;
    return std::nullopt;
}
