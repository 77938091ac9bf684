#pragma once
#include <string>

// Full path of the PostgreSQL tool `name`, or empty when there is none. With
// `toolFolder` set, only that folder counts. Otherwise the absolute folders
// of PATH in their order, then the bin folder of the newest PostgreSQL
// installation in its usual places. Relative and empty PATH entries (which
// mean the working directory) are skipped: a program planted there must not
// receive the password.
std::string BPSearchPath(const std::string& name, const std::string& toolFolder = std::string());

// The log text when BPSearchPath found nothing.
std::string ToolNotFound(const std::string& name, const std::string& toolFolder);
