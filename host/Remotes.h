#pragma once
#include <optional>
#include <string>
#include <vector>

// Named remotes: a link kept under the user's configuration folder, with the
// plug-in it belongs to, so that "NAME:path" can stand where a plug-in and a
// remote path stand. The folder is $XDG_CONFIG_HOME/oxel-plugins/remotes
// (else ~/.config/oxel-plugins/remotes); each remote is NAME.link in it, an
// ordinary link file whose "RemotePlugin" line names the plug-in.
namespace Remotes {

constexpr const char* kPluginKey = "RemotePlugin";

struct Remote {
    std::string name;
    std::string plugin;    // a plug-in name or an absolute path
    std::string linkPath;
};

// Letters, digits, "_" and "-": a name that is also a file name and can
// never be mistaken for a path.
bool ValidName(const std::string& name);

// Empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string Folder();
std::string LinkPathOf(const std::string& name);

// Creates the folder (mode 0700) when missing; false with a reason.
bool MakeFolder(std::string& reason);

// The remote of that name, when one is kept.
std::optional<Remote> Find(const std::string& name);

// Every kept remote, by name.
std::vector<Remote> List();

// "NAME:rest" with NAME a kept remote: the remote and the rest.
std::optional<std::pair<Remote, std::string>> Split(const std::string& operand);

}  // namespace Remotes
